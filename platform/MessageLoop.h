#pragma once
/// A thread's message loop and timers on that loop: what a server thread runs between the
/// notifications of its sockets, apart from the sockets themselves.

#include "platform/Timer.h"

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace Corvantis {

/// The message loop of one thread. Everything posted to it runs on the thread that runs it.
class TMessageLoop {
public:
    TMessageLoop();
    ~TMessageLoop();
    TMessageLoop(const TMessageLoop&) = delete;
    TMessageLoop& operator=(const TMessageLoop&) = delete;

    /// Runs the loop on the calling thread until the quit message; it can be run again later.
    /// An error that escapes a posted task leaves Run through it.
    void Run();
    /// Runs the loop until the quit message or until `timeout` has passed; true on the quit message.
    bool RunFor(std::chrono::milliseconds timeout);
    /// Runs what is ready to run now, without waiting.
    void Poll();
    /// Queues `task` behind what is queued (any thread).
    void Post(std::function<void()> task);
    /// Queues the quit message (any thread). One posted while the loop is not running ends its
    /// next run as soon as the tasks queued before it are done.
    void PostQuit();
    /// Ends the run in progress once the task that calls it returns, like the quit message taking
    /// effect at once (for a task running on the loop's thread).
    void Quit();
    /// From now on the first SIGINT or SIGTERM to the process ends the loop's run like the quit
    /// message, and a further one ends the process at once (for a program's main loop; see
    /// TTerminationSignals).
    void QuitOnTerminationSignal();

    struct TImpl;
    /// The loop's inner working, for the platform's own components.
    [[nodiscard]] TImpl& Impl() { return *FImpl; }

private:
    std::unique_ptr<TImpl> FImpl;
};

/// Work another thread hands to a loop and waits for, until the loop's thread closes the calls as
/// it ends (what was queued before still runs when that thread polls the loop a last time).
class TLoopCalls {
public:
    explicit TLoopCalls(TMessageLoop& loop) : FLoop(loop) {}

    /// Runs `task` on the loop's thread and gives its result in `result`; false when the calls are
    /// closed or the task failed.
    template <typename TResult, typename TTask> bool Call(TTask task, TResult& result) {
        auto promise = std::make_shared<std::promise<TResult>>();
        auto future = promise->get_future();
        {
            std::scoped_lock lock(FLock);
            if (!FOpen) {
                return false;
            }
            FLoop.Post([promise, task = std::move(task)]() mutable {
                try {
                    promise->set_value(task());
                } catch (...) {
                    promise->set_exception(std::current_exception());
                }
            });
        }
        try {
            result = future.get();
            return true;
        } catch (...) {
            return false;
        }
    }

    /// From now on Call fails at once.
    void Close() {
        std::scoped_lock lock(FLock);
        FOpen = false;
    }

private:
    TMessageLoop& FLoop;
    std::mutex FLock; ///< guards FOpen against the end of the loop
    bool FOpen = true;
};

/// A one-shot timer whose handler runs on the loop's thread.
class TLoopTimer {
public:
    explicit TLoopTimer(TMessageLoop& loop);
    ~TLoopTimer();
    TLoopTimer(const TLoopTimer&) = delete;
    TLoopTimer& operator=(const TLoopTimer&) = delete;

    /// (Re)starts the timer: `onTimer` runs once after `delay` unless cancelled or restarted first.
    void Start(std::chrono::milliseconds delay, std::function<void()> onTimer);
    void Cancel();

private:
    struct TImpl;
    std::shared_ptr<TImpl> FImpl;
};

/// The repeating timer of a thread that runs a message loop (the headless program's main thread):
/// its ticks run on the loop's thread, from the loop.
class TRepeatingLoopTimer final : public TTimer {
public:
    explicit TRepeatingLoopTimer(TMessageLoop& loop) : FTimer(loop) {}

    void Start(int intervalMs, std::function<void()> onTick) override;
    void Stop() override;

private:
    void Arm();

    TLoopTimer FTimer;
    std::chrono::milliseconds FInterval{1000};
    std::function<void()> FOnTick;
};

} // namespace Corvantis
