// corvantis-headless <program folder>: the servers without the control window, for tests,
// benchmarks and machines without a display. Loads "<folder>/corvant.ini", serves HTTP on its
// ServerPort and, when AutoStartFTP is set, FTP on its FTPPort until SIGINT or SIGTERM, then
// stops cleanly. The logs go to their files when the settings say so, and to standard output in
// place of the window. With "Enable Remote Admin" set, the remote administration site listens
// too, and its commands act on the servers here. Its first start for a user makes the window's
// first-run entries and mark. CORVANTIS_HTTP_TIME_LIMITS="<read ms>,<send ms>" in the environment
// shortens the HTTP server's read and no-progress limits, so that tests need not wait them out.

#include "core/logStuff.h"
#include "ftp/FTPServerThrd.h"
#include "host/FirstRun.h"
#include "host/ServerHost.h"
#include "http/HTTPServerThrd.h"
#include "platform/MessageLoop.h"
#include "platform/MessageSink.h"
#include "platform/Messages.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace Corvantis {
namespace {

/// The window's share of the log, written to standard output; the remote administration's
/// commands, run on the main thread's loop.
class TStdoutSink final : public TMessageSink {
public:
    explicit TStdoutSink(TMessageLoop& loop) : FLoop(loop) {}

    /// Carries out the operation of a WM_ADMINACTION, on the main thread.
    std::function<void(TAdminAction)> OnAdminAction;

    void Send(std::uint32_t, const std::string& text) override {
        // A standard output that is gone leaves nobody to tell; the log file keeps the lines.
        std::fwrite(text.data(), 1, text.size(), stdout); // NOLINT(cert-err33-c)
        std::fflush(stdout);                              // NOLINT(cert-err33-c)
    }
    void Post(std::uint32_t messageNumber, std::intptr_t wParam) override {
        const std::optional<TAdminAction> action = AdminActionOf(wParam);
        if (messageNumber != WM_ADMINACTION || !action) {
            return;
        }
        FLoop.Post([this, action] {
            if (OnAdminAction) {
                OnAdminAction(*action);
            }
        });
    }

private:
    TMessageLoop& FLoop;
};

/// Starts the site and waits until it listens or has said why it cannot; false when it cannot.
bool StartAdmin(TAdminThread& admin, TMessageLoop& loop, const std::atomic<bool>& failed) {
    admin.StartListening();
    // The port is told once it is known (it may be chosen by the system).
    for (int i = 0; i < 500 && !admin.Listening() && !failed; ++i) {
        (void)loop.RunFor(std::chrono::milliseconds(10));
    }
    return admin.Listening();
}

int RunHost(const std::string& folder) {
    TMessageLoop loop;
    TStdoutSink sink(loop);
    std::atomic<bool> adminFailed{false};
    TServerHostOptions options;
    options.ProgramDir = folder;
    options.LogSink = &sink;
    options.MakeTimer = [&loop] { return std::make_unique<TRepeatingLoopTimer>(loop); };
    options.AdminSink = &sink;
    options.Errors = StandardErrorSink("corvantis-headless");
    if (const char* limits = std::getenv("CORVANTIS_HTTP_TIME_LIMITS")) {
        const std::string text = limits;
        const std::size_t comma = text.find(',');
        const auto number = [](const std::string& digits) {
            return std::chrono::milliseconds(std::strtoll(digits.c_str(), nullptr, 10));
        };
        options.HTTPReadTimeout = number(text.substr(0, comma));
        options.HTTPSendTimeout =
            comma == std::string::npos ? std::chrono::milliseconds{0} : number(text.substr(comma + 1));
    }
    options.OnAdminListenFailed = [&adminFailed](const std::string& reason) {
        std::cerr << "corvantis-headless: remote administration not started: " << reason << "\n";
        adminFailed = true;
    };
    TServerHost host(std::move(options));
    // The first start of a program folder adds what the window's first start adds, without its
    // welcome box.
    host.Create([&host](TSettings& settings) { FirstRunSetup(settings, host.IniFile()); });
    // Carries out an action as the window does, telling what failed on standard error; true
    // when nothing failed.
    const auto perform = [&host](TAdminAction action) {
        const auto tell = [](const std::string& reason) {
            std::cerr << "corvantis-headless: " << reason << "\n";
        };
        return host.Perform(action).Report(
            tell, [&tell](std::string_view, const std::string& reason) { tell(reason); });
    };
    sink.OnAdminAction = [&perform](TAdminAction action) { (void)perform(action); };

    if (!perform(TAdminAction::StartHTTP)) {
        return 1;
    }
    std::cerr << "corvantis-headless: serving " << host.Settings()->DocRoot << " on port "
              << host.HTTPServer()->ListeningPort() << "\n";
    if (host.Settings()->AutoStartFTP) {
        if (!perform(TAdminAction::StartFTP)) {
            return 1;
        }
        std::cerr << "corvantis-headless: FTP on port " << host.FTPServer()->ListeningPort() << "\n";
    }
    if (TAdminThread* admin = host.AdminThread(); admin != nullptr && StartAdmin(*admin, loop, adminFailed)) {
        std::cerr << "corvantis-headless: remote administration on port " << admin->ListeningPort() << "\n";
    }
    loop.QuitOnTerminationSignal();
    loop.Run();

    (void)perform(TAdminAction::StopFTP);
    (void)perform(TAdminAction::StopHTTP);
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
        // The settings' folders are built on the program folder: it must not depend on where the
        // program was started from.
        return Corvantis::RunHost(std::filesystem::absolute(argv[1]).lexically_normal().string());
    } catch (const std::exception& error) {
        std::cerr << "corvantis-headless: " << error.what() << "\n";
        return 1;
    }
}
