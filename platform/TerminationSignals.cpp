#include "platform/TerminationSignals.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace Corvantis {

namespace {

constexpr std::array kSignals = {SIGINT, SIGTERM};

// What the handler reads; lock-free atomics are safe to touch in a signal handler.
/// The pipe's write end; -1 while no TTerminationSignals exists.
std::atomic<int> WriteEnd{-1};
/// Set by the first signal: the program has been asked to end.
std::atomic<bool> Arrived{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void SetAction(int signal, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    (void)::sigaction(signal, &action, nullptr);
}

extern "C" void OnTerminationSignal(int signal) {
    if (Arrived.exchange(true)) {
        // Asked to end before and still here: the signal's own action ends the process once this
        // handler returns.
        SetAction(signal, SIG_DFL);
        (void)::raise(signal);
        return;
    }
    const int savedErrno = errno;
    const char byte = 1;
    if (const int end = WriteEnd.load(); end >= 0) {
        (void)::write(end, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

TTerminationSignals::TTerminationSignals() {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("No pipe for the termination signals");
    }
    FReadEnd = ends[0];
    FWriteEnd = ends[1];
    Arrived = false;
    WriteEnd = FWriteEnd;
    for (const int signal : kSignals) {
        SetAction(signal, OnTerminationSignal);
    }
}

TTerminationSignals::~TTerminationSignals() {
    for (const int signal : kSignals) {
        SetAction(signal, SIG_DFL);
    }
    // A handler running meanwhile must find no descriptor before the number can be reused.
    WriteEnd = -1;
    ::close(FWriteEnd);
    ::close(FReadEnd);
}

bool TTerminationSignals::Take() {
    std::array<char, 64> bytes{};
    bool seen = false;
    while (::read(FReadEnd, bytes.data(), bytes.size()) > 0) {
        seen = true;
    }
    return seen;
}

} // namespace Corvantis
