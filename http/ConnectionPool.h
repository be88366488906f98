#pragma once
/// The connection threads of one HTTP server: every thread made, the idle ones, the busy ones and
/// the one waiting at the listening socket, under their locks; the threads take their connections
/// from the socket themselves.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Corvantis {

class THttpThread;
class TListenDoor;

class THttpConnectionPool {
public:
    using TMakeThread = std::function<std::unique_ptr<THttpThread>()>;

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
    /// made or listed afterwards.
    void EndAll();

    /// A connection thread that has served its connection takes the next one waiting, keeping
    /// its place among the busy ones (no hand-over, no wake-up): true with the handle given to
    /// it, false when none waits, the server is not listening or the limit was lowered meanwhile.
    [[nodiscard]] bool TakeWaitingConnection(THttpThread& thread);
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
    [[nodiscard]] bool AwaitConnection(THttpThread& thread, bool noneJustNow);
    /// A busy thread that left the listening socket unwatched finds its reply slow (it has to wait,
    /// or runs a gateway) or more connections waiting: another thread is called to the socket,
    /// while fewer than MaxThreads are busy (nothing when one waits there already).
    void WatchDoor();
    /// A connection thread has finished its connection: out of the busy list (nothing when it
    /// is not there, as after a stop).
    void ThreadDone(THttpThread& thread);
    /// A connection thread goes back to the idle list (once). False when the pool is ending:
    /// the thread is not listed and must end.
    [[nodiscard]] bool ThreadIdle(THttpThread& thread);
    /// A connection thread that ends on an error leaves both lists.
    void ThreadGone(THttpThread& thread);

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
    std::vector<THttpThread*> FActiveThreads;

    mutable std::mutex FIdleLock; ///< guards FIdleThreads, FDoorKeeper and FEnding
    std::deque<THttpThread*> FIdleThreads;
    /// The idle thread waiting at the listening socket, or called there; none when no thread is.
    THttpThread* FDoorKeeper = nullptr;
    bool FEnding = false;

    mutable std::mutex FThreadsLock;                    ///< guards FThreads
    std::vector<std::unique_ptr<THttpThread>> FThreads; ///< every worker made; joined here
};

} // namespace Corvantis
