#include "window/Main.h"

#include "admin/AdminThrd.h"
#include "core/Globals.h"
#include "core/logStuff.h"
#include "ftp/FTPServerThrd.h"
#include "http/HTMLCache.h"
#include "http/HTTPServerThrd.h"
#include "platform/IniFile.h"
#include "platform/Messages.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/RawFtpClient.h"
#include "window/About.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace Corvantis {
namespace {

using Corvantis::Test::TAnsweredBoxes;
using Corvantis::Test::WaitUntil;

/// `request` sent to 127.0.0.1:`port`; the whole reply, or empty when the connection failed.
std::string HttpExchange(int port, const std::string& request) {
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
std::string HttpGet(int port, const std::string& path) {
    return HttpExchange(port, "GET " + path + " HTTP/1.0\r\n\r\n");
}

/// A request of the remote administration site on 127.0.0.1:`port` as the site's own pages make
/// it (logged in as admin, with the site as Referer); the whole reply.
std::string AdminGet(int port, const std::string& path) {
    const std::string site = "127.0.0.1:" + std::to_string(port);
    return HttpExchange(port, "GET " + path + " HTTP/1.0\r\nHost: " + site +
                                  "\r\nAuthorization: Basic YWRtaW46YWRtaW5wdw==\r\nReferer: http://" + site +
                                  "/MainFrame/Server\r\n\r\n");
}

std::vector<std::string> Items(const QListWidget& list) {
    std::vector<std::string> items;
    for (int i = 0; i < list.count(); ++i) {
        items.push_back(list.item(i)->text().toStdString());
    }
    return items;
}

std::size_t CountContaining(const QListWidget& list, const std::string& part) {
    std::size_t count = 0;
    for (const auto& item : Items(list)) {
        count += item.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
}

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

TEST_F(Main, CreationLoadsTheSettingsBeforeItsLaterSteps) {
    MarkFirstRunDone();
    WriteIni("[Server]\r\nPort=0\r\nIP Address=-1\r\n[File Cache]\r\nMax Cache "
             "Size=10\r\n[Threads]\r\nPriority=2\r\n");
    TAnsweredBoxes boxes;
    auto window = MakeMain();

    EXPECT_TRUE(window->Created());
    EXPECT_EQ(frmMain, window.get());
    EXPECT_EQ(window->windowTitle().toStdString(), "Corvantis - 0.52 BETA");
    EXPECT_EQ(window->ODYTrayIcon1().Tip().toStdString(), "Corvantis - 0.52 BETA");
    EXPECT_EQ(window->FileCache()->MaxSize(), 10240);
    EXPECT_EQ(window->HTTPServerThread()->Priority(), 3) << "Priority 2 gives the level normal";
    const auto settings = window->Host()->Settings();
    EXPECT_EQ(settings->ProgramDir, ProgramDir());
    EXPECT_NE(settings->IPAddress, "-1") << "the bind address is resolved before the listener exists";
    EXPECT_EQ(window->IniFile()->FileName(), ProgramDir() + "/corvant.ini");
    EXPECT_TRUE(HTTPCommandsStopped(*window));
    EXPECT_EQ(window->HTTPServerThread()->ListeningPort(), 0) << "no server listens after creation";
    EXPECT_FALSE(window->Activated);
    EXPECT_TRUE(boxes.Shown.empty());

    window.reset();
    EXPECT_EQ(frmMain, nullptr);
}

TEST(ResolvedBindAddress, ReplacesOnlyMinusOne) {
    struct Case {
        std::string address;
        std::vector<std::string> local;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"-1", {"10.0.0.5", "192.168.1.2"}, "10.0.0.5"},
        {"-1", {}, "0.0.0.0"},
        {"0.0.0.0", {"10.0.0.5"}, "0.0.0.0"},
        {"127.0.0.1", {"10.0.0.5"}, "127.0.0.1"},
        {" -1", {"10.0.0.5"}, " -1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResolvedBindAddress(c.address, c.local), c.expected) << "address '" << c.address << "'";
    }
}

TEST_F(Main, FirstRunWelcomesAndAddsItsEntriesOnceThenTheSecondRunAddsNothing) {
    WriteIni("[Server]\r\nPort=0\r\n[HTML]\r\nDocRoot=/srv/site\r\n[Alias]\r\n/syshelp/=/old/help/\r\n");
    TAnsweredBoxes boxes;
    auto window = MakeMain();

    ASSERT_EQ(boxes.Shown.size(), 1U);
    EXPECT_EQ(boxes.Shown[0].Text.rfind("Welcome to ODY Corvantis.\r\n\r\n", 0), 0U) << boxes.Shown[0].Text;
    EXPECT_EQ(boxes.Shown[0].Icon, TMessageIcon::Information);
    EXPECT_EQ(FSandbox.Read("config/Halcyra/Corvantis.reg"), "\"First Startup\"=dword:00000000\n");

    const std::string ini = ReadIni();
    EXPECT_NE(ini.find("[SSI Directories]\r\n/srv/site/samples/=\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("/sysimages/=" + ProgramDir() + "/sysimages/\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("/syshelp/=" + ProgramDir() + "/syshelp/\r\n"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("/old/help/"), std::string::npos) << "the existing key's value is overwritten";

    const auto settings = window->Host()->Settings();
    EXPECT_EQ(settings->SSIDirectoriesList, (TStringList{"/srv/site/samples/"}));
    EXPECT_EQ(settings->AliasList,
              (TStringList{"/syshelp/=/old/help/", "/sysimages/=" + ProgramDir() + "/sysimages/",
                           "/syshelp/=" + ProgramDir() + "/syshelp/"}));
    window.reset();

    auto second = MakeMain();
    EXPECT_EQ(boxes.Shown.size(), 1U) << "no welcome box on the second run";
    EXPECT_EQ(ReadIni(), ini);
    EXPECT_EQ(second->Host()->Settings()->SSIDirectoriesList, (TStringList{"/srv/site/samples/"}));
    EXPECT_EQ(second->Host()->Settings()->AliasList.Value("/sysimages/"), ProgramDir() + "/sysimages/");
}

TEST_F(Main, FirstRunMarkWrittenAsTextCountsAsMissing) {
    FSandbox.Write("config/Halcyra/Corvantis.reg", "\"First Startup\"=\"0\"\n");
    TAnsweredBoxes boxes;
    auto window = MakeMain();
    EXPECT_EQ(boxes.Shown.size(), 1U);
    EXPECT_EQ(FSandbox.Read("config/Halcyra/Corvantis.reg"), "\"First Startup\"=dword:00000000\n");
}

TEST_F(Main, FirstRunIsSkippedSilentlyWhenTheKeyCannotBeOpened) {
    FSandbox.Write("config", "a file where the configuration folder should be");
    TAnsweredBoxes boxes;
    auto window = MakeMain();
    EXPECT_TRUE(boxes.Shown.empty());
    EXPECT_EQ(ReadIni().find("sysimages"), std::string::npos);
}

TEST_F(Main, FirstRunMarkIsWrittenOnlyAfterTheSettingsFileTookTheEntries) {
    // A document root holding "=" gives an SSI folder key the settings file cannot store.
    WriteIni("[Server]\r\nPort=0\r\n[HTML]\r\nDocRoot=/srv/a=b\r\n");
    TAnsweredBoxes boxes;
    EXPECT_THROW(MakeMain(), EIniWriteError);
    EXPECT_EQ(frmMain, nullptr);
    EXPECT_EQ(FSandbox.Read("config/Halcyra/Corvantis.reg"), "")
        << "no mark: the next start runs the setup again";

    WriteIni("[Server]\r\nPort=0\r\n[HTML]\r\nDocRoot=/srv/site\r\n");
    auto window = MakeMain();
    EXPECT_EQ(boxes.Shown.size(), 2U);
    EXPECT_EQ(FSandbox.Read("config/Halcyra/Corvantis.reg"), "\"First Startup\"=dword:00000000\n");
}

TEST_F(Main, StartStopAndRestartThroughTheCommandsWithARealListener) {
    MarkFirstRunDone();
    FSandbox.Write("prog/docs/index.html", "<html>hello</html>");
    TAnsweredBoxes boxes;
    auto window = MakeMain();

    Action(*window, "miStartHTTPServer").trigger();
    ASSERT_TRUE(HTTPCommandsRunning(*window));
    const int port = window->HTTPServerThread()->ListeningPort();
    ASSERT_GT(port, 0);
    const std::string reply = HttpGet(port, "/index.html");
    EXPECT_EQ(reply.rfind("HTTP/1.0 200", 0), 0U) << reply;
    EXPECT_NE(reply.find("<html>hello</html>"), std::string::npos) << reply;
    EXPECT_TRUE(LogShows(*window, "HTTP Server Started - "));
    EXPECT_TRUE(LogShows(*window, "\"/index.html\" 200"));

    WriteIni(
        "[Server]\r\nPort=0\r\n[Logging]\r\nHTTP Refresh Interval=20\r\n[File Cache]\r\nMax Cache Size=20\r\n"
        "[Threads]\r\nPriority=0\r\n");
    window->RestartServers();
    EXPECT_TRUE(HTTPCommandsRunning(*window)) << "a restart keeps the commands";
    EXPECT_EQ(window->FileCache()->MaxSize(), 20480);
    EXPECT_EQ(window->HTTPServerThread()->Priority(), 1);
    const int newPort = window->HTTPServerThread()->ListeningPort();
    ASSERT_GT(newPort, 0);
    EXPECT_EQ(HttpGet(newPort, "/index.html").rfind("HTTP/1.0 200", 0), 0U);
    EXPECT_TRUE(LogShows(*window, "HTTP Server Stopped - "));
    EXPECT_TRUE(LogShows(*window, "HTTP Server Started - ", 2));

    Action(*window, "pmStopHTTPServer").trigger();
    EXPECT_TRUE(HTTPCommandsStopped(*window));
    EXPECT_EQ(window->HTTPServerThread()->ListeningPort(), 0);
    EXPECT_EQ(HttpGet(newPort, "/index.html"), "");

    window->RestartServers();
    EXPECT_TRUE(HTTPCommandsStopped(*window)) << "a stopped server stays stopped";
    EXPECT_EQ(window->HTTPServerThread()->ListeningPort(), 0);
    EXPECT_TRUE(boxes.Shown.empty());
}

TEST_F(Main, StartWhileRunningKeepsTheOneListener) {
    MarkFirstRunDone();
    TAnsweredBoxes boxes;
    auto window = MakeMain();
    window->StartHTTPServer(window.get());
    const int port = window->HTTPServerThread()->ListeningPort();
    SendWindowMessage(window.get(), WM_STARTHTTP);
    EXPECT_TRUE(HTTPCommandsRunning(*window));
    EXPECT_EQ(window->HTTPServerThread()->ListeningPort(), port);
    EXPECT_TRUE(LogShows(*window, "HTTP Server Started - "));
    Corvantis::Test::DrainEvents();
    window->HTTPLog()->Flush();
    EXPECT_EQ(CountContaining(*window->lbHTTPLog, "HTTP Server Started - "), 1U);
    EXPECT_TRUE(boxes.Shown.empty());
}

TEST_F(Main, RefusedListenLeavesTheServerStoppedAndSaysWhy) {
    MarkFirstRunDone();
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::Any, 0));
    WriteIni("[Server]\r\nPort=" + std::to_string(occupant.serverPort()) + "\r\n");
    TAnsweredBoxes boxes;
    auto window = MakeMain();

    Action(*window, "miStartHTTPServer").trigger();
    EXPECT_TRUE(HTTPCommandsStopped(*window));
    ASSERT_EQ(boxes.Shown.size(), 1U);
    const std::string& text = boxes.Shown[0].Text;
    EXPECT_EQ(text.rfind("ERROR:\r\n", 0), 0U) << text;
    EXPECT_GT(text.size(), std::string("ERROR:\r\n").size()) << "the reason follows";
    EXPECT_EQ(boxes.Shown[0].Caption, "ODY Corvantis");
    ASSERT_GT(window->lbHTTPLog->count(), 0);
    const std::string line = window->lbHTTPLog->item(window->lbHTTPLog->count() - 1)->text().toStdString();
    EXPECT_NE(line.find("HTTP Server Not Started - "), std::string::npos) << line;
    EXPECT_NE(line.find(text.substr(8)), std::string::npos) << line;

    // The same through the restart of a running server whose port was taken meanwhile.
    occupant.close();
    Action(*window, "miStartHTTPServer").trigger();
    ASSERT_TRUE(HTTPCommandsRunning(*window));
    const int port = window->HTTPServerThread()->ListeningPort();
    window->HTTPServerThread()->Stop();
    ASSERT_TRUE(occupant.listen(QHostAddress::Any, static_cast<quint16>(port)));
    window->RestartServers();
    EXPECT_TRUE(HTTPCommandsStopped(*window));
    EXPECT_EQ(boxes.Shown.size(), 2U);
}

TEST_F(Main, FTPCommandsStartStopAndRestartTheFTPServerAndItsLogPageFills) {
    MarkFirstRunDone();
    FSandbox.Write("ftphome/a.txt", "hello");
    WriteIni("[Server]\r\nPort=0\r\n[FTP]\r\nPort=0\r\n[Logging]\r\nFTP Refresh Interval=20\r\nFTP Max "
             "Window Lines=3\r\n"
             "[Users]\r\nbob=secret\r\n[FTP Users]\r\nbob=" +
             FSandbox.File("ftphome") + "\r\n");
    TAnsweredBoxes boxes;
    auto window = MakeMain();
    ASSERT_TRUE(FTPCommandsStopped(*window));

    Action(*window, "miStartFTPServer").trigger();
    ASSERT_TRUE(FTPCommandsRunning(*window));
    EXPECT_FALSE(window->HTTPRunning()) << "the HTTP server is not touched";
    const int port = window->Host()->FTPServer()->ListeningPort();
    ASSERT_GT(port, 0);
    {
        Corvantis::Test::TRawFtpClient client;
        ASSERT_TRUE(client.Connect(port));
        EXPECT_EQ(client.Greeting(), "220 ODY Corvantis FTP Server ready.");
        ASSERT_TRUE(client.Login("bob", "secret"));
        EXPECT_EQ(client.Command("SIZE a.txt"), "213 5");
        EXPECT_EQ(client.Command("QUIT"), "221 Goodbye.");
    }
    EXPECT_TRUE(FTPLogShows(*window, " - FTP Server Started."));
    EXPECT_TRUE(FTPLogShows(*window, " - 127.0.0.1 - User: bob - Authenticated"));
    EXPECT_TRUE(FTPLogShows(*window, " - 127.0.0.1 - User: bob - Disconnected"));
    EXPECT_EQ(CountContaining(*window->lbHTTPLog, "FTP Server"), 0U);

    window->RestartServers();
    EXPECT_TRUE(FTPCommandsRunning(*window)) << "a restart keeps the commands";
    EXPECT_FALSE(window->HTTPRunning());
    EXPECT_TRUE(FTPLogShows(*window, " - FTP Server Stopped."));
    EXPECT_TRUE(FTPLogShows(*window, " - FTP Server Started."));
    EXPECT_LE(window->lbFTPLog->count(), 3) << "FTP Max Window Lines";
    const int newPort = window->Host()->FTPServer()->ListeningPort();
    ASSERT_GT(newPort, 0);

    Action(*window, "pmStopFTPServer").trigger();
    EXPECT_TRUE(FTPCommandsStopped(*window));
    EXPECT_EQ(window->Host()->FTPServer()->ListeningPort(), 0);
    Corvantis::Test::TRawFtpClient late;
    EXPECT_FALSE(late.Connect(newPort));
    window->RestartServers();
    EXPECT_TRUE(FTPCommandsStopped(*window)) << "a stopped server stays stopped";
    EXPECT_TRUE(boxes.Shown.empty());
}

TEST_F(Main, RefusedFTPListenLeavesTheFTPServerStoppedAndSaysWhy) {
    MarkFirstRunDone();
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::Any, 0));
    WriteIni("[Server]\r\nPort=0\r\n[FTP]\r\nPort=" + std::to_string(occupant.serverPort()) + "\r\n");
    TAnsweredBoxes boxes;
    auto window = MakeMain();
    Action(*window, "pmStartFTPServer").trigger();
    EXPECT_TRUE(FTPCommandsStopped(*window));
    ASSERT_EQ(boxes.Shown.size(), 1U);
    EXPECT_EQ(boxes.Shown[0].Text.rfind("ERROR:\r\n", 0), 0U) << boxes.Shown[0].Text;
    ASSERT_GT(window->lbFTPLog->count(), 0);
    const std::string line = window->lbFTPLog->item(window->lbFTPLog->count() - 1)->text().toStdString();
    EXPECT_EQ(line.rfind("FTP Server Not Started - ", 0), 0U) << line;
}

TEST_F(Main, FirstActivationStartsTheFTPServerWhenTheSettingsAsk) {
    MarkFirstRunDone();
    WriteIni("[Server]\r\nPort=0\r\nAutoStartFTP=1\r\n[FTP]\r\nPort=0\r\n[Logging]\r\nFTP Refresh "
             "Interval=20\r\n");
    TAnsweredBoxes boxes;
    auto window = MakeMain();
    EXPECT_TRUE(FTPCommandsStopped(*window));
    window->show();
    ASSERT_TRUE(WaitUntil([&] { return FTPCommandsRunning(*window); }));
    EXPECT_FALSE(window->HTTPRunning());
    EXPECT_GT(window->Host()->FTPServer()->ListeningPort(), 0);
    SendWindowMessage(window.get(), WM_STARTFTP);
    EXPECT_TRUE(FTPCommandsRunning(*window));
    EXPECT_TRUE(FTPLogShows(*window, " - FTP Server Started."));
    Corvantis::Test::DrainEvents();
    window->Host()->FTPServer()->Log()->Flush();
    EXPECT_EQ(CountContaining(*window->lbFTPLog, " - FTP Server Started."), 1U) << "one listener";
}

TEST(AddLogLines, KeepsTheNewestLinesWithinTheLimit) {
    struct Case {
        std::string name;
        int existing;
        std::string text;
        int limit;
        std::vector<std::string> tail; ///< the last items expected
        int count;
    };
    const std::vector<Case> cases = {
        {"three lines onto 499 with limit 500", 499, "a\r\nb\r\nc\r\n", 500, {"old 498", "a", "b", "c"}, 500},
        {"a last line without CR LF", 0, "a\r\nb", 10, {"a", "b"}, 2},
        {"an empty line is an item", 0, "a\r\n\r\nb\r\n", 10, {"a", "", "b"}, 3},
        {"an empty text adds nothing", 2, "", 10, {"old 0", "old 1"}, 2},
        {"limit 0 leaves the page empty", 3, "a\r\n", 0, {}, 0},
        {"a negative limit counts as 0", 3, "a\r\n", -5, {}, 0},
        {"more new lines than the limit", 1, "a\r\nb\r\nc\r\n", 2, {"b", "c"}, 2},
    };
    for (const auto& c : cases) {
        QListWidget list;
        for (int i = 0; i < c.existing; ++i) {
            list.addItem(QStringLiteral("old %1").arg(i));
        }
        AddLogLines(list, c.text, c.limit);
        const auto items = Items(list);
        EXPECT_EQ(list.count(), c.count) << c.name;
        ASSERT_GE(items.size(), c.tail.size()) << c.name;
        EXPECT_EQ(std::vector<std::string>(items.end() - static_cast<long>(c.tail.size()), items.end()),
                  c.tail)
            << c.name;
        if (c.text.empty()) {
            EXPECT_EQ(list.currentRow(), -1) << c.name << ": nothing changes";
        } else if (c.count > 0) {
            EXPECT_EQ(list.currentRow(), c.count - 1) << c.name << ": the newest line is selected";
        } else {
            EXPECT_TRUE(list.selectedItems().isEmpty()) << c.name;
        }
        if (c.name.rfind("three", 0) == 0) {
            EXPECT_EQ(items.front(), "old 2") << "the two oldest are gone";
        }
    }
}

TEST_F(Main, LogMessagesFillTheirPagesWithTheLimitsOfTheSettings) {
    MarkFirstRunDone();
    WriteIni("[Server]\r\nPort=0\r\n[Logging]\r\nHTTP Max Windows Lines=2\r\nFTP Max Window Lines=-1\r\n");
    TAnsweredBoxes boxes;
    auto window = MakeMain();
    const std::string text = "one\r\ntwo\r\nthree\r\n";
    SendWindowMessage(window.get(), WM_HTTPLOG, 0, reinterpret_cast<std::intptr_t>(&text));
    SendWindowMessage(window.get(), WM_FTPLOG, 0, reinterpret_cast<std::intptr_t>(&text));
    EXPECT_EQ(Items(*window->lbHTTPLog), (std::vector<std::string>{"two", "three"}));
    EXPECT_EQ(window->lbFTPLog->count(), 0);

    // The HTTP log object delivers its lines the same way, from its timer.
    window->HTTPLog()->Add("from the log object");
    EXPECT_TRUE(LogShows(*window, "from the log object"));
}

TEST_F(Main, MessagesPostedFromAnotherThreadRunOnTheWindow) {
    MarkFirstRunDone();
    TAnsweredBoxes boxes;
    auto window = MakeMain();
    const auto post = [&](std::uint32_t message, std::intptr_t wParam) {
        std::thread sender([&] { PostWindowMessage(window.get(), message, wParam); });
        sender.join();
    };

    post(WM_ADMINACTION, 0);
    ASSERT_TRUE(WaitUntil([&] { return HTTPCommandsRunning(*window); }));
    EXPECT_GT(window->HTTPServerThread()->ListeningPort(), 0);
    ASSERT_TRUE(LogShows(*window, "HTTP Server Started - "));

    post(WM_ADMINACTION, 4);
    EXPECT_TRUE(LogShows(*window, "HTTP Server Started - ", 2)) << "the restart runs once";
    EXPECT_TRUE(HTTPCommandsRunning(*window));

    post(WM_ADMINACTION, 7);
    post(WM_ADMINACTION, 1);
    ASSERT_TRUE(WaitUntil([&] { return HTTPCommandsStopped(*window); }));
    EXPECT_EQ(window->HTTPServerThread()->ListeningPort(), 0);
    EXPECT_TRUE(LogShows(*window, "HTTP Server Stopped - ", 2));
    EXPECT_EQ(CountContaining(*window->lbHTTPLog, "HTTP Server Started - "), 2U) << "WParam 7 does nothing";

    post(WM_STARTHTTP, 0);
    EXPECT_TRUE(WaitUntil([&] { return HTTPCommandsRunning(*window); }));
    post(WM_ADMINACTION, 2);
    EXPECT_TRUE(WaitUntil([&] { return FTPCommandsRunning(*window); }));
    EXPECT_GT(window->Host()->FTPServer()->ListeningPort(), 0);
    post(WM_ADMINACTION, 3);
    EXPECT_TRUE(WaitUntil([&] { return FTPCommandsStopped(*window); }));
    EXPECT_TRUE(FTPLogShows(*window, " - FTP Server Stopped."));
    post(WM_STARTADMIN, 0);
    Corvantis::Test::DrainEvents();
    EXPECT_EQ(window->AdminThread(), nullptr) << "remote administration is off";
    EXPECT_TRUE(boxes.Shown.empty());
}

TEST_F(Main, CloseAsksOnlyWhileTheHTTPServerRunsAndExitNever) {
    MarkFirstRunDone();
    TAnsweredBoxes boxes;
    auto window = MakeMain();
    int closed = 0;
    QObject::connect(window.get(), &TfrmMain::MainFormClosed, [&] { ++closed; });
    window->show();

    window->StartHTTPServer(window.get());
    boxes.Answers = {TMessageAnswer::No};
    EXPECT_FALSE(window->close());
    ASSERT_EQ(boxes.Shown.size(), 1U);
    EXPECT_EQ(boxes.Shown[0].Text, "Do you really wish to shutdown ODY Corvantis?");
    EXPECT_EQ(boxes.Shown[0].Buttons, TMessageButtons::YesNo);
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(HTTPCommandsRunning(*window)) << "No leaves everything running";

    boxes.Answers = {TMessageAnswer::Yes};
    EXPECT_TRUE(window->close());
    EXPECT_EQ(closed, 1);

    window->show();
    Action(*window, "miExit").trigger();
    EXPECT_EQ(boxes.Shown.size(), 2U) << "Exit closes without the question";
    EXPECT_EQ(closed, 2);
    EXPECT_TRUE(window->Exiting);

    window->Exiting = false;
    window->StopHTTPServer(window.get());
    window->StartFTPServer(window.get());
    ASSERT_TRUE(FTPCommandsRunning(*window));
    window->show();
    EXPECT_TRUE(window->close());
    EXPECT_EQ(boxes.Shown.size(), 2U)
        << "no question while the HTTP server is stopped, whatever the FTP server does";
}

TEST_F(Main, ShutDownWaitsForTheServerThreadsAndCutsOpenConnections) {
    MarkFirstRunDone();
    TAnsweredBoxes boxes;
    auto window = MakeMain();
    window->StartHTTPServer(window.get());
    const int port = window->HTTPServerThread()->ListeningPort();
    ASSERT_GT(port, 0);
    // A client that has begun its request and never ends it keeps a connection thread waiting.
    QTcpSocket idle;
    idle.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    ASSERT_TRUE(idle.waitForConnected(5000));
    idle.write("GET / HTTP/1.0\r\n");
    ASSERT_TRUE(idle.waitForBytesWritten(5000));
    ASSERT_TRUE(WaitUntil([&] { return window->HTTPServerThread()->ThreadCount() > 0; }));

    window.reset();
    EXPECT_TRUE(WaitUntil([&] {
        idle.waitForReadyRead(10);
        return idle.state() == QAbstractSocket::UnconnectedState;
    })) << "the waiting connection was cut";
    EXPECT_EQ(HttpGet(port, "/"), "") << "nothing listens once the window is gone";
}

TEST_F(Main, BrowserCommandsOpenTheirAddressesOrSayWhyNot) {
    MarkFirstRunDone();
    WriteIni("[Server]\r\nPort=0\r\n[Remote Admin]\r\nPort=34010\r\n");
    TAnsweredBoxes boxes;
    auto window = MakeMain();
    {
        Corvantis::Test::TRecordingBrowser browser(FSandbox);
        Action(*window, "miDocumentation").trigger();
        ASSERT_EQ(boxes.Shown.size(), 1U);
        EXPECT_EQ(boxes.Shown[0].Text, "Please start ODY Corvantis and try this command again.");
        EXPECT_EQ(boxes.Shown[0].Caption, "ODY Corvantis");

        window->StartHTTPServer(window.get());
        Action(*window, "miDocumentation").trigger();
        Action(*window, "miRemoteAdministration").trigger();
        EXPECT_EQ(browser.Calls(2), (std::vector<std::string>{"http://localhost/syshelp/index.html",
                                                              "http://localhost:34010"}));
        EXPECT_EQ(boxes.Shown.size(), 1U);
    }
    Corvantis::Test::SetEnv("BROWSER", FSandbox.File("no-such-browser"));
    Action(*window, "miDocumentation").trigger();
    Action(*window, "miRemoteAdministration").trigger();
    ASSERT_EQ(boxes.Shown.size(), 3U);
    EXPECT_EQ(boxes.Shown[1].Text, "ERROR:\r\nODY Corvantis \"SYSHELP\" directory can not be found");
    EXPECT_EQ(boxes.Shown[2].Text, "ERROR:\r\nUnable to start remote admin at: http:\\\\localhost:34010");
}

/// The item of `menu` a user sees as `caption`; none when the menu shows no such item.
QAction* MenuItem(const QMenu& menu, std::string_view caption) {
    for (QAction* entry : menu.actions()) {
        if (!entry->isSeparator() && entry->text().toStdString() == caption) {
            return entry;
        }
    }
    return nullptr;
}

/// The item a user reaches through the menu bar: the menu `menuCaption`, then `caption` in it.
QAction* MenuBarItem(TfrmMain& window, std::string_view menuCaption, std::string_view caption) {
    for (QAction* menu : window.MainMenu1->actions()) {
        if (menu->text().toStdString() == menuCaption && menu->menu() != nullptr) {
            return MenuItem(*menu->menu(), caption);
        }
    }
    return nullptr;
}

TEST_F(Main, MenusOfferEachCommandWhereTheUserLooksAndFollowTheServer) {
    MarkFirstRunDone();
    TAnsweredBoxes boxes;
    auto window = MakeMain();
    std::vector<std::string> menus;
    for (QAction* entry : window->MainMenu1->actions()) {
        menus.push_back(entry->text().toStdString());
    }
    EXPECT_EQ(menus, (std::vector<std::string>{"&File", "&Options", "&Help"}));

    // Where each command is found, and whether it can be chosen before any server runs.
    struct Case {
        std::string_view menu; ///< a menu of the menu bar, "tray" or "tabs"
        std::string_view caption;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {"&File", "&Start HTTP Server", true},
        {"&File", "S&top HTTP Server", false},
        {"&File", "Start &FTP Server", true},
        {"&File", "St&op FTP Server", false},
        {"&File", "E&xit", true},
        {"&Options", "&Server Config", true},
        {"&Options", "&Remote Administration", true},
        {"&Options", "&Check for Update", true},
        {"&Help", "Documentation", true},
        {"&Help", "&About", true},
        {"tray", "Restore", true},
        {"tray", "&Restart Server", false},
        {"tray", "&Start HTTP Server", true},
        {"tray", "S&top HTTP Server", false},
        {"tray", "Start &FTP Server", true},
        {"tray", "St&op FTP Server", false},
        {"tray", "Server &Config", true},
        {"tray", "E&xit", true},
        {"tabs", "Top", true},
        {"tabs", "Bottom", true},
        {"tabs", "Left", true},
        {"tabs", "Right", true},
    };
    const auto find = [&](std::string_view menu, std::string_view caption) {
        if (menu == "tray") {
            return MenuItem(*window->PopupMenu1, caption);
        }
        if (menu == "tabs") {
            return MenuItem(*window->PopupMenu2, caption);
        }
        return MenuBarItem(*window, menu, caption);
    };
    for (const auto& c : cases) {
        QAction* entry = find(c.menu, c.caption);
        ASSERT_NE(entry, nullptr) << c.menu << " / " << c.caption;
        EXPECT_EQ(entry->isEnabled(), c.enabled) << c.menu << " / " << c.caption;
    }

    // The items run their commands, and both menus follow the server they start and stop.
    find("&File", "&Start HTTP Server")->trigger();
    ASSERT_TRUE(HTTPCommandsRunning(*window));
    EXPECT_FALSE(find("tray", "&Start HTTP Server")->isEnabled());
    EXPECT_TRUE(find("&File", "S&top HTTP Server")->isEnabled());
    find("tray", "S&top HTTP Server")->trigger();
    ASSERT_TRUE(HTTPCommandsStopped(*window));
    EXPECT_TRUE(find("&File", "&Start HTTP Server")->isEnabled());
    EXPECT_FALSE(find("tray", "S&top HTTP Server")->isEnabled());

    EXPECT_EQ(window->PopupMenu1->defaultAction(), window->Restore1);
    EXPECT_EQ(window->ODYTrayIcon1().PopupMenu(), window->PopupMenu1);
    EXPECT_EQ(window->PageControl1->tabPosition(), QTabWidget::South);
    EXPECT_EQ(window->PageControl1->currentWidget(), window->tsHTTPServer);
    EXPECT_EQ(window->PageControl1->tabText(0).toStdString(), "HTTP Server");
    EXPECT_EQ(window->PageControl1->tabText(1).toStdString(), "FTP Server");
    EXPECT_TRUE(window->Bottom1->isChecked());
    EXPECT_EQ(window->size(), QSize(465, 261));
}

TEST_F(Main, TabPositionMenuMovesTheTabsAndKeepsOneCheckMark) {
    MarkFirstRunDone();
    TAnsweredBoxes boxes;
    auto window = MakeMain();
    const std::vector<std::pair<const char*, QTabWidget::TabPosition>> cases = {
        {"Left1", QTabWidget::West},
        {"Top1", QTabWidget::North},
        {"Right1", QTabWidget::East},
        {"Left1", QTabWidget::West},
        {"Bottom1", QTabWidget::South}};
    for (const auto& [name, position] : cases) {
        Action(*window, name).trigger();
        EXPECT_EQ(window->PageControl1->tabPosition(), position) << name;
        for (QAction* entry : {window->Top1, window->Bottom1, window->Left1, window->Right1}) {
            EXPECT_EQ(entry->isChecked(), entry->objectName() == QString::fromLatin1(name)) << name;
        }
    }
}

TEST_F(Main, TrayMenuOffersNoCloseOrRestoreWhileAModalDialogIsOpen) {
    MarkFirstRunDone();
    auto window = MakeMain();
    window->show();
    int closed = 0;
    QObject::connect(window.get(), &TfrmMain::MainFormClosed, [&] { ++closed; });
    bool checked = false;
    QTimer::singleShot(0, [&] {
        auto* about = qobject_cast<TfrmAbout*>(QApplication::activeModalWidget());
        if (about == nullptr) {
            return;
        }
        emit window->PopupMenu1->aboutToShow();
        EXPECT_FALSE(window->Restore1->isEnabled());
        EXPECT_FALSE(window->pmAbout->isEnabled());
        EXPECT_TRUE(window->pmStartHTTPServer->isEnabled());
        window->pmAbout->setEnabled(true);
        window->pmAbout->trigger();
        window->actExit->trigger();
        EXPECT_EQ(closed, 0) << "no close under an open modal dialog";
        checked = true;
        about->btnOK->click();
    });
    window->AboutClick(window.get());
    EXPECT_TRUE(checked);
    emit window->PopupMenu1->aboutToShow();
    EXPECT_TRUE(window->Restore1->isEnabled());
    EXPECT_TRUE(window->pmAbout->isEnabled());
    EXPECT_TRUE(window->miExit->isEnabled());
}

TEST_F(Main, RemoteAdministrationCommandsRunAsTheMenuCommandsDo) {
    MarkFirstRunDone();
    FSandbox.Write("prog/docs/index.html", "<html>index</html>");
    FSandbox.Write("prog/docs/other.html", "<html>other</html>");
    const std::string ini = "[Server]\r\nPort=0\r\n[Logging]\r\nHTTP Refresh Interval=20\r\n[Security]\r\n"
                            "Remote User=admin\r\nEnable Remote Admin=1\r\n[Remote Admin]\r\nPort=0\r\n"
                            "[Users]\r\nadmin=adminpw\r\n";
    WriteIni(ini);
    TAnsweredBoxes boxes;
    auto window = MakeMain();
    ASSERT_NE(window->AdminThread(), nullptr);
    EXPECT_FALSE(window->AdminThread()->ListenRequested()) << "it idles until the first activation";
    window->show();
    ASSERT_TRUE(WaitUntil([&] { return window->AdminThread()->Listening(); }));
    const int admin = window->AdminThread()->ListeningPort();

    EXPECT_NE(AdminGet(admin, "/MainFrame/Server").find("HTTP Server: Stopped"), std::string::npos);
    EXPECT_NE(AdminGet(admin, "/HTTPStart?").find("Service is being started!"), std::string::npos);
    ASSERT_TRUE(WaitUntil([&] { return HTTPCommandsRunning(*window); })) << "menus and tray follow";
    const int port = window->HTTPServerThread()->ListeningPort();
    EXPECT_NE(HttpGet(port, "/").find("<html>index</html>"), std::string::npos);
    EXPECT_TRUE(LogShows(*window, "HTTP Server Started - "));
    EXPECT_NE(AdminGet(admin, "/MainFrame/Server").find("HTTP Server: Running"), std::string::npos);

    // The restart reads corvant.ini again.
    WriteIni(ini + "[HTML]\r\nDefaultDoc=other.html\r\n");
    EXPECT_NE(AdminGet(admin, "/FTPRestart?").find("Service is being restarted!"), std::string::npos);
    ASSERT_TRUE(LogShows(*window, "HTTP Server Started - ", 2));
    EXPECT_TRUE(HTTPCommandsRunning(*window));
    const int restarted = window->HTTPServerThread()->ListeningPort();
    EXPECT_NE(HttpGet(restarted, "/").find("<html>other</html>"), std::string::npos);

    EXPECT_NE(AdminGet(admin, "/HTTPStop?").find("Service is being stopped!"), std::string::npos);
    ASSERT_TRUE(WaitUntil([&] { return HTTPCommandsStopped(*window); }));
    EXPECT_EQ(HttpGet(restarted, "/"), "") << "the port no longer answers";
    EXPECT_NE(AdminGet(admin, "/MainFrame/Server").find("HTTP Server: Stopped"), std::string::npos);
    EXPECT_TRUE(boxes.Shown.empty());
    // The thread is joined with the window.
    window.reset();
    QTcpSocket gone;
    gone.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(admin));
    EXPECT_FALSE(gone.waitForConnected(2000));
}

