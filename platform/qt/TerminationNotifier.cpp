/*
 * Runs the handler from the event loop when the termination signals' wait handle becomes readable
 * and Take reports a caught signal.
 */
#include "platform/qt/TerminationNotifier.h"

namespace Corvantis {

// FSignals is declared before FNotifier, so it is built first and its wait handle exists when the
// notifier is made.
TTerminationNotifier::TTerminationNotifier(std::function<void()> onSignal, QObject* parent)
    : QObject(parent), FOnSignal(std::move(onSignal)),
      FNotifier(FSignals.WaitHandle(), QSocketNotifier::Read) {
    connect(&FNotifier, &QSocketNotifier::activated, this, [this] {
        if (FSignals.Take() && FOnSignal) {
            FOnSignal();
        }
    });
}

} // namespace Corvantis
