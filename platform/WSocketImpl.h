#pragma once
/// The inner working of TWSocket, shared by the files that make it up (WSocket.cpp: adoption,
/// read notifications, closing, listening; WSocketReceive.cpp: receiving into a buffer or a file;
/// WSocketSend.cpp: sending and connecting), on the socket core (SocketCore.h).

#include "platform/MessageLoopImpl.h"
#include "platform/SocketCore.h"
#include "platform/WSocket.h"

#include <asio.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/socket.h>

namespace Corvantis {

/// The connection a TWSocket holds: one value, begun afresh by Dup and Connect and left fresh by
/// every close, so that nothing of one connection reaches the next.
struct TConnectionState {
    enum class TPhase {
        None,       ///< no connection
        Connecting, ///< Connect is under way: the socket is open, the descriptor not yet set
        Open,       ///< connected
        Lingering   ///< a close begun by CloseAfterReplyAsync waits on the loop for the peer:
                    ///< what arrives is dropped and none of the owner's events fires
    };
    TPhase Phase = TPhase::None;
    /// The peer has closed or the connection failed (a receive saw it): nothing more is read.
    bool PeerClosed = false;
    /// True while the reactor watches the descriptor (TImpl::Socket holds it).
    bool Registered = false;
    bool ReadArmed = false;
    bool WriteArmed = false;
    bool ReadPaused = false;
    /// The local address, taken when first needed (LocalLength 0 until then).
    sockaddr_storage Local{};
    socklen_t LocalLength = 0;
    /// Bytes handed to Send that the system has not taken yet, from SendOffset on.
    std::string SendQueue;
    std::size_t SendOffset = 0;
    /// Where the close stands while Lingering.
    SocketInternals::TLinger Linger;
};

/// How the last connection or listen of a TWSocket ended: what its owner may still learn once it
/// is closed, until the next one begins.
struct TSocketEnd {
    /// The system's error number that ended it (a reset, a failed send or connect), 0 for none.
    int LastError = 0;
    /// The owner has been told of the close (or the telling is under way).
    bool Notified = false;
};

/// What only a listening TWSocket has.
struct TListening {
    explicit TListening(asio::io_context& context) : Acceptor(context), Retry(context) {}

    /// The state of the waits for connections, begun afresh by Listen and by every close.
    struct TAccepting {
        /// True while a wait for connections, or the pause before it, is under way.
        bool Armed = false;
        /// The last accept failed (no descriptor left, or the like): the next wait begins after
        /// kAcceptRetryPause, timed by Retry.
        bool Failed = false;
        /// While set, the listening socket keeps its port and takes no connection.
        bool Paused = false;
    };

    asio::ip::tcp::acceptor Acceptor;
    asio::steady_timer Retry;
    TAccepting Accepting;
};

struct TWSocket::TImpl {
    explicit TImpl(TMessageLoop& loop)
        : Socket(loop.Impl().Context), LingerTimer(loop.Impl().Context), Listener(loop.Impl().Context) {}

    /// The connection's descriptor inside the loop's reactor. An adopted connection is entered
    /// there only when it has to wait (for data or for room): what can be done at once is done
    /// without it.
    asio::ip::tcp::socket Socket;
    /// The connected socket's descriptor (none while connecting), changed only on the loop's
    /// thread.
    SocketInternals::TSocketDescriptor Descriptor;
    /// Wakes the close on the loop when its next time limit is reached.
    asio::steady_timer LingerTimer;
    TWSocket* Owner = nullptr;
    /// Counts the closes: a wait armed before the last close completes as a stale one, so the
    /// next listen or adoption arms its own wait at once.
    std::uint64_t Generation = 0;
    TConnectionState Connection;
    TSocketEnd End;
    TListening Listener;

    [[nodiscard]] int Fd() const { return Descriptor.Get(); }
    [[nodiscard]] bool Lingering() const { return Connection.Phase == TConnectionState::TPhase::Lingering; }
    [[nodiscard]] bool QueueEmpty() const { return Connection.SendOffset == Connection.SendQueue.size(); }
};

namespace SocketInternals {

using TSocketImpl = TWSocket::TImpl;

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
