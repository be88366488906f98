#include "platform/FileStream.h"

#include "platform/FileDescriptor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace Corvantis {

namespace {

std::string ErrorText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

} // namespace

std::unique_ptr<TFileStream> TFileStream::Open(const std::string& path, TMode mode, std::string* error) {
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    switch (mode) {
    case TMode::Read:
        flags |= O_RDONLY;
        break;
    case TMode::Create:
    case TMode::Overwrite:
        flags |= O_WRONLY | O_CREAT;
        break;
    }
    // O_NONBLOCK keeps the open of a FIFO from waiting for its other end; a FIFO or device
    // opened anyway is refused below before anything is read or written.
    TFileDescriptor fd(::open(path.c_str(), flags, 0644));
    if (!fd.Valid()) {
        if (error != nullptr) {
            *error = ErrorText(errno);
        }
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error != nullptr) {
            *error = "not a regular file";
        }
        return nullptr;
    }
    const int status = ::fcntl(fd.Get(), F_GETFL);
    if (status >= 0) {
        (void)::fcntl(fd.Get(), F_SETFL, status & ~O_NONBLOCK);
    }
    // The lock is taken before anything is changed: a writer that finds the file in use (being
    // read or written, by this program or another that locks) is refused and leaves it as it is,
    // and a reader that finds it being written is refused rather than read half.
    struct flock lock {};
    lock.l_type = mode == TMode::Read ? F_RDLCK : F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd.Get(), F_OFD_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES)) {
        if (error != nullptr) {
            *error =
                mode == TMode::Read ? "the file is being written" : "the file is in use by another transfer";
        }
        return nullptr;
    }
    // A file that is already empty is not truncated: on some file systems (ext4) emptying a
    // file makes its close start writing it back, which for a new file costs the close its speed.
    if (mode == TMode::Create && st.st_size != 0 && ::ftruncate(fd.Get(), 0) != 0) {
        if (error != nullptr) {
            *error = ErrorText(errno);
        }
        return nullptr;
    }
    return std::unique_ptr<TFileStream>(new TFileStream(fd.Release(), path, mode != TMode::Read));
}

TFileStream::~TFileStream() {
    if (FFd >= 0) {
        ::close(FFd);
    }
}

namespace {

std::atomic<TFileStream::TFaultForTests> Fault{nullptr};

} // namespace

void TFileStream::SetFaultForTests(TFaultForTests fault) {
    Fault.store(fault);
}

int TFileStream::FaultFor(std::string_view call) const {
    const TFaultForTests fault = Fault.load();
    return fault != nullptr && FWriting ? fault(call, FPath) : 0;
}

bool TFileStream::Seek(std::int64_t offset) {
    if (::lseek(FFd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        FLastError = ErrorText(errno);
        return false;
    }
    return true;
}

std::int64_t TFileStream::SeekToEnd() {
    const off_t end = ::lseek(FFd, 0, SEEK_END);
    if (end < 0) {
        FLastError = ErrorText(errno);
        return -1;
    }
    return end;
}

std::int64_t TFileStream::Read(void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t count = ::read(FFd, buffer, size);
        if (count >= 0) {
            return count;
        }
        if (errno != EINTR) {
            FLastError = ErrorText(errno);
            return -1;
        }
    }
}

bool TFileStream::Write(std::string_view bytes) {
    if (!WriteAllBytes(FFd, bytes)) {
        FLastError = ErrorText(errno);
        return false;
    }
    return true;
}

bool TFileStream::WriteFromPipe(int pipe, std::size_t count) {
    while (count > 0) {
        const ssize_t moved = ::splice(pipe, nullptr, FFd, nullptr, count, SPLICE_F_MOVE);
        if (moved > 0) {
            count -= static_cast<std::size_t>(moved);
            continue;
        }
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        if (moved < 0 && errno != EINVAL) {
            FLastError = ErrorText(errno);
            return false;
        }
        // This file system takes no spliced bytes: what is in the pipe goes the ordinary way.
        std::array<char, 16384> buffer{};
        while (count > 0) {
            const ssize_t got = ::read(pipe, buffer.data(), std::min(count, buffer.size()));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                FLastError = ErrorText(got < 0 ? errno : EIO);
                return false;
            }
            if (!Write(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
                return false;
            }
            count -= static_cast<std::size_t>(got);
        }
    }
    return true;
}

std::int64_t TFileStream::SendToSocket(int socket, std::size_t limit) {
    for (;;) {
        const ssize_t count = ::sendfile(socket, FFd, nullptr, limit);
        if (count >= 0) {
            return count;
        }
        if (errno != EINTR) {
            const int failure = errno;
            FLastError = ErrorText(failure);
            errno = failure;
            return -1;
        }
    }
}

bool TFileStream::TruncateHere() {
    const off_t position = ::lseek(FFd, 0, SEEK_CUR);
    if (position < 0) {
        FLastError = ErrorText(errno);
        return false;
    }
    const int fault = FaultFor("truncate");
    if (fault != 0 || ::ftruncate(FFd, position) != 0) {
        FLastError = ErrorText(fault != 0 ? fault : errno);
        return false;
    }
    return true;
}

bool TFileStream::Close() {
    if (FFd < 0) {
        FLastError = ErrorText(EBADF);
        return false;
    }
    const int fault = FaultFor("close");
    // The descriptor is gone after close() whatever it reports (retrying could close another).
    const int closed = ::close(std::exchange(FFd, -1));
    if (fault != 0 || closed != 0) {
        FLastError = ErrorText(fault != 0 ? fault : errno);
        return false;
    }
    return true;
}

std::optional<std::int64_t> RegularFileSize(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(st.st_size);
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool MakeFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0755) == 0;
}

bool RemoveFolder(const std::string& path) {
    return ::rmdir(path.c_str()) == 0;
}

bool RemoveFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(path.c_str()) == 0;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

std::optional<std::string> RealPath(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) {
        return std::nullopt;
    }
    return std::string(real.get());
}

} // namespace Corvantis
