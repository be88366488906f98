/*
 * Start stores the callback and interval, and each Fire runs that callback on the caller's thread
 * while started.
 */
#include "tests/support/ManualTimer.h"

#include <utility>

namespace Corvantis::Test {

void TManualTimer::Start(int intervalMs, std::function<void()> onTick) {
    FIntervalMs = intervalMs;
    FOnTick = std::move(onTick);
    FRunning = true;
}

void TManualTimer::Stop() {
    FRunning = false;
}

bool TManualTimer::Fire() {
    // An empty callback counts as not started.
    if (!FRunning || !FOnTick) {
        return false;
    }
    FOnTick();
    return true;
}

} // namespace Corvantis::Test
