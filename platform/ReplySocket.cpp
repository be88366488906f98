// The HTTP worker's connection: receiving without the loop, sending without waiting, and the rest
// of a reply kept and pushed (PushRest, shared with the connection loop).
#include "platform/ReplySocket.h"

#include "platform/FileDescriptor.h"
#include "platform/ReplyRest.h"
#include "platform/WSocketImpl.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

namespace Corvantis {

using SocketInternals::PushRest;
using SocketInternals::StepLinger;
using SocketInternals::TClock;
using SocketInternals::TLingerStep;
using SocketInternals::TPushResult;
using SocketInternals::TReplyPiece;
using SocketInternals::TReplyRest;
using SocketInternals::TWaitResult;
using SocketInternals::UnreadWaits;
using SocketInternals::WaitFor;
using SocketInternals::WouldBlock;

namespace {

/// The largest piece handed to sendfile at once.
constexpr std::int64_t kSendFilePiece = 1 << 30;
/// The most parts one vectored send hands to the system.
constexpr std::size_t kMaxSendParts = 8;
/// The largest piece that kept bytes are joined into.
constexpr std::size_t kJoinedBytes = std::size_t{256} * 1024;
/// The most the worker reads of what the peer sends at the close before the loop takes over.
constexpr std::size_t kCloseStepBytes = std::size_t{64} * 1024;

/// Hands the system what it takes of `parts` without waiting: the count taken, or -1 when the
/// connection failed.
std::int64_t SendNow(int fd, std::span<const std::string_view> parts, int flags) {
    std::int64_t total = 0;
    std::size_t part = 0;
    std::size_t done = 0;
    for (;;) {
        while (part < parts.size() && done == parts[part].size()) {
            ++part;
            done = 0;
        }
        if (part == parts.size()) {
            return total;
        }
        std::array<iovec, kMaxSendParts> vector{};
        std::size_t count = 0;
        for (std::size_t i = part; i < parts.size() && count < vector.size(); ++i) {
            const std::string_view bytes = i == part ? parts[i].substr(done) : parts[i];
            if (!bytes.empty()) {
                // The system only reads from the buffers.
                vector[count++] = iovec{const_cast<char*>(bytes.data()), bytes.size()};
            }
        }
        msghdr message{};
        message.msg_iov = vector.data();
        message.msg_iovlen = count;
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT | flags);
        if (sent > 0) {
            total += sent;
            auto left = static_cast<std::size_t>(sent);
            while (left > 0) {
                const std::size_t rest = parts[part].size() - done;
                if (left < rest) {
                    done += left;
                    break;
                }
                left -= rest;
                ++part;
                done = 0;
            }
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && WouldBlock(errno)) {
            return total;
        }
        return -1;
    }
}

/// True for the errors of a send whose peer is gone (as opposed to a file that failed).
bool ConnectionGone(int error) {
    return error == EPIPE || error == ECONNRESET || error == ENOTCONN || error == ETIMEDOUT;
}

} // namespace

