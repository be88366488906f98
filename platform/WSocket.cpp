#include "platform/WSocket.h"

#include "platform/MessageLoopImpl.h"
#include "platform/StringList.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <asio.hpp>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

namespace Corvantis {

namespace {

using TClock = std::chrono::steady_clock;

/// How often the close after a reply looks whether the peer has taken the whole reply.
constexpr std::chrono::milliseconds kUnsentPoll{5};
/// The largest piece handed to sendfile at once.
constexpr std::int64_t kSendFilePiece = 1 << 30;
/// The most parts one vectored send hands to the system.
constexpr std::size_t kMaxSendParts = 8;

enum class TWaitResult { Ready, Timeout, Error };

/// Waits (in poll, never spinning) until `fd` has room for more bytes or data to read; tells
/// `beforeWait` (when set) first.
TWaitResult WaitFor(int fd, short events, TClock::time_point deadline,
                    const std::function<void()>& beforeWait) {
    if (beforeWait) {
        beforeWait();
    }
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
        if (left <= 0) {
            return TWaitResult::Timeout;
        }
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return TWaitResult::Error;
        }
        if (ready == 0) {
            continue;
        }
        if ((entry.revents & (POLLERR | POLLNVAL)) != 0) {
            return TWaitResult::Error;
        }
        // POLLHUP without the wanted event: the next call reports the closed connection.
        return TWaitResult::Ready;
    }
}

bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

/// The port of a text of decimal digits, 0 to 65535.
std::optional<unsigned short> ParsePort(std::string_view text) {
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) {
        return std::nullopt;
    }
    return static_cast<unsigned short>(value);
}

std::string ListenFailureReason(const asio::error_code& error) {
    if (error.category() != asio::system_category()) {
        return error.message();
    }
    if (error.value() == EADDRINUSE) {
        return "the port is already in use by another program";
    }
    if (error.value() == EACCES) {
        return "ports below 1024 need root privilege (or the capability CAP_NET_BIND_SERVICE)";
    }
    if (error.value() == EADDRNOTAVAIL) {
        return "the address is not one of this machine's";
    }
    return error.message();
}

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

} // namespace

void CloseSocketHandle(TSocketHandle handle) {
    if (handle >= 0) {
        ::close(handle);
    }
}

void IgnoreSigPipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGPIPE, &action, nullptr);
    });
}

// ---------------------------------------------------------------------------------------------
// TWSocket

struct TWSocket::TImpl {
    explicit TImpl(TMessageLoop& loop) : Socket(loop.Impl().Context), Acceptor(loop.Impl().Context) {}

    /// The connection's descriptor inside the loop's reactor. An adopted connection is entered
    /// there only when it has to wait for data: a request that came with the connection is read
    /// and answered without it.
    asio::ip::tcp::socket Socket;
    asio::ip::tcp::acceptor Acceptor;
    TWSocket* Owner = nullptr;
    bool ReadArmed = false;
    bool AcceptArmed = false;
    /// Counts the closes: a wait armed before the last close completes as a stale one, so the
    /// next listen or adoption arms its own wait at once.
    std::uint64_t Generation = 0;
    bool PeerClosed = false;
    bool ClosedNotified = false;
    /// True while Socket holds Handle (the reactor watches it).
    bool Registered = false;
    /// True once Handle is known to be in non-blocking mode (the file copy needs it).
    bool NonBlocking = false;
    /// The connection's local address, taken when first needed (LocalLength 0 until then).
    sockaddr_storage Local{};
    socklen_t LocalLength = 0;
    /// Bytes handed to Send that the system has not taken yet, from SendOffset on.
    std::string SendQueue;
    std::size_t SendOffset = 0;
    bool WriteArmed = false;
    bool ReadPaused = false;
    /// True while a Connect is under way (Socket open, Handle not yet set).
    bool Connecting = false;
    int LastError = 0;
    /// The connected socket's descriptor, -1 when none. Changed only on the loop's thread and
    /// only under HandleLock, so ShutdownNow (any thread) never touches a descriptor reused since.
    std::mutex HandleLock;
    int Handle = -1;
};

