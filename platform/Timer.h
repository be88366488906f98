#pragma once
/// A repeating timer behind an interface, so that code driven by time can be run by a test one
/// tick at a time. The user-interface timer implements it on the Qt side; tests use a manual one.

#include <functional>
#include <memory>

namespace Corvantis {

/// A repeating timer that belongs to the thread that made it: its callback runs on that thread,
/// from that thread's event loop, never while another call of the callback is running.
class TTimer {
public:
    TTimer() = default;
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;
    /// Destroying a timer stops it.
    virtual ~TTimer() = default;

    /// Calls `onTick` every `intervalMs` milliseconds (> 0) from now on; a second Start replaces
    /// the interval and the callback of the first.
    virtual void Start(int intervalMs, std::function<void()> onTick) = 0;
    /// No further call of the callback begins after Stop has returned.
    virtual void Stop() = 0;
};

/// Makes a timer for the calling thread; handed to the objects that need one so the program and
/// the tests can choose the kind.
using TTimerFactory = std::function<std::unique_ptr<TTimer>()>;

} // namespace Corvantis
