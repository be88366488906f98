#pragma once
/// A thread's message loop and a timer on that loop: what a server thread runs between the
/// notifications of its sockets, apart from the sockets themselves.

#include <chrono>
#include <functional>
#include <memory>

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
    /// From now on SIGINT or SIGTERM to the process ends the loop's run like the quit message
    /// (once per call; for a program's main loop).
    void QuitOnTerminationSignal();

    struct TImpl;
    /// The loop's inner working, for the platform's own components.
    [[nodiscard]] TImpl& Impl() { return *FImpl; }

private:
    std::unique_ptr<TImpl> FImpl;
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

} // namespace Corvantis