namespace SocketInternals {

void TReplyRest::AddCopy(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    OwnBytes += bytes.size();
    // Bytes behind bytes of the rest's own join them, so that a stream of small pieces makes few;
    // not a piece being sent (its sent part would stay in memory) nor one grown large.
    if (!Pieces.empty()) {
        TReplyPiece& last = Pieces.back();
        if (!last.Shared && !last.File.Valid() && last.Offset == 0 &&
            last.Bytes.size() + bytes.size() <= kJoinedBytes) {
            last.Bytes.append(bytes);
            return;
        }
    }
    TReplyPiece piece;
    piece.Bytes.assign(bytes);
    Pieces.push_back(std::move(piece));
}

TPushResult PushRest(int fd, TReplyRest& rest, bool& progressed) {
    progressed = false;
    while (!rest.Pieces.empty()) {
        TReplyPiece& front = rest.Pieces.front();
        if (front.File.Valid()) {
            if (front.Length <= 0) {
                rest.Pieces.pop_front();
                continue;
            }
            auto position = static_cast<off_t>(front.Offset);
            const ssize_t count =
                ::sendfile(fd, front.File.Get(), &position,
                           static_cast<std::size_t>(std::min(front.Length, kSendFilePiece)));
            if (count > 0) {
                front.Offset = position;
                front.Length -= count;
                progressed = true;
                continue;
            }
            if (count == 0) {
                return TPushResult::FileError; // the file is shorter than announced
            }
            if (errno == EINTR) {
                continue;
            }
            if (WouldBlock(errno)) {
                return TPushResult::Full;
            }
            return ConnectionGone(errno) ? TPushResult::Closed : TPushResult::FileError;
        }
        // The byte pieces in a row go in one send; a file behind them has the system hold the
        // last segment back to fill it with the file's first bytes.
        std::array<std::string_view, kMaxSendParts> parts{};
        std::size_t count = 0;
        bool fileFollows = false;
        for (const TReplyPiece& piece : rest.Pieces) {
            if (piece.File.Valid()) {
                fileFollows = piece.Length > 0;
                break;
            }
            if (count == parts.size()) {
                break;
            }
            parts[count++] = piece.Left();
        }
        const std::int64_t sent =
            SendNow(fd, std::span<const std::string_view>(parts.data(), count), fileFollows ? MSG_MORE : 0);
        if (sent < 0) {
            return TPushResult::Closed;
        }
        progressed = progressed || sent > 0;
        auto left = static_cast<std::size_t>(sent);
        for (std::size_t i = 0; i < count; ++i) {
            TReplyPiece& piece = rest.Pieces.front();
            const std::size_t size = piece.Left().size();
            const std::size_t used = std::min(left, size);
            left -= used;
            if (!piece.Shared) {
                rest.OwnBytes -= used;
            }
            if (used < size) {
                piece.Offset += static_cast<std::int64_t>(used);
                return TPushResult::Full;
            }
            rest.Pieces.pop_front();
        }
    }
    return TPushResult::Sent;
}

} // namespace SocketInternals

struct TReplySocket::TImpl {
    /// The connection's descriptor, -1 when none. Changed only by the worker and only under
    /// HandleLock, so ShutdownNow (any thread) never touches a descriptor reused since.
    std::mutex HandleLock;
    int Handle = -1;
    /// What the system has not taken yet of the reply.
    TReplyRest Rest;

    /// Sends `bytes` behind what is kept, keeping copies of what the system does not take as long
    /// as no more than `keepUpTo` bytes of copies are kept: beyond that it waits for the peer to
    /// take some, with the no-progress limit and the moment to give up at.
    TSendResult Keep(std::string_view bytes, std::size_t keepUpTo, std::chrono::milliseconds noProgressLimit,
                     TClock::time_point giveUpAt, const std::function<void()>& beforeWait) {
        auto deadline = std::min(TClock::now() + noProgressLimit, giveUpAt);
        for (;;) {
            if (Rest.Empty() && !bytes.empty()) {
                // Nothing waits before them: the system takes what it can straight from the caller.
                const std::int64_t taken = SendNow(Handle, std::span<const std::string_view>(&bytes, 1), 0);
                if (taken < 0) {
                    return TSendResult::Closed;
                }
                if (taken > 0) {
                    deadline = std::min(TClock::now() + noProgressLimit, giveUpAt);
                }
                bytes.remove_prefix(static_cast<std::size_t>(taken));
            }
            if (Rest.OwnBytes < keepUpTo) {
                const std::size_t room = std::min(bytes.size(), keepUpTo - Rest.OwnBytes);
                Rest.AddCopy(bytes.substr(0, room));
                bytes.remove_prefix(room);
            }
            if (bytes.empty()) {
                return TSendResult::Sent;
            }
            bool progressed = false;
            const TPushResult pushed = PushRest(Handle, Rest, progressed);
            if (pushed == TPushResult::Closed) {
                return TSendResult::Closed;
            }
            if (pushed == TPushResult::FileError) {
                return TSendResult::FileError;
            }
            if (progressed) {
                deadline = std::min(TClock::now() + noProgressLimit, giveUpAt);
            }
            if (Rest.OwnBytes < keepUpTo || (Rest.Empty() && progressed)) {
                continue;
            }
            const TWaitResult wait = WaitFor(Handle, POLLOUT, deadline, beforeWait);
            if (wait == TWaitResult::Timeout) {
                return TClock::now() >= giveUpAt ? TSendResult::Overdue : TSendResult::TimedOut;
            }
            if (wait == TWaitResult::Error) {
                return TSendResult::Closed;
            }
        }
    }

