/*
 * Writes date-times for the include processor. Decode splits a TDateTime into calendar parts
 * through std::chrono; the value counts days from 30 December 1899 and carries the time of day as
 * its fraction. FormatSSIDate walks a pattern from left to right, matching quoted text, "am/pm"
 * and runs of one letter, and writes each token from those parts with fixed English names.
 * SSITimePattern rewrites a "%" format into that pattern language, which SSIConfig stores and
 * SSIFLastMod passes back to FormatSSIDate.
 */
#include "gateways/SSIDate.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace Corvantis {

namespace {

constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 12> kLongMonths = {"January",   "February", "March",    "April",
                                                          "May",       "June",     "July",     "August",
                                                          "September", "October",  "November", "December"};

/// The calendar parts of a date-time.
struct TDateParts {
    // The defaults are day zero of the TDateTime scale, Saturday 30 December 1899 at midnight,
    // which Decode also gives for the value 0.
    int Year = 1899;
    int Month = 12;
    int Day = 30;
    int WeekDay = 6; ///< 0 = Sunday
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
};

/// The first and the last day the calendar is written for: 1 January 0001 and 31 December 9999.
constexpr TDateTime kFirstDay = -693593.0;
// The first day of the year 10000, so the test below keeps years 1 to 9999.
constexpr TDateTime kDayAfterLast = 2958466.0;

TDateParts Decode(TDateTime value) {
    using namespace std::chrono;
    // Outside the calendar (or not a number) the day count would not fit its types.
    if (!(value >= kFirstDay && value < kDayAfterLast)) {
        // A NaN fails every comparison and so lands here as well.
        value = 0;
    }
    const double whole = std::trunc(value);
    // The fraction's absolute value is the time of day even before 1899: -1.25 reads as 6:00 on
    // day -1.
    long long milliseconds = std::llround(std::fabs(value - whole) * 86'400'000.0);
    long long days = static_cast<long long>(whole);
    // Rounding can reach a full day: 1.9999999999 gives 86,400,000 ms, which becomes 00:00:00 of
    // day 2; the carry moves away from zero like the whole part.
    if (milliseconds >= 86'400'000) {
        milliseconds -= 86'400'000;
        days += value < 0 ? -1 : 1;
    }
    constexpr long long kDaysFrom1899To1970 = 25569;
    // Day 25569 is 1 January 1970, so 25569.5 decodes to Thursday 1 January 1970, 12:00:00.
    const sys_days date = sys_days(year{1970} / January / 1) + std::chrono::days(days - kDaysFrom1899To1970);
    const year_month_day ymd(date);
    TDateParts parts;
    parts.Year = static_cast<int>(ymd.year());
    parts.Month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    parts.Day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    // c_encoding counts from 0 for Sunday, the order of kShortDays and kLongDays.
    parts.WeekDay = static_cast<int>(weekday(date).c_encoding());
    // Milliseconds are cut to whole seconds, not rounded.
    const long long seconds = milliseconds / 1000;
    parts.Hour = static_cast<int>(seconds / 3600);
    parts.Minute = static_cast<int>(seconds / 60 % 60);
    parts.Second = static_cast<int>(seconds % 60);
    return parts;
}

std::string Number(int value, int digits) {
    std::array<char, 16> text{};
    // The number is zero-padded to at least `digits`: Number(7, 2) gives "07", while Number(2026,
    // 2) stays "2026".
    std::snprintf(text.data(), text.size(), "%0*d", digits, value);
    return text.data();
}

char Lower(char c) {
    // Only ASCII letters change, whatever the locale.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsAmPm(std::string_view text) {
    constexpr std::string_view kAmPm = "am/pm";
    if (text.size() < kAmPm.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kAmPm.size(); ++i) {
        if (Lower(text[i]) != kAmPm[i]) {
            return false;
        }
    }
    return true;
}

/// "am" or "pm" in the letter case of the pattern's own "am" or "pm".
std::string AmPm(std::string_view pattern, int hour) {
    // Expects `pattern` to start with the five characters of "am/pm" in any case: "AM/PM" at hour
    // 15 gives "PM", and "am/PM" at hour 9 gives "am".
    const std::string_view shape = hour < 12 ? pattern.substr(0, 2) : pattern.substr(3, 2);
    return std::string(shape);
}

int Hour12(int hour) {
    // 0 and 12 give 12, and 13 gives 1.
    return hour % 12 == 0 ? 12 : hour % 12;
}

std::string ShortDate(const TDateParts& p) {
    // Month and day are not padded: 3/7/2026.
    return std::to_string(p.Month) + "/" + std::to_string(p.Day) + "/" + Number(p.Year, 4);
}

std::string LongDate(const TDateParts& p) {
    return std::string(kLongDays[static_cast<std::size_t>(p.WeekDay)]) + ", " +
           std::string(kLongMonths[static_cast<std::size_t>(p.Month - 1)]) + " " + std::to_string(p.Day) +
           ", " + Number(p.Year, 4);
}

std::string ShortTime(const TDateParts& p) {
    return std::to_string(Hour12(p.Hour)) + ":" + Number(p.Minute, 2) + (p.Hour < 12 ? " AM" : " PM");
}

std::string LongTime(const TDateParts& p) {
    return std::to_string(Hour12(p.Hour)) + ":" + Number(p.Minute, 2) + ":" + Number(p.Second, 2) +
           (p.Hour < 12 ? " AM" : " PM");
}

/// True when the first "a" after `from` (outside quoted text, before the next hour token) begins
/// "am/pm".
bool CountsTwelveHours(std::string_view pattern, std::size_t from) {
    // The scan starts just after an hour run. A quoted stretch is skipped whole, an unclosed quote
    // ends the search with false, and a later hour token decides first. In "hh:nn 'at' am/pm" the
    // hour is written on the 12-hour clock; in "hh:nn a" it is written from 0 to 23.
    for (std::size_t i = from; i < pattern.size(); ++i) {
        const char c = Lower(pattern[i]);
        if (c == '"' || c == '\'') {
            const std::size_t close = pattern.find(pattern[i], i + 1);
            if (close == std::string_view::npos) {
                return false;
            }
            i = close;
        } else if (c == 'h') {
            return false;
        } else if (c == 'a') {
            return StartsAmPm(pattern.substr(i));
        }
    }
    return false;
}

} // namespace

