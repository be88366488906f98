#include "platform/qt/UITimer.h"

namespace Corvantis {

TUITimer::TUITimer() {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
        if (FRunning || !FOnTick) {
            return;
        }
        FRunning = true;
        // The callback may stop this timer or start it anew; the flag is cleared after it either way.
        struct TReset {
            bool& Flag;
            ~TReset() { Flag = false; }
        } reset{FRunning};
        const auto onTick = FOnTick;
        onTick();
    });
}

void TUITimer::Start(int intervalMs, std::function<void()> onTick) {
    FOnTick = std::move(onTick);
    FTimer.start(intervalMs > 0 ? intervalMs : 1);
}

void TUITimer::Stop() {
    FTimer.stop();
    FOnTick = nullptr;
}

} // namespace Corvantis
