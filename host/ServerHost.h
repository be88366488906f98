#pragma once
/// The servers of one program folder and what they share: the settings loaded from its
/// "corvant.ini", held here and handed to the servers, the lock over their reload, the log
/// writers, the file cache, the ISAPI library table and the server threads. The control window and
/// the headless program both run their servers through it and carry out the remote
/// administration's commands with Perform.
///
/// Each server is hosted under its name ("HTTP") with its start and its stop; the host keeps
/// whether it runs (for any thread to ask), starts and stops it on request and restarts those that
/// run with the settings read afresh. A further server is a member for its thread (and its log
/// writer), its creation in Create and one Host call there with its start, stop and listening
/// state.

#include "admin/AdminThrd.h"
#include "core/ErrorLines.h"
#include "core/Globals.h"
#include "gateways/DLLMgr.h"
#include "platform/ErrorSink.h"
#include "platform/IniFile.h"
#include "platform/Timer.h"
#include "platform/WSocket.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Corvantis {

class TFTPServerThread;
class THTMLCache;
class THTTPServerThread;
class TLogClass;
class TMessageSink;

/// The bind address after a load: "-1" becomes the first of `localAddresses`, or "0.0.0.0" when
/// there is none; any other value stays.
[[nodiscard]] std::string ResolvedBindAddress(const std::string& address,
                                              const std::vector<std::string>& localAddresses);

/// The outcome of starting one server: on failure the reason in words for the user.
struct TServerStart {
    bool Ok = false;
    std::string Reason;
};

/// What a host is made with.
struct TServerHostOptions {
    /// The program folder, with or without a final "/".
    std::string ProgramDir;
    /// Receives the log lines meant for the window (WM_HTTPLOG, WM_FTPLOG); must outlive the host.
    TMessageSink* LogSink = nullptr;
    /// Makes the log writers' flush timers, on the owner's thread.
    TTimerFactory MakeTimer;
    /// Receives the remote administration's commands (WM_ADMINACTION, posted from its thread),
    /// which the owner carries out with Perform on its own thread; must outlive the host. Without
    /// one the site is never made.
    TMessageSink* AdminSink = nullptr;
    /// Runs on the site's thread when it cannot listen, with the reason.
    std::function<void(const std::string&)> OnAdminListenFailed;
    /// Receives, from any thread, what the boundary of a request, a command, a transfer or a
    /// server thread's body caught, with what was being served (standard error when empty).
    TErrorSink Errors;
    /// Shows each of those reports also as a line on the log page of the server it belongs to
    /// (the remote administration's on the HTTP page), so few that a storm of one error cannot
    /// flood the page (TErrorLines).
    bool ErrorsOnLogPages = false;
    /// The HTTP server's read and no-progress limits; zero keeps the server's own.
    std::chrono::milliseconds HTTPReadTimeout{0};
    std::chrono::milliseconds HTTPSendTimeout{0};
};

class TServerHost {
public:
    /// The names under which the HTTP and the FTP server are hosted.
    static constexpr std::string_view kHTTP = "HTTP";
    static constexpr std::string_view kFTP = "FTP";

    explicit TServerHost(TServerHostOptions options);
    /// Ends every server thread and waits for it (the FTP server stopped first, as Stop does),
    /// then unloads the ISAPI libraries and empties the file cache.
    ~TServerHost();
    TServerHost(const TServerHost&) = delete;
    TServerHost& operator=(const TServerHost&) = delete;

    /// Loads "corvant.ini" of the program folder, lets `prepare` change the settings loaded (it
    /// may write the file through IniFile()), publishes them and creates the log writers and the
    /// server threads, none of them started; the remote administration thread, idle, when
    /// EnableRemoteAdmin is set and there is an AdminSink. Raises what the load or `prepare` raises.
    void Create(const std::function<void(TSettings&)>& prepare = {});

    /// Starts the server hosted as `name` with the settings in effect; a server that listens
    /// already keeps its listener. It counts as running from before its start is tried until that
    /// fails. Unknown names fail.
    TServerStart Start(std::string_view name);
    /// Stops the server hosted as `name`; nothing when it does not run. It counts as stopped from
    /// before its stop.
    void Stop(std::string_view name);
    /// True from a Start of the server that did not fail until its next Stop (or a failed start
    /// again in a restart). Any thread may ask.
    [[nodiscard]] bool Running(std::string_view name) const;
    /// Whether the HTTP and the FTP server run, as the site's status page shows it; any thread.
    [[nodiscard]] TServerStates ServerStates() const;

    /// What an action or a restart came to: the reason a reload failed (empty when it did not),
    /// and the name and outcome of each server it started.
    struct TActionResult {
        std::string LoadError;
        std::vector<std::pair<std::string, TServerStart>> Starts;

