// corvantis-headless <program folder>: the servers without the control window, for tests and
// benchmarks. Loads "<folder>/corvant.ini", serves HTTP on its ServerPort and, when AutoStartFTP
// is set, FTP on its FTPPort until SIGINT or SIGTERM, then stops cleanly. The logs go to their
// files when the settings say so, and to standard output in place of the window.

#include "core/Globals.h"
#include "core/Settings.h"
#include "core/logStuff.h"
#include "ftp/FTPServerThrd.h"
#include "http/HTMLCache.h"
#include "http/HTTPServerThrd.h"
#include "platform/LocalHost.h"
#include "platform/MessageSink.h"
#include "platform/Messages.h"
#include "platform/Timer.h"
#include "platform/WSocket.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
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

/// The window's share of the log, written to standard output.
class TStdoutSink final : public TMessageSink {
public:
    void Send(std::uint32_t, const std::string& text) override {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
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
    TStdoutSink sink;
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
    TFTPServerThread ftpServer([] { return CurrentSettings(); }, &sink, std::make_unique<THostTimer>(loop));
    if (settings.AutoStartFTP) {
        const TListenResult ftpStarted = ftpServer.StartServer(std::to_string(settings.FTPPort));
        if (!ftpStarted.Ok) {
            std::cerr << "corvantis-headless: " << ftpStarted.Error << "\n";
            ftpServer.End();
            server.Stop();
            server.End();
            return 1;
        }
        std::cerr << "corvantis-headless: FTP on port " << ftpServer.ListeningPort() << "\n";
    }
    loop.QuitOnTerminationSignal();
    loop.Run();

    ftpServer.StopServer();
    ftpServer.End();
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
