/*
 * Checks the date text used by SSI pages. FormatSSIDate writes a date value through a pattern of
 * letter codes, with fixed English names. SSITimePattern turns a percent-style format into such a
 * pattern, so the two can be chained, as the second test does. Values outside the calendar range
 * are written as day zero.
 */
#include "gateways/SSIDate.h"

#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace Corvantis {
namespace {

// Pattern letters are matched without regard to case. "mm" means minutes right after an hour code;
// otherwise it means the month, so "hh x mm" gives 12. Text in single or double quotes is copied,
// and a doubled quote inside drops out. An am/pm marker follows the pattern's case and turns 15
// into 3. Letters with no meaning pass through as they are.
TEST(SSIDate, WritesPatternsInFixedEnglishForms) {
    const TDateTime afternoon = EncodeDateTime(2026, 12, 14, 15, 30, 7);
    const TDateTime morning = EncodeDateTime(2026, 3, 5, 9, 5, 3);
    const TDateTime midnight = EncodeDateTime(2026, 3, 5, 0, 15, 0);
    struct Case {
        std::string pattern;
        TDateTime value;
        std::string text;
    };
    const std::vector<Case> cases = {
        {std::string(kDefaultSSITimeFmt), afternoon, "Mon, 14 Dec 2026 15:30:07 GMT"},
        {"d/m/yy", morning, "5/3/26"},
        {"dd.mm.yyyy", morning, "05.03.2026"},
        {"dddd, mmmm d", afternoon, "Monday, December 14"},
        {"DDD MMM", afternoon, "Mon Dec"},
        {"hh:mm", afternoon, "15:30"},
        {"h:m:s", morning, "9:5:3"},
        {"hh 'o''clock' mm", afternoon, "15 oclock 30"},
        {"hh x mm", afternoon, "15 x 12"},
        {"hh \"and\" mm", afternoon, "15 and 30"},
        {"h:nn am/pm", afternoon, "3:30 pm"},
        {"hh AM/PM", afternoon, "03 PM"},
        {"h am/pm", midnight, "12 am"},
        {"hh a", afternoon, "15 a"},
        {"ddddd", afternoon, "12/14/2026"},
        {"t", afternoon, "3:30 PM"},
        {"tt", morning, "9:05:03 AM"},
        {"c", afternoon, "12/14/2026 3:30:07 PM"},
        {"yyyy-mm-dd\tx", morning, "2026-03-05\tx"},
        {"zq!", morning, "zq!"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatSSIDate(c.pattern, c.value), c.text) << "pattern " << c.pattern;
    }
}

// Expected translations: %n becomes CRLF and %t a tab. %%, unknown codes such as %q and %Z, and a
// lone trailing % all give nothing. Text outside % codes is copied even when it looks like pattern
// letters, as "day d" shows.
TEST(SSIDate, TranslatesPercentFormatsIntoPatterns) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"%d.%m.%Y", "dd.mm.yyyy"},
        {"%A, %B %e", "dddd, mmmm d"},
        {"%H:%M:%S", "hh:nn:ss"},
        {"%a %b %h %D", "ddd mmm mmm mm/dd/yy"},
        {"%I|%l|%k|%p|%r", "hh a|h a|h|am/pm|hh a:mm:ss am/pm"},
        {"%c %x %X %y %R", "t ddddd tt yy hh:mm"},
        {"a%nb%tc", "a\r\nb\tc"},
        {"%%", ""},
        {"%q%Z", ""},
        {"end%", "end"},
        {"day d", "day d"},
    };
    for (const auto& [format, pattern] : cases) {
        EXPECT_EQ(SSITimePattern(format), pattern) << "format " << format;
    }
    EXPECT_EQ(FormatSSIDate(SSITimePattern("%d.%m.%Y"), EncodeDateTime(2026, 12, 14, 1, 2, 3)), "14.12.2026");
}

// Infinities, NaN, huge values and the days just past either end all come out as 1899-12-30 00:00.
// The two checks below pin the first and last days that still format normally.
TEST(SSIDate, WritesValuesOutsideTheCalendarAsDayZero) {
    for (const TDateTime value : {1e300, -1e300, std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(), 2958466.0, -693594.0}) {
        EXPECT_EQ(FormatSSIDate("yyyy-mm-dd hh:nn", value), "1899-12-30 00:00") << "value " << value;
    }
    EXPECT_EQ(FormatSSIDate("yyyy-mm-dd", -693593.0), "0001-01-01");
    EXPECT_EQ(FormatSSIDate("yyyy-mm-dd", 2958465.5), "9999-12-31");
}

} // namespace
} // namespace Corvantis