// The default pattern at 25569.5 gives "Thu, 01 Jan 1970 12:00:00 GMT": hh finds no "am/pm" after
// it, so it writes 12 on the 24-hour clock.
std::string FormatSSIDate(std::string_view pattern, TDateTime value) {
    const TDateParts p = Decode(value);
    std::string out;
    // Set by every letter token: true right after an hour run, false after any other letter.
    // Separators and quoted text leave it alone, so "hh:mm" writes minutes while "dd/mm" writes a
    // month.
    bool afterHour = false;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char raw = pattern[i];
        const char c = Lower(raw);
        if (raw == '"' || raw == '\'') {
            const std::size_t close = pattern.find(raw, i + 1);
            // An unclosed quote copies the rest of the pattern as text.
            const std::size_t end = close == std::string_view::npos ? pattern.size() : close;
            out += pattern.substr(i + 1, end - i - 1);
            i = end == pattern.size() ? end : end + 1;
            continue;
        }
        if (c == 'a' && StartsAmPm(pattern.substr(i))) {
            out += AmPm(pattern.substr(i), p.Hour);
            afterHour = false;
            i += 5;
            continue;
        }
        // Only these letters form runs; any other character, letter or not, is handled on its own.
        std::size_t run = 1;
        if (c == 'd' || c == 'm' || c == 'y' || c == 'h' || c == 'n' || c == 's' || c == 't') {
            while (i + run < pattern.size() && Lower(pattern[i + run]) == c) {
                ++run;
            }
        }
        const bool letter = c >= 'a' && c <= 'z';
        switch (c) {
        case 'd':
            if (run == 1) {
                out += std::to_string(p.Day);
            } else if (run == 2) {
                out += Number(p.Day, 2);
            } else if (run == 3) {
                out += kShortDays[static_cast<std::size_t>(p.WeekDay)];
            } else if (run == 4) {
                out += kLongDays[static_cast<std::size_t>(p.WeekDay)];
            } else if (run == 5) {
                out += ShortDate(p);
            } else {
                out += LongDate(p);
            }
            break;
        case 'm':
            // One or two m's right after an hour are minutes; three or more stay month names.
            if (run <= 2 && afterHour) {
                out += run == 1 ? std::to_string(p.Minute) : Number(p.Minute, 2);
            } else if (run == 1) {
                out += std::to_string(p.Month);
            } else if (run == 2) {
                out += Number(p.Month, 2);
            } else if (run == 3) {
                out += kShortMonths[static_cast<std::size_t>(p.Month - 1)];
            } else {
                out += kLongMonths[static_cast<std::size_t>(p.Month - 1)];
            }
            break;
        case 'y':
            // One or two y's give the last two digits; three or more give the full year with at
            // least four digits.
            out += run <= 2 ? Number(p.Year % 100, 2) : Number(p.Year, 4);
            break;
        case 'h': {
            // The look-ahead starts after the whole run, so "hh" does not find itself.
            const int hour = CountsTwelveHours(pattern, i + run) ? Hour12(p.Hour) : p.Hour;
            out += run == 1 ? std::to_string(hour) : Number(hour, 2);
            break;
        }
        case 'n':
            out += run == 1 ? std::to_string(p.Minute) : Number(p.Minute, 2);
            break;
        case 's':
            out += run == 1 ? std::to_string(p.Second) : Number(p.Second, 2);
            break;
        case 't':
            out += run == 1 ? ShortTime(p) : LongTime(p);
            break;
        case 'c':
            out += ShortDate(p) + " " + LongTime(p);
            break;
        // Any other character, including an "a" that does not start "am/pm", is copied in its
        // original case.
        default:
            out += raw;
            break;
        }
        if (letter) {
            afterHour = c == 'h';
        }
        i += run;
    }
    return out;
}

