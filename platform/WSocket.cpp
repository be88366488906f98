#include "platform/WSocket.h"

#include "platform/StringList.h"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Corvantis {

namespace {

using TClock = std::chrono::steady_clock;

/// What the drain after a reply reads at most before it closes anyway.
constexpr std::size_t kDrainMaxBytes = std::size_t{1024} * 1024;
/// The largest piece handed to sendfile at once.
constexpr std::int64_t kSendFilePiece = 1 << 30;

enum class TWaitResult { Ready, Timeout, Error };

/// Waits (in poll, never spinning) until `fd` has room for more bytes or data to read.
TWaitResult WaitFor(int fd, short events, TClock::time_point deadline) {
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
    ~TFileCloser() { ::close(FFd); }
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
// TMessageLoop

struct TMessageLoop::TImpl {
    asio::io_context Context{1};
    bool QuitSeen = false;
    std::optional<asio::signal_set> Signals;
};

TMessageLoop::TMessageLoop() : FImpl(std::make_unique<TImpl>()) {}

TMessageLoop::~TMessageLoop() = default;

void TMessageLoop::Run() {
    FImpl->Context.restart();
    const auto work = asio::make_work_guard(FImpl->Context);
    FImpl->Context.run();
}

bool TMessageLoop::RunFor(std::chrono::milliseconds timeout) {
    FImpl->QuitSeen = false;
    FImpl->Context.restart();
    const auto work = asio::make_work_guard(FImpl->Context);
    FImpl->Context.run_for(timeout);
    return FImpl->QuitSeen;
}

void TMessageLoop::Poll() {
    FImpl->Context.restart();
    FImpl->Context.poll();
}

void TMessageLoop::Post(std::function<void()> task) {
    asio::post(FImpl->Context, std::move(task));
}

void TMessageLoop::PostQuit() {
    TImpl* impl = FImpl.get();
    asio::post(impl->Context, [impl] {
        impl->QuitSeen = true;
        impl->Context.stop();
    });
}

void TMessageLoop::QuitOnTerminationSignal() {
    TImpl* impl = FImpl.get();
    if (!impl->Signals) {
        impl->Signals.emplace(impl->Context, SIGINT, SIGTERM);
    }
    impl->Signals->async_wait([impl](const asio::error_code& error, int) {
        if (!error) {
            impl->QuitSeen = true;
            impl->Context.stop();
        }
    });
}

// ---------------------------------------------------------------------------------------------
// TLoopTimer

struct TLoopTimer::TImpl {
    explicit TImpl(TMessageLoop& loop) : Timer(loop.Impl().Context) {}
    asio::steady_timer Timer;
    std::uint64_t Generation = 0;
    std::function<void()> Handler;
};

TLoopTimer::TLoopTimer(TMessageLoop& loop) : FImpl(std::make_shared<TImpl>(loop)) {}

TLoopTimer::~TLoopTimer() {
    try {
        Cancel();
    } catch (...) {
        // Destroying the timer cancels its wait in any case.
    }
}

void TLoopTimer::Start(std::chrono::milliseconds delay, std::function<void()> onTimer) {
    const std::uint64_t generation = ++FImpl->Generation;
    FImpl->Handler = std::move(onTimer);
    FImpl->Timer.expires_after(delay);
    FImpl->Timer.async_wait([weak = std::weak_ptr<TImpl>(FImpl), generation](const asio::error_code& error) {
        const auto impl = weak.lock();
        if (!impl || error || generation != impl->Generation) {
            return;
        }
        const auto handler = std::move(impl->Handler);
        impl->Handler = nullptr;
        if (handler) {
            handler();
        }
    });
}

void TLoopTimer::Cancel() {
    ++FImpl->Generation;
    FImpl->Handler = nullptr;
    FImpl->Timer.cancel();
}

// ---------------------------------------------------------------------------------------------
// TWSocket

struct TWSocket::TImpl {
    explicit TImpl(TMessageLoop& loop) : Socket(loop.Impl().Context), Acceptor(loop.Impl().Context) {}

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
    /// The connected socket's descriptor as ShutdownNow sees it; changed only under HandleLock.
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
    asio::post(impl->Socket.get_executor(),
               [weak = std::weak_ptr<TSocketImpl>(impl), generation = impl->Generation] {
                   const auto self = weak.lock();
                   if (self && self->Owner != nullptr && generation == self->Generation) {
                       Fire(*self, self->Owner->OnSessionClosed);
                   }
               });
}

void ArmRead(const std::shared_ptr<TSocketImpl>& impl) {
    if (impl->ReadArmed || !impl->Socket.is_open() || impl->PeerClosed) {
        return;
    }
    impl->ReadArmed = true;
    impl->Socket.async_wait(asio::socket_base::wait_read,
                            [weak = std::weak_ptr<TSocketImpl>(impl),
                             generation = impl->Generation](const asio::error_code& error) {
                                const auto self = weak.lock();
                                if (!self || generation != self->Generation) {
                                    return;
                                }
                                self->ReadArmed = false;
                                if (error || self->Owner == nullptr || !self->Socket.is_open()) {
                                    return;
                                }
                                Fire(*self, self->Owner->OnDataAvailable);
                                if (self->Owner != nullptr) {
                                    ArmRead(self);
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
    if (FImpl->Acceptor.is_open() || FImpl->Socket.is_open()) {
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
    if (!FImpl->Acceptor.is_open()) {
        return kInvalidSocket;
    }
    for (;;) {
        const int handle = ::accept4(FImpl->Acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
        if (handle >= 0) {
            return handle;
        }
        if (errno != EINTR) {
            return kInvalidSocket;
        }
    }
}

bool TWSocket::Dup(TSocketHandle handle) {
    if (handle < 0 || FImpl->Socket.is_open() || FImpl->Acceptor.is_open()) {
        CloseSocketHandle(handle);
        return false;
    }
    IgnoreSigPipe();
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        (local.ss_family != AF_INET && local.ss_family != AF_INET6) ||
        ::getsockopt(handle, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM) {
        CloseSocketHandle(handle);
        return false;
    }
    asio::error_code error;
    FImpl->Socket.assign(local.ss_family == AF_INET ? asio::ip::tcp::v4() : asio::ip::tcp::v6(), handle,
                         error);
    if (error) {
        CloseSocketHandle(handle);
        return false;
    }
    FImpl->Socket.native_non_blocking(true, error);
    {
        std::scoped_lock lock(FImpl->HandleLock);
        FImpl->Handle = handle;
    }
    ++FImpl->Generation;
    FImpl->PeerClosed = false;
    FImpl->ClosedNotified = false;
    ArmRead(FImpl);
    return true;
}

std::int64_t TWSocket::Receive(void* buffer, std::size_t size) {
    if (!FImpl->Socket.is_open() || FImpl->PeerClosed) {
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
        FImpl->PeerClosed = true;
        NotifyClosed(FImpl);
        return 0;
    }
}

TSendResult TWSocket::SendAll(std::string_view bytes, std::chrono::milliseconds noProgressLimit) {
    if (!FImpl->Socket.is_open()) {
        return TSendResult::Closed;
    }
    const int fd = FImpl->Handle;
    const char* next = bytes.data();
    std::size_t left = bytes.size();
    auto deadline = TClock::now() + noProgressLimit;
    while (left > 0) {
        const ssize_t count = ::send(fd, next, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count > 0) {
            next += count;
            left -= static_cast<std::size_t>(count);
            deadline = TClock::now() + noProgressLimit;
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && WouldBlock(errno)) {
            const TWaitResult wait = WaitFor(fd, POLLOUT, deadline);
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
    return TSendResult::Sent;
}

TSendResult TWSocket::SendFileRange(const std::string& path, std::int64_t offset, std::int64_t length,
                                    std::chrono::milliseconds noProgressLimit) {
    if (!FImpl->Socket.is_open()) {
        return TSendResult::Closed;
    }
    if (offset < 0 || length < 0) {
        return TSendResult::FileError;
    }
    // sendfile has no MSG_NOSIGNAL: a reset peer would raise SIGPIPE.
    IgnoreSigPipe();
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file < 0) {
        return TSendResult::FileError;
    }
    const TFileCloser closer(file);
    struct stat facts {};
    if (::fstat(file, &facts) != 0 || !S_ISREG(facts.st_mode)) {
        return TSendResult::FileError;
    }
    const int fd = FImpl->Handle;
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
            const TWaitResult wait = WaitFor(fd, POLLOUT, deadline);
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

void TWSocket::CloseGracefully(std::chrono::milliseconds drainLimit) {
    if (!FImpl->Socket.is_open()) {
        Close();
        return;
    }
    const int fd = FImpl->Handle;
    // The peer gets our FIN after the reply; unread bytes left at close() would make the
    // system answer with a reset that can destroy the reply in the peer's buffers.
    ::shutdown(fd, SHUT_WR);
    const auto deadline = TClock::now() + drainLimit;
    std::array<char, 4096> scratch{};
    std::size_t dropped = 0;
    while (!FImpl->PeerClosed && dropped < kDrainMaxBytes) {
        const ssize_t count = ::recv(fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
        if (count > 0) {
            dropped += static_cast<std::size_t>(count);
            continue;
        }
        if (count == 0) {
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        if (!WouldBlock(errno) || WaitFor(fd, POLLIN, deadline) != TWaitResult::Ready) {
            break;
        }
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
    if (FImpl->Socket.is_open()) {
        std::scoped_lock lock(FImpl->HandleLock);
        FImpl->Handle = -1;
        FImpl->Socket.close(ignored);
        wasOpen = true;
    }
    if (wasOpen) {
        ++FImpl->Generation;
        FImpl->ReadArmed = false;
        FImpl->AcceptArmed = false;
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
    return FImpl->Socket.is_open() && !FImpl->PeerClosed;
}

std::string TWSocket::PeerAddr() const {
    asio::error_code error;
    const auto endpoint = FImpl->Socket.remote_endpoint(error);
    return error ? std::string() : endpoint.address().to_string();
}

int TWSocket::PeerPort() const {
    asio::error_code error;
    const auto endpoint = FImpl->Socket.remote_endpoint(error);
    return error ? 0 : endpoint.port();
}

std::string TWSocket::LocalAddr() const {
    asio::error_code error;
    const auto endpoint = FImpl->Acceptor.is_open() ? FImpl->Acceptor.local_endpoint(error)
                                                    : FImpl->Socket.local_endpoint(error);
    return error ? std::string() : endpoint.address().to_string();
}

int TWSocket::LocalPort() const {
    asio::error_code error;
    const auto endpoint = FImpl->Acceptor.is_open() ? FImpl->Acceptor.local_endpoint(error)
                                                    : FImpl->Socket.local_endpoint(error);
    return error ? 0 : endpoint.port();
}

} // namespace Corvantis
