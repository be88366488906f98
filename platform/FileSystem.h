#pragma once
/// The file-system facts the servers need, behind one layer: a file's kind, size and
/// modification time, and whole-file reading.

#include <cstdint>
#include <optional>
#include <string>

namespace Corvantis {

/// What stat() tells of one path (symbolic links followed).
struct TFileStat {
    bool IsRegular = false;
    bool IsDirectory = false;
    std::int64_t Size = 0;
    /// Last modification, seconds since 1970-01-01 00:00 UTC.
    std::int64_t ModifiedUnix = 0;
};

/// The facts of `path`, or none when it does not exist or cannot be examined.
[[nodiscard]] std::optional<TFileStat> StatPath(const std::string& path);

/// The offset of local time from UTC in minutes at the given moment (UTC = local + bias), in the
/// sense of the Windows time-zone bias: positive west of Greenwich.
[[nodiscard]] std::int32_t LocalTimeBiasMinutes(std::int64_t unixSeconds);

/// The current time, seconds since 1970 UTC, with the fraction.
[[nodiscard]] double UnixTimeNow();

} // namespace Corvantis
