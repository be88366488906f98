#include "platform/LogFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <utility>

namespace Corvantis {

TLogFile::TLogFile(const std::string& path) {
    if (path.empty()) {
        return;
    }
    // O_NONBLOCK keeps the open of a FIFO without a reader from hanging the caller; such a file
    // is refused below anyway.
    TFileDescriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644));
    if (!fd.Valid()) {
        return;
    }
    struct stat st {};
    const bool usable = ::fstat(fd.Get(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISCHR(st.st_mode));
    // The lock stands in for a deny-write share mode: a second writer of the same file fails to
    // open it rather than interleaving its lines with ours.
    if (!usable || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        return;
    }
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    FDescriptor = std::move(fd);
}

bool TLogFile::WriteAll(std::string_view bytes) {
    return FDescriptor.Valid() && WriteAllBytes(FDescriptor.Get(), bytes);
}

} // namespace Corvantis
