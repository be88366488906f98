// The sending side of TWSocket: the blocking sends of a reply (bytes, parts, a file's range) and
// the sends without waiting of a connection it made itself.
#include "platform/WSocket.h"
#include "platform/WSocketImpl.h"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <cerrno>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace Corvantis {

using SocketInternals::ArmRead;
using SocketInternals::Fire;
using SocketInternals::ParsePort;
using SocketInternals::Register;
using SocketInternals::TClock;
using SocketInternals::TSocketImpl;
using SocketInternals::TWaitResult;
using SocketInternals::WaitFor;
using SocketInternals::WouldBlock;

namespace {

/// The largest piece handed to sendfile at once.
constexpr std::int64_t kSendFilePiece = 1 << 30;
/// The most parts one vectored send hands to the system.
constexpr std::size_t kMaxSendParts = 8;

/// Closes a file descriptor when it goes out of scope.
class TFileCloser {
public:
    explicit TFileCloser(int fd) : FFd(fd) {}
    ~TFileCloser() {
        if (FFd >= 0) {
            ::close(FFd);
        }
    }
    TFileCloser(const TFileCloser&) = delete;
    TFileCloser& operator=(const TFileCloser&) = delete;

private:
    int FFd;
};

/// Makes `fd` non-blocking once; false when the system refuses.
bool EnsureNonBlocking(TSocketImpl& impl) {
    if (impl.NonBlocking) {
        return true;
    }
    const int flags = ::fcntl(impl.Handle, F_GETFL);
    if (flags < 0 || ((flags & O_NONBLOCK) == 0 && ::fcntl(impl.Handle, F_SETFL, flags | O_NONBLOCK) != 0)) {
        return false;
    }
    impl.NonBlocking = true;
    return true;
}

/// Sends every byte of `parts`, handing the system as many parts at once as it takes; `flags`
/// are added to each send (MSG_MORE when more follows at once); `beforeWait` is told before each
/// wait for room; at `giveUpAt` the send ends Overdue.
TSendResult SendParts(int fd, std::span<const std::string_view> parts, int flags,
                      std::chrono::milliseconds noProgressLimit, const std::function<void()>& beforeWait,
                      TClock::time_point giveUpAt = TClock::time_point::max()) {
    std::size_t part = 0;
    std::size_t done = 0; // bytes of parts[part] already sent
    auto deadline = std::min(TClock::now() + noProgressLimit, giveUpAt);
    for (;;) {
        while (part < parts.size() && done == parts[part].size()) {
            ++part;
            done = 0;
        }
        if (part == parts.size()) {
            return TSendResult::Sent;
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
            deadline = std::min(TClock::now() + noProgressLimit, giveUpAt);
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && WouldBlock(errno)) {
            const TWaitResult wait = WaitFor(fd, POLLOUT, deadline, beforeWait);
            if (wait == TWaitResult::Timeout) {
                return TClock::now() >= giveUpAt ? TSendResult::Overdue : TSendResult::TimedOut;
            }
            if (wait == TWaitResult::Error) {
                return TSendResult::Closed;
            }
            continue;
        }
        return TSendResult::Closed;
    }
}

} // namespace

TSendResult TWSocket::SendAll(std::string_view bytes, std::chrono::milliseconds noProgressLimit) {
    return SendAll(std::span<const std::string_view>(&bytes, 1), noProgressLimit);
}

TSendResult TWSocket::SendAll(std::span<const std::string_view> parts,
                              std::chrono::milliseconds noProgressLimit, TClock::time_point giveUpAt) {
    if (FImpl->Handle < 0) {
        return TSendResult::Closed;
    }
    return SendParts(FImpl->Handle, parts, 0, noProgressLimit, OnBlockingWait, giveUpAt);
}