TEST_F(Main, RemoteAdministrationIsMadeOnlyWhenEnabledAndAFailedListenIsShown) {
    MarkFirstRunDone();
    TAnsweredBoxes boxes;
    EXPECT_EQ(MakeMain()->AdminThread(), nullptr);

    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::Any, 0));
    WriteIni("[Server]\r\nPort=0\r\n[Security]\r\nEnable Remote Admin=1\r\n[Remote Admin]\r\nPort=" +
             std::to_string(occupant.serverPort()) + "\r\n");
    auto window = MakeMain();
    window->show();
    ASSERT_TRUE(WaitUntil(
        [&] { return CountContaining(*window->lbHTTPLog, "Remote Administration Not Started - ") == 1; }));
    EXPECT_FALSE(window->AdminThread()->Listening());
    EXPECT_EQ(CountContaining(*window->lbHTTPLog, "already in use"), 1U);
    EXPECT_TRUE(boxes.Shown.empty());
}

TEST_F(Main, FirstActivationRunsOnceAfterCreationAndStartsWhatTheSettingsAsk) {
    MarkFirstRunDone();
    WriteIni("[Server]\r\nPort=0\r\nAutoStartHttp=1\r\n");
    TAnsweredBoxes boxes;
    auto window = MakeMain();
    EXPECT_FALSE(window->Activated);
    window->show();
    ASSERT_TRUE(WaitUntil([&] { return HTTPCommandsRunning(*window); }));
    EXPECT_TRUE(window->Activated);
    EXPECT_GT(window->HTTPServerThread()->ListeningPort(), 0);
    window->FormActivate();
    EXPECT_TRUE(LogShows(*window, "HTTP Server Started - "));
    Corvantis::Test::DrainEvents();
    window->HTTPLog()->Flush();
    EXPECT_EQ(CountContaining(*window->lbHTTPLog, "HTTP Server Started - "), 1U)
        << "later activations do nothing";
}

