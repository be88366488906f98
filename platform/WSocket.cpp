#include "platform/WSocket.h"

#include "platform/StringList.h"
#include "platform/WSocketImpl.h"

#include <algorithm>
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
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Corvantis {

using SocketInternals::ArmRead;
using SocketInternals::Fire;
using SocketInternals::kAcceptRetryPause;
using SocketInternals::ListenFailureReason;
using SocketInternals::NotifyClosed;
using SocketInternals::ParsePort;
using SocketInternals::Register;
using SocketInternals::StepLinger;
using SocketInternals::TClock;
using SocketInternals::TLingerStep;
using SocketInternals::TSocketImpl;
using SocketInternals::TWaitResult;
using SocketInternals::UnreadWaits;
using SocketInternals::WaitFor;
using SocketInternals::WouldBlock;

namespace SocketInternals {

namespace {

/// How often a graceful close looks whether the peer has taken the whole reply.
constexpr std::chrono::milliseconds kUnsentPoll{5};

} // namespace

TWaitResult WaitFor(int fd, short events, TClock::time_point deadline,
                    const std::function<void()>& beforeWait) {
    if (beforeWait) {
        beforeWait();
    }
    for (;;) {
        // Rounded up: a wait that ends a fraction of a millisecond short of the deadline would be
        // taken for the deadline itself, and a send given up at that moment for one that stalled.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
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

bool UnreadWaits(int fd) {
    char probe = 0;
    ssize_t count = 0;
    do {
        count = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (count < 0 && errno == EINTR);
    return count > 0;
}

TLingerStep StepLinger(int fd, TLinger& linger, bool queueEmpty, std::size_t budget) {
    // Unread bytes left at close() make the system answer with a reset that throws away what
    // the peer has not taken yet: while the reply is on its way, everything the peer sends is read
    // and dropped. The FIN follows once the peer holds the whole reply; then the close waits for
    // the peer's own close only for a short linger, so a client that sends a stray byte and falls
    // silent (or one that sends without end) cannot hold the connection.
    std::array<char, 16 * 1024> scratch; // only written to
    std::size_t taken = 0;
    if (linger.PeerClosed) {
        // Nothing more comes: once the queue is out the close sends the rest and the end of the
        // stream (nothing unread is left to make it a reset).
        const auto now = TClock::now();
        return {queueEmpty || now >= linger.Deadline, false, std::min(linger.Deadline, now + kUnsentPoll)};
    }
    for (;;) {
        if (!linger.Shut && queueEmpty) {
            int unsent = 0;
            if (::ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent == 0) {
                ::shutdown(fd, SHUT_WR);
                linger.Shut = true;
                linger.LastHeard = TClock::now();
                linger.End = std::min(linger.Deadline, linger.LastHeard + kLingerTime);
            }
        }
        if (taken >= budget) {
            // More waits; the time limits hold all the same for a peer that sends without end.
            const auto now = TClock::now();
            return {now >= (linger.Shut ? linger.End : linger.Deadline), true, {}};
        }
        const ssize_t count =
            ::recv(fd, scratch.data(), std::min(scratch.size(), budget - taken), MSG_DONTWAIT);
        if (count > 0) {
            taken += static_cast<std::size_t>(count);
            if (linger.Shut) {
                linger.LastHeard = TClock::now();
                if ((linger.Lingered += static_cast<std::size_t>(count)) >= kLingerBytes) {
                    return {true, false, {}};
                }
            }
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count == 0 && !queueEmpty) {
            // A peer that has said its last word (a half-close after its request) still
            // takes the reply: the close waits until the queue is out, or the deadline.
            linger.PeerClosed = true;
            const auto now = TClock::now();
            return {now >= linger.Deadline, false, std::min(linger.Deadline, now + kUnsentPoll)};
        }
        if (count == 0 || !WouldBlock(errno)) {
            return {true, false, {}};
        }
        break;
    }
    const auto now = TClock::now();
    if (linger.Shut) {
        // Lingering, the end of the linger or a silence long enough ends it: nothing unread is
        // left, so the close sends no reset.
        const auto until = std::min(linger.End, linger.LastHeard + kLingerQuiet);
        return {now >= until, false, until};
    }
    return {now >= linger.Deadline, false, std::min(linger.Deadline, now + kUnsentPoll)};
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

} // namespace SocketInternals

namespace {

void LingerOnLoop(const std::shared_ptr<TSocketImpl>& impl);

/// The read notification of a wait (or of the adoption) armed for `generation`.
void ReadReady(const std::shared_ptr<TSocketImpl>& self, std::uint64_t generation, bool failed) {
    if (generation != self->Generation) {
        return;
    }
    self->ReadArmed = false;
    if (failed || self->Owner == nullptr || self->Handle < 0) {
        return;
    }
    if (self->Lingering) {
        LingerOnLoop(self);
        return;
    }
    if (self->ReadPaused) {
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

void ArmAccept(const std::shared_ptr<TSocketImpl>& impl) {
    if (impl->AcceptArmed || !impl->Acceptor.is_open() || impl->AcceptPaused) {
        return;
    }
    impl->AcceptArmed = true;
    if (std::exchange(impl->AcceptFailed, false)) {
        impl->AcceptRetry.expires_after(kAcceptRetryPause);
        impl->AcceptRetry.async_wait([weak = std::weak_ptr<TSocketImpl>(impl),
                                      generation = impl->Generation](const asio::error_code& error) {
            const auto self = weak.lock();
            if (!self || generation != self->Generation || error) {
                return;
            }
            self->AcceptArmed = false;
            ArmAccept(self);
        });
        return;
    }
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
                                  if (self->AcceptPaused) {
                                      return; // armed again when the pause ends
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

/// The most one step of a close on the loop reads before the loop serves the others again.
constexpr std::size_t kLingerStepBytes = 64 * 1024;

/// Runs the next step of the close begun by CloseAfterReplyAsync and arranges the one after it:
/// at once when bytes still wait, else when the peer sends or the step's time comes.
void LingerOnLoop(const std::shared_ptr<TSocketImpl>& impl) {
    if (!impl->Lingering || impl->Handle < 0) {
        return;
    }
    const TLingerStep step =
        StepLinger(impl->Handle, impl->Linger, impl->SendOffset == impl->SendQueue.size(), kLingerStepBytes);
    if (step.Done) {
        if (impl->Owner != nullptr) {
            impl->Owner->Close();
        }
        return;
    }
    const auto again = [weak = std::weak_ptr<TSocketImpl>(impl), generation = impl->Generation] {
        const auto self = weak.lock();
        if (self && generation == self->Generation) {
            LingerOnLoop(self);
        }
    };
    if (step.MoreWaiting) {
        asio::post(impl->Socket.get_executor(), again);
        return;
    }
    impl->LingerTimer.expires_at(step.WakeAt);
    impl->LingerTimer.async_wait([again](const asio::error_code& error) {
        if (!error) {
            again();
        }
    });
    if (!impl->Linger.PeerClosed) {
        ArmRead(impl);
    }
}

} // namespace

namespace SocketInternals {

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
    if (impl->ReadArmed || impl->Handle < 0 || impl->PeerClosed || (impl->ReadPaused && !impl->Lingering)) {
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

} // namespace SocketInternals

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

TWSocket::TWSocket(TMessageLoop& loop) : FImpl(std::make_shared<TImpl>(loop)) {
    FImpl->Owner = this;
}

TWSocket::~TWSocket() { // NOLINT(bugprone-exception-escape): see the declaration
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
        return {false, where + ListenFailureReason(error), error == asio::error::address_in_use};
    }
    ++FImpl->Generation;
    FImpl->ClosedNotified = false;
    FImpl->AcceptPaused = false;
    ArmAccept(FImpl);
    return {true, {}};
}

void TWSocket::SetAcceptPaused(bool paused) {
    FImpl->AcceptPaused = paused;
    if (!paused) {
        ArmAccept(FImpl);
    }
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
            FImpl->AcceptFailed = false;
            return {handle, false};
        }
        const int error = errno;
        if (error != EINTR) {
            // A connection reset while it waited counts as none: the next one may be fine. Any
            // other failure holds the connection back until a pause has passed.
            const bool none = WouldBlock(error) || error == ECONNABORTED;
            FImpl->AcceptFailed = !none;
            return {kInvalidSocket, none};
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
    FImpl->Lingering = false;
    FImpl->LastError = 0;
    return true;
}

void TWSocket::CloseGracefully(std::chrono::milliseconds limit) {
    if (FImpl->Handle < 0) {
        Close();
        return;
    }
    const int fd = FImpl->Handle;
    TLinger linger;
    linger.Deadline = TClock::now() + limit;
    for (;;) {
        const TLingerStep step = StepLinger(fd, linger, true, SIZE_MAX);
        if (step.Done || WaitFor(fd, linger.PeerClosed ? short{0} : short{POLLIN}, step.WakeAt,
                                 OnBlockingWait) == TWaitResult::Error) {
            break;
        }
    }
    Close();
}

void TWSocket::CloseAfterReply(std::chrono::milliseconds limit) {
    if (FImpl->Handle >= 0 && UnreadWaits(FImpl->Handle)) {
        CloseGracefully(limit);
        return;
    }
    Close();
}

void TWSocket::CloseAfterReplyAsync(std::chrono::milliseconds limit) {
    TSocketImpl& impl = *FImpl;
    if (impl.Lingering) {
        return;
    }
    if (impl.Handle < 0 || (AllSent() && !UnreadWaits(impl.Handle))) {
        Close();
        return;
    }
    impl.Lingering = true;
    impl.Linger = TLinger{};
    impl.Linger.Deadline = TClock::now() + limit;
    LingerOnLoop(FImpl);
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
        FImpl->AcceptFailed = false;
        FImpl->AcceptRetry.cancel();
        FImpl->WriteArmed = false;
        FImpl->Lingering = false;
        FImpl->LingerTimer.cancel();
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
    return FImpl->Handle >= 0 && !FImpl->PeerClosed && !FImpl->Lingering;
}

bool TWSocket::Closing() const {
    return FImpl->Lingering;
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

std::string PeerAddrOf(TSocketHandle handle) {
    const auto peer = PeerOf(handle);
    return peer.port() == 0 ? std::string() : peer.address().to_string();
}

std::string TWSocket::PeerAddr() const {
    return PeerAddrOf(FImpl->Handle);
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

int TWSocket::LastError() const {
    return FImpl->LastError;
}

} // namespace Corvantis
