#include "platform/Thread.h"

#include "platform/ErrorSink.h"

#include <array>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Corvantis {

namespace {

// Nice values for the levels idle ... time-critical. The levels next to normal are one step
// apart: "lower", the server's default, yields a little to the processes around it; a larger step
// would leave every reply waiting behind their work on a busy machine. Raising a thread above
// normal needs privilege; without it setpriority fails and the thread keeps what it had.
constexpr std::array<int, 7> kNiceOfLevel = {19, 2, 1, 0, -1, -2, -5};

} // namespace

void TEvent::Signal() {
    {
        std::scoped_lock lock(FLock);
        FSet = true;
    }
    FChanged.notify_one();
}

void TEvent::Wait() {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [this] { return FSet; });
    FSet = false;
}

bool TEvent::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(FLock);
    if (!FChanged.wait_for(lock, timeout, [this] { return FSet; })) {
        return false;
    }
    FSet = false;
    return true;
}

TThread::~TThread() {
    // Last resort only: a derived class must have joined before its members went away.
    Join();
}

void TThread::Start() {
    std::scoped_lock lock(FJoinLock);
    if (FStarted.load()) {
        return;
    }
    FThread = std::thread([this] { Body(); });
    FStarted.store(true, std::memory_order_release);
}

void TThread::Terminate() {
    FTerminated.store(true, std::memory_order_release);
    TerminatedSet();
}

bool TThread::IsCurrentThread() const {
    return FId.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void TThread::Join() {
    std::scoped_lock lock(FJoinLock);
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) {
        FThread.join();
    }
}

void TThread::SetPriority(int level) {
    if (level < kThreadPriorityIdle || level > kThreadPriorityTimeCritical) {
        return;
    }
    std::scoped_lock lock(FPriorityLock);
    if (FPrioritySet && FPriority.load(std::memory_order_acquire) == level) {
        // Already in force (or refused, and refused again): the listener sets it per connection.
        return;
    }
    FPriority.store(level, std::memory_order_release);
    FPrioritySet = true;
    ApplyPriority();
}

void TThread::ApplyPriority() {
    if (FSystemId != 0 && FPrioritySet) {
        // A thread that may not raise its priority (no privilege) runs on at the one it has.
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(FSystemId),
                          kNiceOfLevel.at(static_cast<std::size_t>(FPriority.load())));
    }
}

void TThread::Body() {
    FId.store(std::this_thread::get_id(), std::memory_order_release);
    {
        std::scoped_lock lock(FPriorityLock);
        FSystemId = syscall(SYS_gettid);
        ApplyPriority();
    }
    try {
        Execute();
    } catch (...) {
        // A body that lets an error escape ends as one that returns, once the error is told.
        ReportCaughtError({}, "a thread's body");
    }
    {
        std::scoped_lock lock(FPriorityLock);
        FSystemId = 0;
    }
    FFinished.store(true, std::memory_order_release);
}

} // namespace Corvantis
