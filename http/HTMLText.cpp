/*
 * Escapes text for HTML pages and percent-encodes URL paths and names. Both URL encoders pass
 * through one helper, which keeps the unreserved bytes and, on request, "/".
 */
#include "http/HTMLText.h"

namespace Corvantis {

namespace {

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Each byte outside the unreserved set becomes "%" and two upper-case hex digits, high nibble
// first; a space (0x20) gives "%20".
std::string PercentEncode(std::string_view text, bool keepSlash) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string result;
    // Only a lower bound: each encoded byte takes three characters.
    result.reserve(text.size());
    for (const char ch : text) {
        // Unsigned, so bytes above 0x7F shift to an index of 8 to 15 and never go negative.
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c) || (keepSlash && c == '/')) {
            result += ch;
        } else {
            result += '%';
            result += kHexDigits[c >> 4];
            result += kHexDigits[c & 0x0F];
        }
    }
    return result;
}

} // namespace

std::string HTMLEscape(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            result += "&amp;";
            break;
        case '<':
            result += "&lt;";
            break;
        case '>':
            result += "&gt;";
            break;
        case '"':
            result += "&quot;";
            break;
        case '\'':
            result += "&#39;";
            break;
        default:
            result += c;
            break;
        }
    }
    return result;
}

std::string URLEncodePath(std::string_view path) {
    return PercentEncode(path, true);
}

std::string URLEncodeName(std::string_view name) {
    return PercentEncode(name, false);
}

} // namespace Corvantis