std::string SSITimePattern(std::string_view format) {
    std::string pattern;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // Characters outside "%" pairs pass through, so a letter such as "d" in the format becomes
        // a pattern token, not text.
        if (format[i] != '%') {
            pattern += format[i];
            continue;
        }
        // A "%" at the very end is dropped.
        if (i + 1 >= format.size()) {
            break;
        }
        // The letter after "%" picks the pattern: "%d.%m.%Y" gives "dd.mm.yyyy".
        switch (format[++i]) {
        case 'A':
            pattern += "dddd";
            break;
        case 'a':
            pattern += "ddd";
            break;
        case 'B':
            pattern += "mmmm";
            break;
        case 'b':
            pattern += "mmm";
            break;
        case 'D':
            pattern += "mm/dd/yy";
            break;
        case 'c':
            pattern += "t";
            break;
        case 'H':
            pattern += "hh";
            break;
        case 'd':
            pattern += "dd";
            break;
        case 'I':
            pattern += "hh a";
            break;
        case 'e':
            pattern += "d";
            break;
        case 'M':
            pattern += "nn";
            break;
        case 'h':
            pattern += "mmm";
            break;
        case 'R':
            // Relies on FormatSSIDate reading "mm" after an hour as minutes.
            pattern += "hh:mm";
            break;
        case 'k':
            pattern += "h";
            break;
        case 'S':
            pattern += "ss";
            break;
        case 'l':
            pattern += "h a";
            break;
        case 'X':
            pattern += "tt";
            break;
        case 'm':
            pattern += "mm";
            break;
        case 'Y':
            pattern += "yyyy";
            break;
        case 'n':
            // "%n" gives CR LF, which FormatSSIDate copies as it is.
            pattern += "\r\n";
            break;
        case 'p':
            pattern += "am/pm";
            break;
        case 'r':
            pattern += "hh a:mm:ss am/pm";
            break;
        case 't':
            pattern += "\t";
            break;
        case 'x':
            pattern += "ddddd";
            break;
        case 'y':
            pattern += "yy";
            break;
        default:
            break; // an unknown letter, or a second "%", gives nothing
        }
    }
    return pattern;
}

} // namespace Corvantis
