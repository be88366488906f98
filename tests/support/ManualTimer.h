#pragma once
/// A timer that ticks only when the test says so.

#include "platform/Timer.h"

#include <functional>

namespace Corvantis::Test {

/// TTimer whose ticks are Fire() calls of the test, on the test's thread.
class TManualTimer : public TTimer {
public:
    void Start(int intervalMs, std::function<void()> onTick) override;
    void Stop() override;

    /// Runs the callback once when the timer is started; false (and nothing run) when it is not.
    bool Fire();
    [[nodiscard]] bool Running() const { return FRunning; }
    /// The interval of the last Start; 0 before any.
    [[nodiscard]] int IntervalMs() const { return FIntervalMs; }

private:
    std::function<void()> FOnTick;
    int FIntervalMs = 0;
    bool FRunning = false;
};

} // namespace Corvantis::Test
