/*
 * Implements TWSocket on asio over the thread's message loop. A listener's readiness waits fire
 * OnSessionAvailable, an adopted descriptor's read readiness fires OnDataAvailable, and a close
 * happens either at once or through lingering steps run on the loop. Every posted or awaited
 * callback captures a weak pointer to the shared impl and the Generation current when it was
 * armed. Close, Listen and Dup each bump Generation, so callbacks left from an earlier connection
 * return without acting. Events run through Fire, which turns an escaping exception into
 * OnBgException plus a close; handlers recheck Owner afterwards because an event may close or
 * destroy the socket.
 */
#include "platform/WSocket.h"

#include "platform/StringList.h"
#include "platform/WSocketImpl.h"

#include <asio.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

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
using SocketInternals::UnreadWaits;
using SocketInternals::WouldBlock;
using TPhase = TConnectionState::TPhase;

namespace SocketInternals {

// Does nothing when the owner is gone or the event is empty. The only way out besides a normal
// return is the report-and-close path below.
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
    // Owner is read again here because the event or the error handler may have destroyed the
    // TWSocket. Its destructor clears Owner, and `owner` must then not be used.
    if (impl.Owner != nullptr) {
        owner.Close();
    }
}

// Tells of a close at most once per connection; Listen and Dup reset End so the next close can be
// told again.
void NotifyClosed(const std::shared_ptr<TSocketImpl>& impl) {
    if (impl->End.Notified) {
        return;
    }
    // Set even when no handler exists, so a handler assigned later is never told of this close.
    impl->End.Notified = true;
    if (impl->Owner == nullptr || !impl->Owner->OnSessionClosed) {
        return; // nobody to tell: nothing is queued on the loop
    }
    // Posted so the handler runs after the current call returns. Close bumps Generation before
    // calling this, so a Listen or Dup before the post runs makes the captured generation stale
    // and the notice is dropped.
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

// Declared ahead because ReadReady calls it, and it reaches ReadReady again through ArmRead.
void LingerOnLoop(const std::shared_ptr<TSocketImpl>& impl);

/// The read notification of a wait (or of the adoption) armed for `generation`.
void ReadReady(const std::shared_ptr<TSocketImpl>& self, std::uint64_t generation, bool failed) {
    // A stale wait returns without touching ReadArmed, which belongs to the newer connection after
    // the reset of Connection.
    if (generation != self->Generation) {
        return;
    }
    // Cleared first so that ArmRead, called below or from inside the event, can arm the next wait.
    self->Connection.ReadArmed = false;
    // A failed wait, such as one cancelled when the socket closed, is not re-armed.
    if (failed || self->Owner == nullptr || !self->Descriptor.Valid()) {
        return;
    }
    // While lingering, readiness means peer bytes to drop, so the close's step runs instead of the
    // owner's event.
    if (self->Lingering()) {
        LingerOnLoop(self);
        return;
    }
    // Left unarmed: nothing watches the descriptor until reading is armed again.
    if (self->Connection.ReadPaused) {
        return;
    }
    Fire(*self, self->Owner->OnDataAvailable);
    // The event may have closed or destroyed the socket. Otherwise re-arming makes OnDataAvailable
    // fire again while unread data remains.
    if (self->Owner != nullptr) {
        ArmRead(self);
    }
}

/// Closes the connection (its descriptor, or the connect under way) and begins a fresh one; true
/// when one was open.
bool CloseConnection(TSocketImpl& impl) {
    bool wasOpen = false;
    asio::error_code ignored;
    // Release hands back the descriptor and leaves it invalid; a negative value means no connected
    // descriptor was held.
    if (const int fd = impl.Descriptor.Release(); fd >= 0) {
        // The reactor closes what it watches, and leaves it.
        if (impl.Connection.Registered) {
            impl.Socket.close(ignored);
        } else {
            ::close(fd);
        }
        wasOpen = true;
    } else if (impl.Connection.Phase == TPhase::Connecting) {
        impl.Socket.close(ignored);
        wasOpen = true;
    }
    // Resets every connection field, including Registered, the send queue and the linger state, so
    // nothing carries over to the next connection.
    impl.Connection = {};
    return wasOpen;
}

/// The connection's local address, asked of the system the first time.
const sockaddr_storage& LocalOf(TSocketImpl& impl) {
    TConnectionState& connection = impl.Connection;
    // LocalLength 0 means not yet known; a failed getsockname leaves it 0, so the next call asks
    // again. The zeroed storage then has a family other than AF_INET or AF_INET6.
    if (connection.LocalLength == 0 && impl.Descriptor.Valid()) {
        socklen_t length = sizeof connection.Local;
        if (::getsockname(impl.Fd(), reinterpret_cast<sockaddr*>(&connection.Local), &length) == 0) {
            connection.LocalLength = length;
        }
    }
    return connection.Local;
}

void ArmAccept(const std::shared_ptr<TSocketImpl>& impl) {
    TListening& listener = impl->Listener;
    // Armed keeps at most one wait or retry pause pending; a paused listener arms nothing until
    // SetAcceptPaused(false).
    if (listener.Accepting.Armed || !listener.Acceptor.is_open() || listener.Accepting.Paused) {
        return;
    }
    listener.Accepting.Armed = true;
    // Clears Failed while testing it, so after the pause the next arm waits on the acceptor
    // itself. Armed stays true through the pause.
    if (std::exchange(listener.Accepting.Failed, false)) {
        listener.Retry.expires_after(SocketInternals::kAcceptRetryPause);
        listener.Retry.async_wait([weak = std::weak_ptr<TSocketImpl>(impl),
                                   generation = impl->Generation](const asio::error_code& error) {
            const auto self = weak.lock();
            // A cancel from Close arrives as an error; Close has already reset Accepting.
            if (!self || generation != self->Generation || error) {
                return;
            }
            self->Listener.Accepting.Armed = false;
            ArmAccept(self);
        });
        return;
    }
    // Waits for readiness only. The owner takes the connection with AcceptNext inside
    // OnSessionAvailable; if it does not, the re-arm below fires again at once.
    listener.Acceptor.async_wait(asio::socket_base::wait_read,
                                 [weak = std::weak_ptr<TSocketImpl>(impl),
                                  generation = impl->Generation](const asio::error_code& error) {
                                     const auto self = weak.lock();
                                     if (!self || generation != self->Generation) {
                                         return;
                                     }
                                     TListening& listening = self->Listener;
                                     listening.Accepting.Armed = false;
                                     if (error || self->Owner == nullptr || !listening.Acceptor.is_open()) {
                                         return;
                                     }
                                     if (listening.Accepting.Paused) {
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
        // Copies the system's address bytes straight into the endpoint. Other families or bad
        // lengths leave the default endpoint, whose port is 0.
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
    if (!impl->Lingering() || !impl->Descriptor.Valid()) {
        return;
    }
    // Done ends the close. MoreWaiting asks for another step at once. Otherwise WakeAt is when the
    // next limit falls due.
    const TLingerStep step =
        StepLinger(impl->Fd(), impl->Connection.Linger, impl->QueueEmpty(), kLingerStepBytes);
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
    // Posted rather than looped, so one step reads at most kLingerStepBytes (64 KiB) before other
    // handlers on the loop get a turn.
    if (step.MoreWaiting) {
        asio::post(impl->Socket.get_executor(), again);
        return;
    }
    // Resetting the expiry cancels the previous step's wait. That wait completes with an error and
    // does not run again, so only one timer step is pending.
    impl->LingerTimer.expires_at(step.WakeAt);
    impl->LingerTimer.async_wait([again](const asio::error_code& error) {
        if (!error) {
            again();
        }
    });
    // Whichever comes first, the timer or peer data, runs the next step. Once the peer has closed,
    // only the timer remains.
    if (!impl->Connection.Linger.PeerClosed) {
        ArmRead(impl);
    }
}

} // namespace

namespace SocketInternals {

bool Register(TSocketImpl& impl) {
    if (impl.Connection.Registered) {
        return true;
    }
    // The family of the local address decides whether the descriptor is assigned as IPv4 or IPv6.
    // An unknown family means it cannot be registered.
    const sockaddr_storage& local = LocalOf(impl);
    if (local.ss_family != AF_INET && local.ss_family != AF_INET6) {
        return false;
    }
    asio::error_code error;
    // After assignment asio owns the descriptor, which is why CloseConnection closes it through
    // Socket once Registered is set.
    impl.Socket.assign(local.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), impl.Fd(),
                       error);
    if (error) {
        return false;
    }
    impl.Connection.Registered = true;
    return true;
}

void ArmRead(const std::shared_ptr<TSocketImpl>& impl) {
    const TConnectionState& connection = impl->Connection;
    // Paused reading is ignored while lingering, so a close still drains the peer. PeerClosed
    // stops arming because nothing more can be read.
    if (connection.ReadArmed || !impl->Descriptor.Valid() || connection.PeerClosed ||
        (connection.ReadPaused && !impl->Lingering())) {
        return;
    }
    if (!Register(*impl)) {
        // The reactor cannot watch it: nothing would ever arrive, so the connection ends.
        if (impl->Owner != nullptr) {
            impl->Owner->Close();
        }
        return;
    }
    impl->Connection.ReadArmed = true;
    // Readiness only: no bytes are read here, and an error (for example a cancel from close)
    // reaches ReadReady as failed.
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
    // call_once makes repeated and concurrent calls install the handler a single time.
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
    // Cleared first, so the Close below posts no notice to an object being destroyed.
    OnSessionClosed = nullptr;
    Close();
    // Queued callbacks still hold the impl through their weak pointers; a null Owner makes each of
    // them stop.
    FImpl->Owner = nullptr;
}

TListenResult TWSocket::Listen() {
    TListening& listener = FImpl->Listener;
    // A socket that listens or holds or is making a connection cannot listen again.
    if (listener.Acceptor.is_open() || FImpl->Connection.Phase != TPhase::None) {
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
    // Only IPv4 text is accepted, so an IPv6 or host name in Addr fails here.
    const auto address = asio::ip::make_address_v4(FAddr, error);
    if (error) {
        return {false, "The address \"" + FAddr + "\" is not an IPv4 address"};
    }
    const std::string where = "Cannot listen on " + FAddr + " port " + FPort + ": ";
    auto& acceptor = listener.Acceptor;
    // Each step runs only if all earlier ones succeeded; the first error skips the rest and closes
    // the acceptor.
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
        // Non-blocking, so that accept4 in AcceptNext returns at once when the queue is empty.
        acceptor.native_non_blocking(true, error);
    }
    if (error) {
        asio::error_code ignored;
        acceptor.close(ignored);
        return {false, where + ListenFailureReason(error), error == asio::error::address_in_use};
    }
    // Makes waits from any earlier listen stale and starts with Paused, Failed and Armed all
    // false.
    ++FImpl->Generation;
    FImpl->End = {};
    listener.Accepting = {};
    ArmAccept(FImpl);
    return {true, {}};
}

void TWSocket::SetAcceptPaused(bool paused) {
    FImpl->Listener.Accepting.Paused = paused;
    if (!paused) {
        ArmAccept(FImpl);
    }
}

TSocketHandle TWSocket::Accept() {
    return AcceptNext().Handle;
}

TAcceptResult TWSocket::AcceptNext() {
    TListening& listener = FImpl->Listener;
    if (!listener.Acceptor.is_open()) {
        return {kInvalidSocket, true};
    }
    // Retries only on EINTR; every other outcome returns.
    for (;;) {
        // Non-blocking from the start: every use of a connection here is one that does not wait.
        const int handle =
            ::accept4(listener.Acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (handle >= 0) {
            listener.Accepting.Failed = false;
            return {handle, false};
        }
        const int error = errno;
        if (error != EINTR) {
            // A connection reset while it waited counts as none: the next one may be fine. Any
            // other failure holds the connection back until a pause has passed.
            const bool none = WouldBlock(error) || error == ECONNABORTED;
            // For example EMFILE gives {kInvalidSocket, false} and sets Failed, so the next
            // ArmAccept waits kAcceptRetryPause first. EAGAIN gives {kInvalidSocket, true} and
            // sets no pause.
            listener.Accepting.Failed = !none;
            return {kInvalidSocket, none};
        }
    }
}

bool TWSocket::Dup(TSocketHandle handle) {
    TSocketImpl& impl = *FImpl;
    // A rejected handle is closed too, so the caller gives up the handle in every case.
    if (handle < 0 || impl.Connection.Phase != TPhase::None || impl.Listener.Acceptor.is_open()) {
        CloseSocketHandle(handle);
        return false;
    }
    IgnoreSigPipe();
    impl.Descriptor.Set(handle);
    ++impl.Generation;
    impl.Connection = {};
    impl.Connection.Phase = TPhase::Open;
    impl.End = {};
    // The request mostly comes with the connection: the first look at it needs no wait.
    impl.Connection.ReadArmed = true;
    asio::post(impl.Socket.get_executor(),
               [weak = std::weak_ptr<TSocketImpl>(FImpl), generation = impl.Generation] {
                   if (const auto self = weak.lock()) {
                       ReadReady(self, generation, false);
                   }
               });
    return true;
}

void TWSocket::CloseAfterReplyAsync(std::chrono::milliseconds limit) {
    TSocketImpl& impl = *FImpl;
    // A second call while a linger runs keeps the first deadline.
    if (impl.Lingering()) {
        return;
    }
    // Nothing to send and nothing unread: a plain close already delivers all sent bytes, so no
    // linger is needed.
    if (!impl.Descriptor.Valid() || (impl.QueueEmpty() && !UnreadWaits(impl.Fd()))) {
        Close();
        return;
    }
    impl.Connection.Phase = TPhase::Lingering;
    impl.Connection.Linger = {};
    // The limit counts from this call, bounding the whole close.
    impl.Connection.Linger.Deadline = TClock::now() + limit;
    LingerOnLoop(FImpl);
}

void TWSocket::Close() {
    TSocketImpl& impl = *FImpl;
    bool wasOpen = false;
    if (impl.Listener.Acceptor.is_open()) {
        asio::error_code ignored;
        impl.Listener.Acceptor.close(ignored);
        wasOpen = true;
    }
    if (CloseConnection(impl)) {
        wasOpen = true;
    }
    // Only something actually closed bumps Generation and posts a notice, so repeated Close calls
    // do nothing more.
    if (wasOpen) {
        ++impl.Generation;
        // Resets Paused as well, and cancels both timers so their pending waits complete with
        // errors.
        impl.Listener.Accepting = {};
        impl.Listener.Retry.cancel();
        impl.LingerTimer.cancel();
        NotifyClosed(FImpl);
    }
}

void TWSocket::ShutdownNow() {
    // Leaves the descriptor open; the loop sees the end through its read wait, and the owner still
    // has to call Close.
    FImpl->Descriptor.Shutdown();
}

bool TWSocket::Listening() const {
    return FImpl->Listener.Acceptor.is_open();
}

bool TWSocket::Connected() const {
    // A peer close seen by a receive, or a linger under way, makes this false even though the
    // descriptor is still held.
    return FImpl->Connection.Phase == TPhase::Open && !FImpl->Connection.PeerClosed;
}

bool TWSocket::Closing() const {
    return FImpl->Lingering();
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
    // A port of 0 marks the default endpoint that PeerOf returns when the peer is unknown, giving
    // an empty string.
    return peer.port() == 0 ? std::string() : peer.address().to_string();
}

std::string TWSocket::PeerAddr() const {
    return PeerAddrOf(FImpl->Fd());
}

std::string TWSocket::LocalAddr() const {
    if (FImpl->Listener.Acceptor.is_open()) {
        asio::error_code error;
        const auto endpoint = FImpl->Listener.Acceptor.local_endpoint(error);
        return error ? std::string() : endpoint.address().to_string();
    }
    if (!FImpl->Descriptor.Valid()) {
        return {};
    }
    const sockaddr_storage& local = LocalOf(*FImpl);
    // With LocalLength still 0 (getsockname failed), EndpointOf yields the default endpoint's
    // address.
    return EndpointOf(local, FImpl->Connection.LocalLength).address().to_string();
}

int TWSocket::LocalPort() const {
    if (FImpl->Listener.Acceptor.is_open()) {
        asio::error_code error;
        const auto endpoint = FImpl->Listener.Acceptor.local_endpoint(error);
        return error ? 0 : endpoint.port();
    }
    if (!FImpl->Descriptor.Valid()) {
        return 0;
    }
    const sockaddr_storage& local = LocalOf(*FImpl);
    return EndpointOf(local, FImpl->Connection.LocalLength).port();
}

void TWSocket::SetOobInline() {
    if (FImpl->Descriptor.Valid()) {
        // The result of setsockopt is ignored; on failure the option is simply not set.
        const int on = 1;
        ::setsockopt(FImpl->Fd(), SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
    }
}

void TWSocket::SetNoDelay() {
    if (FImpl->Descriptor.Valid()) {
        const int on = 1;
        ::setsockopt(FImpl->Fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
}

int TWSocket::LastError() const {
    // Kept after a close until Listen or Dup resets End.
    return FImpl->End.LastError;
}

} // namespace Corvantis
