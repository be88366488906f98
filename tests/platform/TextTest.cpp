/*
 * Table tests for ParseInteger, the Trim family and HasControlCharacter. Each calls the function
 * on literal text and compares the result with the expected value.
 */
#include "platform/Text.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string_view>

namespace Corvantis {
namespace {

// One parse case. Value is nullopt where the text must be refused.
struct TIntegerCase {
    std::string_view Text;
    TPlusSign Plus;
    std::optional<std::int64_t> Value;
};

TEST(Text, ParsesWholeNumbersWithTheirSignOnly) {
    // The cases show that only decimal digits are accepted, with an optional leading '-' and with
    // '+' only under TPlusSign::Allowed. Surrounding blanks, a sign alone, two signs, a stray
    // letter, a hex prefix and INT64_MAX + 1 are each refused rather than read in part or clamped.
    const TIntegerCase cases[] = {
        {"0", TPlusSign::Refused, 0},
        {"42", TPlusSign::Refused, 42},
        {"-42", TPlusSign::Refused, -42},
        {"+42", TPlusSign::Refused, std::nullopt},
        {"+42", TPlusSign::Allowed, 42},
        {"-42", TPlusSign::Allowed, -42},
        {"+-42", TPlusSign::Allowed, std::nullopt},
        {"", TPlusSign::Allowed, std::nullopt},
        {"+", TPlusSign::Allowed, std::nullopt},
        {" 42", TPlusSign::Refused, std::nullopt},
        {"42 ", TPlusSign::Refused, std::nullopt},
        {"4x2", TPlusSign::Refused, std::nullopt},
        {"0x10", TPlusSign::Refused, std::nullopt},
        {"9223372036854775807", TPlusSign::Refused, INT64_MAX},
        {"9223372036854775808", TPlusSign::Refused, std::nullopt},
    };
    for (const TIntegerCase& c : cases) {
        EXPECT_EQ(ParseInteger<std::int64_t>(c.Text, c.Plus), c.Value) << '"' << c.Text << '"';
    }
    // With no TPlusSign argument the default applies. The same digits that fit int64 overflow int,
    // so the range check follows the target type.
    EXPECT_EQ(ParseInteger<int>("2147483648"), std::nullopt) << "beyond int";
}

TEST(Text, TrimsBlanksOrEverythingUpToTheSpace) {
    EXPECT_EQ(Trim(" \t a b \t "), "a b");
    // By default only spaces and tabs are trimmed, so CR and LF stay at both ends.
    EXPECT_EQ(Trim("\r a \n"), "\r a \n") << "blanks alone by default";
    // IsSpaceOrBelow trims every byte up to and including the space, such as \x01 and \x1f, from
    // both ends. The space between a and b stays.
    EXPECT_EQ(Trim("\r\x01 a b\n\x1f ", IsSpaceOrBelow), "a b");
    EXPECT_EQ(TrimLeft("  a  "), "a  ");
    EXPECT_EQ(TrimRight("  a  "), "  a");
    // Text made only of blanks trims to empty.
    EXPECT_EQ(Trim(" \t "), "");
}

TEST(Text, TellsControlCharacters) {
    EXPECT_FALSE(HasControlCharacter("a b~"));
    EXPECT_TRUE(HasControlCharacter("a\tb"));
    // The explicit length keeps the NUL, which counts as a control character.
    EXPECT_TRUE(HasControlCharacter(std::string_view("a\0b", 3)));
    // DEL (0x7f) counts as control too, while '~' just below it does not.
    EXPECT_TRUE(HasControlCharacter("a\x7f"));
    EXPECT_FALSE(HasControlCharacter("\x80\xff")) << "bytes above 127 are text";
}

} // namespace
} // namespace Corvantis
