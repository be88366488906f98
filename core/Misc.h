#pragma once
/// Date, word, path and URL helpers shared by the servers, the include processor, the
/// administration pages and the dialog. All functions are re-entrant.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Corvantis {

/// The design's date-time: days since 1899-12-30 00:00 with the time of day as the fraction;
/// 0 (or less) stands for "no date".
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
/// The date-time of a calendar date and time; 0 when any part is out of range.
[[nodiscard]] TDateTime EncodeDateTime(int year, int month, int day, int hours, int minutes, int seconds);

/// The current UTC time and the current local time as date-times.
[[nodiscard]] TDateTime NowUTC();
[[nodiscard]] TDateTime NowLocal();

/// Last write of a regular file in UTC, in whole even seconds; 0 on any failure.
[[nodiscard]] TDateTime FileDateGMT(const std::string& fileName);
/// Size of a regular file in bytes; 0 when absent or empty name.
[[nodiscard]] std::int64_t FileSizeByName(const std::string& fileName);
/// True when the path names an existing folder.
[[nodiscard]] bool DirExists(const std::string& path);

/// 'Sun, 04 Feb 2001 09:05:03' (no zone; the value's zone is the caller's).
[[nodiscard]] std::string DateTimeToHTTPDate(TDateTime value);
/// '04/Feb/2001 09:05:03'.
[[nodiscard]] std::string DateTimeToLogDate(TDateTime value);
/// DateTimeToHTTPDate of the current UTC time.
[[nodiscard]] std::string HTTPDateNow();

/// "+" → blank, "%%" → "%", "%XX" → byte; raises EConvertError on a bad escape. A NUL in the
/// input ends the result there.
[[nodiscard]] std::string URLDecode(std::string_view text);

[[nodiscard]] std::string ReplaceChar(std::string_view text, char oldChar, char newChar);
/// The n-th (from 1) maximal run of characters not in `delimiters`; empty when there are fewer.
[[nodiscard]] std::string ExtractWord(std::string_view text, int n, std::string_view delimiters);
/// Every "/" replaced by the local folder separator (itself "/" here) — kept for the URL ↔ path seams.
[[nodiscard]] std::string URLToPath(std::string_view text);
/// Every "\" replaced by "/".
[[nodiscard]] std::string PathToURL(std::string_view text);

} // namespace Corvantis
