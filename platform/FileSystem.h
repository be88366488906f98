#pragma once
/// The file-system facts the servers need, behind one layer: a file's kind, size and
/// modification time, whole-file reading and atomic whole-file replacing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Corvantis {

/// What stat() tells of one path (symbolic links followed).
/// Which version of a file a look at it saw: a file written anew, or another file put in its
/// place, differs in at least one of these, also within the same second, and also when whoever
/// wrote it set its modification time back (cp -p, tar x, rsync -a).
struct TFileVersion {
    /// Last modification, nanoseconds since 1970-01-01 00:00 UTC.
    std::int64_t ModifiedNanoseconds = 0;
    /// Last change of the content or of the file's facts (its times among them), nanoseconds
    /// since 1970-01-01 00:00 UTC; only the system sets it.
    std::int64_t ChangedNanoseconds = 0;
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;

    friend bool operator==(const TFileVersion&, const TFileVersion&) = default;
};

struct TFileStat {
    bool IsRegular = false;
    bool IsDirectory = false;
    std::int64_t Size = 0;
    /// Last modification, seconds since 1970-01-01 00:00 UTC.
    std::int64_t ModifiedUnix = 0;
    TFileVersion Version;
    /// The owner may not write it (its owner's write permission is off).
    bool ReadOnly = false;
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

/// A folder read one entry at a time, in the order the system gives them, "." and ".." left out:
/// however large the folder, its reader holds one open descriptor and one block of names.
class TFolderReader {
public:
    /// Opens the folder `path`; none when it cannot be opened.
    [[nodiscard]] static std::optional<TFolderReader> Open(const std::string& path);
    ~TFolderReader();
    TFolderReader(TFolderReader&&) noexcept;
    TFolderReader& operator=(TFolderReader&&) noexcept;
    TFolderReader(const TFolderReader&) = delete;
    TFolderReader& operator=(const TFolderReader&) = delete;

    /// The name of the next entry into `name`; false at the end (the folder is closed then).
    bool Next(std::string& name);
    /// The facts of the entry `name` of the folder ("." and ".." included), as StatPath gives them
    /// for its path (links followed); none when it cannot be examined or the folder is closed.
    [[nodiscard]] std::optional<TFileStat> StatEntry(const std::string& name) const;

private:
    struct TImpl;
    explicit TFolderReader(std::unique_ptr<TImpl> impl);
    std::unique_ptr<TImpl> FImpl;
};

/// Why ReadWholeFile gave none.
struct TReadFailure {
    /// True when nothing of that name exists (a folder on the way included); false when something
    /// is there that cannot be read.
    bool Missing = false;
    /// The failure in the system's words ("Permission denied", "Is a directory", ...).
    std::string Reason;
};

/// The whole content of the regular file `path` (symbolic links followed), read to its end;
/// `expectedSize` is the size the caller knows, used to size the buffer (0 when unknown). None
/// when the path is missing, is not a regular file, or cannot be opened or read; then `failure`,
/// when given, says which.
[[nodiscard]] std::optional<std::string> ReadWholeFile(const std::string& path, std::int64_t expectedSize = 0,
                                                       TReadFailure* failure = nullptr);

/// Replaces the content of the file `path` by `content` atomically: a temporary file in the same
/// folder is written, synced and renamed over it, so a reader sees the old text or the new one,
/// never a part. A new file gets mode 0600; an existing one keeps its mode and owner; a symbolic
/// link stays and its target is replaced. False when any step fails; the file then stays as it was.
[[nodiscard]] bool ReplaceFileAtomically(const std::string& path, std::string_view content);

/// The offset of local time from UTC in minutes at the given moment (UTC = local + bias): positive
/// west of Greenwich.
[[nodiscard]] std::int32_t LocalTimeBiasMinutes(std::int64_t unixSeconds);

/// The current time, seconds since 1970 UTC, with the fraction.
[[nodiscard]] double UnixTimeNow();

} // namespace Corvantis
