/*
 * Turns Base64 text into bytes four characters at a time. Base64DecodeChar maps each character to
 * six bits, and Base64Decode packs a group's four values into 24 bits, then keeps as many bytes as
 * the group's length and padding allow.
 */
#include "core/Base64.h"

#include <cstdint>

namespace Corvantis {

int Base64DecodeChar(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return 0;
}

std::string Base64Decode(std::string_view text) {
    std::string result;
    result.reserve((text.size() + 3) / 4 * 3);
    for (std::size_t start = 0; start < text.size(); start += 4) {
        const std::string_view group = text.substr(start, 4);
        // Characters outside the alphabet are not skipped: each holds its place as six zero bits.
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int bits = k < group.size() ? Base64DecodeChar(group[k]) : 0;
            value = (value << 6) | static_cast<std::uint32_t>(bits);
        }
        // A full group gives three bytes. "QUI=" gives two, while "QQ==" or a group of one or two
        // characters gives one.
        int bytes = 3;
        if (group.size() < 3 || group[2] == '=') {
            --bytes;
        }
        if (group.size() < 4 || group[3] == '=') {
            --bytes;
        }
        for (int k = 0; k < bytes; ++k) {
            // Byte k comes from bits 23-16, then 15-8, then 7-0 of the packed value.
            result += static_cast<char>((value >> (16 - 8 * k)) & 0xFFU);
        }
    }
    return result;
}

} // namespace Corvantis
