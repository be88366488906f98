#include "http/ConnectionPool.h"

#include "platform/ListenDoor.h"
#include "platform/WSocket.h"

#include <algorithm>
#include <utility>

namespace Corvantis {

void TPoolThread::WakeUp() {
    if (!Started()) {
        Start();
    }
    // Also after a start: another caller may have been starting the thread at this very moment,
    // so that this Start did nothing, while the thread ran already and went to its wait. A thread
    // that takes the signal without need only looks at the listening socket once more.
    FWakeUp.Signal();
}

THttpConnectionPool::THttpConnectionPool(TListenDoor& door, std::function<std::size_t()> maxThreads,
                                         std::function<int()> priority, TMakeThread makeThread)
    : FDoor(door), FMaxThreads(std::move(maxThreads)), FPriority(std::move(priority)),
      FMakeThread(std::move(makeThread)) {}

THttpConnectionPool::~THttpConnectionPool() {
    EndAll();
}

void THttpConnectionPool::AbortBusyConnections() {
    std::scoped_lock lock(FActiveLock);
    // Each ends its connection after the notification in progress and returns to the pool by
    // itself.
    for (TPoolThread* thread : FActiveThreads) {
        thread->AbortConnection();
    }
    FActiveThreads.clear();
}

void THttpConnectionPool::EndAll() {
    {
        // From here on no thread enters the idle list; one between its two list moves ends.
        std::scoped_lock lock(FIdleLock);
        FEnding = true;
        FIdleThreads.clear();
        FDoorKeeper = nullptr;
    }
    std::vector<TPoolThread*> all;
    {
        std::scoped_lock lock(FThreadsLock);
        for (const auto& thread : FThreads) {
            all.push_back(thread.get());
        }
    }
    for (TPoolThread* thread : all) {
        thread->Terminate(); // wakes an idle one
        thread->EndConnectionNow();
    }
    for (TPoolThread* thread : all) {
        thread->Join();
    }
    {
        std::scoped_lock lock(FActiveLock);
        FActiveThreads.clear();
    }
    std::scoped_lock lock(FThreadsLock);
    FThreads.clear();
}

void THttpConnectionPool::CallThreadToDoor() {
    TPoolThread* thread = nullptr;
    {
        std::scoped_lock lock(FIdleLock);
        if (FEnding || FDoorKeeper != nullptr) {
            return;
        }
        if (!FIdleThreads.empty()) {
            // The thread idle for the shortest time: its stack and data are still in the caches.
            thread = FIdleThreads.back();
            FDoorKeeper = thread;
        }
    }
    if (thread == nullptr) {
        MakeThread();
        return;
    }
    thread->SetPriority(FPriority());
    thread->WakeUp();
}

void THttpConnectionPool::MakeThread() {
    std::scoped_lock lock(FThreadsLock);
    {
        // An ending server holds the workers it has listed: none may be dropped under it.
        std::scoped_lock idle(FIdleLock);
        if (FEnding) {
            return;
        }
    }
    // Workers that ended on an error are joined and dropped before a new one is made.
    for (auto it = FThreads.begin(); it != FThreads.end();) {
        if ((*it)->Finished()) {
            (*it)->Join();
            it = FThreads.erase(it);
        } else {
            ++it;
        }
    }
    TPoolThread* thread = nullptr;
    try {
        auto made = FMakeThread();
        made->SetPriority(FPriority());
        {
            std::scoped_lock idle(FIdleLock);
            // Once the server ends no thread is made: the ending looks at the list only once.
            if (FEnding || FDoorKeeper != nullptr) {
                return;
            }
            thread = made.get();
            FIdleThreads.push_back(thread);
            FDoorKeeper = thread;
        }
        FThreads.push_back(std::move(made));
        // Started under the lock, so an ending server finds it running and joins it.
        thread->WakeUp();
    } catch (...) {
        // No thread could be made: the connections wait in the system's queue until a busy
        // thread finishes and takes them.
        if (thread != nullptr) {
            {
                std::scoped_lock idle(FIdleLock);
                std::erase(FIdleThreads, thread);
                FDoorKeeper = nullptr;
            }
            std::erase_if(FThreads, [thread](const auto& listed) { return listed.get() == thread; });
        }
    }
}

bool THttpConnectionPool::TakeWaitingConnection(TPoolThread& thread) {
    if (!FDoor.Listening()) {
        return false;
    }
    {
        std::scoped_lock lock(FActiveLock);
        // A thread taken off the list by a stop, or one beyond a lowered limit, takes no more.
        if (FActiveThreads.size() > FMaxThreads() ||
            std::find(FActiveThreads.begin(), FActiveThreads.end(), &thread) == FActiveThreads.end()) {
            return false;
        }
    }
    TAcceptedConnection accepted = FDoor.TryAccept();
    if (accepted.Handle == kInvalidSocket) {
        return false;
    }
    thread.SetClientConnection(std::move(accepted));
    return true;
}

bool THttpConnectionPool::ConnectionWaiting() const {
    return FDoor.ConnectionWaiting();
}

bool THttpConnectionPool::AwaitConnection(TPoolThread& thread, bool noneJustNow) {
    for (;;) {
        std::size_t busy = 0;
        {
            std::scoped_lock lock(FActiveLock);
            busy = FActiveThreads.size();
        }
        {
            std::scoped_lock lock(FIdleLock);
            if (FDoorKeeper != nullptr && FDoorKeeper != &thread) {
                return false;
            }
            if (FEnding || !FDoor.Listening() || busy >= FMaxThreads()) {
                // The thread that finishes next comes here again.
                FDoorKeeper = nullptr;
                return false;
            }
            FDoorKeeper = &thread;
        }
        TAcceptedConnection accepted = FDoor.WaitAndAccept(std::exchange(noneJustNow, false));
        {
            std::scoped_lock lock(FIdleLock);
            FDoorKeeper = nullptr;
            if (accepted.Handle != kInvalidSocket) {
                std::erase(FIdleThreads, &thread);
            }
        }
        if (accepted.Handle == kInvalidSocket) {
            // The server stopped listening, or listens again already after a restart that found
            // this thread still at the old socket: the loop looks again.
            continue;
        }
        const bool waited = accepted.Waited;
        thread.SetClientConnection(std::move(accepted));
        {
            std::scoped_lock lock(FActiveLock);
            FActiveThreads.push_back(&thread);
            busy = FActiveThreads.size();
        }
        // A connection that was queued already says more are coming: the next thread is called
        // now. One that had to be waited for is most likely alone, and its thread calls the next
        // one only when it finds its reply slow or more connections waiting (WatchDoor).
        if (!waited && busy < FMaxThreads()) {
            CallThreadToDoor();
        }
        return true;
    }
}

void THttpConnectionPool::WatchDoor() {
    std::size_t busy = 0;
    {
        std::scoped_lock lock(FActiveLock);
        busy = FActiveThreads.size();
    }
    if (busy < FMaxThreads()) {
        CallThreadToDoor();
    }
}

void THttpConnectionPool::ThreadDone(TPoolThread& thread) {
    std::scoped_lock lock(FActiveLock);
    std::erase(FActiveThreads, &thread);
}

bool THttpConnectionPool::ThreadIdle(TPoolThread& thread) {
    std::scoped_lock lock(FIdleLock);
    if (FEnding) {
        return false;
    }
    if (std::find(FIdleThreads.begin(), FIdleThreads.end(), &thread) == FIdleThreads.end()) {
        FIdleThreads.push_back(&thread);
    }
    return true;
}

void THttpConnectionPool::ThreadGone(TPoolThread& thread) {
    ThreadDone(thread);
    std::scoped_lock lock(FIdleLock);
    std::erase(FIdleThreads, &thread);
    if (FDoorKeeper == &thread) {
        FDoorKeeper = nullptr;
    }
}

std::size_t THttpConnectionPool::ActiveThreadCount() const {
    std::scoped_lock lock(FActiveLock);
    return FActiveThreads.size();
}

std::size_t THttpConnectionPool::IdleThreadCount() const {
    std::scoped_lock lock(FIdleLock);
    return FIdleThreads.size();
}

std::size_t THttpConnectionPool::ThreadCount() const {
    std::scoped_lock lock(FThreadsLock);
    return static_cast<std::size_t>(std::count_if(FThreads.begin(), FThreads.end(),
                                                  [](const auto& thread) { return !thread->Finished(); }));
}

} // namespace Corvantis
