#pragma once
/// The connection threads of one HTTP server: every thread made, the idle ones, the busy ones and
/// those waiting at the listening socket, under one lock; the threads take their connections from
/// the socket themselves.

#include <cstddef>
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
    /// `maxThreads()` busy or waiting there at once, each at `priority()` while it waits there.
    THttpConnectionPool(TListenDoor& door, std::function<std::size_t()> maxThreads,
                        std::function<int()> priority, TMakeThread makeThread);
    /// Ends every thread as EndAll does.
    ~THttpConnectionPool();
    THttpConnectionPool(const THttpConnectionPool&) = delete;
    THttpConnectionPool& operator=(const THttpConnectionPool&) = delete;

    /// Sees to it that a thread waits at the listening socket: wakes the idle thread that went idle
    /// last, or makes one when none is idle; nothing when one waits there already or is on its way.
    void CallThreadToDoor();
    /// Asks every busy thread to end its connection once the reply in progress is sent; they
    /// leave the busy list now.
    void AbortBusyConnections();
    /// Closes the door and ends every thread, cutting the connections still open, and waits for
    /// them; no thread is made or listed afterwards.
    void EndAll();

    /// An idle connection thread waits at the listening socket for the next connection, beside the
    /// other idle threads there (the system gives each connection to one of them alone), while
    /// the busy threads and those waiting there are fewer than MaxThreads. True once it has taken
    /// one: the connection given to it, the thread moved from the idle list to the busy one, and
    /// another thread called to the socket when none is left there and more may be busy. False at
    /// once when it may not wait there, or when the server stops listening: it then waits for its
    /// wake-up signal.
    [[nodiscard]] bool AwaitConnection(THttpThread& thread);
    /// A connection thread has finished its connection: out of the busy list (nothing when it is
    /// not there, as after a stop) and back in the idle one. False when the pool is ending: the
    /// thread is not listed and must end.
    [[nodiscard]] bool ThreadDone(THttpThread& thread);
    /// A connection thread that ends on an error leaves every list.
    void ThreadGone(THttpThread& thread);

    /// Connection threads serving a connection, waiting in the idle list, and alive in all.
    [[nodiscard]] std::size_t ActiveThreadCount() const;
    [[nodiscard]] std::size_t IdleThreadCount() const;
    [[nodiscard]] std::size_t ThreadCount() const;

private:
    /// Wakes `thread` (parked, now called), or makes a thread when it is null.
    void Call(THttpThread* thread);
    /// Under FLock: picks the thread to call to the socket when none waits there or is on its
    /// way and more may be busy (null: one is to be made), counting it as called; false when none
    /// is needed.
    bool ChooseCalled(THttpThread*& thread);
    /// Makes a connection thread, listed idle and called to the socket, and starts it.
    void MakeThread();

    TListenDoor& FDoor;
    const std::function<std::size_t()> FMaxThreads;
    const std::function<int()> FPriority;
    const TMakeThread FMakeThread;

    mutable std::mutex FLock; ///< guards the lists and counts below
    std::vector<THttpThread*> FBusy;
    /// Every idle thread: waiting at the socket, called there, or parked until its wake-up signal.
    std::vector<THttpThread*> FIdle;
    /// The idle threads parked until their wake-up signal, the one parked last at the end.
    std::vector<THttpThread*> FParked;
    /// Threads woken or made to wait at the socket that have not reached it yet.
    std::vector<THttpThread*> FCalled;
    /// A thread is being made for the socket (it is listed once it exists).
    bool FMaking = false;
    /// Threads inside the wait at the socket.
    std::size_t FAtDoor = 0;
    bool FEnding = false;

    mutable std::mutex FThreadsLock;                    ///< guards FThreads
    std::vector<std::unique_ptr<THttpThread>> FThreads; ///< every worker made; joined here
};

} // namespace Corvantis
