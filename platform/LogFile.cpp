#include "platform/LogFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Corvantis {

TLogFile::TLogFile(const std::string& path) {
    if (path.empty()) {
        return;
    }
    // O_NONBLOCK keeps the open of a FIFO without a reader from hanging the caller; such a file
    // is refused below anyway.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        return;
    }
    struct stat st {};
    const bool usable = ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISCHR(st.st_mode));
    // The lock stands in for a deny-write share mode: a second writer of the same file fails to
    // open it rather than interleaving its lines with ours.
    if (!usable || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    FDescriptor = fd;
}

TLogFile::~TLogFile() {
    if (FDescriptor >= 0) {
        ::close(FDescriptor);
    }
}

bool TLogFile::WriteAll(std::string_view bytes) {
    if (FDescriptor < 0) {
        return false;
    }
    while (!bytes.empty()) {
        const ssize_t written = ::write(FDescriptor, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace Corvantis
