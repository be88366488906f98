#include "http/HTTPServerThrd.h"

#include "core/Globals.h"
#include "core/Misc.h"
#include "core/logStuff.h"
#include "platform/LocalHost.h"
#include "platform/Memory.h"

#include <algorithm>
#include <future>
#include <utility>

namespace Corvantis {

THTTPServerThread::THTTPServerThread(TSettingsProvider settings, TLogClass* log, THTMLCache* cache,
                                     TGatewayTable gateways, TRequestProcessor processor)
    : FSettings(std::move(settings)), FLog(log), FCache(cache), FGateways(std::move(gateways)),
      FProcessor(std::move(processor)) {
    IgnoreSigPipe();
    // A large request or reply leaves no memory behind in the process.
    KeepLargeBuffersApart();
    TThread::Start();
    FListenerMade.Wait();
}

THTTPServerThread::~THTTPServerThread() {
    End();
}

void THTTPServerThread::End() {
    Terminate(); // also posts the quit message
    Join();
}

void THTTPServerThread::PostQuit() {
    FLoop.PostQuit();
}

void THTTPServerThread::TerminatedSet() {
    PostQuit();
}

std::string THTTPServerThread::Port() const {
    std::scoped_lock lock(FPortLock);
    return FPort;
}

void THTTPServerThread::SetTimeouts(std::chrono::milliseconds readTimeout,
                                    std::chrono::milliseconds sendTimeout) {
    FReadTimeoutMs = readTimeout.count();
    FSendTimeoutMs = sendTimeout.count();
}

std::chrono::milliseconds THTTPServerThread::ReadTimeout() const {
    return std::chrono::milliseconds(FReadTimeoutMs.load());
}

std::chrono::milliseconds THTTPServerThread::SendTimeout() const {
    return std::chrono::milliseconds(FSendTimeoutMs.load());
}

template <typename TResult, typename TTask>
bool THTTPServerThread::OnListenerThread(TTask task, TResult& result) {
    auto promise = std::make_shared<std::promise<TResult>>();
    auto future = promise->get_future();
    {
        std::scoped_lock lock(FLoopLock);
        if (!FLoopOpen) {
            return false;
        }
        FLoop.Post([promise, task = std::move(task)]() mutable {
            try {
                promise->set_value(task());
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
    }
    try {
        result = future.get();
        return true;
    } catch (...) {
        return false;
    }
}

TListenResult THTTPServerThread::Start(const std::string& port) {
    std::scoped_lock control(FControlLock);
    if (FActive) {
        return {false, "The HTTP server is already running"};
    }
    {
        std::scoped_lock lock(FPortLock);
        FPort = port;
    }
    // With a single network address the server listens on all of them, whatever IPAddress says;
    // a loopback address keeps the server on this machine and is always used as it stands.
    const std::string chosen = FSettings()->IPAddress;
    const std::string address =
        !IsLoopbackAddress(chosen) && LocalIPList().size() < 2 ? std::string("0.0.0.0") : chosen;
    struct TOutcome {
        TListenResult Result;
        int Port = 0;
    } outcome;
    const bool ran = OnListenerThread(
        [this, &address, &port]() {
            TOutcome result;
            if (FListenerEnding) {
                result.Result = {false, "The HTTP server has no listening socket"};
                return result;
            }
            // A connection reaches a connection thread only once its request has begun to arrive.
            result.Result = FDoor.Listen(address, port, ReadTimeout());
            if (result.Result.Ok) {
                result.Port = FDoor.LocalPort();
                // A connection thread waits at the socket from now on, made now when none is idle.
                CallThreadToDoor();
            }
            return result;
        },
        outcome);
    if (!ran) {
        return {false, "The HTTP server thread has ended"};
    }
    if (outcome.Result.Ok) {
        FListeningPort = outcome.Port;
        FActive = true;
        if (FLog != nullptr) {
            FLog->Add("HTTP Server Started - " + DateTimeToLogDate(NowLocal()));
        }
    }
    return outcome.Result;
}

void THTTPServerThread::Stop() {
    std::scoped_lock control(FControlLock);
    if (!FActive) {
        return;
    }
    bool closed = false;
    (void)OnListenerThread(
        [this]() {
            // Connections still waiting are refused; the thread waiting at the socket goes idle.
            FDoor.Close();
            return true;
        },
        closed);
    FActive = false;
    FListeningPort = 0;
    {
        std::scoped_lock lock(FActiveLock);
        // Each ends its connection after the notification in progress and returns to the pool
        // by itself.
        for (THttpThread* thread : FActiveThreads) {
            thread->AbortConnection();
        }
        FActiveThreads.clear();
    }
    // Each gateway lets go of what it holds for requests (ISAPI libraries are unloaded once no
    // request is inside one; a restart loads them anew).
    for (const TGateway& gateway : FGateways) {
        if (gateway.ServerStopped) {
            gateway.ServerStopped();
        }
    }
    if (FLog != nullptr) {
        FLog->Add("HTTP Server Stopped - " + DateTimeToLogDate(NowLocal()));
    }
}

void THTTPServerThread::Execute() {
    FListenerMade.Signal();
    try {
        while (!Terminated()) {
            FLoop.Run();
        }
    } catch (...) {
        // An error ends the body quietly; the ending below still runs.
    }
    {
        std::scoped_lock lock(FLoopLock);
        FLoopOpen = false;
    }
    FListenerEnding = true;
    // An ending server takes no more connections.
    FDoor.Close();
    try {
        // Start or Stop calls queued meanwhile get their answer.
        FLoop.Poll();
    } catch (...) {
        // Nothing more can be done for them.
    }
    Destroy();
}

void THTTPServerThread::Destroy() {
    FDoor.Close();
    FActive = false;
    FListeningPort = 0;
    {
        // From here on no thread enters the idle list; one between its two list moves ends.
        std::scoped_lock lock(FIdleLock);
        FEnding = true;
        FIdleThreads.clear();
        FDoorKeeper = nullptr;
    }
    std::vector<THttpThread*> all;
    {
        std::scoped_lock lock(FThreadsLock);
        for (const auto& thread : FThreads) {
            all.push_back(thread.get());
        }
    }
    for (THttpThread* thread : all) {
        thread->Terminate(); // wakes an idle one
        thread->EndConnectionNow();
    }
    for (THttpThread* thread : all) {
        thread->Join();
    }
    {
        std::scoped_lock lock(FActiveLock);
        FActiveThreads.clear();
    }
    std::scoped_lock lock(FThreadsLock);
    FThreads.clear();
}

std::size_t THTTPServerThread::MaxThreads() const {
    return static_cast<std::size_t>(std::max(1, FSettings()->MaxThreads));
}

void THTTPServerThread::CallThreadToDoor() {
    THttpThread* thread = nullptr;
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
    thread->SetPriority(Priority());
    thread->WakeUp();
}

void THTTPServerThread::MakeThread() {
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
        auto made = std::make_unique<THttpThread>(*this, FLog);
        made->SetPriority(Priority());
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

bool THTTPServerThread::TakeWaitingConnection(THttpThread& thread) {
    if (!FDoor.Listening()) {
        return false;
    }
    {
        std::scoped_lock lock(FActiveLock);
        // A thread taken off the list by a stop, or one beyond a lowered limit, takes no more.
        if (FActiveThreads.size() > MaxThreads() ||
            std::find(FActiveThreads.begin(), FActiveThreads.end(), &thread) == FActiveThreads.end()) {
            return false;
        }
    }
    const TAcceptResult accepted = FDoor.TryAccept();
    if (accepted.Handle == kInvalidSocket) {
        return false;
    }
    thread.SetClientSocket(accepted.Handle);
    return true;
}

bool THTTPServerThread::AwaitConnection(THttpThread& thread) {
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
            if (FEnding || !FDoor.Listening() || busy >= MaxThreads()) {
                // The thread that finishes next comes here again.
                FDoorKeeper = nullptr;
                return false;
            }
            FDoorKeeper = &thread;
        }
        const TSocketHandle handle = FDoor.WaitAndAccept();
        {
            std::scoped_lock lock(FIdleLock);
            FDoorKeeper = nullptr;
            if (handle != kInvalidSocket) {
                std::erase(FIdleThreads, &thread);
            }
        }
        if (handle == kInvalidSocket) {
            // The server stopped listening, or listens again already after a restart that found
            // this thread still at the old socket: the loop looks again.
            continue;
        }
        thread.SetClientSocket(handle);
        {
            std::scoped_lock lock(FActiveLock);
            FActiveThreads.push_back(&thread);
            busy = FActiveThreads.size();
        }
        if (busy < MaxThreads()) {
            CallThreadToDoor();
        }
        return true;
    }
}

void THTTPServerThread::ThreadDone(THttpThread& thread) {
    std::scoped_lock lock(FActiveLock);
    std::erase(FActiveThreads, &thread);
}

bool THTTPServerThread::ThreadIdle(THttpThread& thread) {
    std::scoped_lock lock(FIdleLock);
    if (FEnding) {
        return false;
    }
    if (std::find(FIdleThreads.begin(), FIdleThreads.end(), &thread) == FIdleThreads.end()) {
        FIdleThreads.push_back(&thread);
    }
    return true;
}

void THTTPServerThread::ThreadGone(THttpThread& thread) {
    ThreadDone(thread);
    std::scoped_lock lock(FIdleLock);
    std::erase(FIdleThreads, &thread);
    if (FDoorKeeper == &thread) {
        FDoorKeeper = nullptr;
    }
}

std::size_t THTTPServerThread::ActiveThreadCount() const {
    std::scoped_lock lock(FActiveLock);
    return FActiveThreads.size();
}

std::size_t THTTPServerThread::IdleThreadCount() const {
    std::scoped_lock lock(FIdleLock);
    return FIdleThreads.size();
}

std::size_t THTTPServerThread::ThreadCount() const {
    std::scoped_lock lock(FThreadsLock);
    return static_cast<std::size_t>(std::count_if(FThreads.begin(), FThreads.end(),
                                                  [](const auto& thread) { return !thread->Finished(); }));
}

} // namespace Corvantis
