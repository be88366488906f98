#pragma once
/// What the main window's tests share: a program folder in a sandbox with its settings file, the
/// window made on it, the state of its server commands, and plain HTTP requests to its servers.

#include "tests/gui/GuiTestSupport.h"
#include "window/Main.h"

#include <QAction>
#include <QListWidget>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Corvantis::Test {

/// `request` sent to 127.0.0.1:`port`; the whole reply, or empty when the connection failed.
inline std::string HttpExchange(int port, const std::string& request) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    if (!socket.waitForConnected(5000)) {
        return {};
    }
    socket.write(QByteArray::fromStdString(request));
    QByteArray reply;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000)) {
        reply += socket.readAll();
    }
    reply += socket.readAll();
    return reply.toStdString();
}

/// An HTTP/1.0 GET to 127.0.0.1; the whole reply, or empty when the connection failed.
inline std::string HttpGet(int port, const std::string& path) {
    return HttpExchange(port, "GET " + path + " HTTP/1.0\r\n\r\n");
}

/// A request of the remote administration site on 127.0.0.1:`port` as the site's own pages make
/// it (logged in as admin, with the site as Referer); the whole reply.
inline std::string AdminGet(int port, const std::string& path) {
    const std::string site = "127.0.0.1:" + std::to_string(port);
    return HttpExchange(port, "GET " + path + " HTTP/1.0\r\nHost: " + site +
                                  "\r\nAuthorization: Basic YWRtaW46YWRtaW5wdw==\r\nReferer: http://" + site +
                                  "/MainFrame/Server\r\n\r\n");
}

/// The texts of the items of `list`, in order.
inline std::vector<std::string> Items(const QListWidget& list) {
    std::vector<std::string> items;
    for (int i = 0; i < list.count(); ++i) {
        items.push_back(list.item(i)->text().toStdString());
    }
    return items;
}

/// How many items of `list` hold `part`.
inline std::size_t CountContaining(const QListWidget& list, const std::string& part) {
    std::size_t count = 0;
    for (const auto& item : Items(list)) {
        count += item.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
}

/// The fixture of the main window's tests: a sandbox with the program folder "prog" and a
/// configuration folder, and a settings file whose servers take free ports.
class Main : public ::testing::Test {
protected:
    void SetUp() override {
        Corvantis::Test::SetEnv("XDG_CONFIG_HOME", FSandbox.File("config"));
        Corvantis::Test::UnsetEnv("BROWSER");
        WriteIni("[Server]\r\nPort=0\r\n[FTP]\r\nPort=0\r\n[Logging]\r\nHTTP Refresh Interval=20\r\n"
                 "FTP Refresh Interval=20\r\n");
    }

    void WriteIni(const std::string& text) { FSandbox.Write("prog/corvant.ini", text); }
    [[nodiscard]] std::string ReadIni() const { return FSandbox.Read("prog/corvant.ini"); }
    [[nodiscard]] std::string ProgramDir() const { return FSandbox.File("prog"); }
    /// Writes the first-run mark, so that no welcome box comes.
    void MarkFirstRunDone() const {
        FSandbox.Write("config/Halcyra/Corvantis.reg", "\"First Startup\"=dword:00000000\n");
    }

    std::unique_ptr<TfrmMain> MakeMain(Corvantis::Test::TFakeTrayShell** shell = nullptr,
                                       bool trayAvailable = true) {
        auto fake = std::make_unique<Corvantis::Test::TFakeTrayShell>();
        fake->IsAvailable = trayAvailable;
        if (shell != nullptr) {
            *shell = fake.get();
        }
        return std::make_unique<TfrmMain>(TMainWindowOptions{ProgramDir(), std::move(fake)});
    }

    static QAction& Action(TfrmMain& window, const char* name) {
        auto* action = window.findChild<QAction*>(QString::fromLatin1(name));
        if (action == nullptr) {
            throw std::runtime_error(std::string("no action ") + name);
        }
        return *action;
    }

    static bool HTTPCommandsRunning(TfrmMain& window) {
        return !Action(window, "miStartHTTPServer").isEnabled() &&
               Action(window, "miStopHTTPServer").isEnabled() &&
               !Action(window, "pmStartHTTPServer").isEnabled() &&
               Action(window, "pmStopHTTPServer").isEnabled() && window.HTTPRunning();
    }
    static bool HTTPCommandsStopped(TfrmMain& window) {
        return Action(window, "miStartHTTPServer").isEnabled() &&
               !Action(window, "miStopHTTPServer").isEnabled() &&
               Action(window, "pmStartHTTPServer").isEnabled() &&
               !Action(window, "pmStopHTTPServer").isEnabled() && !window.HTTPRunning();
    }
    static bool LogShows(TfrmMain& window, const std::string& part, std::size_t times = 1) {
        return WaitUntil([&] { return CountContaining(*window.lbHTTPLog, part) >= times; });
    }
    static bool FTPCommandsRunning(TfrmMain& window) {
        return !Action(window, "miStartFTPServer").isEnabled() &&
               Action(window, "miStopFTPServer").isEnabled() &&
               !Action(window, "pmStartFTPServer").isEnabled() &&
               Action(window, "pmStopFTPServer").isEnabled() && window.FTPRunning();
    }
    static bool FTPCommandsStopped(TfrmMain& window) {
        return Action(window, "miStartFTPServer").isEnabled() &&
               !Action(window, "miStopFTPServer").isEnabled() &&
               Action(window, "pmStartFTPServer").isEnabled() &&
               !Action(window, "pmStopFTPServer").isEnabled() && !window.FTPRunning();
    }
    static bool FTPLogShows(TfrmMain& window, const std::string& part, std::size_t times = 1) {
        return WaitUntil([&] { return CountContaining(*window.lbFTPLog, part) >= times; });
    }

    Corvantis::Test::TSandboxDir FSandbox;
};

} // namespace Corvantis::Test