namespace {

using TSocketImpl = TWSocket::TImpl;

void Fire(TSocketImpl& impl, const std::function<void()>& event) {
    if (impl.Owner == nullptr || !event) {
        return;
    }
    TWSocket& owner = *impl.Owner;
    std::string failure;
    try {
        event();
        return;
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown error";
    }
    // The event failed: report it, then let the socket close itself.
    if (impl.Owner != nullptr && owner.OnBgException) {
        try {
            owner.OnBgException(failure);
        } catch (...) {
            // A failing error handler changes nothing: the socket is closed below.
        }
    }
    if (impl.Owner != nullptr) {
        owner.Close();
    }
}

void NotifyClosed(const std::shared_ptr<TSocketImpl>& impl) {
    if (impl->ClosedNotified) {
        return;
    }
    impl->ClosedNotified = true;
    if (impl->Owner == nullptr || !impl->Owner->OnSessionClosed) {
        return; // nobody to tell: nothing is queued on the loop
    }
    asio::post(impl->Socket.get_executor(),
               [weak = std::weak_ptr<TSocketImpl>(impl), generation = impl->Generation] {
                   const auto self = weak.lock();
                   if (self && self->Owner != nullptr && generation == self->Generation) {
                       Fire(*self, self->Owner->OnSessionClosed);
                   }
               });
}

void ArmRead(const std::shared_ptr<TSocketImpl>& impl);

/// The read notification of a wait (or of the adoption) armed for `generation`.
void ReadReady(const std::shared_ptr<TSocketImpl>& self, std::uint64_t generation, bool failed) {
    if (generation != self->Generation) {
        return;
    }
    self->ReadArmed = false;
    if (failed || self->Owner == nullptr || self->Handle < 0 || self->ReadPaused) {
        return;
    }
    Fire(*self, self->Owner->OnDataAvailable);
    if (self->Owner != nullptr) {
        ArmRead(self);
    }
}

/// Closes the connection's descriptor (and leaves the reactor); true when one was open.
bool CloseHandle(TSocketImpl& impl) {
    if (impl.Handle < 0) {
        return false;
    }
    std::scoped_lock lock(impl.HandleLock);
    if (impl.Registered) {
        asio::error_code ignored;
        impl.Socket.close(ignored);
        impl.Registered = false;
    } else {
        ::close(impl.Handle);
    }
    impl.Handle = -1;
    return true;
}

/// The connection's local address, asked of the system the first time.
const sockaddr_storage& LocalOf(TSocketImpl& impl) {
    if (impl.LocalLength == 0 && impl.Handle >= 0) {
        socklen_t length = sizeof impl.Local;
        if (::getsockname(impl.Handle, reinterpret_cast<sockaddr*>(&impl.Local), &length) == 0) {
            impl.LocalLength = length;
        }
    }
    return impl.Local;
}

/// Enters the connection's descriptor into the loop's reactor (once); false when it cannot be.
bool Register(TSocketImpl& impl) {
    if (impl.Registered) {
        return true;
    }
    const sockaddr_storage& local = LocalOf(impl);
    if (local.ss_family != AF_INET && local.ss_family != AF_INET6) {
        return false;
    }
    asio::error_code error;
    impl.Socket.assign(local.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), impl.Handle,
                       error);
    if (error) {
        return false;
    }
    impl.Registered = true;
    return true;
}

void ArmRead(const std::shared_ptr<TSocketImpl>& impl) {
    if (impl->ReadArmed || impl->Handle < 0 || impl->PeerClosed || impl->ReadPaused) {
        return;
    }
    if (!Register(*impl)) {
        // The reactor cannot watch it: nothing would ever arrive, so the connection ends.
        if (impl->Owner != nullptr) {
            impl->Owner->Close();
        }
        return;
    }
    impl->ReadArmed = true;
    impl->Socket.async_wait(asio::socket_base::wait_read,
                            [weak = std::weak_ptr<TSocketImpl>(impl),
                             generation = impl->Generation](const asio::error_code& error) {
                                if (const auto self = weak.lock()) {
                                    ReadReady(self, generation, static_cast<bool>(error));
                                }
                            });
}

void ArmAccept(const std::shared_ptr<TSocketImpl>& impl) {
    if (impl->AcceptArmed || !impl->Acceptor.is_open()) {
        return;
    }
    impl->AcceptArmed = true;
    impl->Acceptor.async_wait(asio::socket_base::wait_read,
                              [weak = std::weak_ptr<TSocketImpl>(impl),
                               generation = impl->Generation](const asio::error_code& error) {
                                  const auto self = weak.lock();
                                  if (!self || generation != self->Generation) {
                                      return;
                                  }
                                  self->AcceptArmed = false;
                                  if (error || self->Owner == nullptr || !self->Acceptor.is_open()) {
                                      return;
                                  }
                                  Fire(*self, self->Owner->OnSessionAvailable);
                                  if (self->Owner != nullptr) {
                                      ArmAccept(self);
                                  }
                              });
}

