#pragma once
/// The inner working of TWSocket, shared by the files that make it up (WSocket.cpp: adoption,
/// read notifications, closing, listening; WSocketReceive.cpp: receiving into a buffer or a file;
/// WSocketSend.cpp: sending and connecting) and by the listening door (ListenDoor.cpp), which
/// reads addresses and ports the same way.

#include "platform/FileDescriptor.h"
#include "platform/MessageLoopImpl.h"
#include "platform/WSocket.h"

#include <asio.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>

namespace Corvantis {

/// Where a graceful close stands: the sending side shut or not yet, its time limits, and what the
/// peer has sent since.
struct TLinger {
    using TTime = std::chrono::steady_clock::time_point;
    /// The latest moment for the peer to take the whole reply (and for the close at all).
    TTime Deadline;
    /// The end of the linger once the sending side is shut.
    TTime End;
    /// When the peer last sent a byte (or the sending side was shut).
    TTime LastHeard;
    std::size_t Lingered = 0;
    bool Shut = false;
    /// The peer has closed its sending side: nothing more is read, what is queued still goes.
    bool PeerClosed = false;
};

struct TWSocket::TImpl {
    explicit TImpl(TMessageLoop& loop)
        : Socket(loop.Impl().Context), Acceptor(loop.Impl().Context), AcceptRetry(loop.Impl().Context),
          LingerTimer(loop.Impl().Context) {}

    /// The connection's descriptor inside the loop's reactor. An adopted connection is entered
    /// there only when it has to wait for data: a request that came with the connection is read
    /// and answered without it.
    asio::ip::tcp::socket Socket;
    asio::ip::tcp::acceptor Acceptor;
    TWSocket* Owner = nullptr;
    bool ReadArmed = false;
    /// True while a wait for connections, or the pause before it, is under way.
    bool AcceptArmed = false;
    /// The last accept failed (no descriptor left, or the like): the next wait begins after
    /// kAcceptRetryPause, timed by AcceptRetry.
    bool AcceptFailed = false;
    /// While set, the listening socket keeps its port and takes no connection.
    bool AcceptPaused = false;
    asio::steady_timer AcceptRetry;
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
    /// True while a close begun by CloseAfterReplyAsync waits on the loop for the peer: what
    /// arrives is dropped and none of the owner's events fires.
    bool Lingering = false;
    TLinger Linger;
    /// Wakes the close on the loop when its next time limit is reached.
    asio::steady_timer LingerTimer;
    /// The connected socket's descriptor, -1 when none. Changed only on the loop's thread and
    /// only under HandleLock, so ShutdownNow (any thread) never touches a descriptor reused since.
    std::mutex HandleLock;
    int Handle = -1;
};

namespace SocketInternals {

using TClock = std::chrono::steady_clock;

/// The pause before a listening socket looks again after a connection could not be taken (no
/// descriptor left, or the like), so that it does not keep its thread busy meanwhile.
inline constexpr std::chrono::milliseconds kAcceptRetryPause{250};
using TSocketImpl = TWSocket::TImpl;

enum class TWaitResult { Ready, Timeout, Error };

/// Waits (in poll, never spinning) until `fd` has room for more bytes or data to read; tells
/// `beforeWait` (when set) first.
TWaitResult WaitFor(int fd, short events, TClock::time_point deadline,
                    const std::function<void()>& beforeWait);

/// True for the error of a call that found nothing to do without waiting.
inline bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

/// What a step of a graceful close leaves to do: close now, or wait for data or `WakeAt`.
struct TLingerStep {
    bool Done = false;
    /// Bytes may still wait unread (the step stopped at its budget).
    bool MoreWaiting = false;
    TClock::time_point WakeAt;
};

/// One step of a graceful close of `fd`: reads and drops at most `budget` bytes of what the peer
/// sent, shuts the sending side once `queueEmpty` and the peer holds every byte sent, and tells
/// whether the close is due (the peer closed or failed, the linger's time or bytes are used up,
/// or the peer has been silent for kLingerQuiet) or when to look again. A peer that closes its
/// side while the queue still holds part of the reply gets that part all the same: the step notes
/// the close (PeerClosed; it reads no more) and the close is due once the queue is empty or the
/// deadline has passed.
TLingerStep StepLinger(int fd, TLinger& linger, bool queueEmpty, std::size_t budget);

/// True when bytes of the peer wait unread on `fd` (a close would answer them with a reset).
bool UnreadWaits(int fd);

/// The port of a text of decimal digits, 0 to 65535.
std::optional<unsigned short> ParsePort(std::string_view text);

/// Why a listen failed, in words a user can act on.
std::string ListenFailureReason(const asio::error_code& error);

/// Runs one of the owner's events; an error escaping it goes to OnBgException and closes the
/// socket.
void Fire(TSocketImpl& impl, const std::function<void()>& event);

/// Tells the owner once, from the loop, that the peer has closed or the connection failed.
void NotifyClosed(const std::shared_ptr<TSocketImpl>& impl);

/// Waits on the loop for data (or the peer's close) to fire OnDataAvailable, unless a wait is
/// armed already or reading is paused.
void ArmRead(const std::shared_ptr<TSocketImpl>& impl);

/// Enters the connection's descriptor into the loop's reactor (once); false when it cannot be.
bool Register(TSocketImpl& impl);

} // namespace SocketInternals

} // namespace Corvantis
