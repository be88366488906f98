#pragma once
/// SIGINT and SIGTERM on the Qt event loop: while a TTerminationSignals exists, neither signal ends
/// the process at once; each runs the handler on the thread that made it, from its event loop.

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace Corvantis {

class TTerminationSignals : public QObject {
    Q_OBJECT
public:
    /// Catches both signals from now on; `onSignal` runs once for each signal that arrives (two
    /// that arrive close together may run it once). One may exist at a time.
    explicit TTerminationSignals(std::function<void()> onSignal, QObject* parent = nullptr);
    /// Gives both signals their default action again.
    ~TTerminationSignals() override;
    TTerminationSignals(const TTerminationSignals&) = delete;
    TTerminationSignals& operator=(const TTerminationSignals&) = delete;

private:
    void Drain();

    std::function<void()> FOnSignal;
    int FReadEnd = -1;
    std::unique_ptr<QSocketNotifier> FNotifier;
};

} // namespace Corvantis
