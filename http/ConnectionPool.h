#pragma once
/// The connection threads of one HTTP server: every thread made, the idle ones, the busy ones and
/// the one waiting at the listening socket, under their locks; the threads take their connections
/// from the socket themselves.

#include "platform/ListenDoor.h"
#include "platform/Thread.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Corvantis {

/// A connection thread as its pool sees it (THttpThread is the server's). Its body takes its
/// connections through the pool (AwaitConnection, TakeWaitingConnection) and reports its moves
/// (ThreadDone, ThreadIdle, ThreadGone); the pool calls it to the socket and ends it.
class TPoolThread : public TThread {
public:
    /// Calls the thread to the listening socket: starts a thread that never ran, and signals it.
    /// A signal given before the thread waits for it is kept.
    void WakeUp();
    /// Gives the thread the connection it has taken (it now owns it); on the thread's own thread.
    virtual void SetClientConnection(TAcceptedConnection connection) = 0;
    /// From any thread: ends the thread's connection once the reply in progress is sent; nothing
    /// when it has none.
    virtual void AbortConnection() = 0;
    /// From any thread: ends the thread's connection at once, also in the middle of a send (the
    /// pool ends).
    virtual void EndConnectionNow() = 0;

protected:
    /// Waits for the next WakeUp (or Terminate).
    void WaitForWakeUp() { FWakeUp.Wait(); }
    void TerminatedSet() override { FWakeUp.Signal(); }

private:
    TEvent FWakeUp;
};

/// The pool itself: which thread is idle, busy or at the listening socket, and the making and
/// the ending of them all.
class THttpConnectionPool {
public:
    using TMakeThread = std::function<std::unique_ptr<TPoolThread>()>;

    /// The pool of the threads that `makeThread` makes, taking connections at `door`, at most
    /// `maxThreads()` busy at once, each at `priority()` when called to the socket.
    THttpConnectionPool(TListenDoor& door, std::function<std::size_t()> maxThreads,
                        std::function<int()> priority, TMakeThread makeThread);
    /// Ends every thread as EndAll does.
    ~THttpConnectionPool();
    THttpConnectionPool(const THttpConnectionPool&) = delete;
    THttpConnectionPool& operator=(const THttpConnectionPool&) = delete;

    /// Sees to it that a thread waits at the listening socket: wakes the idle thread that went idle
    /// last, or makes one when none is idle; nothing when one waits there already.
    void CallThreadToDoor();
    /// Asks every busy thread to end its connection once the reply in progress is sent; they
    /// leave the busy list now.
    void AbortBusyConnections();
    /// Ends every thread, cutting the connections still open, and waits for them; no thread is
    /// made or listed afterwards. A thread waiting at the listening socket returns only once the
    /// socket is closed: its owner closes it first.
    void EndAll();

    /// A connection thread that has served its connection takes the next one waiting, keeping
    /// its place among the busy ones (no hand-over, no wake-up): true with the handle given to
    /// it, false when none waits, the server is not listening or the limit was lowered meanwhile.
    [[nodiscard]] bool TakeWaitingConnection(TPoolThread& thread);
    /// True when a connection waits at the listening socket (a look, nothing taken).
    [[nodiscard]] bool ConnectionWaiting() const;
    /// An idle connection thread waits at the listening socket for the next connection, when no
    /// other thread waits there and fewer than MaxThreads are busy; true once it has taken one
    /// (the handle given to it, the thread moved from the idle list to the busy one). When the
    /// connection was queued already, another idle thread is called to the socket at once while
    /// more may be busy; when it had to be waited for (TAcceptedConnection::Waited), the socket
    /// is left unwatched until the thread calls WatchDoor, so that a quick reply to a lone client
    /// goes out without a wake-up first. False at once when it may not wait there, or when the
    /// server stops listening: it then waits for its wake-up signal. `noneJustNow`: the thread
    /// has just found no connection waiting (TakeWaitingConnection), and waits without a look.
    [[nodiscard]] bool AwaitConnection(TPoolThread& thread, bool noneJustNow);
    /// A busy thread that left the listening socket unwatched finds its reply slow (it has to wait,
    /// or runs a gateway) or more connections waiting: another thread is called to the socket,
    /// while fewer than MaxThreads are busy (nothing when one waits there already).
    void WatchDoor();
    /// A connection thread has finished its connection: out of the busy list (nothing when it
    /// is not there, as after a stop).
    void ThreadDone(TPoolThread& thread);
    /// A connection thread goes back to the idle list (once). False when the pool is ending:
    /// the thread is not listed and must end.
    [[nodiscard]] bool ThreadIdle(TPoolThread& thread);
    /// A connection thread that ends on an error leaves both lists.
    void ThreadGone(TPoolThread& thread);

    /// Connection threads serving a connection, waiting in the idle list, and alive in all.
    [[nodiscard]] std::size_t ActiveThreadCount() const;
    [[nodiscard]] std::size_t IdleThreadCount() const;
    [[nodiscard]] std::size_t ThreadCount() const;

private:
    /// Makes a connection thread, listed idle and called to the socket, and starts it.
    void MakeThread();

    TListenDoor& FDoor;
    const std::function<std::size_t()> FMaxThreads;
    const std::function<int()> FPriority;
    const TMakeThread FMakeThread;

    mutable std::mutex FActiveLock; ///< guards FActiveThreads
    std::vector<TPoolThread*> FActiveThreads;

    mutable std::mutex FIdleLock; ///< guards FIdleThreads, FDoorKeeper and FEnding
    std::deque<TPoolThread*> FIdleThreads;
    /// The idle thread waiting at the listening socket, or called there; none when no thread is.
    TPoolThread* FDoorKeeper = nullptr;
    bool FEnding = false;

    mutable std::mutex FThreadsLock;                    ///< guards FThreads
    std::vector<std::unique_ptr<TPoolThread>> FThreads; ///< every worker made; joined here
};

} // namespace Corvantis
