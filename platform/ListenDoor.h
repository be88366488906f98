#pragma once
/// The listening socket of the HTTP server: TListenDoor, whose connections are taken by the
/// threads that serve them, outside any message loop.

#include "platform/WSocket.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace Corvantis {

/// A connection taken at a TListenDoor: its handle and the peer's address.
struct TAcceptedConnection {
    /// Non-blocking: its taker sends and receives without waiting, and waits in poll or a loop.
    TSocketHandle Handle = kInvalidSocket;
    /// The peer's address in dotted form.
    std::string PeerAddress;
    /// True when the taker had to wait for it: no connection was queued when it came.
    bool Waited = false;
    /// What has been read of it already (by the loop that held it while its request arrived).
    std::string Arrived;
};

/// A listening TCP socket whose connections are taken by the threads that serve them, outside
/// any message loop: a thread waits at it until a connection comes (the system wakes that thread
/// alone, with no other thread in between), or takes one that is waiting without a wait. A
/// connection handed back to the door (Offer) is taken before the new ones. Listen and Close
/// belong to one owning thread; WaitAndAccept, TryAccept and Offer may run on any thread.
class TListenDoor {
public:
    TListenDoor() = default;
    ~TListenDoor();
    TListenDoor(const TListenDoor&) = delete;
    TListenDoor& operator=(const TListenDoor&) = delete;

    /// Listens on the dotted IPv4 `addr` and the decimal `port` ("0": a free one) with SO_REUSEADDR
    /// and the system's largest queue of pending connections; fails, with the reason in words,
    /// when already listening or when the system refuses. With a `deferAccept` above 0 the system
    /// holds a new connection back until its first bytes have arrived or that time has passed, so
    /// that a client that connects and says nothing does not reach a thread.
    TListenResult Listen(const std::string& addr, const std::string& port,
                         std::chrono::milliseconds deferAccept = std::chrono::milliseconds{0});
    /// Any thread: queues a connection taken before (whose request has come meanwhile) to be
    /// taken as a new one is, and wakes the thread waiting at the door; closed when not listening.
    void Offer(TAcceptedConnection connection);
    /// Stops listening: connections still waiting (also offered ones) are closed, a thread waiting at the
    /// door returns without one, and Close returns once no thread is inside WaitAndAccept or TryAccept.
    void Close();
    [[nodiscard]] bool Listening() const { return FListening.load(std::memory_order_acquire); }
    /// The port listened on; 0 when not listening.
    [[nodiscard]] int LocalPort() const;

    /// Takes the next waiting connection without waiting; no handle when none waits.
    [[nodiscard]] TAcceptedConnection TryAccept();
    /// True when a connection waits to be taken (a look, without taking it or waiting).
    [[nodiscard]] bool ConnectionWaiting();
    /// Takes the next connection, waiting until one comes; no handle once the door is closed. A
    /// connection that cannot be taken (no descriptor left) is tried again after a pause. With
    /// `noneJustNow` (the caller has just found none waiting) the wait begins without a look.
    [[nodiscard]] TAcceptedConnection WaitAndAccept(bool noneJustNow = false);

private:
    /// Counts the caller in while listening; false when not listening.
    bool Enter();
    void Leave();
    /// The first offered connection, if any (no handle when none).
    TAcceptedConnection TakeOffered();

    std::atomic<bool> FListening{false};
    mutable std::mutex FLock; ///< guards FHandle, FUsers, FClosing and FOffered
    std::condition_variable FLeft;
    int FHandle = -1;
    /// Signalled while offered connections wait, so that a thread in WaitAndAccept wakes for them.
    int FOfferSignal = -1;
    std::deque<TAcceptedConnection> FOffered;
    std::atomic<bool> FAnyOffered{false};
    int FUsers = 0;
    bool FClosing = false;
};

} // namespace Corvantis
