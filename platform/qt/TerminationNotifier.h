#pragma once
/// SIGINT and SIGTERM on the Qt event loop: the termination signals of the platform, watched by a
/// notifier, so that the first runs a handler on the thread that made the notifier, from its
/// event loop, and a further one ends the process at once.

#include "platform/TerminationSignals.h"

#include <QObject>
#include <QSocketNotifier>
#include <functional>

namespace Corvantis {

class TTerminationNotifier : public QObject {
    Q_OBJECT
public:
    /// Catches both signals from now on; `onSignal` runs once the first arrives. One may exist at
    /// a time.
    explicit TTerminationNotifier(std::function<void()> onSignal, QObject* parent = nullptr);

private:
    std::function<void()> FOnSignal;
    TTerminationSignals FSignals;
    QSocketNotifier FNotifier;
};

} // namespace Corvantis