    /// Moves what is kept along without waiting; false when the connection failed.
    TSendResult Push() {
        if (Rest.Empty()) {
            return TSendResult::Sent;
        }
        bool progressed = false;
        const TPushResult pushed = PushRest(Handle, Rest, progressed);
        if (pushed == TPushResult::Closed) {
            return TSendResult::Closed;
        }
        return pushed == TPushResult::FileError ? TSendResult::FileError : TSendResult::Sent;
    }

    void CloseHandle() {
        Rest = TReplyRest{};
        if (Handle < 0) {
            return;
        }
        std::scoped_lock lock(HandleLock);
        ::close(Handle);
        Handle = -1;
    }
};

TReplySocket::TReplySocket() : FImpl(std::make_unique<TImpl>()) {}

TReplySocket::~TReplySocket() {
    Close();
}

bool TReplySocket::Adopt(TSocketHandle handle) {
    if (handle < 0 || FImpl->Handle >= 0) {
        CloseSocketHandle(handle);
        return false;
    }
    IgnoreSigPipe();
    std::scoped_lock lock(FImpl->HandleLock);
    FImpl->Handle = handle;
    FImpl->Rest = TReplyRest{};
    return true;
}

bool TReplySocket::Connected() const {
    return FImpl->Handle >= 0;
}

std::int64_t TReplySocket::Receive(void* buffer, std::size_t size) {
    if (FImpl->Handle < 0) {
        return 0;
    }
    for (;;) {
        const ssize_t count = ::recv(FImpl->Handle, buffer, size, MSG_DONTWAIT);
        if (count > 0) {
            return count;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && WouldBlock(errno)) {
            return -1;
        }
        return 0;
    }
}

bool TReplySocket::WaitReadable(std::chrono::milliseconds limit) {
    return FImpl->Handle >= 0 &&
           WaitFor(FImpl->Handle, POLLIN, TClock::now() + limit, OnBlockingWait) == TWaitResult::Ready;
}

TSendResult TReplySocket::Send(std::span<const std::string_view> parts,
                               std::chrono::milliseconds noProgressLimit, TClock::time_point giveUpAt,
                               bool keep) {
    TImpl& impl = *FImpl;
    if (impl.Handle < 0) {
        return TSendResult::Closed;
    }
    if (const TSendResult pushed = impl.Push(); pushed != TSendResult::Sent) {
        return pushed;
    }
    std::int64_t taken = 0;
    if (impl.Rest.Empty()) {
        taken = SendNow(impl.Handle, parts, 0);
        if (taken < 0) {
            return TSendResult::Closed;
        }
    }
    // What the system did not take is kept, as far as the bound of copies allows.
    auto skip = static_cast<std::size_t>(taken);
    for (const std::string_view part : parts) {
        const std::size_t from = std::min(skip, part.size());
        skip -= from;
        if (const TSendResult kept = impl.Keep(part.substr(from), keep ? kKeptReplyBytes : 0, noProgressLimit,
                                               giveUpAt, OnBlockingWait);
            kept != TSendResult::Sent) {
            return kept;
        }
    }
    return TSendResult::Sent;
}

TSendResult TReplySocket::SendShared(std::string_view head, std::shared_ptr<const std::string> body,
                                     std::chrono::milliseconds noProgressLimit) {
    TImpl& impl = *FImpl;
    if (impl.Handle < 0) {
        return TSendResult::Closed;
    }
    if (const TSendResult pushed = impl.Push(); pushed != TSendResult::Sent) {
        return pushed;
    }
    const std::string_view bodyBytes = body ? std::string_view(*body) : std::string_view();
    std::int64_t taken = 0;
    if (impl.Rest.Empty()) {
        const std::array<std::string_view, 2> parts = {head, bodyBytes};
        taken = SendNow(impl.Handle, parts, 0);
        if (taken < 0) {
            return TSendResult::Closed;
        }
    }
    const auto headTaken = std::min<std::int64_t>(taken, static_cast<std::int64_t>(head.size()));
    if (const TSendResult kept = impl.Keep(head.substr(static_cast<std::size_t>(headTaken)), kKeptReplyBytes,
                                           noProgressLimit, TClock::time_point::max(), OnBlockingWait);
        kept != TSendResult::Sent) {
        return kept;
    }
    const std::int64_t bodyTaken = taken - headTaken;
    if (bodyTaken < static_cast<std::int64_t>(bodyBytes.size())) {
        TReplyPiece piece;
        piece.Shared = std::move(body);
        piece.Offset = bodyTaken;
        impl.Rest.Pieces.push_back(std::move(piece));
    }
    return TSendResult::Sent;
}