TSendResult TWSocket::SendFileRange(const std::string& path, std::int64_t offset, std::int64_t length,
                                    std::chrono::milliseconds noProgressLimit, std::string_view head) {
    if (FImpl->Handle < 0) {
        return TSendResult::Closed;
    }
    if (offset < 0 || length < 0) {
        return TSendResult::FileError;
    }
    // sendfile has no MSG_NOSIGNAL: a reset peer would raise SIGPIPE.
    IgnoreSigPipe();
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    const TFileCloser closer(file);
    struct stat facts {};
    const bool usable = file >= 0 && ::fstat(file, &facts) == 0 && S_ISREG(facts.st_mode);
    const int fd = FImpl->Handle;
    if (!head.empty()) {
        // With bytes of the file to follow, the system holds the head back to send it with them.
        const TSendResult sent =
            SendParts(fd, std::span<const std::string_view>(&head, 1), usable && length > 0 ? MSG_MORE : 0,
                      noProgressLimit, OnBlockingWait);
        if (sent != TSendResult::Sent) {
            return sent;
        }
    }
    if (!usable) {
        return TSendResult::FileError;
    }
    if (length > 0 && !EnsureNonBlocking(*FImpl)) {
        return TSendResult::Closed;
    }
    auto position = static_cast<off_t>(offset);
    std::int64_t left = length;
    auto deadline = TClock::now() + noProgressLimit;
    while (left > 0) {
        const auto piece = static_cast<std::size_t>(std::min(left, kSendFilePiece));
        const ssize_t count = ::sendfile(fd, file, &position, piece);
        if (count > 0) {
            left -= count;
            deadline = TClock::now() + noProgressLimit;
            continue;
        }
        if (count == 0) {
            return TSendResult::FileError; // the file is shorter than announced
        }
        if (errno == EINTR) {
            continue;
        }
        if (WouldBlock(errno)) {
            const TWaitResult wait = WaitFor(fd, POLLOUT, deadline, OnBlockingWait);
            if (wait == TWaitResult::Timeout) {
                return TSendResult::TimedOut;
            }
            if (wait == TWaitResult::Error) {
                return TSendResult::Closed;
            }
            continue;
        }
        if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN || errno == ETIMEDOUT) {
            return TSendResult::Closed;
        }
        return TSendResult::FileError;
    }
    return TSendResult::Sent;
}

// ---------------------------------------------------------------------------------------------
// Connecting and sending without waiting

namespace {

void FireDataSent(TSocketImpl& impl) {
    if (impl.Owner != nullptr && !impl.Lingering) {
        Fire(impl, impl.Owner->OnDataSent);
    }
}

/// A send that failed ends the connection: the owner learns of it through OnSessionClosed.
void SendFailed(TSocketImpl& impl, int error) {
    impl.LastError = error;
    impl.SendQueue.clear();
    impl.SendOffset = 0;
    if (impl.Owner != nullptr) {
        impl.Owner->Close();
    }
}

/// Hands the system what it takes of the queue; true when the queue is empty afterwards, false
/// when the peer has no room yet or the send failed (then the socket is closed).
bool DrainSendQueue(TSocketImpl& impl, bool& failed) {
    failed = false;
    while (impl.SendOffset < impl.SendQueue.size()) {
        const ssize_t sent = ::send(impl.Handle, impl.SendQueue.data() + impl.SendOffset,
                                    impl.SendQueue.size() - impl.SendOffset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            impl.SendOffset += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && WouldBlock(errno)) {
            return false;
        }
        failed = true;
        SendFailed(impl, sent < 0 ? errno : EPIPE);
        return false;
    }
    impl.SendQueue.clear();
    impl.SendOffset = 0;
    return true;
}

void ArmWrite(const std::shared_ptr<TSocketImpl>& impl) {
    if (impl->WriteArmed || impl->Handle < 0) {
        return;
    }
    if (!Register(*impl)) {
        SendFailed(*impl, EBADF);
        return;
    }
    impl->WriteArmed = true;
    impl->Socket.async_wait(asio::socket_base::wait_write,
                            [weak = std::weak_ptr<TSocketImpl>(impl),
                             generation = impl->Generation](const asio::error_code& error) {
                                const auto self = weak.lock();
                                if (!self || generation != self->Generation) {
                                    return;
                                }
                                self->WriteArmed = false;
                                if (error || self->Handle < 0) {
                                    return;
                                }
                                bool failed = false;
                                if (DrainSendQueue(*self, failed)) {
                                    FireDataSent(*self);
                                } else if (!failed) {
                                    ArmWrite(self);
                                }
                            });
}

} // namespace

