// corvantis-headless <program folder>: the HTTP server without the control window, for tests and
// benchmarks. Loads "<folder>/corvant.ini", serves on its ServerPort until SIGINT or SIGTERM, then
// stops cleanly. The HTTP log goes to its file when the settings say so, and to standard output
// in place of the window. With "Enable Remote Admin" set, the remote administration site listens
// too, and its commands start, stop and restart the HTTP server here.

#include "admin/AdminThrd.h"
#include "core/Globals.h"
#include "core/Settings.h"
#include "core/logStuff.h"
#include "http/HTMLCache.h"
#include "http/HTTPServerThrd.h"
#include "platform/LocalHost.h"
#include "platform/MessageSink.h"
#include "platform/Messages.h"
#include "platform/Timer.h"
#include "platform/WSocket.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

namespace Corvantis {
namespace {

/// The log's flush timer on the main thread's loop.
class THostTimer final : public TTimer {
public:
    explicit THostTimer(TMessageLoop& loop) : FTimer(loop) {}

    void Start(int intervalMs, std::function<void()> onTick) override {
        FInterval = std::chrono::milliseconds(intervalMs);
        FOnTick = std::move(onTick);
        Arm();
    }
    void Stop() override {
        FOnTick = nullptr;
        FTimer.Cancel();
    }

private:
    void Arm() {
        FTimer.Start(FInterval, [this] {
            if (FOnTick) {
                FOnTick();
                Arm();
            }
        });
    }

    TLoopTimer FTimer;
    std::chrono::milliseconds FInterval{1000};
    std::function<void()> FOnTick;
};

/// The window's share of the log, written to standard output; the remote administration's
/// commands, run on the main thread's loop.
class TStdoutSink final : public TMessageSink {
public:
    explicit TStdoutSink(TMessageLoop& loop) : FLoop(loop) {}

    /// Carries out WM_ADMINACTION's operation (its WParam) on the main thread.
    std::function<void(TAdminAction)> OnAdminAction;

    void Send(std::uint32_t, const std::string& text) override {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    void Post(std::uint32_t messageNumber, std::intptr_t wParam) override {
        if (messageNumber != WM_ADMINACTION || wParam < 0 ||
            wParam > static_cast<int>(TAdminAction::RestartServers)) {
            return;
        }
        FLoop.Post([this, wParam] {
            if (OnAdminAction) {
                OnAdminAction(static_cast<TAdminAction>(wParam));
            }
        });
    }

private:
    TMessageLoop& FLoop;
};

int RunHost(const std::string& folderArgument) {
    std::string folder = folderArgument;
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    const TIniFile iniFile(folder + "/corvant.ini");
    TSettings settings = LoadSettings(iniFile, folder);
    settings.ServerName = LocalHostName();
    PublishSettings(std::make_shared<const TSettings>(settings));

    TMessageLoop loop;
    TStdoutSink sink(loop);
    TLogClass log(settings.HTTPLogFileName, &sink, WM_HTTPLOG, settings.HTTPLogToFile,
                  settings.HTTPLogToWindow, settings.HTTPRefreshInterval, std::make_unique<THostTimer>(loop));
    THTMLCache cache;
    cache.SetMaxSize(settings.MaxCacheBytes());
    THTTPServerThread server(&log, &cache);
    server.SetPriority(settings.Priority + 1);

    const TListenResult started = server.Start(std::to_string(settings.ServerPort));
    if (!started.Ok) {
        std::cerr << "corvantis-headless: " << started.Error << "\n";
        server.End();
        return 1;
    }
    std::cerr << "corvantis-headless: serving " << settings.DocRoot << " on port " << server.ListeningPort()
              << "\n";
    std::atomic<bool> httpRunning{true};
    const auto startHTTP = [&] {
        const TListenResult result = server.Start(std::to_string(CurrentSettings()->ServerPort));
        if (result.Ok || server.Active()) {
            httpRunning = true;
        } else {
            httpRunning = false;
            std::cerr << "corvantis-headless: " << result.Error << "\n";
        }
    };
    sink.OnAdminAction = [&](TAdminAction action) {
        switch (action) {
        case TAdminAction::StartHTTP:
            startHTTP();
            break;
        case TAdminAction::StopHTTP:
            httpRunning = false;
            server.Stop();
            break;
        case TAdminAction::RestartServers: {
            server.Stop();
            try {
                std::scoped_lock lock(SettingsLock());
                TSettings reloaded = LoadSettings(iniFile, folder);
                reloaded.ServerName = LocalHostName();
                PublishSettings(std::make_shared<const TSettings>(std::move(reloaded)));
            } catch (const std::exception& error) {
                // The settings in effect stay; the server starts again with them.
                std::cerr << "corvantis-headless: " << error.what() << "\n";
            }
            cache.SetMaxSize(CurrentSettings()->MaxCacheBytes());
            if (httpRunning) {
                startHTTP();
            }
            break;
        }
        case TAdminAction::StartFTP:
        case TAdminAction::StopFTP:
            // No FTP server runs here.
            break;
        }
    };
    std::unique_ptr<TAdminThread> admin;
    std::atomic<bool> adminFailed{false};
    if (settings.EnableRemoteAdmin) {
        TAdminThreadOptions options;
        options.Settings = [] { return CurrentSettings(); };
        options.MainWindow = &sink;
        options.ServerStates = [&httpRunning] { return TServerStates{httpRunning.load(), false}; };
        options.OnListenFailed = [&adminFailed](const std::string& reason) {
            std::cerr << "corvantis-headless: remote administration not started: " << reason << "\n";
            adminFailed = true;
        };
        admin = std::make_unique<TAdminThread>(std::move(options));
        admin->StartListening();
        // The port is told once it is known (it may be chosen by the system).
        for (int i = 0; i < 500 && !admin->Listening() && !adminFailed; ++i) {
            (void)loop.RunFor(std::chrono::milliseconds(10));
        }
        if (admin->Listening()) {
            std::cerr << "corvantis-headless: remote administration on port " << admin->ListeningPort()
                      << "\n";
        }
    }
    loop.QuitOnTerminationSignal();
    loop.Run();

    if (admin) {
        admin->End();
    }
    server.Stop();
    server.End();
    log.Flush();
    cache.Clear();
    return 0;
}

} // namespace
} // namespace Corvantis

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: corvantis-headless <program folder>\n";
        return 2;
    }
    try {
        return Corvantis::RunHost(argv[1]);
    } catch (const std::exception& error) {
        std::cerr << "corvantis-headless: " << error.what() << "\n";
        return 1;
    }
}
