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

namespace {

/// The longest single wait for a free connection thread before the count is looked at again.
constexpr std::chrono::milliseconds kFreeThreadPoll{250};

} // namespace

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
    // A listener waiting for a free connection thread looks at the flag at once.
    FPoolChanged.notify_all();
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
            if (FListenerEnding || !FListener) {
                result.Result = {false, "The HTTP server has no listening socket"};
                return result;
            }
            FListener->SetAddr(address);
            FListener->SetPort(port);
            FListener->SetProto("tcp");
            // A connection reaches a connection thread only once its request has begun to arrive.
            FListener->SetDeferAccept(ReadTimeout());
            result.Result = FListener->Listen();
            if (result.Result.Ok) {
                result.Port = FListener->LocalPort();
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
    {
        // A listener waiting for a free connection thread gives the connection up.
        std::scoped_lock lock(FActiveLock);
        FStopping = true;
    }
    FPoolChanged.notify_all();
    bool closed = false;
    (void)OnListenerThread(
        [this]() {
            if (FListener) {
                FListener->Close();
            }
            return true;
        },
        closed);
    FActive = false;
    FListeningPort = 0;
    {
        std::scoped_lock lock(FActiveLock);
        FStopping = false;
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
    try {
        FListener = std::make_unique<TWSocket>(FLoop);
        FListener->OnSessionAvailable = [this] { ListenerSessionAvailable(); };
        FListener->OnSessionClosed = [this] { ListenerSessionClosed(); };
    } catch (...) {
        FListener.reset();
    }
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
    if (FListener) {
        // An ending server takes no connection: one still waiting would otherwise be announced
        // again and again below.
        FListener->OnSessionClosed = nullptr;
        FListener->Close();
    }
    try {
        // Start or Stop calls queued meanwhile get their answer.
        FLoop.Poll();
    } catch (...) {
        // Nothing more can be done for them.
    }
    Destroy();
}

void THTTPServerThread::Destroy() {
    if (FListener) {
        FListener->OnSessionClosed = nullptr;
        FListener->Close();
        FListener.reset();
    }
    FActive = false;
    FListeningPort = 0;
    {
        // From here on no thread enters the idle list; one between its two list moves ends.
        std::scoped_lock lock(FIdleLock);
        FEnding = true;
        FIdleThreads.clear();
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

void THTTPServerThread::ListenerSessionAvailable() {
    // Every waiting connection is taken now: the notification comes again only when another
    // one arrives.
    while (FListener && FListener->Listening()) {
        {
            std::unique_lock lock(FActiveLock);
            for (;;) {
                const auto maxThreads = static_cast<std::size_t>(std::max(1, FSettings()->MaxThreads));
                if (FActiveThreads.size() < maxThreads) {
                    break;
                }
                if (FStopping || Terminated()) {
                    // The connection stays in the system's queue; closing the listener drops it.
                    return;
                }
                // Woken at once when a connection thread finishes.
                FPoolChanged.wait_for(lock, kFreeThreadPoll);
            }
            if (FStopping || Terminated()) {
                return;
            }
        }
        const TAcceptResult accepted = FListener->AcceptNext();
        if (accepted.Handle == kInvalidSocket) {
            if (accepted.NoneWaiting) {
                return;
            }
            // No descriptor left for it, or the like: the listener pauses so that a connection it
            // cannot take does not keep it busy, then tries again.
            std::unique_lock lock(FActiveLock);
            if (FPoolChanged.wait_for(lock, kFreeThreadPoll, [this] { return FStopping || Terminated(); })) {
                return;
            }
            continue;
        }
        HandOver(accepted.Handle);
    }
}

void THTTPServerThread::HandOver(TSocketHandle handle) {
    THttpThread* thread = nullptr;
    try {
        thread = &GetThread();
        thread->SetPriority(Priority());
        thread->SetClientSocket(handle);
        handle = kInvalidSocket;
        thread->WakeUp();
    } catch (...) {
        // The connection is lost without a reply; the pool stays as it was.
        CloseSocketHandle(handle);
        if (thread != nullptr) {
            CloseSocketHandle(thread->TakeClientSocket());
            ThreadDone(*thread);
            (void)ThreadIdle(*thread);
        }
    }
}

void THTTPServerThread::ListenerSessionClosed() {
    FLoop.PostQuit();
}

THttpThread& THTTPServerThread::GetThread() {
    THttpThread* thread = nullptr;
    {
        std::scoped_lock lock(FIdleLock);
        if (!FIdleThreads.empty()) {
            thread = FIdleThreads.front();
            FIdleThreads.pop_front();
        }
    }
    if (thread == nullptr) {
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
        FThreads.push_back(std::make_unique<THttpThread>(*this, FLog));
        thread = FThreads.back().get();
    }
    std::scoped_lock lock(FActiveLock);
    FActiveThreads.push_back(thread);
    return *thread;
}

void THTTPServerThread::ThreadDone(THttpThread& thread) {
    {
        std::scoped_lock lock(FActiveLock);
        std::erase(FActiveThreads, &thread);
    }
    FPoolChanged.notify_all();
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
