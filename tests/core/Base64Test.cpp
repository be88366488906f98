/*
 * Checks that Base64DecodeChar maps each of the 256 byte values to its place in the standard
 * alphabet or to zero. It also checks that Base64Decode turns each group of four characters into
 * three bytes, cuts a group short at padding, and decodes short final groups. Bytes outside the
 * alphabet are read as zero-valued characters that still fill their slot.
 */
#include "core/Base64.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace Corvantis {
namespace {

TEST(Base64, DecodeCharGivesAlphabetPositionAndZeroForEveryOtherByte) {
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        const auto position = kAlphabet.find(c);
        // Any byte not in the alphabet, '=' and '-' included, must decode to 0, the same value as
        // 'A'.
        const int expected = position == std::string_view::npos ? 0 : static_cast<int>(position);
        EXPECT_EQ(Base64DecodeChar(c), expected) << "byte " << byte;
    }
}

TEST(Base64, DecodesGroupsOfFourWithPaddingAndShortEnds) {
    // Worked case: in "QQ=AQUJD" the first group gives 'A' and then a zero byte, and "QUJD" still
    // gives "ABC" after it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"QUJD", "ABC"},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QQ", "A"},
        {"QUI", "AB"},
        {"QUJDRA", "ABCD"},
        {"QUJDRA==", "ABCD"},
        {"TWFu", "Man"},
        {"dXNlcjpwYXNz", "user:pass"},
        {"YWxhZGRpbjpvcGVuc2VzYW1l", "aladdin:opensesame"},
        {"+/+/", "\xfb\xff\xbf"},
        {"AAAA", std::string(3, '\0')},
        {"AA==", std::string(1, '\0')},
        {"dTpwAGE=", std::string("u:p\0a", 5)},
        // A lone character yields its six bits in the high byte.
        {"Q", "@"},
        // Padding shortens only its own group.
        {"QQ==QUJD", "AABC"},
        {"QQ=AQUJD", std::string("A\0ABC", 5)},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(Base64Decode(input), expected) << "'" << input << "'";
    }
}

// Each stray character should act like an 'A' in its own slot, so the decoded bits keep their
// positions and are not skipped.
TEST(Base64, CharactersOutsideTheAlphabetHoldTheirPlaceAsZeroBits) {
    // "\r\n" becomes "AA", so the second "QUJD" starts two slots into a group and decodes
    // differently from a fresh group.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Q UJ", "QAUJ"},
        {"QU\x80J", "QUAJ"},
        {"QUJD\r\nQUJD", "QUJDAAQUJD"},
        {"Q-_J", "QAAJ"},
    };
    for (const auto& [input, sameAs] : cases) {
        EXPECT_EQ(Base64Decode(input), Base64Decode(sameAs)) << "'" << input << "'";
    }
}

} // namespace
} // namespace Corvantis
