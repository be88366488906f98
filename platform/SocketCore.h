#pragma once
/// The core that the socket classes share: a connection's descriptor under its lock, the steps
/// that move bytes without waiting (one gather send, one receive), the wait for readiness, the
/// graceful close's pure step, and the reading of addresses, ports and listen failures. The loop's
/// socket (TWSocket), the worker's socket (TReplySocket), the connection loop and the listening
/// door are built on it; nothing here waits on a loop.

#include <asio/error_code.hpp>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Corvantis::SocketInternals {

using TClock = std::chrono::steady_clock;

/// The largest piece handed to sendfile at once.
inline constexpr std::int64_t kSendFilePiece = 1 << 30;
/// The most parts one gather send hands to the system.
inline constexpr std::size_t kMaxSendParts = 8;

/// The pause before a listening socket looks again after a connection could not be taken (no
/// descriptor left, or the like), so that it does not keep its thread busy meanwhile.
inline constexpr std::chrono::milliseconds kAcceptRetryPause{250};

/// A connection's descriptor. It is set, given up and closed only by its owner's thread, and only
/// under its lock, so that Shutdown from any other thread never touches a descriptor that the
/// system has given to another file since; the owner reads it without the lock.
class TSocketDescriptor {
public:
    TSocketDescriptor() = default;
    TSocketDescriptor(const TSocketDescriptor&) = delete;
    TSocketDescriptor& operator=(const TSocketDescriptor&) = delete;
    ~TSocketDescriptor() { Close(); }

    /// The descriptor, -1 when none; the reference follows every change.
    [[nodiscard]] const int& Get() const { return FHandle; }
    [[nodiscard]] bool Valid() const { return FHandle >= 0; }
    /// Holds `handle` (none held before).
    void Set(int handle);
    /// Gives the descriptor up without closing it; -1 when none was held.
    int Release();
    /// Closes the descriptor held; false when there was none.
    bool Close();
    /// Any thread: shuts both directions of the connection held (if any), so that a wait or a
    /// send on it in progress returns at once.
    void Shutdown();

private:
    std::mutex FLock;
    int FHandle = -1;
};

/// True for the error of a call that found nothing to do without waiting.
inline bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

/// True for the errors of a send whose peer is gone (as opposed to a file that failed).
bool ConnectionGone(int error);

/// Hands the connection `fd` what it takes of `parts`, one after the other, without waiting and
/// in as few sends as it takes; `flags` are added to each send (MSG_MORE when more follows at
/// once). The count taken, or -1 when the connection failed (errno says why).
std::int64_t SendNow(int fd, std::span<const std::string_view> parts, int flags);

/// One receive without waiting by `take` (a receive or a splice from the connection, returning
/// what the system call does), tried again when a signal interrupts it: the count (> 0), -1 when
/// nothing has arrived yet, 0 when the peer has closed (`error` 0) or the connection failed
/// (`error` the system's error number).
template <typename TTake> std::int64_t ReceiveNow(TTake take, int& error) {
    for (;;) {
        const auto count = static_cast<std::int64_t>(take());
        if (count > 0) {
            return count;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && WouldBlock(errno)) {
            return -1;
        }
        error = count < 0 ? errno : 0;
        return 0;
    }
}

/// ReceiveNow of at most `size` bytes of `fd` into `buffer`.
std::int64_t ReceiveBytes(int fd, void* buffer, std::size_t size, int& error);

enum class TWaitResult { Ready, Timeout, Error };

/// Waits (in poll, never spinning) until `fd` has room for more bytes or data to read; tells
/// `beforeWait` (when set) first.
TWaitResult WaitFor(int fd, short events, TClock::time_point deadline,
                    const std::function<void()>& beforeWait);

/// Where a graceful close stands: the sending side shut or not yet, its time limits, and what the
/// peer has sent since.
struct TLinger {
    using TTime = TClock::time_point;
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

} // namespace Corvantis::SocketInternals
