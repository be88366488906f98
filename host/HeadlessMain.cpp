// corvantis-headless <program folder>: the servers without the control window, for tests,
// benchmarks and machines without a display. Loads "<folder>/corvant.ini", serves HTTP on its
// ServerPort and, when AutoStartFTP is set, FTP on its FTPPort until SIGINT or SIGTERM, then
// stops cleanly. The logs go to their files when the settings say so, and to standard output in
// place of the window.

#include "core/logStuff.h"
#include "ftp/FTPServerThrd.h"
#include "host/ServerHost.h"
#include "http/HTTPServerThrd.h"
#include "platform/MessageSink.h"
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

int RunHost(const std::string& folder) {
    TMessageLoop loop;
    TStdoutSink sink;
    TServerHost host({folder, &sink, [&loop] { return std::make_unique<THostTimer>(loop); }});
    host.Create();

    const TServerStart started = host.Start(TServerHost::kHTTP);
    if (!started.Ok) {
        std::cerr << "corvantis-headless: " << started.Reason << "\n";
        return 1;
    }
    std::cerr << "corvantis-headless: serving " << host.Settings()->DocRoot << " on port "
              << host.HTTPServer()->ListeningPort() << "\n";
    if (host.Settings()->AutoStartFTP) {
        const TServerStart ftpStarted = host.Start(TServerHost::kFTP);
        if (!ftpStarted.Ok) {
            std::cerr << "corvantis-headless: " << ftpStarted.Reason << "\n";
            return 1;
        }
        std::cerr << "corvantis-headless: FTP on port " << host.FTPServer()->ListeningPort() << "\n";
    }
    loop.QuitOnTerminationSignal();
    loop.Run();

    host.Stop(TServerHost::kFTP);
    host.Stop(TServerHost::kHTTP);
    host.HTTPLog()->Flush();
    host.FTPServer()->Log()->Flush();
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