TEST_F(Main, StartMinimizedGoesIntoTheTrayOrMinimisesNormallyWithoutOne) {
    MarkFirstRunDone();
    WriteIni("[Server]\r\nPort=0\r\nStartMinimized=1\r\nAutoStartHttp=1\r\n");
    TAnsweredBoxes boxes;
    for (const bool tray : {true, false}) {
        Corvantis::Test::TFakeTrayShell* shell = nullptr;
        auto window = MakeMain(&shell, tray);
        // A window manager takes the window as it is when it is first mapped.
        (void)window->winId();
        std::optional<Qt::WindowStates> mapped;
        QObject::connect(window->windowHandle(), &QWindow::visibleChanged, [&](bool visible) {
            if (visible && !mapped) {
                mapped = window->windowHandle()->windowStates();
            }
        });
        window->show();
        ASSERT_TRUE(mapped.has_value());
        EXPECT_TRUE(mapped->testFlag(Qt::WindowMinimized)) << "minimised before it is mapped; tray " << tray;
        ASSERT_TRUE(WaitUntil([&] { return HTTPCommandsRunning(*window); })) << "tray " << tray;
        EXPECT_TRUE(window->isMinimized()) << "tray " << tray;
        EXPECT_TRUE(WaitUntil([&] { return window->isVisible() != tray; })) << "tray " << tray;
        EXPECT_EQ(shell->Shown, tray);
        EXPECT_EQ(window->ODYTrayIcon1().Minimized(), true);

        window->RestoreFromTray(window.get());
        EXPECT_TRUE(window->isVisible()) << "tray " << tray;
        EXPECT_FALSE(window->isMinimized()) << "tray " << tray;
        EXPECT_EQ(shell->Shown, tray) << "the icon stays while the window is shown";
        window->StopHTTPServer(window.get());
    }
}

