/*
 * Date, file and text helpers. A date-time counts days from 1899-12-30 and is converted through
 * Unix seconds. DaysFromCivil and CivilFromDays do the calendar arithmetic, and SplitDateTime
 * breaks a value into parts for the HTTP and log formatters, which keep the text of the last
 * second per thread. File facts come from StatPath, and the text helpers decode URL escapes, pick
 * words and swap backslashes for slashes.
 */
#include "core/Misc.h"

#include "platform/FileSystem.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <optional>

namespace Corvantis {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kMsPerDay = kSecondsPerDay * 1000;

constexpr std::string_view kDayNames = "MonTueWedThuFriSatSun";
constexpr std::string_view kMonthNames = "JanFebMarAprMayJunJulAugSepOctNovDec";

/// Days from 1970-01-01 to the given proleptic Gregorian date.
constexpr std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
    // Years count from March so the leap day falls at their end. For example, 2000-03-01 gives era
    // 5, yearOfEra 0 and dayOfYear 0, so 5*146097 - 719468 = 11017.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    // Month index 0 is March, and (153*m+2)/5 is the number of days before index m. For January,
    // (153*10+2)/5 = 306.
    const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719468 is what the sum gives for 1970-01-01, so subtracting it makes that date day 0.
    return era * 146097 + dayOfEra - 719468;
}

struct TCivilDate {
    std::int64_t Year;
    int Month;
    int Day;
};

/// The proleptic Gregorian date `days` after 1970-01-01.
constexpr TCivilDate CivilFromDays(std::int64_t days) {
    // This reverses DaysFromCivil. Days are shifted to count from 0000-03-01 and split into
    // 400-year eras of 146097 days, and the year of the era is found after removing the leap days
    // of the 4-, 100- and 400-year cycles.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const auto day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    // shiftedMonth counts from March, so 10 and 11 are January and February, whose year is one
    // more.
    const auto month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

/// Day 0 of the date-time, as days from 1970-01-01.
constexpr std::int64_t kDateTimeEpoch = DaysFromCivil(1899, 12, 30);
// Pins day 0 to 25569 days before 1970-01-01, so Unix day d is date-time d + 25569.
static_assert(kDateTimeEpoch == -25569);
// The first and last days of the years 1 to 9999, in date-time days: the range SplitDateTime
// accepts.
constexpr std::int64_t kFirstDay = DaysFromCivil(1, 1, 1) - kDateTimeEpoch;
constexpr std::int64_t kLastDay = DaysFromCivil(9999, 12, 31) - kDateTimeEpoch;

// The range a file date can take (the years 1980 to 2107), in Unix seconds.
constexpr std::int64_t kFileDateFirst = DaysFromCivil(1980, 1, 1) * kSecondsPerDay;
constexpr std::int64_t kFileDateEnd = DaysFromCivil(2108, 1, 1) * kSecondsPerDay;

struct TDateParts {
    std::int64_t DayNumber; ///< whole days of the value, counted toward zero
    TCivilDate Date;
    int Hours;
    int Minutes;
    int Seconds;
};

/// The calendar parts of a date-time, milliseconds dropped; none outside the years 1-9999.
std::optional<TDateParts> SplitDateTime(TDateTime value) {
    // This rough check allows a day of slack on each side and keeps llround within range; the
    // exact check on the rounded day follows.
    if (!std::isfinite(value) || value < static_cast<double>(kFirstDay - 1) ||
        value > static_cast<double>(kLastDay + 1)) {
        return std::nullopt;
    }
    // Rounding to the nearest millisecond first keeps 23:59:59.999 from turning into 23:59:58
    // through the binary fraction, and a value a hair below midnight from showing 23:59:59.
    const std::int64_t totalMs = std::llround(value * static_cast<double>(kMsPerDay));
    // Division toward zero makes -1.25 day -1, and the time comes from the magnitude: 0.25 day,
    // 06:00. This matches how UnixToDateTime writes dates before day 0.
    const std::int64_t dayNumber = totalMs / kMsPerDay;
    if (dayNumber < kFirstDay || dayNumber > kLastDay) {
        return std::nullopt;
    }
    const std::int64_t msOfDay = (totalMs < 0 ? -totalMs : totalMs) % kMsPerDay;
    const auto secondsOfDay = static_cast<int>(msOfDay / 1000);
    return TDateParts{dayNumber, CivilFromDays(dayNumber + kDateTimeEpoch), secondsOfDay / 3600,
                      secondsOfDay / 60 % 60, secondsOfDay % 60};
}

/// The whole second a positive date-time shows once SplitDateTime has dropped its milliseconds,
/// counted from day 0; none for a value that is not positive or not a date.
std::optional<std::int64_t> ShownSecond(TDateTime value) {
    if (!std::isfinite(value) || value <= 0 || value > static_cast<double>(kLastDay + 1)) {
        return std::nullopt;
    }
    // Uses the same millisecond rounding as SplitDateTime, so two values with the same second show
    // the same text.
    return std::llround(value * static_cast<double>(kMsPerDay)) / 1000;
}

/// A date text kept with the second it shows.
struct TShownSecondText {
    std::int64_t Second = -1;
    std::string Text;
};

std::string_view MonthName(int month) {
    // Month 1 to 12 picks three letters at offset (month-1)*3; month 3 gives "Mar".
    return kMonthNames.substr(static_cast<std::size_t>(month - 1) * 3, 3);
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Month must be 1 to 12, which EncodeDateTime checks before calling.
    return month == 2 && IsLeapYear(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    // -1 marks a character that is not a hex digit, which makes URLDecode throw.
    return -1;
}

} // namespace

TDateTime UnixToDateTime(double unixSeconds) {
    // Shifts Unix seconds to count from day 0, which is 25569 days earlier.
    const double seconds = unixSeconds - static_cast<double>(kDateTimeEpoch * kSecondsPerDay);
    if (seconds >= 0) {
        return seconds / static_cast<double>(kSecondsPerDay);
    }
    // Before day 0 the whole part counts back while the fraction still runs forward in the day.
    double day = std::floor(seconds / static_cast<double>(kSecondsPerDay));
    double secondsOfDay = seconds - day * static_cast<double>(kSecondsPerDay);
    // Floating rounding can leave a full day here; it becomes the start of the next day.
    if (secondsOfDay >= static_cast<double>(kSecondsPerDay)) {
        day += 1;
        secondsOfDay -= static_cast<double>(kSecondsPerDay);
    }
    return (day * static_cast<double>(kSecondsPerDay) - secondsOfDay) / static_cast<double>(kSecondsPerDay);
}

double DateTimeToUnix(TDateTime value) {
    double days = value;
    if (value < 0) {
        // Undoes the negative rule: -1.75 becomes -1 + (-1 + 1.75) = -0.25 days, six hours before
        // day 0.
        const double wholeDays = std::trunc(value);
        days = wholeDays + (wholeDays - value);
    }
    return days * static_cast<double>(kSecondsPerDay) + static_cast<double>(kDateTimeEpoch * kSecondsPerDay);
}

TDateTime EncodeDateTime(int year, int month, int day, int hours, int minutes, int seconds) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
        hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59) {
        // Any field out of range gives 0, which is also the valid value for midnight of day 0.
        return 0;
    }
    const std::int64_t days = DaysFromCivil(year, month, day) - kDateTimeEpoch;
    const std::int64_t secondsOfDay = hours * 3600 + minutes * 60 + seconds;
    // Before day 0 the time of day is subtracted, as UnixToDateTime writes it.
    const std::int64_t total = days * kSecondsPerDay + (days < 0 ? -secondsOfDay : secondsOfDay);
    return static_cast<double>(total) / static_cast<double>(kSecondsPerDay);
}

