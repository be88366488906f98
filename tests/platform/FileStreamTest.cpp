/*
 * Checks platform/FileStream: what each open mode does to a file's bytes, the shared and exclusive
 * locks the modes hold, and seeking, truncation and close. It also covers error text and copying
 * pipe bytes into a file. Every test works inside a fresh TSandboxDir. Locks are observed two
 * ways: TFileStream::Open being refused, and an fcntl lock query from a separate descriptor. A
 * fault hook installed through SetFaultForTests makes chosen system calls fail on one file name.
 */
#include "platform/FileStream.h"

#include "tests/support/SandboxDir.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace Corvantis {
namespace {

using Test::PatternBytes;
using Test::TSandboxDir;

TEST(FileStream, EachModeLeavesTheFileAsItSays) {
    using enum TFileStream::TMode;
    struct TCase {
        const char* What;
        TFileStream::TMode Mode;
        std::optional<std::string> Before; ///< none: the file does not exist
        std::string After;                 ///< once "new" is written at the start
    };
    // Create empties an existing file before writing. Overwrite keeps the tail of a longer file,
    // so "older and longer" becomes "newer and longer". Both modes make a missing file.
    const TCase cases[] = {
        {"create a missing file", Create, std::nullopt, "new"},
        {"create over an empty file", Create, "", "new"},
        {"create over a longer file", Create, "older and longer", "new"},
        {"overwrite a missing file", Overwrite, std::nullopt, "new"},
        {"overwrite a longer file", Overwrite, "older and longer", "newer and longer"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TSandboxDir sandbox;
        // With Before set, the file is written first; with none, only the path is formed and the
        // file stays absent.
        const std::string path = c.Before ? sandbox.Write("file.bin", *c.Before) : sandbox.File("file.bin");
        std::string error;
        std::unique_ptr<TFileStream> file = TFileStream::Open(path, c.Mode, &error);
        ASSERT_TRUE(file) << error;
        EXPECT_TRUE(file->Write("new"));
        // Resetting the pointer closes the stream before the sandbox reads the file back.
        file.reset();
        EXPECT_EQ(sandbox.Read("file.bin"), c.After);
    }
    TSandboxDir sandbox;
    std::string error;
    // Read on a missing file fails and fills error. Create on a folder fails too.
    EXPECT_FALSE(TFileStream::Open(sandbox.File("missing.bin"), Read, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(TFileStream::Open(sandbox.Path().string(), Create, &error))
        << "a folder is not a regular file";
}

/// The lock another program finds on `path` when it asks for a write lock: F_WRLCK while a
/// writer holds the file, F_UNLCK when it is free, -1 when the question fails.
int LockSeenOn(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    // Zero-filled, so l_start and l_len are 0, which asks about the whole file from its start to
    // any length.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const int asked = ::fcntl(fd, F_GETLK, &lock); // a record lock, as other programs take them
    ::close(fd);
    // After a successful F_GETLK, l_type holds the type of a lock that would block the write lock,
    // or F_UNLCK when none would.
    return asked == 0 ? lock.l_type : -1;
}

TEST(FileStream, AWriterHoldsTheFileAgainstOtherWritersAndReadersUntilItCloses) {
    using enum TFileStream::TMode;
    TSandboxDir sandbox;
    const std::string path = sandbox.Write("file.bin", "first writer's bytes");
    std::unique_ptr<TFileStream> writer = TFileStream::Open(path, Overwrite);
    ASSERT_TRUE(writer);
    EXPECT_EQ(LockSeenOn(path), F_WRLCK) << "other programs see the writer";
    // A writer refuses every other mode. The refused Create must leave the bytes in place, so
    // refusal comes before any truncation.
    for (const TFileStream::TMode mode : {Create, Overwrite, Read}) {
        std::string error;
        EXPECT_FALSE(TFileStream::Open(path, mode, &error)) << "a second writer, or a reader, is refused";
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(sandbox.Read("file.bin"), "first writer's bytes") << "the refused create emptied nothing";
    writer.reset();
    EXPECT_EQ(LockSeenOn(path), F_UNLCK);
    EXPECT_TRUE(TFileStream::Open(path, Create)) << "free again once the writer has closed it";
    EXPECT_EQ(sandbox.Read("file.bin"), "");
}

TEST(FileStream, ReadersShareTheFileAndHoldItAgainstWriters) {
    using enum TFileStream::TMode;
    TSandboxDir sandbox;
    const std::string path = sandbox.Write("file.bin", "the readers' version");
    std::unique_ptr<TFileStream> reader = TFileStream::Open(path, Read);
    ASSERT_TRUE(reader);
    std::unique_ptr<TFileStream> second = TFileStream::Open(path, Read);
    ASSERT_TRUE(second) << "readers share the file";
    EXPECT_EQ(LockSeenOn(path), F_RDLCK) << "other programs see the readers";
    // Two readers share the file, and both writer modes are refused while even one reader is open.
    for (const TFileStream::TMode mode : {Create, Overwrite}) {
        std::string error;
        EXPECT_FALSE(TFileStream::Open(path, mode, &error)) << "a writer is refused";
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(sandbox.Read("file.bin"), "the readers' version") << "the refused create emptied nothing";
    reader.reset();
    EXPECT_FALSE(TFileStream::Open(path, Overwrite)) << "one reader left holds it";
    second.reset();
    EXPECT_TRUE(TFileStream::Open(path, Overwrite)) << "free once the last reader has closed it";
}

TEST(FileStream, AppendsAtTheEndAsItIsWhenAskedAndReportsAFailedTruncationOrClose) {
    TSandboxDir sandbox;
    const std::string path = sandbox.Write("file.bin", "0123456789");
    std::unique_ptr<TFileStream> file = TFileStream::Open(path, TFileStream::TMode::Overwrite);
    ASSERT_TRUE(file);
    // SeekToEnd returns the size, 10. Writing "ab" makes 12 bytes, then Seek(4) and TruncateHere
    // cut the file to "0123".
    EXPECT_EQ(file->SeekToEnd(), 10);
    EXPECT_TRUE(file->Write("ab"));
    EXPECT_TRUE(file->Seek(4));
    EXPECT_TRUE(file->TruncateHere());
    EXPECT_TRUE(file->Close());
    EXPECT_FALSE(file->Close()) << "closed once";
    EXPECT_EQ(sandbox.Read("file.bin"), "0123");
    // A failure the system reports at the truncation or the close reaches the caller.
    struct TFaultGuard {
        TFaultGuard() {
            // The hook gets the call name and the path, and returns the errno to fake, or 0 for no
            // fault. Only faulty.bin fails: close with EDQUOT and everything else with EIO.
            TFileStream::SetFaultForTests([](std::string_view call, const std::string& at) {
                return at.ends_with("/faulty.bin") ? (call == "close" ? EDQUOT : EIO) : 0;
            });
        }
        // Clearing the hook on scope exit keeps later tests free of faults, even when an ASSERT
        // returns early.
        ~TFaultGuard() { TFileStream::SetFaultForTests(nullptr); }
        TFaultGuard(const TFaultGuard&) = delete;
        TFaultGuard& operator=(const TFaultGuard&) = delete;
    } guard;
    std::unique_ptr<TFileStream> faulty =
        TFileStream::Open(sandbox.File("faulty.bin"), TFileStream::TMode::Create);
    ASSERT_TRUE(faulty);
    EXPECT_FALSE(faulty->TruncateHere());
    // LastError holds the generic_category message of the failing errno, and the close failure
    // replaces it.
    EXPECT_EQ(faulty->LastError(), std::error_code(EIO, std::generic_category()).message());
    EXPECT_FALSE(faulty->Close());
    EXPECT_EQ(faulty->LastError(), std::error_code(EDQUOT, std::generic_category()).message());
    EXPECT_TRUE(TFileStream::Open(path, TFileStream::TMode::Overwrite)->Close())
        << "other files are not touched";
}

/// The descriptor this process holds open on `path`, found through /proc; -1 when none.
int OpenDescriptorOf(const std::string& path) {
    // Canonical form is needed because the /proc links name resolved paths.
    const std::filesystem::path target = std::filesystem::canonical(path);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // The error_code overload keeps a failing entry from throwing. A failed read gives an
        // empty path, which never equals target.
        if (std::filesystem::read_symlink(entry.path(), error) == target) {
            // Each entry in /proc/self/fd is named by its descriptor number.
            return std::stoi(entry.path().filename().string());
        }
    }
    return -1;
}

TEST(FileStream, BytesInAPipeReachAFileThatTakesNoSplicedBytesTheOrdinaryWay) {
    TSandboxDir sandbox;
    const std::string path = sandbox.File("append-only.bin");
    std::unique_ptr<TFileStream> file = TFileStream::Open(path, TFileStream::TMode::Create);
    ASSERT_TRUE(file);
    // The system refuses to splice into a file open for appending, as into a file system that
    // cannot take spliced bytes.
    const int fd = OpenDescriptorOf(path);
    ASSERT_GE(fd, 0);
    // O_APPEND is set on the stream's own descriptor, so WriteFromPipe must fall back to reading
    // and writing.
    ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_APPEND), 0);
    std::array<int, 2> pipe{};
    ASSERT_EQ(::pipe(pipe.data()), 0);
    const std::string payload = PatternBytes(40000);
    // Each 20000-byte half is fully written into the pipe before WriteFromPipe drains exactly that
    // count, so both halves must arrive in order.
    for (const std::string_view piece :
         {std::string_view(payload).substr(0, 20000), std::string_view(payload).substr(20000)}) {
        ASSERT_EQ(::write(pipe[1], piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
        EXPECT_TRUE(file->WriteFromPipe(pipe[0], piece.size())) << file->LastError();
    }
    ::close(pipe[0]);
    ::close(pipe[1]);
    file.reset();
    // Comparing inside EXPECT_TRUE keeps a failure from printing two 40000-byte strings.
    EXPECT_TRUE(sandbox.Read("append-only.bin") == payload);
}

} // namespace
} // namespace Corvantis
