#include "http/ConnectionPool.h"

#include "http/httpThrd.h"
#include "platform/WSocket.h"

#include <algorithm>
#include <utility>

namespace Corvantis {

namespace {

bool Listed(const std::vector<THttpThread*>& list, const THttpThread* thread) {
    return std::find(list.begin(), list.end(), thread) != list.end();
}

} // namespace

THttpConnectionPool::THttpConnectionPool(TListenDoor& door, std::function<std::size_t()> maxThreads,
                                         std::function<int()> priority, TMakeThread makeThread)
    : FDoor(door), FMaxThreads(std::move(maxThreads)), FPriority(std::move(priority)),
      FMakeThread(std::move(makeThread)) {}

THttpConnectionPool::~THttpConnectionPool() {
    EndAll();
}

void THttpConnectionPool::AbortBusyConnections() {
    std::scoped_lock lock(FLock);
    // Each ends its connection after the notification in progress and returns to the pool by
    // itself.
    for (THttpThread* thread : FBusy) {
        thread->AbortConnection();
    }
    FBusy.clear();
}

void THttpConnectionPool::EndAll() {
    // Every thread waiting at the socket comes back from it.
    FDoor.Close();
    {
        // From here on no thread enters the idle list; one between its two list moves ends.
        std::scoped_lock lock(FLock);
        FEnding = true;
        FIdle.clear();
        FParked.clear();
        FCalled.clear();
    }
    std::vector<THttpThread*> all;
    {
        std::scoped_lock lock(FThreadsLock);
        for (const auto& thread : FThreads) {
            all.push_back(thread.get());
        }
    }
    for (THttpThread* thread : all) {
        thread->Terminate(); // wakes a parked one
        thread->EndConnectionNow();
    }
    for (THttpThread* thread : all) {
        thread->Join();
    }
    {
        std::scoped_lock lock(FLock);
        FBusy.clear();
    }
    std::scoped_lock lock(FThreadsLock);
    FThreads.clear();
}

bool THttpConnectionPool::ChooseCalled(THttpThread*& thread) {
    thread = nullptr;
    if (FEnding || !FDoor.Listening() || FAtDoor > 0 || !FCalled.empty() || FMaking ||
        FBusy.size() >= FMaxThreads()) {
        return false;
    }
    if (!FParked.empty()) {
        // The thread idle for the shortest time: its stack and data are still in the caches.
        thread = FParked.back();
        FParked.pop_back();
        FCalled.push_back(thread);
        return true;
    }
    if (!FIdle.empty()) {
        return false; // one that has just finished is on its way to the socket
    }
    FMaking = true;
    return true;
}

void THttpConnectionPool::CallThreadToDoor() {
    THttpThread* thread = nullptr;
    {
        std::scoped_lock lock(FLock);
        if (!ChooseCalled(thread)) {
            return;
        }
    }
    Call(thread);
}

void THttpConnectionPool::Call(THttpThread* thread) {
    if (thread == nullptr) {
        MakeThread();
        return;
    }
    thread->WakeUp();
}

void THttpConnectionPool::MakeThread() {
    std::scoped_lock lock(FThreadsLock);
    // Workers that ended on an error are joined and dropped before a new one is made.
    for (auto it = FThreads.begin(); it != FThreads.end();) {
        if ((*it)->Finished()) {
            (*it)->Join();
            it = FThreads.erase(it);
        } else {
            ++it;
        }
    }
    THttpThread* thread = nullptr;
    try {
        auto made = FMakeThread();
        made->SetPriority(FPriority());
        {
            std::scoped_lock idle(FLock);
            FMaking = false;
            // Once the server ends no thread is made: the ending looks at the list only once.
            if (FEnding) {
                return;
            }
            thread = made.get();
            FIdle.push_back(thread);
            FCalled.push_back(thread);
        }
        FThreads.push_back(std::move(made));
        // Started under the lock, so an ending server finds it running and joins it.
        thread->WakeUp();
    } catch (...) {
        // No thread could be made: the connections wait in the system's queue until a busy
        // thread finishes and takes them.
        std::scoped_lock idle(FLock);
        FMaking = false;
        if (thread != nullptr) {
            std::erase(FIdle, thread);
            std::erase(FCalled, thread);
            std::erase_if(FThreads, [thread](const auto& listed) { return listed.get() == thread; });
        }
    }
}

bool THttpConnectionPool::AwaitConnection(THttpThread& thread) {
    for (;;) {
        {
            std::scoped_lock lock(FLock);
            std::erase(FCalled, &thread);
            if (FEnding || !FDoor.Listening() || FBusy.size() + FAtDoor >= FMaxThreads()) {
                // A thread that finishes, or the next start, calls it when it is needed.
                if (!FEnding && !Listed(FParked, &thread)) {
                    FParked.push_back(&thread);
                }
                return false;
            }
            ++FAtDoor;
        }
        thread.SetPriority(FPriority());
        TAcceptedConnection accepted = FDoor.WaitAndAccept(thread.DoorPlace());
        THttpThread* next = nullptr;
        bool call = false;
        {
            std::scoped_lock lock(FLock);
            --FAtDoor;
            if (accepted.Handle != kInvalidSocket) {
                std::erase(FIdle, &thread);
                FBusy.push_back(&thread);
                call = ChooseCalled(next);
            }
        }
        if (accepted.Handle == kInvalidSocket) {
            // The server stopped listening, or listens again already after a restart that found
            // this thread still at the old socket: the loop looks again.
            continue;
        }
        thread.SetClientConnection(std::move(accepted));
        if (call) {
            Call(next);
        }
        return true;
    }
}

bool THttpConnectionPool::ThreadDone(THttpThread& thread) {
    std::scoped_lock lock(FLock);
    std::erase(FBusy, &thread);
    if (FEnding) {
        return false;
    }
    if (!Listed(FIdle, &thread)) {
        FIdle.push_back(&thread);
    }
    return true;
}

void THttpConnectionPool::ThreadGone(THttpThread& thread) {
    std::scoped_lock lock(FLock);
    std::erase(FBusy, &thread);
    std::erase(FIdle, &thread);
    std::erase(FParked, &thread);
    std::erase(FCalled, &thread);
}

std::size_t THttpConnectionPool::ActiveThreadCount() const {
    std::scoped_lock lock(FLock);
    return FBusy.size();
}

std::size_t THttpConnectionPool::IdleThreadCount() const {
    std::scoped_lock lock(FLock);
    return FIdle.size();
}

std::size_t THttpConnectionPool::ThreadCount() const {
    std::scoped_lock lock(FThreadsLock);
    return static_cast<std::size_t>(std::count_if(FThreads.begin(), FThreads.end(),
                                                  [](const auto& thread) { return !thread->Finished(); }));
}

} // namespace Corvantis
