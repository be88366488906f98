#pragma once
/// Character tests, trimming and whole-number parsing of text: the one spelling of each that the
/// readers of every layer share (the INI reader here, the settings, the HTTP and FTP parsers, the
/// gateways, the administration site and the update check above).

#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace Corvantis {

/// A space or a tab.
[[nodiscard]] constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

/// A control character: a code below 32 (TAB, CR and LF among them) or 127.
[[nodiscard]] constexpr bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

/// `text` with each control character (TAB included) shown as "?", for a log line.
[[nodiscard]] inline std::string LogSafe(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (IsControl(c)) {
            c = '?';
        }
    }
    return result;
}

/// A space or a character whose code is below it: blanks, line ends and the other controls below 32.
[[nodiscard]] constexpr bool IsSpaceOrBelow(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

/// Whether `text` holds a control character.
[[nodiscard]] constexpr bool HasControlCharacter(std::string_view text) {
    for (const char c : text) {
        if (IsControl(c)) {
            return true;
        }
    }
    return false;
}

/// `text` without the leading characters for which `strip` holds (blanks when not named).
[[nodiscard]] constexpr std::string_view TrimLeft(std::string_view text, bool (*strip)(char) = IsBlank) {
    while (!text.empty() && strip(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

/// `text` without the trailing characters for which `strip` holds (blanks when not named).
[[nodiscard]] constexpr std::string_view TrimRight(std::string_view text, bool (*strip)(char) = IsBlank) {
    while (!text.empty() && strip(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

/// `text` without the leading and trailing characters for which `strip` holds (blanks when not named).
[[nodiscard]] constexpr std::string_view Trim(std::string_view text, bool (*strip)(char) = IsBlank) {
    return TrimRight(TrimLeft(text, strip), strip);
}

/// Whether a "+" may stand before the digits of a whole number, beside a "-".
enum class TPlusSign { Refused, Allowed };

/// A whole decimal number of type `T` with an optional "-" (or "+" when allowed, not both); none
/// for anything else: an empty text, blanks, other characters, a value out of the type's range.
template <std::integral T>
[[nodiscard]] std::optional<T> ParseInteger(std::string_view text, TPlusSign plus = TPlusSign::Refused) {
    if (plus == TPlusSign::Allowed && text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) {
            return std::nullopt;
        }
    }
    T value{};
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

} // namespace Corvantis
