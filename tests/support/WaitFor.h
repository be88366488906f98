#pragma once
/// Waiting in tests without fixed sleeps: every wait has a deadline and ends as soon as what it
/// waits for has happened.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

namespace Corvantis::Test {

/// Looks at `condition` until it holds or `deadline` has passed; true when it held.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

/// Runs `action` on another thread and waits for it at most `deadline`. A call that does not
/// return in time cannot be recovered (it may hold the objects of the test): the test process
/// then ends with a message instead of hanging.
inline void RunWithin(std::chrono::milliseconds deadline, std::function<void()> action, const char* what) {
    auto done = std::async(std::launch::async, std::move(action));
    if (done.wait_for(deadline) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: %s did not return within %lld ms\n", what,
                     static_cast<long long>(deadline.count()));
        std::fflush(stderr); // NOLINT(cert-err33-c): the process ends next, with or without the line
        std::_Exit(1);
    }
    done.get();
}

} // namespace Corvantis::Test
