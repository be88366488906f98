#pragma once
/// Regular files opened for a transfer, and the folder and file operations of a file server:
/// making and removing folders, removing and renaming files, the real path of a path. Opening
/// never blocks on a FIFO or a device: only regular files are opened.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Corvantis {

/// A regular file open for reading or writing, closed when it goes out of scope.
class TFileStream {
public:
    enum class TMode {
        Read,     ///< an existing file, from its start
        Create,   ///< created, or emptied when it exists
        Overwrite ///< created when missing, kept as it is otherwise (written from a position)
    };

    /// Opens `path`; none when it cannot be opened or is not a regular file, and then `error`
    /// (when given) holds the system's words for why. A file opened for writing holds an advisory
    /// write lock (an open file description lock over the whole file, which other programs' record
    /// locks see) until it is closed; none is opened for writing while another holds one.
    [[nodiscard]] static std::unique_ptr<TFileStream> Open(const std::string& path, TMode mode,
                                                           std::string* error = nullptr);
    ~TFileStream();
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    /// Moves to `offset` from the start; false when the system refuses.
    bool Seek(std::int64_t offset);
    /// Reads at most `size` bytes: the count, 0 at the end, -1 on an error.
    std::int64_t Read(void* buffer, std::size_t size);
    /// Writes every byte; false on an error.
    bool Write(std::string_view bytes);
    /// Writes the `count` bytes waiting in the pipe read from `pipe` at the current position,
    /// moved by the system without passing through the program (read and written the ordinary
    /// way on a file system that cannot take them so); false on an error. For the platform's
    /// sockets, which receive into a file through such a pipe.
    bool WriteFromPipe(int pipe, std::size_t count);
    /// Cuts the file at the current position (what a rewrite from a position left behind it).
    bool TruncateHere();
    /// The system's words for the last failed call.
    [[nodiscard]] const std::string& LastError() const { return FLastError; }

private:
    explicit TFileStream(int fd) : FFd(fd) {}
    int FFd;
    std::string FLastError;
};

/// The size of the regular file `path` (links followed); none when it is missing or not regular.
[[nodiscard]] std::optional<std::int64_t> RegularFileSize(const std::string& path);
/// True when `path` exists in any form (a dangling link included).
[[nodiscard]] bool PathExists(const std::string& path);
/// Makes one folder (its parent must exist); false when it cannot be made.
[[nodiscard]] bool MakeFolder(const std::string& path);
/// Removes one empty folder; false when it cannot be removed.
[[nodiscard]] bool RemoveFolder(const std::string& path);
/// Removes one file that is not a folder; false when it cannot be removed.
[[nodiscard]] bool RemoveFile(const std::string& path);
/// Renames `from` to `to` unless `to` exists (checked by the system in the same step); false
/// when it exists or the rename fails.
[[nodiscard]] bool RenameNoReplace(const std::string& from, const std::string& to);
/// The absolute path of `path` with every link, "." and ".." resolved; none when it does not exist.
[[nodiscard]] std::optional<std::string> RealPath(const std::string& path);

} // namespace Corvantis
