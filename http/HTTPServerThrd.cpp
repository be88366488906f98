#include "http/HTTPServerThrd.h"

#include "core/Globals.h"
#include "core/Misc.h"
#include "core/logStuff.h"
#include "platform/LocalHost.h"
#include "platform/Memory.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace Corvantis {

THTTPServerThread::THTTPServerThread(TSettingsProvider settings, TLogClass* log, THTMLCache* cache,
                                     TGatewayTable gateways, TRequestProcessor processor, TErrorSink errors)
    : FSettings(std::move(settings)), FLog(log), FCache(cache), FGateways(std::move(gateways)),
      FProcessor(std::move(processor)), FErrors(std::move(errors)),
      FPool(
          FDoor, [this] { return MaxThreads(); }, [this] { return Priority(); },
          [this] { return std::make_unique<THttpThread>(*this, FLog); }) {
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
    const bool ran = FCalls.Call(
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
                FPool.CallThreadToDoor();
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
    (void)FCalls.Call(
        [this]() {
            // Connections still waiting are refused, and so are those whose head has not come
            // whole; the thread waiting at the socket goes idle. Replies under way are finished.
            FDoor.Close();
            FConnections.EndHeadWaits();
            return true;
        },
        closed);
    FActive = false;
    FListeningPort = 0;
    FPool.AbortBusyConnections();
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
        // The listener ends; the ending below still runs.
        ReportCaughtError(FErrors, "the HTTP listener thread");
    }
    FCalls.Close();
    FListenerEnding = true;
    // An ending server takes no more connections.
    FDoor.Close();
    try {
        // Start or Stop calls queued meanwhile get their answer.
        FLoop.Poll();
    } catch (...) {
        // Nothing more can be done for them.
        ReportCaughtError(FErrors, "the end of the HTTP listener thread");
    }
    Destroy();
}

void THTTPServerThread::Destroy() {
    FDoor.Close();
    FActive = false;
    FListeningPort = 0;
    FPool.EndAll();
    FConnections.EndAll();
}

std::size_t THTTPServerThread::MaxThreads() const {
    return static_cast<std::size_t>(std::max(1, FSettings()->MaxThreads));
}

} // namespace Corvantis