TDateTime NowUTC() {
    return UnixToDateTime(UnixTimeNow());
}

TDateTime NowLocal() {
    const double now = UnixTimeNow();
    // The offset for the current whole second is subtracted in minutes, so a positive bias puts
    // local time behind UTC.
    const std::int32_t bias = LocalTimeBiasMinutes(static_cast<std::int64_t>(std::floor(now)));
    return UnixToDateTime(now - bias * 60.0);
}

TDateTime FileDateGMT(const std::string& fileName) {
    const auto facts = StatPath(fileName);
    // A missing path, or anything but a regular file, gives 0.
    if (!facts || !facts->IsRegular) {
        return 0;
    }
    // File dates carry two-second precision throughout the servers (cache keys, If-Modified-Since).
    std::int64_t seconds = facts->ModifiedUnix;
    // Rounds down to an even second for negatives too: -3 % 2 is -1, so -3 becomes -4.
    seconds -= (seconds % 2 + 2) % 2;
    // Seconds outside the years 1980 to 2107 give 0.
    if (seconds < kFileDateFirst || seconds >= kFileDateEnd) {
        return 0;
    }
    return UnixToDateTime(static_cast<double>(seconds));
}

std::int64_t FileSizeByName(const std::string& fileName) {
    if (fileName.empty()) {
        return 0;
    }
    // The name is taken literally: "*" and "?" are ordinary characters of Linux file names.
    const auto facts = StatPath(fileName);
    return facts && facts->IsRegular ? facts->Size : 0;
}

bool DirExists(const std::string& path) {
    const auto facts = StatPath(path);
    return facts && facts->IsDirectory;
}

