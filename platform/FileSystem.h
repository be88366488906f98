#pragma once
/// The file-system facts the servers need, behind one layer: a file's kind, size and
/// modification time, and whole-file reading.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

/// One entry of a folder as the folder listing shows it.
struct TFolderEntry {
    std::string Name; ///< as the file system stores it
    bool IsDirectory = false;
    std::int64_t Size = 0;
    /// Last modification, seconds since 1970-01-01 00:00 UTC.
    std::int64_t ModifiedUnix = 0;
};

/// The entries of the folder `path` in the order the system gives them, "." and ".." left out,
/// hidden names included; the facts of a symbolic link are those of its target when it has one.
/// None when the folder cannot be opened.
[[nodiscard]] std::optional<std::vector<TFolderEntry>> ListFolder(const std::string& path);

/// The whole content of the regular file `path` (symbolic links followed), read to its end;
/// `expectedSize` is the size the caller knows, used to size the buffer. None when the path is not
/// a regular file or cannot be opened or read.
[[nodiscard]] std::optional<std::string> ReadWholeFile(const std::string& path, std::int64_t expectedSize);

/// The offset of local time from UTC in minutes at the given moment (UTC = local + bias), in the
/// sense of the Windows time-zone bias: positive west of Greenwich.
[[nodiscard]] std::int32_t LocalTimeBiasMinutes(std::int64_t unixSeconds);

/// The current time, seconds since 1970 UTC, with the fraction.
[[nodiscard]] double UnixTimeNow();

} // namespace Corvantis
