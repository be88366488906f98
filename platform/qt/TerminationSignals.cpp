/*
 * Turns SIGINT and SIGTERM into a call on the event loop through a pipe. The signal handler writes
 * a byte into it, a notifier on the read end wakes the loop, and Drain empties the pipe and calls
 * the handler. The write end lives in a file-wide variable because the handler gets nothing but
 * the signal number.
 */
#include "platform/qt/TerminationSignals.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace Corvantis {

namespace {

constexpr std::array kSignals = {SIGINT, SIGTERM};

/// The pipe's write end for the handler; -1 while no TTerminationSignals exists.
volatile std::sig_atomic_t WriteEnd = -1;

extern "C" void OnTerminationSignal(int /*signal*/) {
    // write may change errno, and the code the signal interrupted must find its own value
    // afterwards.
    const int savedErrno = errno;
    const char byte = 1;
    // A full pipe holds a wake-up already.
    (void)::write(WriteEnd, &byte, 1);
    errno = savedErrno;
}

void SetHandler(void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals) {
        (void)::sigaction(signal, &action, nullptr);
    }
}

} // namespace

TTerminationSignals::TTerminationSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent), FOnSignal(std::move(onSignal)) {
    std::array<int, 2> ends{};
    // Nonblocking, so the handler's write never blocks and Drain's reads stop once the pipe is
    // empty.
    if (::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("No pipe for the termination signals");
    }
    FReadEnd = ends[0];
    WriteEnd = ends[1];
    FNotifier = std::make_unique<QSocketNotifier>(FReadEnd, QSocketNotifier::Read);
    connect(FNotifier.get(), &QSocketNotifier::activated, this, [this] { Drain(); });
    // The handler is installed last, once the write end and the notifier exist.
    SetHandler(OnTerminationSignal);
}

TTerminationSignals::~TTerminationSignals() {
    // The default action comes back before the write end closes, so no handler writes to a closed
    // descriptor.
    SetHandler(SIG_DFL);
    FNotifier.reset();
    ::close(WriteEnd);
    WriteEnd = -1;
    ::close(FReadEnd);
}

void TTerminationSignals::Drain() {
    std::array<char, 64> bytes{};
    bool seen = false;
    // Several signals read in one drain give a single call.
    while (::read(FReadEnd, bytes.data(), bytes.size()) > 0) {
        seen = true;
    }
    if (seen && FOnSignal) {
        FOnSignal();
    }
}

} // namespace Corvantis