std::string DateTimeToHTTPDate(TDateTime value) {
    const auto parts = SplitDateTime(value);
    // A value outside the years 1 to 9999 gives an empty text.
    if (!parts) {
        return {};
    }
    // Day 2 is Monday 1 Jan 1900; days before it have no day name.
    const std::string_view dayName =
        parts->DayNumber < 2 ? std::string_view{}
                             : kDayNames.substr(static_cast<std::size_t>((parts->DayNumber - 2) % 7) * 3, 3);
    const std::string_view monthName = MonthName(parts->Date.Month);
    std::array<char, 64> buffer{};
    // Gives, for example, "Mon, 08 Jan 1900 00:00:00", with no zone appended.
    std::snprintf(buffer.data(), buffer.size(), "%.*s, %2.2d %.*s %4.4lld %2.2d:%2.2d:%2.2d",
                  static_cast<int>(dayName.size()), dayName.data(), parts->Date.Day,
                  static_cast<int>(monthName.size()), monthName.data(),
                  static_cast<long long>(parts->Date.Year), parts->Hours, parts->Minutes, parts->Seconds);
    return buffer.data();
}

std::string DateTimeToLogDate(TDateTime value) {
    // The text of the last second formatted on this thread is kept: the access log asks for the
    // same second many times.
    thread_local TShownSecondText last;
    // The cached text is used only when the value shows the same second as the last one formatted
    // on this thread. The cache starts at second -1, which no value shows.
    const auto second = ShownSecond(value);
    if (second && *second == last.Second) {
        return last.Text;
    }
    const auto parts = SplitDateTime(value);
    if (!parts) {
        return {};
    }
    const std::string_view monthName = MonthName(parts->Date.Month);
    std::array<char, 64> buffer{};
    // Gives, for example, "08/Jan/1900 00:00:00".
    std::snprintf(buffer.data(), buffer.size(), "%2.2d/%.*s/%4.4lld %2.2d:%2.2d:%2.2d", parts->Date.Day,
                  static_cast<int>(monthName.size()), monthName.data(),
                  static_cast<long long>(parts->Date.Year), parts->Hours, parts->Minutes, parts->Seconds);
    // Values that are not positive are formatted each time and never cached.
    if (second) {
        last.Second = *second;
        last.Text = buffer.data();
    }
    return buffer.data();
}

std::string HTTPDateNow() {
    // Every reply carries the date: it is formatted once per second and thread.
    thread_local TShownSecondText last;
    const TDateTime now = NowUTC();
    const auto second = ShownSecond(now);
    // A clock reading with no shown second is formatted on every call.
    if (!second) {
        return DateTimeToHTTPDate(now);
    }
    if (*second != last.Second) {
        last.Text = DateTimeToHTTPDate(now);
        last.Second = *second;
    }
    return last.Text;
}

std::string URLDecode(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    // Decoding stops at the first NUL character, dropping whatever follows.
    while (i < text.size() && text[i] != '\0') {
        const char c = text[i];
        if (c != '%') {
            result += c;
            ++i;
        } else if (i + 1 < text.size() && text[i + 1] == '%') {
            result += '%';
            i += 2;
        } else {
            // A "%" with fewer than two characters after it throws EConvertError, as does one
            // followed by non-hex characters. "%4" throws, while "%41" gives "A".
            if (i + 2 >= text.size()) {
                throw EConvertError("'" + std::string(text.substr(i)) + "' is not a valid escape");
            }
            const int high = HexDigitValue(text[i + 1]);
            const int low = HexDigitValue(text[i + 2]);
            if (high < 0 || low < 0) {
                throw EConvertError("'" + std::string(text.substr(i, 3)) + "' is not a valid escape");
            }
            result += static_cast<char>(high * 16 + low);
            i += 3;
        }
    }
    return result;
}

std::string ReplaceChar(std::string_view text, char oldChar, char newChar) {
    std::string result(text);
    for (char& c : result) {
        if (c == oldChar) {
            c = newChar;
        }
    }
    return result;
}

std::string ExtractWord(std::string_view text, int n, std::string_view delimiters) {
    // Words count from 1; n of 0 or less, or past the last word, gives an empty text.
    if (n <= 0) {
        return {};
    }
    // Indexing by unsigned char keeps bytes above 127 inside the 256-entry table.
    std::array<bool, 256> isDelimiter{};
    for (const char c : delimiters) {
        isDelimiter[static_cast<unsigned char>(c)] = true;
    }
    const auto delimiterAt = [&](std::size_t i) { return isDelimiter[static_cast<unsigned char>(text[i])]; };
    int words = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && delimiterAt(i)) {
            ++i;
        }
        if (i == text.size()) {
            break;
        }
        const std::size_t start = i;
        while (i < text.size() && !delimiterAt(i)) {
            ++i;
        }
        // Runs of delimiters count as one separator and leading ones are skipped, so
        // ExtractWord(",,a,b", 2, ",") gives "b".
        if (++words == n) {
            return std::string(text.substr(start, i - start));
        }
    }
    return {};
}

// URL paths may separate their segments with either slash; local paths use "/" alone.
std::string URLToPath(std::string_view text) {
    return ReplaceChar(text, '\\', '/');
}

// Makes the same swap as URLToPath: backslashes become "/".
std::string PathToURL(std::string_view text) {
    return ReplaceChar(text, '\\', '/');
}

} // namespace Corvantis
