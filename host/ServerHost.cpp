#include "host/ServerHost.h"

#include "core/Misc.h"
#include "core/Settings.h"
#include "core/logStuff.h"
#include "ftp/FTPServerThrd.h"
#include "gateways/Gateways.h"
#include "http/HTMLCache.h"
#include "http/HTTPServerThrd.h"
#include "platform/LocalHost.h"
#include "platform/MessageSink.h"
#include "platform/Messages.h"
#include "platform/Timer.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>

namespace Corvantis {

namespace {

/// How long a restart tries again to listen on a port that is taken, and the pause between tries.
constexpr std::chrono::milliseconds kRestartListenPatience{2000};
constexpr std::chrono::milliseconds kListenRetryPause{25};

} // namespace

std::string ResolvedBindAddress(const std::string& address, const std::vector<std::string>& localAddresses) {
    if (address != "-1") {
        return address;
    }
    return localAddresses.empty() ? std::string("0.0.0.0") : localAddresses.front();
}

TServerHost::TServerHost(TServerHostOptions options)
    : FOptions(std::move(options)), FProgramDir(FOptions.ProgramDir),
      FFileCache(std::make_unique<THTMLCache>()), FHTTPErrors(FOptions.Errors), FFTPErrors(FOptions.Errors) {
    while (FProgramDir.size() > 1 && FProgramDir.back() == '/') {
        FProgramDir.pop_back();
    }
    FIniFile = std::make_unique<TIniFile>(FProgramDir + "/corvant.ini");
}

TServerHost::~TServerHost() {
    if (FAdmin) {
        // Told first, so that it posts no command while the servers end.
        FAdmin->Shutdown();
    }
    if (FFTPServer) {
        // Stopped as its Stop command stops it: a transfer under way ends with its closing reply
        // (an upload cut short is logged) before the connections are cut; then what its log
        // still holds is written to the file.
        FFTPServer->StopServer();
        FFTPServer->End();
        FFTPErrors.SetLog(nullptr);
        FFTPServer.reset();
    }
    if (FHTTPServer) {
        // The listener ends its connection threads and waits for them before its body returns.
        FHTTPServer->End();
        FHTTPServer.reset();
    }
    if (FAdmin) {
        FAdmin->Join();
        FAdmin.reset();
    }
    // No connection thread is left to be inside an extension library.
    FLibraries.FreeAll();
    FHTTPErrors.SetLog(nullptr);
    FHTTPLog.reset();
    FFileCache->Clear();
}

void TServerHost::Create(const std::function<void(TSettings&)>& prepare) {
    TSettings settings = LoadSettings(*FIniFile, FProgramDir);
    if (prepare) {
        prepare(settings);
    }
    settings.ServerName = LocalHostName();
    Publish(std::move(settings));
    const TSettingsSnapshot current = Settings();

    FHTTPLog = std::make_unique<TLogClass>(current->HTTPLogFileName, FOptions.LogSink, WM_HTTPLOG,
                                           current->HTTPLogToFile, current->HTTPLogToWindow,
                                           current->HTTPRefreshInterval,
                                           FOptions.MakeTimer ? FOptions.MakeTimer() : nullptr);
    FHTTPServer = MakeHTTPServer();
    FHTTPServer->SetPriority(current->Priority + 1);
    // The FTP server thread makes its own log, flushed on this thread like the HTTP log.
    FFTPServer = std::make_unique<TFTPServerThread>(SettingsProvider(), FOptions.LogSink,
                                                    FOptions.MakeTimer ? FOptions.MakeTimer() : nullptr,
                                                    TFtpServerLimits{}, FFTPErrors.Sink());
    if (FOptions.ErrorsOnLogPages) {
        FHTTPErrors.SetLog(FHTTPLog.get());
        FFTPErrors.SetLog(FFTPServer->Log());
    }
    // A restart stops and starts the FTP server before the HTTP server.
    Host(
        kFTP, [this] { return FFTPServer->StartServer(std::to_string(Settings()->FTPPort)); },
        [this] { FFTPServer->StopServer(); }, [this] { return FFTPServer->Active(); },
        [this] { FFTPServer->HoldServer(); });
    Host(
        kHTTP,
        [this] {
            const std::string port = std::to_string(Settings()->ServerPort);
            TListenResult result = FHTTPServer->Start(port);
            if (!result.Ok && result.Error.empty()) {
                result.Error = "The HTTP server cannot listen on port " + port;
            }
            return result;
        },
        [this] { FHTTPServer->Stop(); }, [this] { return FHTTPServer->Active(); });
    if (current->EnableRemoteAdmin && FOptions.AdminSink != nullptr) {
        // It reads its port now (a changed port counts from the next program start) and idles
        // until its owner tells it to listen.
        FAdmin = std::make_unique<TAdminThread>(TAdminThreadOptions{
            SettingsProvider(), &FSettingsLock, FOptions.AdminSink, [this] { return ServerStates(); },
            FOptions.OnAdminListenFailed, FHTTPErrors.Sink()});
    }
}

void TServerHost::Host(std::string_view name, std::function<TListenResult()> start,
                       std::function<void()> stop, std::function<bool()> listening,
                       std::function<void()> hold, bool restarts) {
    auto server = std::make_unique<THosted>();
    server->Name = name;
    server->StartServer = std::move(start);
    server->HoldServer = hold ? std::move(hold) : stop;
    server->StopServer = std::move(stop);
    server->Listening = std::move(listening);
    server->Restarts = restarts;
    FServers.push_back(std::move(server));
}

TServerHost::THosted* TServerHost::Find(std::string_view name) {
    const auto found =
        std::ranges::find_if(FServers, [name](const auto& server) { return server->Name == name; });
    return found == FServers.end() ? nullptr : found->get();
}

const TServerHost::THosted* TServerHost::Find(std::string_view name) const {
    const auto found =
        std::ranges::find_if(FServers, [name](const auto& server) { return server->Name == name; });
    return found == FServers.end() ? nullptr : found->get();
}

TServerStart TServerHost::Launch(THosted& server, std::chrono::milliseconds patience) {
    if (server.Listening()) {
        return {true, {}};
    }
    const auto giveUpAt = std::chrono::steady_clock::now() + patience;
    TListenResult result = server.StartServer();
    while (!result.Ok && result.AddressInUse && std::chrono::steady_clock::now() < giveUpAt) {
        std::this_thread::sleep_for(kListenRetryPause);
        result = server.StartServer();
    }
    if (result.Ok) {
        return {true, {}};
    }
    return {false, result.Error.empty() ? "The " + server.Name + " server cannot start" : result.Error};
}

TServerStart TServerHost::Start(std::string_view name) {
    THosted* server = Find(name);
    if (server == nullptr) {
        return {false, "There is no " + std::string(name) + " server"};
    }
    // Shown as running while it starts, as the window's commands are switched before the start.
    server->Running = true;
    TServerStart started = Launch(*server);
    server->Running = started.Ok;
    return started;
}

void TServerHost::Stop(std::string_view name) {
    if (THosted* server = Find(name); server != nullptr) {
        server->Running = false;
        server->StopServer();
    }
}

bool TServerHost::Running(std::string_view name) const {
    const THosted* server = Find(name);
    return server != nullptr && server->Running;
}

TServerStates TServerHost::ServerStates() const {
    return {Running(kHTTP), Running(kFTP)};
}

TServerHost::TActionResult TServerHost::Perform(TAdminAction action) {
    TActionResult result;
    switch (action) {
    case TAdminAction::StartHTTP:
        result.Starts.emplace_back(kHTTP, Start(kHTTP));
        break;
    case TAdminAction::StopHTTP:
        Stop(kHTTP);
        break;
    case TAdminAction::StartFTP:
        result.Starts.emplace_back(kFTP, Start(kFTP));
        break;
    case TAdminAction::StopFTP:
        Stop(kFTP);
        break;
    case TAdminAction::RestartServers:
        result = Restart();
        break;
    }
    return result;
}

bool TServerHost::TActionResult::Report(
    const std::function<void(const std::string&)>& onLoadError,
    const std::function<void(std::string_view, const std::string&)>& onNotStarted) const {
    if (!LoadError.empty()) {
        onLoadError(LoadError);
    }
    bool started = true;
    for (const auto& [name, start] : Starts) {
        if (!start.Ok) {
            onNotStarted(name, start.Reason);
            started = false;
        }
    }
    return started;
}

TServerHost::TActionResult TServerHost::Restart() {
    TActionResult restart;
    // Those that ran keep counting as running: the restart runs them again.
    std::vector<THosted*> ran;
    for (const auto& server : FServers) {
        if (!server->Restarts) {
            continue;
        }
        if (server->Running) {
            ran.push_back(server.get());
            server->HoldServer();
        } else {
            server->StopServer();
        }
    }
    {
        std::scoped_lock lock(FSettingsLock);
        try {
            TSettings settings = LoadSettings(*FIniFile, FProgramDir);
            settings.ServerName = Settings()->ServerName;
            Publish(std::move(settings));
        } catch (const EIniFileError& error) {
            // The settings in effect stay; the servers that ran start again with them.
            restart.LoadError = error.what();
        }
    }
    if (FHTTPServer) {
        FHTTPServer->SetPriority(Settings()->Priority + 1);
    }
    for (THosted* server : ran) {
        // A port that was just given up can stay taken for a moment: a program being started by
        // a request holds a copy of each listening socket until it has begun to run.
        TServerStart started = Launch(*server, kRestartListenPatience);
        server->Running = started.Ok;
        restart.Starts.emplace_back(server->Name, std::move(started));
    }
    return restart;
}

void TServerHost::RenewHTTPServer() {
    if (!FHTTPServer) {
        return;
    }
    // Stopped first, so that the access log gets the stop line the restart would have written.
    FHTTPServer->Stop();
    FHTTPServer->End();
    FHTTPServer = MakeHTTPServer();
    // The settings in effect until the restart reloads the saved ones.
    FHTTPServer->SetPriority(Settings()->Priority + 1);
}

std::unique_ptr<THTTPServerThread> TServerHost::MakeHTTPServer() {
    auto server = std::make_unique<THTTPServerThread>(SettingsProvider(), FHTTPLog.get(), FFileCache.get(),
                                                      MakeGateways(FLibraries), TRequestProcessor{},
                                                      FHTTPErrors.Sink());
    if (FOptions.HTTPReadTimeout.count() > 0 || FOptions.HTTPSendTimeout.count() > 0) {
        server->SetTimeouts(
            FOptions.HTTPReadTimeout.count() > 0 ? FOptions.HTTPReadTimeout : server->ReadTimeout(),
            FOptions.HTTPSendTimeout.count() > 0 ? FOptions.HTTPSendTimeout : server->SendTimeout());
    }
    return server;
}

void TServerHost::Publish(TSettings settings) {
    settings.IPAddress = ResolvedBindAddress(settings.IPAddress, LocalIPList());
    FFileCache->SetMaxSize(settings.MaxCacheBytes());
    // Readers that hold the old snapshot keep it.
    FSettings.store(std::make_shared<const TSettings>(std::move(settings)), std::memory_order_release);
}

TSettingsSnapshot TServerHost::Settings() const {
    return FSettings.load(std::memory_order_acquire);
}

TSettingsProvider TServerHost::SettingsProvider() const {
    // The server threads that are given it end before the host.
    return [this] { return Settings(); };
}

} // namespace Corvantis
