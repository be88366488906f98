/*
 * Implements the single-owner descriptor's moves and closes, a write loop that retries short and
 * interrupted writes, and a read of the open-descriptor soft limit.
 */
#include "platform/FileDescriptor.h"

#include <cerrno>
#include <climits>
#include <sys/resource.h>
#include <unistd.h>

namespace Corvantis {

TFileDescriptor& TFileDescriptor::operator=(TFileDescriptor&& other) noexcept {
    // Without this check a self-move would release and then close its own descriptor.
    if (this != &other) {
        Reset(other.Release());
    }
    return *this;
}

TFileDescriptor::~TFileDescriptor() {
    Reset();
}

int TFileDescriptor::Release() {
    const int fd = FFd;
    FFd = -1;
    return fd;
}

void TFileDescriptor::Reset(int fd) {
    if (FFd >= 0) {
        ::close(FFd);
    }
    FFd = fd;
}

bool TFileDescriptor::Close() {
    // Released first, so the object holds none afterwards even when close fails.
    const int fd = Release();
    return fd >= 0 && ::close(fd) == 0;
}

bool WriteAllBytes(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A zero-byte write counts as failure, so the loop cannot spin without progress.
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

int OpenDescriptorLimit() {
    rlimit limit{};
    // An unlimited, unreadable or over-INT_MAX soft limit all give INT_MAX, keeping the cast below
    // in range.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(INT_MAX)) {
        return INT_MAX;
    }
    return static_cast<int>(limit.rlim_cur);
}

} // namespace Corvantis
