/*
 * Wraps an asio io_context as a message loop that one thread runs. Run, RunFor and Poll restart
 * the context first, so it can be run again after a stop. A work guard keeps Run and RunFor
 * waiting while nothing is queued. Each way of quitting stops the context and sets QuitSeen, which
 * RunFor returns. TLoopTimer keeps its state behind a shared_ptr, so a wait that outlives the
 * timer finds that state gone, and TRepeatingLoopTimer restarts a one-shot TLoopTimer after each
 * tick.
 */
#include "platform/MessageLoop.h"

#include "platform/MessageLoopImpl.h"

#include <cstdint>
#include <utility>

namespace Corvantis {

// ---------------------------------------------------------------------------------------------
// TMessageLoop

TMessageLoop::TMessageLoop() : FImpl(std::make_unique<TImpl>()) {}

TMessageLoop::~TMessageLoop() = default;

void TMessageLoop::Run() {
    FImpl->Context.restart();
    const auto work = asio::make_work_guard(FImpl->Context);
    FImpl->Context.run();
}

bool TMessageLoop::RunFor(std::chrono::milliseconds timeout) {
    FImpl->QuitSeen = false;
    FImpl->Context.restart();
    const auto work = asio::make_work_guard(FImpl->Context);
    FImpl->Context.run_for(timeout);
    return FImpl->QuitSeen;
}

void TMessageLoop::Poll() {
    FImpl->Context.restart();
    FImpl->Context.poll();
}

void TMessageLoop::Post(std::function<void()> task) {
    asio::post(FImpl->Context, std::move(task));
}

void TMessageLoop::Quit() {
    FImpl->QuitSeen = true;
    FImpl->Context.stop();
}

void TMessageLoop::PostQuit() {
    TImpl* impl = FImpl.get();
    // The stop runs as a posted task, so everything queued before it runs first.
    asio::post(impl->Context, [impl] {
        impl->QuitSeen = true;
        impl->Context.stop();
    });
}

namespace {

void QuitOnSignal(TMessageLoop::TImpl* impl) {
    impl->SignalWait->async_wait(asio::posix::stream_descriptor::wait_read,
                                 [impl](const asio::error_code& error) {
                                     if (error) {
                                         return;
                                     }
                                     // A readable handle without a signal taken does not quit; the
                                     // wait is renewed so that a later signal still ends the run.
                                     if (!impl->Signals->Take()) {
                                         QuitOnSignal(impl);
                                         return;
                                     }
                                     impl->QuitSeen = true;
                                     impl->Context.stop();
                                 });
}

} // namespace

void TMessageLoop::QuitOnTerminationSignal() {
    TImpl* impl = FImpl.get();
    // The signals and their wait are made on the first call only; a later call reuses them and
    // starts one more wait.
    if (!impl->Signals) {
        impl->Signals = std::make_unique<TTerminationSignals>();
        impl->SignalWait.emplace(impl->Context, impl->Signals->WaitHandle());
    }
    QuitOnSignal(impl);
}

// ---------------------------------------------------------------------------------------------
// TLoopTimer

struct TLoopTimer::TImpl {
    explicit TImpl(TMessageLoop& loop) : Timer(loop.Impl().Context) {}
    asio::steady_timer Timer;
    std::uint64_t Generation = 0;
    std::function<void()> Handler;
};

TLoopTimer::TLoopTimer(TMessageLoop& loop) : FImpl(std::make_shared<TImpl>(loop)) {}

TLoopTimer::~TLoopTimer() {
    try {
        Cancel();
    } catch (...) {
        // Destroying the timer cancels its wait in any case.
    }
}

void TLoopTimer::Start(std::chrono::milliseconds delay, std::function<void()> onTimer) {
    // The generation tells an old wait's completion apart from the current one: after two Starts
    // the first wait's handler sees 1 against 2 and returns, even if it was already queued before
    // the cancel reached it.
    const std::uint64_t generation = ++FImpl->Generation;
    FImpl->Handler = std::move(onTimer);
    FImpl->Timer.expires_after(delay);
    FImpl->Timer.async_wait([weak = std::weak_ptr<TImpl>(FImpl), generation](const asio::error_code& error) {
        const auto impl = weak.lock();
        if (!impl || error || generation != impl->Generation) {
            return;
        }
        // The handler is moved out before it runs, so it may call Start again (as
        // TRepeatingLoopTimer does) and set a new handler without destroying the running one.
        const auto handler = std::move(impl->Handler);
        impl->Handler = nullptr;
        if (handler) {
            handler();
        }
    });
}

void TLoopTimer::Cancel() {
    ++FImpl->Generation;
    FImpl->Handler = nullptr;
    FImpl->Timer.cancel();
}

// ---------------------------------------------------------------------------------------------
// TRepeatingLoopTimer

void TRepeatingLoopTimer::Start(int intervalMs, std::function<void()> onTick) {
    FInterval = std::chrono::milliseconds(intervalMs);
    FOnTick = std::move(onTick);
    Arm();
}

void TRepeatingLoopTimer::Stop() {
    FOnTick = nullptr;
    FTimer.Cancel();
}

void TRepeatingLoopTimer::Arm() {
    FTimer.Start(FInterval, [this] {
        if (FOnTick) {
            FOnTick();
            // The next wait starts only after the tick returns, so ticks are spaced by the
            // interval plus the tick's own running time.
            Arm();
        }
    });
}

} // namespace Corvantis