        /// Tells what failed: `onLoadError` with the reason a reload failed, then `onNotStarted`
        /// with the name and the reason of each server that did not start; true when none failed
        /// to start.
        bool Report(const std::function<void(const std::string&)>& onLoadError,
                    const std::function<void(std::string_view, const std::string&)>& onNotStarted) const;
    };
    /// The restart of the servers: stops those that run (of those a restart takes), reloads the
    /// settings and starts again those that ran; meanwhile they count as running. A server that
    /// can keeps its listening socket where its port stays the same; a listen refused because the
    /// port is taken is tried again for up to two seconds. A reload that
    /// fails keeps the settings in effect; its reason is in LoadError and the servers start again
    /// all the same.
    TActionResult Restart();
    /// Carries out one command of the remote administration or of the window's menus: the start
    /// or stop of the HTTP or the FTP server, or the restart. On the owner's thread.
    TActionResult Perform(TAdminAction action);

    /// Ends the HTTP listener thread (stopping it first) and makes a new one, not listening yet;
    /// whether the HTTP server runs stays as it was, so that a restart starts the new one.
    void RenewHTTPServer();

    /// The settings in effect now, and how the server threads get them.
    [[nodiscard]] TSettingsSnapshot Settings() const;
    [[nodiscard]] TSettingsProvider SettingsProvider() const;

    [[nodiscard]] const std::string& ProgramDir() const { return FProgramDir; }
    [[nodiscard]] TIniFile& IniFile() const { return *FIniFile; }
    [[nodiscard]] THTMLCache& FileCache() const { return *FFileCache; }
    [[nodiscard]] TLogClass* HTTPLog() const { return FHTTPLog.get(); }
    [[nodiscard]] THTTPServerThread* HTTPServer() const { return FHTTPServer.get(); }
    [[nodiscard]] TFTPServerThread* FTPServer() const { return FFTPServer.get(); }
    /// The remote administration thread; none when it was not made.
    [[nodiscard]] TAdminThread* AdminThread() const { return FAdmin.get(); }

private:
    /// One hosted server: its start, its stop, its stop for a restart (which may keep its
    /// listening socket for the start that follows), whether it listens now, whether a restart
    /// takes it, and whether it was asked to run (what a restart starts again).
    struct THosted {
        std::string Name;
        std::function<TListenResult()> StartServer;
        std::function<void()> StopServer;
        std::function<void()> HoldServer;
        std::function<bool()> Listening;
        bool Restarts = true;
        std::atomic<bool> Running{false};
    };
    /// Hosts a server; one with `restarts` false is left alone by Restart. Without `hold` a
    /// restart stops it as Stop does.
    void Host(std::string_view name, std::function<TListenResult()> start, std::function<void()> stop,
              std::function<bool()> listening, std::function<void()> hold = {}, bool restarts = true);
    [[nodiscard]] THosted* Find(std::string_view name);
    [[nodiscard]] const THosted* Find(std::string_view name) const;
    /// Starts `server` unless it listens already; leaves whether it runs alone. A listen refused
    /// because the port is taken is tried again for up to `patience`.
    [[nodiscard]] static TServerStart
    Launch(THosted& server, std::chrono::milliseconds patience = std::chrono::milliseconds{0});
    /// Publishes `settings` with the bind address resolved and applies what the threads and the
    /// cache take from them.
    void Publish(TSettings settings);

    const TServerHostOptions FOptions;
    std::string FProgramDir;
    /// The settings in effect: defaults until Create publishes the loaded ones.
    std::atomic<TSettingsSnapshot> FSettings{std::make_shared<const TSettings>()};
    /// Held by a restart's reload for its whole length, and by the remote administration's login
    /// check, so that the check never takes the settings from the middle of a reload.
    std::mutex FSettingsLock;
    std::unique_ptr<TIniFile> FIniFile;
    std::unique_ptr<THTMLCache> FFileCache;
    TDLLManager FLibraries;
    /// What the servers report, on its way to Errors and the log pages; before the threads
    /// that report it.
    TErrorLines FHTTPErrors;
    TErrorLines FFTPErrors;
    std::unique_ptr<TLogClass> FHTTPLog;
    /// A new HTTP server thread with the options' limits, not started.
    [[nodiscard]] std::unique_ptr<THTTPServerThread> MakeHTTPServer();

    std::unique_ptr<THTTPServerThread> FHTTPServer;
    std::unique_ptr<TFTPServerThread> FFTPServer; ///< owns the FTP log
    std::unique_ptr<TAdminThread> FAdmin;
    /// Made in Create, before the remote administration thread that asks whether they run.
    std::vector<std::unique_ptr<THosted>> FServers;
};

} // namespace Corvantis
