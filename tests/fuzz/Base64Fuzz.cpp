// Base64Decode on any input: never fails, yields the expected byte count, and undoes a standard
// encoding of the same bytes.

#include "core/Base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Standard padded Base64 encoding. Each group of up to three bytes becomes four characters, so one
// trailing byte gives two characters and "==".
std::string EncodeForCheck(std::string_view bytes) {
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The number of real bytes in this group, from 1 to 3. Missing bytes are zero-filled below
        // so that value always holds 24 bits.
        const std::size_t count = bytes.size() - i < 3 ? bytes.size() - i : 3;
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            const auto byte = k < count ? static_cast<unsigned char>(bytes[i + k]) : 0U;
            value = (value << 8) | byte;
        }
        for (std::size_t k = 0; k < 4; ++k) {
            // A group of count bytes has count + 1 meaningful 6-bit characters, and the rest are
            // '='.
            text += k <= count ? kAlphabet[(value >> (18 - 6 * k)) & 0x3FU] : '=';
        }
    }
    return text;
}

// Each group of up to four characters adds three bytes, less one for each of the third and fourth
// places that is '=' or missing. So "QQ==" gives 1, "QUI" gives 2, and a lone "Q" gives 1.
std::size_t ExpectedLength(std::string_view text) {
    std::size_t length = 0;
    for (std::size_t start = 0; start < text.size(); start += 4) {
        const std::string_view group = text.substr(start, 4);
        length += 3;
        length -= group.size() < 3 || group[2] == '=' ? 1 : 0;
        length -= group.size() < 4 || group[3] == '=' ? 1 : 0;
    }
    return length;
}

} // namespace

// First the decoder's length on arbitrary text is checked, then a round trip through the local
// encoder must return the input bytes. An abort marks a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (Corvantis::Base64Decode(input).size() != ExpectedLength(input)) {
        std::abort();
    }
    if (Corvantis::Base64Decode(EncodeForCheck(input)) != input) {
        std::abort();
    }
    return 0;
}
