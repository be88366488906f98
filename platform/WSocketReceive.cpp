// The receiving side of TWSocket: the watch for data, the receives without waiting into a buffer
// and, by splice through a pipe of the calling thread, into a file.
#include "platform/FileDescriptor.h"
#include "platform/WSocket.h"
#include "platform/WSocketImpl.h"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace Corvantis {

using SocketInternals::ArmRead;
using SocketInternals::NotifyClosed;
using SocketInternals::ReceiveBytes;
using SocketInternals::ReceiveNow;
using SocketInternals::TSocketImpl;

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

/// Whether a receive is to be tried: the connection is there and its peer has not closed.
bool Receiving(const TSocketImpl& impl) {
    return impl.Descriptor.Valid() && !impl.Connection.PeerClosed;
}

/// Notes what a receive gave: a count of 0 is the peer's close or the connection's failure,
/// noted (reading ends) and told once.
std::int64_t Received(const std::shared_ptr<TSocketImpl>& impl, std::int64_t count, int error) {
    if (count == 0) {
        if (error != 0) {
            impl->End.LastError = error;
        }
        impl->Connection.PeerClosed = true;
        NotifyClosed(impl);
    }
    return count;
}

} // namespace

void TWSocket::SetReadPaused(bool paused) {
    FImpl->Connection.ReadPaused = paused;
    if (!paused) {
        ArmRead(FImpl);
    }
}

std::int64_t TWSocket::Receive(void* buffer, std::size_t size) {
    if (!Receiving(*FImpl)) {
        return 0;
    }
    int error = 0;
    const std::int64_t count = ReceiveBytes(FImpl->Fd(), buffer, size, error);
    return Received(FImpl, count, error);
}

std::int64_t TWSocket::ReceiveInto(TFileStream& file, std::size_t limit) {
    if (!Receiving(*FImpl)) {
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
    int error = 0;
    const std::int64_t spliced = ReceiveNow(
        [&] {
            return ::splice(FImpl->Fd(), nullptr, pipe->Write.Get(), nullptr, limit,
                            SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        },
        error);
    const std::int64_t count = Received(FImpl, spliced, error);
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
