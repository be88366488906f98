#pragma once
/// The FTP server as the rest of the program sees it: a thread that hosts the FTP server
/// component, decides logins against the settings, confines every user to a home folder and
/// writes the FTP log.

#include "core/Globals.h"
#include "ftp/FtpSrv.h"
#include "platform/MessageLoop.h"
#include "platform/Thread.h"
#include "platform/Timer.h"
#include "platform/WSocket.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace Corvantis {

class TLogClass;
class TMessageSink;

/// The limits the FTP server thread gives its server.
struct TFtpServerLimits {
    /// Most sessions at once; 0: a quarter of the process's descriptor limit at each start (a
    /// session holds up to three descriptors), which leaves the rest to the other servers.
    int MaxClients = 0;
    TFtpTimeouts Timeouts;
};

/// The FTP server thread. Create, StartServer, StopServer and End belong to one owning thread
/// (the user interface, which also runs the log's timer); never call them from the thread itself.
class TFTPServerThread final : public TThread {
public:
    /// Makes the FTP log (flushed by `logTimer` on the calling thread, sending WM_FTPLOG to `wnd`)
    /// with the log settings of the moment, starts the thread and returns once its server exists,
    /// not listening yet. Logins read the settings that `settings` gives at each login. `errors`
    /// receives what a command, a transfer or the thread's body raised (standard error when empty).
    TFTPServerThread(TSettingsProvider settings, TMessageSink* wnd, std::unique_ptr<TTimer> logTimer,
                     TFtpServerLimits limits = {}, TErrorSink errors = {});
    /// Ends the thread as End does, then writes what the log still holds for its file.
    ~TFTPServerThread() override;
    TFTPServerThread(const TFTPServerThread&) = delete;
    TFTPServerThread& operator=(const TFTPServerThread&) = delete;

    /// Listens on `port` (decimal text; "0" lets the system choose, see ListeningPort) on all local
    /// addresses and logs "FTP Server Started.". Nothing while listening. A failed listen logs
    /// nothing and the result's Error says why.
    TListenResult StartServer(const std::string& port);
    /// Stops listening, closes every connection and logs "FTP Server Stopped."; nothing when not
    /// listening (a socket kept by HoldServer is closed).
    void StopServer();
    /// StopServer for a restart: the listening socket stays open, taking no connection, for the
    /// StartServer that follows. On the same port that start cannot fail, and a client that
    /// connects meanwhile is served once it has run; on another port the kept socket is closed.
    void HoldServer();
    /// Ends the thread and waits for it; connections still open are cut.
    void End();

    [[nodiscard]] bool Active() const { return FActive.load(); }
    /// The port listened on now; 0 when not listening.
    [[nodiscard]] int ListeningPort() const { return FListeningPort.load(); }
    [[nodiscard]] TLogClass* Log() const { return FLog.get(); }
    /// Where the server reports what a command, a transfer or the thread's body raised.
    [[nodiscard]] const TErrorSink& Errors() const { return FErrors; }

    /// Hands the log the local date and time, " - " and `text` (control characters replaced).
    void AddLogLine(std::string_view text);
    /// True when the real `path` lies in the connection's home: its deepest existing part,
    /// links resolved, is the home or below it.
    [[nodiscard]] static bool IsPathInHome(const TFtpCtrlSocket& client, const std::string& path);

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    [[nodiscard]] TFtpLoginVerdict HandleAuthenticate(const TFtpLoginRequest& request);
    void HandleClientDisconnect(TFtpCtrlSocket& client);
    void HandleChangeDirectory(TFtpCtrlSocket& client, const std::string& path, bool& allowed);
    void HandleMakeDirectory(TFtpCtrlSocket& client, const std::string& path, bool& allowed);
    void HandleValidateTransfer(TFtpCtrlSocket& client, const std::string& path, bool& allowed);
    void HandleBuildDirectory(TFtpCtrlSocket& client, const std::string& path, bool detailed);
    /// StopServer, keeping the listening socket when `hold` is set.
    void Stop(bool hold);

    const TSettingsProvider FSettings;
    const TFtpServerLimits FLimits;
    const TErrorSink FErrors;
    std::unique_ptr<TLogClass> FLog;
    TMessageLoop FLoop;
    std::unique_ptr<TFtpServer> FFtpServer; ///< made and used on the thread only
    TEvent FServerMade;
    TLoopCalls FCalls{FLoop}; ///< Start and Stop run on the thread through these
    std::mutex FControlLock;  ///< one StartServer or StopServer at a time
    std::atomic<bool> FActive{false};
    bool FHeld = false; ///< a socket kept by HoldServer is open; under FControlLock
    std::atomic<int> FListeningPort{0};
};

} // namespace Corvantis
