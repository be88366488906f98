#pragma once
/// SIGINT and SIGTERM for a program's main loop, whichever loop it runs: while a
/// TTerminationSignals exists, the first of them does not end the process but makes WaitHandle
/// readable, so that the loop that watches it ends the program in order; a further one ends the
/// process at once with the signal's own action, for an ending that hangs.

namespace Corvantis {

class TTerminationSignals {
public:
    /// Catches both signals from now on. One may exist at a time.
    TTerminationSignals();
    /// Gives both signals their default action again.
    ~TTerminationSignals();
    TTerminationSignals(const TTerminationSignals&) = delete;
    TTerminationSignals& operator=(const TTerminationSignals&) = delete;

    /// The descriptor a loop waits on: readable once a signal has arrived and not been taken.
    [[nodiscard]] int WaitHandle() const { return FReadEnd; }
    /// Takes what has arrived without waiting; true when a signal had.
    bool Take();

private:
    int FReadEnd = -1;
    int FWriteEnd = -1;
};

} // namespace Corvantis
