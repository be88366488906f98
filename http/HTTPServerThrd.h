#pragma once
/// The HTTP server as the rest of the program sees it: a thread that owns the listening socket
/// and the pool of connection threads. The owner creates it, starts and stops it any number of
/// times (also on another port), and ends it with End (or PostQuit and Terminate, then Join).

#include "http/ConnectionPool.h"
#include "http/httpThrd.h"
#include "platform/ConnectionLoop.h"
#include "platform/ErrorSink.h"
#include "platform/ListenDoor.h"
#include "platform/MessageLoop.h"
#include "platform/Thread.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace Corvantis {

class THTMLCache;
class TLogClass;

/// The listener thread and its pool. Create, Start, Stop, PostQuit and End belong to one owning
/// thread (the user interface); never call them from the listener thread itself.
class THTTPServerThread final : public TThread {
public:
    /// Starts the listener thread and returns once its listening socket exists. `settings` gives
    /// the settings in effect (taken once per listen, accept and request); `log` receives the
    /// start and stop lines and the access log; `cache` is the file cache (none: no caching);
    /// `gateways` serve the files they own (none: every file is static); `processor` serves each
    /// request (ProcessRequest when empty); `errors` receives what a request or a thread's body
    /// raised (standard error when empty).
    THTTPServerThread(TSettingsProvider settings, TLogClass* log, THTMLCache* cache,
                      TGatewayTable gateways = {}, TRequestProcessor processor = {}, TErrorSink errors = {});
    /// Ends the thread as End does when the owner has not.
    ~THTTPServerThread() override;
    THTTPServerThread(const THTTPServerThread&) = delete;
    THTTPServerThread& operator=(const THTTPServerThread&) = delete;

    /// Listens on `port` (decimal text; "0" lets the system choose, see ListeningPort) at the
    /// IPAddress setting, or at "0.0.0.0" when the machine has fewer than two local addresses and
    /// the setting is no loopback address (127.0.0.0/8), and logs "HTTP Server Started - " with the time.
    /// Fails, logging nothing, when the server is already running, the listener thread has ended, or the
    /// listen fails; the result's Error then says why in words for the user.
    TListenResult Start(const std::string& port);
    /// Stops listening, asks every busy connection thread to end its connection once the reply in
    /// progress is sent, and logs "HTTP Server Stopped - " with the time; nothing when not running.
    void Stop();
    /// Posts the quit message to the listener's loop (the thread ends when Terminated is set too).
    void PostQuit();
    /// Ends the thread: terminate flag, quit message, then waits until it and every connection
    /// thread have ended. Connections still open are cut.
    void End();

    /// True between a successful Start and the next Stop.
    [[nodiscard]] bool Active() const { return FActive.load(); }
    /// The port text given to the last Start made while not running.
    [[nodiscard]] std::string Port() const;
    /// The port listened on now; 0 when not listening.
    [[nodiscard]] int ListeningPort() const { return FListeningPort.load(); }

    /// The read and send time-outs of connections accepted from now on (defaults
    /// kDefaultReadTimeout and kDefaultSendTimeout).
    void SetTimeouts(std::chrono::milliseconds readTimeout, std::chrono::milliseconds sendTimeout);
    [[nodiscard]] std::chrono::milliseconds ReadTimeout() const;
    [[nodiscard]] std::chrono::milliseconds SendTimeout() const;

    // What the connection threads serve with, and the pool they belong to.
    [[nodiscard]] TSettingsSnapshot Settings() const { return FSettings(); }
    [[nodiscard]] TLogClass* Log() const { return FLog; }
    [[nodiscard]] THTMLCache* Cache() const { return FCache; }
    [[nodiscard]] const TGatewayTable& Gateways() const { return FGateways; }
    [[nodiscard]] const TRequestProcessor& Processor() const { return FProcessor; }
    [[nodiscard]] const TErrorSink& Errors() const { return FErrors; }

    [[nodiscard]] THttpConnectionPool& Pool() { return FPool; }
    [[nodiscard]] TConnectionLoop& Connections() { return FConnections; }

    /// Connection threads serving a connection, waiting in the idle list, and alive in all.
    [[nodiscard]] std::size_t ActiveThreadCount() const { return FPool.ActiveThreadCount(); }
    [[nodiscard]] std::size_t IdleThreadCount() const { return FPool.IdleThreadCount(); }
    [[nodiscard]] std::size_t ThreadCount() const { return FPool.ThreadCount(); }

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    [[nodiscard]] std::size_t MaxThreads() const;
    void Destroy();

    const TSettingsProvider FSettings;
    TLogClass* const FLog;
    THTMLCache* const FCache;
    const TGatewayTable FGateways;
    const TRequestProcessor FProcessor;
    const TErrorSink FErrors;

    TMessageLoop FLoop;
    /// The listening socket: listened on and closed on the listener thread, its connections
    /// taken by the connection threads themselves.
    TListenDoor FDoor;
    /// The connections that wait for their client (a head still arriving, a reply it has not
    /// taken, the close), on the listener's loop. A head that has come whole goes back to the
    /// door, to be taken by a connection thread.
    TConnectionLoop FConnections{FLoop, [this](TAcceptedConnection connection) {
                                     FDoor.Offer(std::move(connection));
                                     FPool.WatchDoor();
                                 }};
    TEvent FListenerMade;
    TLoopCalls FCalls{FLoop};     ///< Start and Stop run on the thread through these
    bool FListenerEnding = false; ///< listener thread only

    std::mutex FControlLock; ///< one Start or Stop at a time
    mutable std::mutex FPortLock;
    std::string FPort;
    std::atomic<bool> FActive{false};
    std::atomic<int> FListeningPort{0};
    std::atomic<long long> FReadTimeoutMs{kDefaultReadTimeout.count()};
    std::atomic<long long> FSendTimeoutMs{kDefaultSendTimeout.count()};

    /// After the socket its threads wait at; ended before it.
    THttpConnectionPool FPool;
};

} // namespace Corvantis