TSendResult TReplySocket::SendFile(std::string_view head, const std::string& path, std::int64_t offset,
                                   std::int64_t length, std::chrono::milliseconds noProgressLimit) {
    TImpl& impl = *FImpl;
    if (impl.Handle < 0) {
        return TSendResult::Closed;
    }
    if (const TSendResult pushed = impl.Push(); pushed != TSendResult::Sent) {
        return pushed;
    }
    TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat facts {};
    const bool usable = offset >= 0 && length >= 0 && file.Valid() && ::fstat(file.Get(), &facts) == 0 &&
                        S_ISREG(facts.st_mode);
    if (!head.empty()) {
        std::int64_t taken = 0;
        if (impl.Rest.Empty()) {
            // With bytes of the file to follow, the system holds the head back to send it with them.
            taken = SendNow(impl.Handle, std::span<const std::string_view>(&head, 1),
                            usable && length > 0 ? MSG_MORE : 0);
            if (taken < 0) {
                return TSendResult::Closed;
            }
        }
        if (const TSendResult kept = impl.Keep(head.substr(static_cast<std::size_t>(taken)), kKeptReplyBytes,
                                               noProgressLimit, TClock::time_point::max(), OnBlockingWait);
            kept != TSendResult::Sent) {
            return kept;
        }
    }
    if (!usable) {
        return TSendResult::FileError;
    }
    TReplyPiece piece;
    piece.File = std::move(file);
    piece.Offset = offset;
    piece.Length = length;
    impl.Rest.Pieces.push_back(std::move(piece));
    // Sent at once as far as the system takes it; the rest stays open in the kept reply.
    return impl.Push();
}

void TReplySocket::WhenSent(std::function<void()> action) {
    TReplyRest& rest = FImpl->Rest;
    if (rest.Empty()) {
        action();
        return;
    }
    if (!rest.OnSent) {
        rest.OnSent = std::move(action);
        return;
    }
    rest.OnSent = [before = std::move(rest.OnSent), after = std::move(action)] {
        before();
        after();
    };
}

bool TReplySocket::Kept() const {
    return !FImpl->Rest.Empty();
}

void TReplySocket::Finish(TConnectionLoop& loop, TCloseAfter close, std::chrono::milliseconds limit) {
    TImpl& impl = *FImpl;
    if (impl.Handle < 0) {
        return;
    }
    if (impl.Rest.Empty()) {
        if (close == TCloseAfter::Sent || (close == TCloseAfter::Reply && !UnreadWaits(impl.Handle))) {
            Close();
            return;
        }
        // Mostly the peer holds the reply and has closed already: one step of the close tells.
        TLinger linger;
        linger.Deadline = TClock::now() + limit;
        const TLingerStep step = StepLinger(impl.Handle, linger, true, kCloseStepBytes);
        if (step.Done) {
            Close();
            return;
        }
        close = TCloseAfter::Linger;
    }
    TReplyRest rest = std::exchange(impl.Rest, TReplyRest{});
    rest.Close = close;
    rest.NoProgressLimit = limit;
    loop.Finish(TFileDescriptor(Release()), std::move(rest));
}

TSocketHandle TReplySocket::Release() {
    FImpl->Rest = TReplyRest{};
    std::scoped_lock lock(FImpl->HandleLock);
    return std::exchange(FImpl->Handle, -1);
}

void TReplySocket::Close() {
    FImpl->CloseHandle();
}

void TReplySocket::ShutdownNow() {
    std::scoped_lock lock(FImpl->HandleLock);
    if (FImpl->Handle >= 0) {
        ::shutdown(FImpl->Handle, SHUT_RDWR);
    }
}

} // namespace Corvantis
