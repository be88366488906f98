#pragma once
/// Threads of the servers: a thread class with a terminate flag that its owner joins, a hand-over
/// signal that remembers a signal given before the wait, and thread priority levels.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Corvantis {

/// The thread priority levels, lowest to highest; the settings give level `Priority` + 1.
inline constexpr int kThreadPriorityIdle = 0;
inline constexpr int kThreadPriorityLowest = 1;
inline constexpr int kThreadPriorityLower = 2;
inline constexpr int kThreadPriorityNormal = 3;
inline constexpr int kThreadPriorityHigher = 4;
inline constexpr int kThreadPriorityHighest = 5;
inline constexpr int kThreadPriorityTimeCritical = 6;

/// An auto-reset signal: a Signal given while nobody waits is kept for the next wait.
class TEvent {
public:
    /// Sets the signal; one waiter (present or next) takes it.
    void Signal();
    /// Blocks until the signal is set, then clears it.
    void Wait();
    /// Like Wait, at most `timeout`; true when the signal was taken.
    bool WaitFor(std::chrono::milliseconds timeout);

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FSet = false;
};

/// A thread that runs Execute once Start is called. Its owner ends it (Terminate plus whatever
/// wakes it) and joins it before destroying it; a derived class joins in its own destructor.
class TThread {
public:
    TThread() = default;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    virtual ~TThread();

    /// Starts the thread (once); raises std::system_error when the system cannot make one.
    void Start();
    /// Sets the terminate flag, then runs TerminatedSet.
    void Terminate();
    [[nodiscard]] bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
    [[nodiscard]] bool Started() const { return FStarted.load(std::memory_order_acquire); }
    /// True once Execute has returned.
    [[nodiscard]] bool Finished() const { return FFinished.load(std::memory_order_acquire); }
    /// True when called on this thread.
    [[nodiscard]] bool IsCurrentThread() const;
    /// Waits until Execute has returned; nothing when the thread never started or was joined.
    void Join();

    /// Sets the priority level (kThreadPriorityIdle ... kThreadPriorityTimeCritical) as the thread's
    /// nice value; applied now when running, else at Start. A level outside the scale, or one the
    /// system refuses, leaves the priority as it is.
    void SetPriority(int level);
    /// The level last set (kThreadPriorityNormal when none was).
    [[nodiscard]] int Priority() const { return FPriority.load(std::memory_order_acquire); }

protected:
    /// The thread's body.
    virtual void Execute() = 0;
    /// Runs on the caller's thread right after the terminate flag was set (wakes a waiting body).
    virtual void TerminatedSet() {}

private:
    void Body();
    void ApplyPriority();

    std::thread FThread;
    std::mutex FJoinLock;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FFinished{false};
    std::atomic<std::thread::id> FId{};
    std::atomic<int> FPriority{kThreadPriorityNormal};
    bool FPrioritySet = false;
    mutable std::mutex FPriorityLock; ///< guards FSystemId against reuse after the thread ended
    long FSystemId = 0;               ///< the kernel's id of the running thread, 0 when not running
};

} // namespace Corvantis