/// An address of the system's form in dotted (or IPv6) text, and its port.
asio::ip::tcp::endpoint EndpointOf(const sockaddr_storage& address, socklen_t length) {
    asio::ip::tcp::endpoint endpoint;
    if (length > 0 && length <= endpoint.capacity() &&
        (address.ss_family == AF_INET || address.ss_family == AF_INET6)) {
        std::memcpy(endpoint.data(), &address, length);
        endpoint.resize(length);
    }
    return endpoint;
}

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
/// wait for room.
TSendResult SendParts(int fd, std::span<const std::string_view> parts, int flags,
                      std::chrono::milliseconds noProgressLimit, const std::function<void()>& beforeWait) {
    std::size_t part = 0;
    std::size_t done = 0; // bytes of parts[part] already sent
    auto deadline = TClock::now() + noProgressLimit;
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
            deadline = TClock::now() + noProgressLimit;
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && WouldBlock(errno)) {
            const TWaitResult wait = WaitFor(fd, POLLOUT, deadline, beforeWait);
            if (wait == TWaitResult::Timeout) {
                return TSendResult::TimedOut;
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

TWSocket::TWSocket(TMessageLoop& loop) : FImpl(std::make_shared<TImpl>(loop)) {
    FImpl->Owner = this;
}

TWSocket::~TWSocket() {
    OnSessionClosed = nullptr;
    Close();
    FImpl->Owner = nullptr;
}

TListenResult TWSocket::Listen() {
    if (FImpl->Acceptor.is_open() || FImpl->Handle >= 0) {
        return {false, "The socket is already in use"};
    }
    if (!SameText(FProto, "tcp")) {
        return {false, "The protocol \"" + FProto + "\" is not supported (only tcp is)"};
    }
    const auto port = ParsePort(FPort);
    if (!port) {
        return {false, "The port \"" + FPort + "\" is not a number from 1 to 65535"};
    }
    asio::error_code error;
    const auto address = asio::ip::make_address_v4(FAddr, error);
    if (error) {
        return {false, "The address \"" + FAddr + "\" is not an IPv4 address"};
    }
    const std::string where = "Cannot listen on " + FAddr + " port " + FPort + ": ";
    auto& acceptor = FImpl->Acceptor;
    acceptor.open(asio::ip::tcp::v4(), error);
    if (!error) {
        acceptor.set_option(asio::socket_base::reuse_address(true), error);
    }
    if (!error) {
        acceptor.bind(asio::ip::tcp::endpoint(address, *port), error);
    }
    if (!error) {
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (!error) {
        acceptor.native_non_blocking(true, error);
    }
    if (error) {
        asio::error_code ignored;
        acceptor.close(ignored);
        return {false, where + ListenFailureReason(error)};
    }
    ++FImpl->Generation;
    FImpl->ClosedNotified = false;
    ArmAccept(FImpl);
    return {true, {}};
}

TSocketHandle TWSocket::Accept() {
    return AcceptNext().Handle;
}

TAcceptResult TWSocket::AcceptNext() {
    if (!FImpl->Acceptor.is_open()) {
        return {kInvalidSocket, true};
    }
    for (;;) {
        const int handle = ::accept4(FImpl->Acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
        if (handle >= 0) {
            return {handle, false};
        }
        if (errno != EINTR) {
            // A connection reset while it waited counts as none: the next one may be fine.
            return {kInvalidSocket, WouldBlock(errno) || errno == ECONNABORTED};
        }
    }
}

bool TWSocket::Dup(TSocketHandle handle) {
    if (!Adopt(handle)) {
        return false;
    }
    // The request mostly comes with the connection: the first look at it needs no wait.
    FImpl->ReadArmed = true;
    asio::post(FImpl->Socket.get_executor(),
               [weak = std::weak_ptr<TSocketImpl>(FImpl), generation = FImpl->Generation] {
                   if (const auto self = weak.lock()) {
                       ReadReady(self, generation, false);
                   }
               });
    return true;
}

bool TWSocket::Adopt(TSocketHandle handle) {
    if (handle < 0 || FImpl->Handle >= 0 || FImpl->Acceptor.is_open()) {
        CloseSocketHandle(handle);
        return false;
    }
    IgnoreSigPipe();
    {
        std::scoped_lock lock(FImpl->HandleLock);
        FImpl->Handle = handle;
    }
    FImpl->LocalLength = 0;
    FImpl->Registered = false;
    FImpl->NonBlocking = false;
    ++FImpl->Generation;
    FImpl->PeerClosed = false;
    FImpl->ClosedNotified = false;
    FImpl->SendQueue.clear();
    FImpl->SendOffset = 0;
    FImpl->ReadArmed = false;
    FImpl->WriteArmed = false;
    FImpl->ReadPaused = false;
    FImpl->LastError = 0;
    return true;
}

void TWSocket::WatchReads() {
    ArmRead(FImpl);
}

bool TWSocket::WaitReadable(std::chrono::milliseconds limit) {
    return FImpl->Handle >= 0 &&
           WaitFor(FImpl->Handle, POLLIN, TClock::now() + limit, OnBlockingWait) == TWaitResult::Ready;
}

std::int64_t TWSocket::Receive(void* buffer, std::size_t size) {
    if (FImpl->Handle < 0 || FImpl->PeerClosed) {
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
        if (count < 0) {
            FImpl->LastError = errno;
        }
        FImpl->PeerClosed = true;
        NotifyClosed(FImpl);
        return 0;
    }
}

TSendResult TWSocket::SendAll(std::string_view bytes, std::chrono::milliseconds noProgressLimit) {
    return SendAll(std::span<const std::string_view>(&bytes, 1), noProgressLimit);
}

TSendResult TWSocket::SendAll(std::span<const std::string_view> parts,
                              std::chrono::milliseconds noProgressLimit) {
    if (FImpl->Handle < 0) {
        return TSendResult::Closed;
    }
    return SendParts(FImpl->Handle, parts, 0, noProgressLimit, OnBlockingWait);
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

void TWSocket::CloseGracefully(std::chrono::milliseconds limit) {
    if (FImpl->Handle < 0) {
        Close();
        return;
    }
    const int fd = FImpl->Handle;
    // Unread bytes left at close() make the system answer with a reset that throws away what
    // the peer has not taken yet: everything the peer sends is read and dropped until it closes.
    // The FIN follows once the peer holds the whole reply.
    const auto deadline = TClock::now() + limit;
    std::array<char, 16 * 1024> scratch; // only written to
    bool shut = false;
    while (!FImpl->PeerClosed) {
        if (!shut) {
            int unsent = 0;
            if (::ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent == 0) {
                ::shutdown(fd, SHUT_WR);
                shut = true;
            }
        }
        const ssize_t count = ::recv(fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
        if (count > 0) {
            continue;
        }
        if (count == 0) {
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        if (!WouldBlock(errno)) {
            break;
        }
        const TWaitResult wait = WaitFor(
            fd, POLLIN, shut ? deadline : std::min(deadline, TClock::now() + kUnsentPoll), OnBlockingWait);
        if (wait == TWaitResult::Error || (wait == TWaitResult::Timeout && TClock::now() >= deadline)) {
            break;
        }
    }
    Close();
}

void TWSocket::CloseAfterReply(std::chrono::milliseconds limit) {
    if (FImpl->Handle < 0) {
        Close();
        return;
    }
    // Only unread input turns a close into a reset; without any, the system sends what is still
    // queued and then the FIN, exactly as after a shutdown, and the thread need not wait for the
    // peer's own close.
    char probe = 0;
    ssize_t count = 0;
    do {
        count = ::recv(FImpl->Handle, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (count < 0 && errno == EINTR);
    if (count > 0) {
        CloseGracefully(limit);
        return;
    }
    Close();
}

void TWSocket::Close() {
    bool wasOpen = false;
    asio::error_code ignored;
    if (FImpl->Acceptor.is_open()) {
        FImpl->Acceptor.close(ignored);
        wasOpen = true;
    }
    if (CloseHandle(*FImpl)) {
        wasOpen = true;
    }
    if (FImpl->Connecting) {
        FImpl->Socket.close(ignored);
        FImpl->Connecting = false;
        wasOpen = true;
    }
    FImpl->SendQueue.clear();
    FImpl->SendOffset = 0;
    if (wasOpen) {
        ++FImpl->Generation;
        FImpl->ReadArmed = false;
        FImpl->AcceptArmed = false;
        FImpl->WriteArmed = false;
        NotifyClosed(FImpl);
    }
}

void TWSocket::ShutdownNow() {
    std::scoped_lock lock(FImpl->HandleLock);
    if (FImpl->Handle >= 0) {
        ::shutdown(FImpl->Handle, SHUT_RDWR);
    }
}

bool TWSocket::Listening() const {
    return FImpl->Acceptor.is_open();
}

bool TWSocket::Connected() const {
    return FImpl->Handle >= 0 && !FImpl->PeerClosed;
}

namespace {

/// The peer of a connected descriptor; the unspecified endpoint when unknown.
asio::ip::tcp::endpoint PeerOf(int handle) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (handle < 0 || ::getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        return {};
    }
    return EndpointOf(peer, length);
}

} // namespace

std::string TWSocket::PeerAddr() const {
    const auto peer = PeerOf(FImpl->Handle);
    return peer.port() == 0 ? std::string() : peer.address().to_string();
}

int TWSocket::PeerPort() const {
    return PeerOf(FImpl->Handle).port();
}

std::string TWSocket::LocalAddr() const {
    if (FImpl->Acceptor.is_open()) {
        asio::error_code error;
        const auto endpoint = FImpl->Acceptor.local_endpoint(error);
        return error ? std::string() : endpoint.address().to_string();
    }
    if (FImpl->Handle < 0) {
        return {};
    }
    LocalOf(*FImpl);
    return EndpointOf(FImpl->Local, FImpl->LocalLength).address().to_string();
}

int TWSocket::LocalPort() const {
    if (FImpl->Acceptor.is_open()) {
        asio::error_code error;
        const auto endpoint = FImpl->Acceptor.local_endpoint(error);
        return error ? 0 : endpoint.port();
    }
    if (FImpl->Handle < 0) {
        return 0;
    }
    LocalOf(*FImpl);
    return EndpointOf(FImpl->Local, FImpl->LocalLength).port();
}

// ---------------------------------------------------------------------------------------------
// TListenDoor

namespace {

/// The pause before a connection that could not be taken is tried again.
constexpr std::chrono::milliseconds kAcceptRetryPause{250};

} // namespace

TListenDoor::~TListenDoor() {
    Close();
}

TListenResult TListenDoor::Listen(const std::string& addr, const std::string& port,
                                  std::chrono::milliseconds deferAccept) {
    std::unique_lock lock(FLock);
    if (FHandle >= 0) {
        return {false, "The socket is already in use"};
    }
    const auto number = ParsePort(port);
    if (!number) {
        return {false, "The port \"" + port + "\" is not a number from 1 to 65535"};
    }
    asio::error_code error;
    const auto address = asio::ip::make_address_v4(addr, error);
    if (error) {
        return {false, "The address \"" + addr + "\" is not an IPv4 address"};
    }
    const std::string where = "Cannot listen on " + addr + " port " + port + ": ";
    const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (handle < 0) {
        return {false, where + ListenFailureReason(asio::error_code(errno, asio::system_category()))};
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(*number);
    local.sin_addr.s_addr = htonl(address.to_uint());
    const int on = 1;
    // In whole seconds, rounded up.
    const auto deferSeconds =
        static_cast<int>(std::clamp<long long>((deferAccept.count() + 999) / 1000, 0, INT_MAX));
    if (::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        (deferSeconds > 0 &&
         ::setsockopt(handle, IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds) != 0) ||
        ::bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(handle, SOMAXCONN) != 0) {
        const asio::error_code failure(errno, asio::system_category());
        ::close(handle);
        return {false, where + ListenFailureReason(failure)};
    }
    FHandle = handle;
    FClosing = false;
    FListening.store(true, std::memory_order_release);
    return {true, {}};
}

void TListenDoor::Close() {
    std::unique_lock lock(FLock);
    if (FHandle < 0) {
        return;
    }
    FListening.store(false, std::memory_order_release);
    FClosing = true;
    // Ends the listening at once and wakes a thread waiting at the door; the descriptor itself is
    // closed only once nobody uses it, so no thread ever touches a number the system reuses.
    ::shutdown(FHandle, SHUT_RD);
    FLeft.notify_all();
    FLeft.wait(lock, [this] { return FUsers == 0; });
    ::close(FHandle);
    FHandle = -1;
    FClosing = false;
}

int TListenDoor::LocalPort() const {
    std::scoped_lock lock(FLock);
    if (FHandle < 0) {
        return 0;
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(FHandle, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return 0;
    }
    return ntohs(local.sin_port);
}

bool TListenDoor::Enter() {
    std::scoped_lock lock(FLock);
    if (FHandle < 0 || FClosing) {
        return false;
    }
    ++FUsers;
    return true;
}

void TListenDoor::Leave() {
    {
        std::scoped_lock lock(FLock);
        --FUsers;
    }
    FLeft.notify_all();
}

namespace {

/// Takes the next connection waiting at a non-blocking listening socket: the handle and its
/// peer's address, and in `error` why there was none (EAGAIN when none waits).
TAcceptedConnection AcceptWaiting(int listener, int& error) {
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int handle = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (handle >= 0) {
            TAcceptedConnection accepted;
            std::array<char, INET_ADDRSTRLEN> text{};
            if (peer.sin_family == AF_INET &&
                ::inet_ntop(AF_INET, &peer.sin_addr, text.data(), text.size())) {
                accepted.PeerAddress = text.data();
            }
            accepted.Handle = handle;
            error = 0;
            return accepted;
        }
        if (errno != EINTR) {
            error = errno;
            return {};
        }
    }
}

} // namespace

TAcceptedConnection TListenDoor::TryAccept() {
    if (!Enter()) {
        return {};
    }
    int error = 0;
    TAcceptedConnection accepted = AcceptWaiting(FHandle, error);
    Leave();
    return accepted;
}

bool TListenDoor::ConnectionWaiting() {
    if (!Enter()) {
        return false;
    }
    pollfd entry{FHandle, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    Leave();
    return ready > 0 && (entry.revents & POLLIN) != 0;
}

TAcceptedConnection TListenDoor::WaitAndAccept(bool noneJustNow) {
    if (!Enter()) {
        return {};
    }
    TAcceptedConnection accepted;
    bool waited = false;
    while (FListening.load(std::memory_order_acquire)) {
        int error = EAGAIN;
        if (!std::exchange(noneJustNow, false)) {
            accepted = AcceptWaiting(FHandle, error);
            if (accepted.Handle >= 0) {
                accepted.Waited = waited;
                break;
            }
            if (error == ECONNABORTED) {
                continue;
            }
        }
        waited = true;
        if (WouldBlock(error)) {
            pollfd entry{FHandle, POLLIN, 0};
            const int ready = ::poll(&entry, 1, -1);
            if (ready <= 0 || (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) {
                continue;
            }
            if (!FListening.load(std::memory_order_acquire)) {
                break; // the door was closed
            }
        } else if (error == EINVAL && !FListening.load(std::memory_order_acquire)) {
            break; // no longer listening
        }
        // No descriptor left for it, or the like: a pause, so that a connection that cannot be
        // taken does not keep the thread busy; Close ends the pause early.
        std::unique_lock lock(FLock);
        if (FLeft.wait_for(lock, kAcceptRetryPause, [this] { return FClosing; })) {
            break;
        }
    }
    Leave();
    return accepted;
}

// ---------------------------------------------------------------------------------------------
// TWSocket: connecting and sending without waiting

namespace {

void FireDataSent(TSocketImpl& impl) {
    if (impl.Owner != nullptr) {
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
    if (impl.Handle < 0) {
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

bool TWSocket::AllSent() const {
    return FImpl->SendOffset == FImpl->SendQueue.size();
}

void TWSocket::SetOobInline() {
    if (FImpl->Handle >= 0) {
        const int on = 1;
        ::setsockopt(FImpl->Handle, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
    }
}

void TWSocket::SetNoDelay() {
    if (FImpl->Handle >= 0) {
        const int on = 1;
        ::setsockopt(FImpl->Handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
}

void TWSocket::SetReadPaused(bool paused) {
    FImpl->ReadPaused = paused;
    if (!paused) {
        ArmRead(FImpl);
    }
}

int TWSocket::LastError() const {
    return FImpl->LastError;
}

} // namespace Corvantis
