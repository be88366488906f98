// The receiving side of TWSocket: the watch for data, the receives without waiting into a buffer
// and, by splice through a pipe of the calling thread, into a file.
#include "platform/WSocket.h"
#include "platform/WSocketImpl.h"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace Corvantis {

using SocketInternals::ArmRead;
using SocketInternals::NotifyClosed;
using SocketInternals::TClock;
using SocketInternals::TSocketImpl;
using SocketInternals::TWaitResult;
using SocketInternals::WaitFor;
using SocketInternals::WouldBlock;

namespace {

/// What ReceiveInto's pipe may hold: as much as a few turns of the loop take from a fast sender.
constexpr int kReceivePipeSize = 1 << 20;

/// The pipe through which ReceiveInto moves received bytes into a file. It is empty between
/// calls, so one per thread serves every connection the thread receives on, and a connection
/// (an FTP upload of a few bytes among thousands) costs no pipe of its own.
struct TReceivePipe {
    TFileDescriptor Read;
    TFileDescriptor Write;
};

/// The calling thread's pipe, made at its first use; null when the system has no descriptor
/// for it.
TReceivePipe* ThreadReceivePipe() {
    thread_local TReceivePipe pipe;
    if (!pipe.Write.Valid()) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return nullptr;
        }
        pipe.Read.Reset(ends[0]);
        pipe.Write.Reset(ends[1]);
        // A larger pipe moves more per call; where the system allows less, the default size serves.
        (void)::fcntl(ends[1], F_SETPIPE_SZ, kReceivePipeSize);
    }
    return &pipe;
}

/// One receive without waiting by `take` (given the descriptor): its count (> 0), -1 when nothing
/// has arrived, 0 when the peer has closed or the connection failed (noted, and told once).
template <typename TTake> std::int64_t ReceiveBy(const std::shared_ptr<TSocketImpl>& impl, TTake take) {
    if (impl->Handle < 0 || impl->PeerClosed) {
        return 0;
    }
    for (;;) {
        const ssize_t count = take(impl->Handle);
        if (count > 0) {
            return count;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && WouldBlock(errno)) {
            return -1;
        }
        if (count < 0) {
            impl->LastError = errno;
        }
        impl->PeerClosed = true;
        NotifyClosed(impl);
        return 0;
    }
}

} // namespace

void TWSocket::WatchReads() {
    ArmRead(FImpl);
}

bool TWSocket::WaitReadable(std::chrono::milliseconds limit) {
    return FImpl->Handle >= 0 &&
           WaitFor(FImpl->Handle, POLLIN, TClock::now() + limit, OnBlockingWait) == TWaitResult::Ready;
}

void TWSocket::SetReadPaused(bool paused) {
    FImpl->ReadPaused = paused;
    if (!paused) {
        ArmRead(FImpl);
    }
}

std::int64_t TWSocket::Receive(void* buffer, std::size_t size) {
    return ReceiveBy(FImpl, [&](int fd) { return ::recv(fd, buffer, size, MSG_DONTWAIT); });
}

std::int64_t TWSocket::ReceiveInto(TFileStream& file, std::size_t limit) {
    if (FImpl->Handle < 0 || FImpl->PeerClosed) {
        return 0;
    }
    TReceivePipe* const pipe = ThreadReceivePipe();
    if (pipe == nullptr) {
        // No pipe to be had (no descriptor left): the bytes take the ordinary way.
        std::array<char, 16384> buffer{};
        const std::int64_t count = Receive(buffer.data(), std::min(limit, buffer.size()));
        if (count > 0 && !file.Write(std::string_view(buffer.data(), static_cast<std::size_t>(count)))) {
            return -2;
        }
        return count;
    }
    const std::int64_t count = ReceiveBy(FImpl, [&](int fd) {
        return ::splice(fd, nullptr, pipe->Write.Get(), nullptr, limit, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    });
    if (count > 0 && !file.WriteFromPipe(pipe->Read.Get(), static_cast<std::size_t>(count))) {
        // Bytes the file refused may still be in the pipe: it is closed, and the next call
        // makes an empty one.
        pipe->Read.Reset();
        pipe->Write.Reset();
        return -2;
    }
    return count;
}

} // namespace Corvantis
