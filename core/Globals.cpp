/*
 * Returns one process-wide mutex, built on first call and shared by all callers.
 */
#include "core/Globals.h"

namespace Corvantis {

std::mutex& SettingsLock() {
    static std::mutex lock;
    return lock;
}

} // namespace Corvantis
