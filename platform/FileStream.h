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
#include <utility>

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
    /// (when given) holds the system's words for why. The file holds an advisory lock over the
    /// whole of it until it is closed (an open file description lock, which other programs'
    /// record locks see), taken without waiting before anything is read or changed: a reader a
    /// shared one, a writer an exclusive one. So a file is not opened for writing while anyone
    /// reads or writes it, nor for reading while someone writes it, and a reader gets one whole
    /// version of it. A file system that keeps no locks is opened without one.
    [[nodiscard]] static std::unique_ptr<TFileStream> Open(const std::string& path, TMode mode,
                                                           std::string* error = nullptr);
    ~TFileStream();
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    /// Moves to `offset` from the start; false when the system refuses.
    bool Seek(std::int64_t offset);
    /// Moves to the end of the file as it is now: its size, -1 when the system refuses.
    std::int64_t SeekToEnd();
    /// Reads at most `size` bytes: the count, 0 at the end, -1 on an error.
    std::int64_t Read(void* buffer, std::size_t size);
    /// Writes every byte; false on an error.
    bool Write(std::string_view bytes);
    /// Writes the `count` bytes waiting in the pipe read from `pipe` at the current position,
    /// moved by the system without passing through the program (read and written the ordinary
    /// way on a file system that cannot take them so); false on an error. For the platform's
    /// sockets, which receive into a file through such a pipe.
    bool WriteFromPipe(int pipe, std::size_t count);
    /// Sends at most `limit` bytes from the current position to the connected socket `socket`
    /// without waiting, by the system's file-to-socket copy (the bytes never pass through the
    /// program), and moves the position past them: the count, 0 at the end of the file, -1 with
    /// the system's errno (LastError holds its words). For the platform's sockets.
    std::int64_t SendToSocket(int socket, std::size_t limit);
    /// Cuts the file at the current position (what a rewrite from a position left behind it).
    bool TruncateHere();
    /// Closes the file and tells whether the system took it whole: a file system that writes
    /// later (a network one, one with quotas) reports a failed write only here. False (and
    /// LastError) when it did not; the file is closed either way, and every call after it fails.
    /// The destructor closes a file still open without looking.
    bool Close();
    /// The system's words for the last failed call.
    [[nodiscard]] const std::string& LastError() const { return FLastError; }

    /// For tests of what a failed truncation or close does: when set, asked before each
    /// TruncateHere ("truncate") and Close ("close") of a file opened for writing, with the
    /// file's path; a result other than 0 is the error number that the call then fails with.
    using TFaultForTests = int (*)(std::string_view call, const std::string& path);
    static void SetFaultForTests(TFaultForTests fault);

private:
    TFileStream(int fd, std::string path, bool writing)
        : FFd(fd), FPath(std::move(path)), FWriting(writing) {}
    /// The error number the test's fault gives `call`, 0 when none.
    [[nodiscard]] int FaultFor(std::string_view call) const;
    int FFd;
    std::string FPath;
    bool FWriting;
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
