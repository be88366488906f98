#pragma once
/// The user-interface timer: a TTimer on a QTimer of the thread that made it.

#include "platform/Timer.h"

#include <QTimer>
#include <functional>
#include <memory>

namespace Corvantis {

/// A repeating timer run by the Qt event loop of its thread. A tick that comes while the callback
/// is still running (from a nested event loop inside it) is skipped.
class TUITimer : public TTimer {
public:
    TUITimer();
    void Start(int intervalMs, std::function<void()> onTick) override;
    void Stop() override;

private:
    QTimer FTimer;
    std::function<void()> FOnTick;
    bool FRunning = false;
};

} // namespace Corvantis