TListenResult TWSocket::Connect() {
    if (FImpl->Acceptor.is_open() || FImpl->Handle >= 0 || FImpl->Connecting) {
        return {false, "The socket is already in use"};
    }
    const auto port = ParsePort(FPort);
    if (!port || *port == 0) {
        return {false, "The port \"" + FPort + "\" is not a number from 1 to 65535"};
    }
    asio::error_code error;
    const auto address = asio::ip::make_address_v4(FAddr, error);
    if (error) {
        return {false, "The address \"" + FAddr + "\" is not an IPv4 address"};
    }
    IgnoreSigPipe();
    auto& socket = FImpl->Socket;
    socket.open(asio::ip::tcp::v4(), error);
    if (!error) {
        socket.non_blocking(true, error);
    }
    if (error) {
        asio::error_code ignored;
        socket.close(ignored);
        return {false, error.message()};
    }
    ++FImpl->Generation;
    FImpl->Connecting = true;
    FImpl->ClosedNotified = false;
    FImpl->PeerClosed = false;
    FImpl->LastError = 0;
    FImpl->SendQueue.clear();
    FImpl->SendOffset = 0;
    FImpl->ReadArmed = false;
    FImpl->WriteArmed = false;
    socket.async_connect(asio::ip::tcp::endpoint(address, *port),
                         [weak = std::weak_ptr<TSocketImpl>(FImpl),
                          generation = FImpl->Generation](const asio::error_code& result) {
                             const auto self = weak.lock();
                             if (!self || generation != self->Generation || !self->Connecting) {
                                 return;
                             }
                             self->Connecting = false;
                             int code = result ? result.value() : 0;
                             if (!result) {
                                 sockaddr_storage local{};
                                 socklen_t length = sizeof local;
                                 const int fd = self->Socket.native_handle();
                                 if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
                                     self->Local = local;
                                     self->LocalLength = length;
                                     std::scoped_lock lock(self->HandleLock);
                                     self->Handle = fd;
                                     self->Registered = true;
                                     self->NonBlocking = true;
                                 } else {
                                     code = errno;
                                 }
                             }
                             if (code != 0) {
                                 asio::error_code ignored;
                                 self->Socket.close(ignored);
                                 self->LastError = code;
                             }
                             if (self->Owner == nullptr) {
                                 return;
                             }
                             TWSocket& owner = *self->Owner;
                             Fire(*self, [&owner, code] {
                                 if (owner.OnSessionConnected) {
                                     owner.OnSessionConnected(code);
                                 }
                             });
                             if (code == 0 && self->Owner != nullptr && self->Handle >= 0) {
                                 ArmRead(self);
                             }
                         });
    return {true, {}};
}

bool TWSocket::Send(std::string_view bytes) {
    TSocketImpl& impl = *FImpl;
    if (impl.Handle < 0 || impl.Lingering) {
        return false;
    }
    const bool idle = impl.SendOffset == impl.SendQueue.size();
    impl.SendQueue.append(bytes);
    if (!idle) {
        return true; // the armed wait sends it after what is queued
    }
    bool failed = false;
    if (DrainSendQueue(impl, failed)) {
        asio::post(impl.Socket.get_executor(), [weak = std::weak_ptr<TSocketImpl>(FImpl),
                                                generation = impl.Generation] {
            const auto self = weak.lock();
            if (self && generation == self->Generation && self->SendOffset == self->SendQueue.size()) {
                FireDataSent(*self);
            }
        });
        return true;
    }
    if (failed) {
        return false;
    }
    ArmWrite(FImpl);
    return true;
}

TFileSendStep TWSocket::SendFrom(TFileStream& file, std::size_t limit) {
    TSocketImpl& impl = *FImpl;
    if (impl.Handle < 0 || impl.Lingering) {
        return {TFileSendResult::Closed, 0};
    }
    if (impl.SendOffset != impl.SendQueue.size()) {
        return {TFileSendResult::Full, 0}; // the armed wait tells once the queue is out
    }
    // sendfile has no MSG_NOSIGNAL: a reset peer would raise SIGPIPE.
    IgnoreSigPipe();
    if (!EnsureNonBlocking(impl)) {
        return {TFileSendResult::Closed, 0};
    }
    const std::int64_t count = file.SendToSocket(impl.Handle, limit);
    if (count > 0) {
        return {TFileSendResult::Sent, count};
    }
    if (count == 0) {
        return {TFileSendResult::Ended, 0};
    }
    const int error = errno;
    if (WouldBlock(error)) {
        ArmWrite(FImpl);
        return {TFileSendResult::Full, 0};
    }
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
        return {TFileSendResult::Unsuitable, 0};
    }
    if (error == EPIPE) {
        // The copy goes to the socket in several sends: one that meets a reset after others have
        // sent bytes takes the reset's error with it and reports the bytes, so the next copy sees
        // only the closed connection. The reset is what ended it.
        int pending = 0;
        socklen_t length = sizeof pending;
        const bool asked = ::getsockopt(impl.Handle, SOL_SOCKET, SO_ERROR, &pending, &length) == 0;
        SendFailed(impl, asked && pending != 0 ? pending : ECONNRESET);
        return {TFileSendResult::Closed, 0};
    }
    if (error == ECONNRESET || error == ENOTCONN || error == ETIMEDOUT) {
        SendFailed(impl, error);
        return {TFileSendResult::Closed, 0};
    }
    return {TFileSendResult::FileError, 0};
}

std::size_t TWSocket::Unacknowledged() const {
    int waiting = 0;
    if (FImpl->Handle < 0 || ::ioctl(FImpl->Handle, SIOCOUTQ, &waiting) != 0 || waiting < 0) {
        return 0;
    }
    return static_cast<std::size_t>(waiting);
}

bool TWSocket::AllSent() const {
    return FImpl->SendOffset == FImpl->SendQueue.size();
}

std::size_t TWSocket::Unsent() const {
    return FImpl->SendQueue.size() - FImpl->SendOffset;
}

} // namespace Corvantis