TEST_F(Main, RefusedTrayIconDoesNotKeepTheProgramFromStarting) {
    MarkFirstRunDone();
    auto shell = std::make_unique<Corvantis::Test::TFakeTrayShell>();
    shell->Refuse = true;
    TAnsweredBoxes boxes;
    auto window = std::make_unique<TfrmMain>(TMainWindowOptions{ProgramDir(), std::move(shell)});
    EXPECT_TRUE(window->Created());
    EXPECT_TRUE(window->ODYTrayIcon1().NotAdded());
    window->show();
    window->showMinimized();
    Corvantis::Test::DrainEvents();
    EXPECT_TRUE(window->isVisible()) << "a window without an icon is not hidden";
    EXPECT_TRUE(window->isMinimized());
}

TEST_F(Main, ShowInstanceRestoresTheWindowButNeverShowsOneStillBeingMade) {
    // A second start while the welcome box of the first run is up.
    TAnsweredBoxes boxes;
    boxes.WhileShown = [](const TShownMessage&) {
        PostWindowMessage(frmMain, WM_SHOWINSTANCE);
        QCoreApplication::processEvents();
    };
    Corvantis::Test::TFakeTrayShell* shell = nullptr;
    auto window = MakeMain(&shell);
    ASSERT_EQ(boxes.Shown.size(), 1U);
    EXPECT_FALSE(window->isVisible());
    PostWindowMessage(window.get(), WM_SHOWINSTANCE);
    Corvantis::Test::DrainEvents();
    EXPECT_FALSE(window->isVisible()) << "a window not shown yet stays hidden";
    EXPECT_FALSE(window->Activated);

    window->show();
    window->showMinimized();
    ASSERT_TRUE(WaitUntil([&] { return !window->isVisible(); })) << "minimised into the tray";
    PostWindowMessage(window.get(), WM_SHOWINSTANCE);
    EXPECT_TRUE(WaitUntil([&] { return window->isVisible() && !window->isMinimized(); }));
    EXPECT_FALSE(window->ODYTrayIcon1().Minimized());
}

TEST_F(Main, TrayDoubleClickAndRestoreItemBringTheWindowBack) {
    MarkFirstRunDone();
    TAnsweredBoxes boxes;
    Corvantis::Test::TFakeTrayShell* shell = nullptr;
    auto window = MakeMain(&shell);
    window->show();
    for (const char* how : {"double click", "Restore item"}) {
        window->showMinimized();
        ASSERT_TRUE(WaitUntil([&] { return !window->isVisible(); })) << how;
        if (std::string(how) == "double click") {
            shell->OnActivated(TTrayActivation::DoubleClick);
        } else {
            window->Restore1->trigger();
        }
        EXPECT_TRUE(window->isVisible()) << how;
        EXPECT_FALSE(window->isMinimized()) << how;
    }
}

} // namespace
} // namespace Corvantis
