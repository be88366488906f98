#pragma once
/// Date, word, path and URL helpers shared by the servers, the include processor, the
/// administration pages and the dialog. All functions are re-entrant; the only state they keep
/// is each thread's text of the last second formatted, which changes nothing they give.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Corvantis {

/// Days since 1899-12-30 00:00 with the time of day as the fraction; 0 (or less) stands for
/// "no date". Before 1899-12-30 the whole part counts the days back and the fraction, taken
/// without its sign, is still the time of day (-1.25 is 29 Dec 1899 06:00).
using TDateTime = double;

/// Raised by URLDecode on a bad "%" escape.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Date-time of a Unix time (seconds since 1970 UTC), in the same zone.
[[nodiscard]] TDateTime UnixToDateTime(double unixSeconds);
/// Unix seconds of a date-time (the fraction of a second is kept).
[[nodiscard]] double DateTimeToUnix(TDateTime value);
/// The date-time of a calendar date and time (year 1-9999); 0 when any part is out of range.
[[nodiscard]] TDateTime EncodeDateTime(int year, int month, int day, int hours, int minutes, int seconds);

/// The current UTC time as a date-time.
[[nodiscard]] TDateTime NowUTC();
/// The current local time (the process's time zone) as a date-time.
[[nodiscard]] TDateTime NowLocal();

/// Last write of a regular file in UTC, whole seconds rounded down to an even number; 0 for a
/// missing name, anything but a regular file, or a date outside the years 1980 to 2107.
[[nodiscard]] TDateTime FileDateGMT(const std::string& fileName);
/// Size in bytes of the regular file of that exact name (no wildcards); 0 when absent, not a
/// regular file, or the name is empty.
[[nodiscard]] std::int64_t FileSizeByName(const std::string& fileName);
/// True when the path names an existing folder.
[[nodiscard]] bool DirExists(const std::string& path);

/// 'Sun, 04 Feb 2001 09:05:03' (milliseconds dropped, no zone: the value's zone is the caller's);
/// the day name is empty before 1 Jan 1900; the empty text for a value outside the years 1-9999.
[[nodiscard]] std::string DateTimeToHTTPDate(TDateTime value);
/// '04/Feb/2001 09:05:03'; the empty text for a value outside the years 1-9999.
[[nodiscard]] std::string DateTimeToLogDate(TDateTime value);
/// DateTimeToHTTPDate of the current UTC time.
[[nodiscard]] std::string HTTPDateNow();

/// "%%" → "%", "%XX" → byte (NUL included), every other character as it is ("+" stays "+": in a
/// URL path it is no blank); raises EConvertError on a bad or cut escape. A NUL in the input ends
/// the result there.
[[nodiscard]] std::string URLDecode(std::string_view text);

/// The text with every `oldChar` replaced by `newChar`.
[[nodiscard]] std::string ReplaceChar(std::string_view text, char oldChar, char newChar);
/// The n-th (from 1) maximal run of characters not in `delimiters`; empty when there are fewer
/// words or n <= 0.
[[nodiscard]] std::string ExtractWord(std::string_view text, int n, std::string_view delimiters);
/// A URL path as a local path: both "/" and "\" separate URL segments, and the local separator
/// is "/", so every "\" becomes "/".
[[nodiscard]] std::string URLToPath(std::string_view text);
/// A local path as a URL path: every "\" replaced by "/".
[[nodiscard]] std::string PathToURL(std::string_view text);

} // namespace Corvantis
