/*
 * Tests how the main window is created and what its first run writes to corvant.ini and to the
 * first-run mark. It also covers how the first activation auto-starts servers, how log text fills
 * the list pages, how window messages from other threads are handled, and how closing and
 * destruction shut the servers down. ResolvedBindAddress and AddLogLines are tested on their own
 * with tables of cases. The other tests build a window through the Main fixture and inspect it,
 * the sandbox files and the recorded message boxes. frmMain is expected to point at the live
 * window and to be cleared when the window is destroyed.
 */
#include "window/Main.h"

#include "core/logStuff.h"
#include "ftp/FTPServerThrd.h"
#include "http/HTMLCache.h"
#include "http/HTTPServerThrd.h"
#include "platform/IniFile.h"
#include "platform/Messages.h"
#include "tests/gui/MainTestSupport.h"

#include <QTcpSocket>
#include <gtest/gtest.h>
#include <thread>

namespace Corvantis {
namespace {

using Corvantis::Test::CountContaining;
using Corvantis::Test::HttpGet;
using Corvantis::Test::Items;
using Corvantis::Test::Main;
using Corvantis::Test::TAnsweredBoxes;
using Corvantis::Test::WaitUntil;

// Creation must read corvant.ini before it sizes the cache, sets the thread priority and resolves
// the bind address. It must still start no server and leave the window unactivated.
TEST_F(Main, CreationLoadsTheSettingsBeforeItsLaterSteps) {
    MarkFirstRunDone();
    // IP Address -1 is a value to be resolved. Max Cache Size 10 is expected back as 10240 bytes
    // (10 × 1024), and Priority 2 as level 3.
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

    // Destroying the window clears frmMain.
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

// Without the first-run mark, creation shows the welcome box, adds SSI and alias entries to
// corvant.ini, writes the mark and loads the new entries. A second creation finds the mark and
// changes nothing.
TEST_F(Main, FirstRunWelcomesAndAddsItsEntriesOnceThenTheSecondRunAddsNothing) {
    // DocRoot /srv/site yields the SSI folder /srv/site/samples/. The existing /syshelp/ alias is
    // there to be overwritten in the file.
    WriteIni("[Server]\r\nPort=0\r\n[HTML]\r\nDocRoot=/srv/site\r\n[Alias]\r\n/syshelp/=/old/help/\r\n");
    TAnsweredBoxes boxes;
    auto window = MakeMain();

    ASSERT_EQ(boxes.Shown.size(), 1U);
    EXPECT_EQ(boxes.Shown[0].Text.rfind("Welcome to ODY Corvantis.\r\n\r\n", 0), 0U) << boxes.Shown[0].Text;
    EXPECT_EQ(boxes.Shown[0].Icon, TMessageIcon::Information);
    // The mark is a dword of 0 written to the config/Halcyra sandbox file.
    EXPECT_EQ(FSandbox.Read("config/Halcyra/Corvantis.reg"), "\"First Startup\"=dword:00000000\n");

    const std::string ini = ReadIni();
    EXPECT_NE(ini.find("[SSI Directories]\r\n/srv/site/samples/=\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("/sysimages/=" + ProgramDir() + "/sysimages/\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("/syshelp/=" + ProgramDir() + "/syshelp/\r\n"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("/old/help/"), std::string::npos) << "the existing key's value is overwritten";

    const auto settings = window->Host()->Settings();
    EXPECT_EQ(settings->SSIDirectoriesList, (TStringList{"/srv/site/samples/"}));
    // The loaded alias list still holds the old /syshelp/ line first, followed by the two added
    // entries, while the file keeps only the new value.
    EXPECT_EQ(settings->AliasList,
              (TStringList{"/syshelp/=/old/help/", "/sysimages/=" + ProgramDir() + "/sysimages/",
                           "/syshelp/=" + ProgramDir() + "/syshelp/"}));
    window.reset();

    auto second = MakeMain();
    EXPECT_EQ(boxes.Shown.size(), 1U) << "no welcome box on the second run";
    // The second run leaves the file exactly as the first run left it.
    EXPECT_EQ(ReadIni(), ini);
    EXPECT_EQ(second->Host()->Settings()->SSIDirectoriesList, (TStringList{"/srv/site/samples/"}));
    EXPECT_EQ(second->Host()->Settings()->AliasList.Value("/sysimages/"), ProgramDir() + "/sysimages/");
}

// A First Startup value written as text rather than as a dword counts as missing. The welcome
// appears and the mark is rewritten as a dword.
TEST_F(Main, FirstRunMarkWrittenAsTextCountsAsMissing) {
    FSandbox.Write("config/Halcyra/Corvantis.reg", "\"First Startup\"=\"0\"\n");
    TAnsweredBoxes boxes;
    auto window = MakeMain();
    EXPECT_EQ(boxes.Shown.size(), 1U);
    EXPECT_EQ(FSandbox.Read("config/Halcyra/Corvantis.reg"), "\"First Startup\"=dword:00000000\n");
}

// A plain file in place of the config folder keeps the mark from being opened. The first-run steps
// are then skipped, with no box and no sysimages alias.
TEST_F(Main, FirstRunIsSkippedSilentlyWhenTheKeyCannotBeOpened) {
    FSandbox.Write("config", "a file where the configuration folder should be");
    TAnsweredBoxes boxes;
    auto window = MakeMain();
    EXPECT_TRUE(boxes.Shown.empty());
    EXPECT_EQ(ReadIni().find("sysimages"), std::string::npos);
}

// A DocRoot containing '=' makes the SSI key unwritable. Creation throws EIniWriteError, no window
// survives and no mark is written. A second attempt with a valid root then completes the first
// run.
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
    // Two boxes across both attempts, and the mark appears only once the second attempt completes.
    EXPECT_EQ(boxes.Shown.size(), 2U);
    EXPECT_EQ(FSandbox.Read("config/Halcyra/Corvantis.reg"), "\"First Startup\"=dword:00000000\n");
}

// AutoStartHttp=1 starts the HTTP server on the first activation only. The direct FormActivate
// call afterwards stands for a later activation and must not start it again.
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

// Each case seeds the list with "old N" lines and adds CR LF-separated text under a line limit. It
// then checks the count, the newest lines at the end, and the selection.
TEST(AddLogLines, KeepsTheNewestLinesWithinTheLimit) {
    struct Case {
        std::string name;
        int existing;
        std::string text;
        int limit;
        std::vector<std::string> tail; ///< the last items expected
        int count;
    };
    // In the first case, 499 old lines plus 3 new ones make 502, so the two oldest are dropped to
    // keep 500. That leaves "old 2" first and "old 498" just before a, b and c.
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
        // The tail is compared against the last tail.size() items of the list.
        EXPECT_EQ(std::vector<std::string>(items.end() - static_cast<long>(c.tail.size()), items.end()),
                  c.tail)
            << c.name;
        // An empty text leaves the current row at -1. Otherwise the last row is selected, unless
        // the limit emptied the page.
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
    // The pages are checked right after the sends, so each message is handled before
    // SendWindowMessage returns.
    EXPECT_EQ(Items(*window->lbHTTPLog), (std::vector<std::string>{"two", "three"}));
    EXPECT_EQ(window->lbFTPLog->count(), 0);

    // The HTTP log object delivers its lines the same way, from its timer.
    window->HTTPLog()->Add("from the log object");
    EXPECT_TRUE(LogShows(*window, "from the log object"));
}

// Each message is posted from a short-lived thread and must then run on the window.
// WM_ADMINACTION's WParam picks the action: 0 starts HTTP, 4 restarts, 1 stops, 2 and 3 start and
// stop FTP, and 7 does nothing.
TEST_F(Main, MessagesPostedFromAnotherThreadRunOnTheWindow) {
    MarkFirstRunDone();
    TAnsweredBoxes boxes;
    auto window = MakeMain();
    const auto post = [&](std::uint32_t message, std::intptr_t wParam) {
        // The sender is joined before the lambda returns, so the references it captured stay
        // valid.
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

    // 7 is posted before the stop so that its lack of effect shows in the start count.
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
    // WM_STARTADMIN creates no admin thread while remote administration is off in the settings.
    post(WM_STARTADMIN, 0);
    Corvantis::Test::DrainEvents();
    EXPECT_EQ(window->AdminThread(), nullptr) << "remote administration is off";
    EXPECT_TRUE(boxes.Shown.empty());
}

// Closing asks for confirmation only while the HTTP server runs. No keeps the window open; Yes
// closes it and emits MainFormClosed; Exit closes without asking and sets Exiting.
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

    // Exiting is reset so that the last close goes through the normal path with only FTP running.
    window->Exiting = false;
    window->StopHTTPServer(window.get());
    window->StartFTPServer(window.get());
    ASSERT_TRUE(FTPCommandsRunning(*window));
    window->show();
    EXPECT_TRUE(window->close());
    EXPECT_EQ(boxes.Shown.size(), 2U)
        << "no question while the HTTP server is stopped, whatever the FTP server does";
}

// Destroying the window must stop the HTTP listener and cut a connection thread that is blocked on
// an unfinished request.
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
    // Waiting for a connection thread makes sure the request is being served before the window
    // goes.
    ASSERT_TRUE(WaitUntil([&] { return window->HTTPServerThread()->ThreadCount() > 0; }));

    window.reset();
    EXPECT_TRUE(WaitUntil([&] {
        // Each poll gives the socket 10 ms to notice that the server closed it.
        idle.waitForReadyRead(10);
        return idle.state() == QAbstractSocket::UnconnectedState;
    })) << "the waiting connection was cut";
    EXPECT_EQ(HttpGet(port, "/"), "") << "nothing listens once the window is gone";
}

} // namespace
} // namespace Corvantis
