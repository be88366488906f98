#include "core/Globals.h"

#include <atomic>

namespace Corvantis {

namespace {

std::atomic<TSettingsSnapshot>& Current() {
    static std::atomic<TSettingsSnapshot> current{std::make_shared<const TSettings>()};
    return current;
}

} // namespace

TSettingsSnapshot CurrentSettings() {
    return Current().load(std::memory_order_acquire);
}

void PublishSettings(TSettingsSnapshot settings) {
    Current().store(std::move(settings), std::memory_order_release);
}

std::mutex& SettingsLock() {
    static std::mutex lock;
    return lock;
}

} // namespace Corvantis
