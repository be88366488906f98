/*
 * Drives the main window through its menu actions, window messages, restarts and
 * remote-administration requests, and checks that the HTTP, FTP and admin listeners start, stop
 * and restart as commanded, with real sockets answering or refusing. Each test writes corvant.ini
 * with WriteIni and builds a window through the Main fixture. Most tests first mark the first run
 * done so no welcome box appears. TAnsweredBoxes records every message box and supplies scripted
 * answers, so most tests end by asserting that no box was shown. Log pages are read through
 * LogShows and CountContaining. Where an exact count matters, DrainEvents and a log Flush come
 * first, because log lines reach the page from a timer.
 */
#include "admin/AdminThrd.h"
#include "core/logStuff.h"
#include "ftp/FTPServerThrd.h"
#include "http/HTMLCache.h"
#include "http/HTTPServerThrd.h"
#include "platform/Messages.h"
#include "tests/gui/MainTestSupport.h"
#include "tests/support/RawFtpClient.h"
#include "window/Main.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <thread>

namespace Corvantis {
namespace {

using Corvantis::Test::AdminGet;
using Corvantis::Test::CountContaining;
using Corvantis::Test::HttpGet;
using Corvantis::Test::Main;
using Corvantis::Test::TAnsweredBoxes;
using Corvantis::Test::WaitUntil;

// One full HTTP cycle: start from the menu, restart with new settings, stop, then restart while
// stopped. The document root is seeded so that a GET can prove each listener really answers.
TEST_F(Main, StartStopAndRestartThroughTheCommandsWithARealListener) {
    MarkFirstRunDone();
    FSandbox.Write("prog/docs/index.html", "<html>hello</html>");
    TAnsweredBoxes boxes;
    auto window = MakeMain();

    Action(*window, "miStartHTTPServer").trigger();
    ASSERT_TRUE(HTTPCommandsRunning(*window));
    const int port = window->HTTPServerThread()->ListeningPort();
    // ListeningPort reports the bound port, so a value above 0 shows a listener exists. Once the
    // server is stopped the test expects 0.
    ASSERT_GT(port, 0);
    const std::string reply = HttpGet(port, "/index.html");
    // rfind at position 0 tests a prefix: it returns 0 only when the reply begins with the status
    // line.
    EXPECT_EQ(reply.rfind("HTTP/1.0 200", 0), 0U) << reply;
    EXPECT_NE(reply.find("<html>hello</html>"), std::string::npos) << reply;
    EXPECT_TRUE(LogShows(*window, "HTTP Server Started - "));
    EXPECT_TRUE(LogShows(*window, "\"/index.html\" 200"));

    // The settings are rewritten before the restart so the test can see the restart reread them.
    // Max Cache Size 20 must come back as 20480 bytes (20 × 1024), and thread Priority 0 as level
    // 1. Port=0 lets the system pick a free port again.
    WriteIni(
        "[Server]\r\nPort=0\r\n[Logging]\r\nHTTP Refresh Interval=20\r\n[File Cache]\r\nMax Cache Size=20\r\n"
        "[Threads]\r\nPriority=0\r\n");
    window->RestartServers();
    EXPECT_TRUE(HTTPCommandsRunning(*window)) << "a restart keeps the commands";
    EXPECT_EQ(window->FileCache()->MaxSize(), 20480);
    EXPECT_EQ(window->HTTPServerThread()->Priority(), 1);
    // The port is read again because a restart with Port=0 may bind a different one.
    const int newPort = window->HTTPServerThread()->ListeningPort();
    ASSERT_GT(newPort, 0);
    EXPECT_EQ(HttpGet(newPort, "/index.html").rfind("HTTP/1.0 200", 0), 0U);
    EXPECT_TRUE(LogShows(*window, "HTTP Server Stopped - "));
    // The count of 2 asks for the start line twice: once from the first start and once from the
    // restart.
    EXPECT_TRUE(LogShows(*window, "HTTP Server Started - ", 2));

    // Stopping drops the listener: the port reads 0 and a GET on the old port gets an empty reply.
    Action(*window, "pmStopHTTPServer").trigger();
    EXPECT_TRUE(HTTPCommandsStopped(*window));
    EXPECT_EQ(window->HTTPServerThread()->ListeningPort(), 0);
    EXPECT_EQ(HttpGet(newPort, "/index.html"), "");

    // RestartServers brings back only servers that were running, so a stopped server is left
    // stopped.
    window->RestartServers();
    EXPECT_TRUE(HTTPCommandsStopped(*window)) << "a stopped server stays stopped";
    EXPECT_EQ(window->HTTPServerThread()->ListeningPort(), 0);
    EXPECT_TRUE(boxes.Shown.empty());
}

// Starting twice, first by a direct call and then by WM_STARTHTTP, must not open a second listener
// or log a second start.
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
    // Events are drained and the log flushed before counting, so a second start line still queued
    // would show up in the count.
    Corvantis::Test::DrainEvents();
    window->HTTPLog()->Flush();
    EXPECT_EQ(CountContaining(*window->lbHTTPLog, "HTTP Server Started - "), 1U);
    EXPECT_TRUE(boxes.Shown.empty());
}

TEST_F(Main, RefusedListenLeavesTheServerStoppedAndSaysWhy) {
    MarkFirstRunDone();
    // The occupant holds a system-chosen port, and the settings point the HTTP server at that same
    // port, so its listen is refused.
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
    // substr(8) drops the 8-character "ERROR:\r\n" prefix, so the log line must carry the same
    // reason that the box showed.
    EXPECT_NE(line.find(text.substr(8)), std::string::npos) << line;

    // The same through the restart of a running server whose port was taken meanwhile.
    occupant.close();
    // After the occupant closes, its port is free again, so this start succeeds.
    Action(*window, "miStartHTTPServer").trigger();
    ASSERT_TRUE(HTTPCommandsRunning(*window));
    const int port = window->HTTPServerThread()->ListeningPort();
    // The server thread is stopped directly rather than through the window's command. The window
    // therefore still counts the server as running, and RestartServers tries to listen again on
    // the port the occupant now holds.
    window->HTTPServerThread()->Stop();
    ASSERT_TRUE(occupant.listen(QHostAddress::Any, static_cast<quint16>(port)));
    window->RestartServers();
    EXPECT_TRUE(HTTPCommandsStopped(*window));
    // The failed restart adds a second box to the one from the first refused start.
    EXPECT_EQ(boxes.Shown.size(), 2U);
}

// Errors reported from a thread of its own through each server's error sink must reach the
// matching log page. A storm of identical reports must collapse into one line.
TEST_F(Main, ErrorsTheServersReportShowOnTheirLogPagesWithoutFloodingThem) {
    MarkFirstRunDone();
    TAnsweredBoxes boxes;
    auto window = MakeMain();
    Action(*window, "miStartHTTPServer").trigger();
    Action(*window, "miStartFTPServer").trigger();
    ASSERT_TRUE(HTTPCommandsRunning(*window));
    ASSERT_TRUE(FTPCommandsRunning(*window));

    // Reported as the servers' threads report what they caught: from threads of their own, a
    // storm of one error on the HTTP server and one error on the FTP server.
    std::thread reporter([&window] {
        // The sink is called with a description of the work and the reason. The loop sends the
        // same pair 500 times.
        const TErrorSink& http = window->HTTPServerThread()->Errors();
        for (int i = 0; i < 500; ++i) {
            http("HTTP request GET /broken.exe from 127.0.0.1", "the program wrote: no such table\n");
        }
        window->Host()->FTPServer()->Errors()("a RETR command of bob from 127.0.0.1", "no space left");
    });
    // The reporter is joined before any check, so all 500 reports have been handed over.
    reporter.join();
    EXPECT_TRUE(LogShows(*window, "Error serving HTTP request GET /broken.exe from 127.0.0.1 - "));
    EXPECT_TRUE(FTPLogShows(*window, "Error serving a RETR command of bob from 127.0.0.1 - "));
    Corvantis::Test::DrainEvents();
    window->HTTPLog()->Flush();
    window->Host()->FTPServer()->Log()->Flush();
    // Exactly one line must remain after 500 identical reports. The expected text ends in '?' at
    // the place where the reported reason ended in a newline.
    EXPECT_EQ(CountContaining(*window->lbHTTPLog, " - the program wrote: no such table?"), 1U)
        << "one line for the storm";
    EXPECT_EQ(CountContaining(*window->lbFTPLog, " - no space left"), 1U);
    // These cross-checks make sure neither error leaked onto the other server's page.
    EXPECT_EQ(CountContaining(*window->lbHTTPLog, "no space left"), 0U) << "each on its own server's page";
    EXPECT_EQ(CountContaining(*window->lbFTPLog, "no such table"), 0U);
    EXPECT_TRUE(boxes.Shown.empty());
}

TEST_F(Main, FTPCommandsStartStopAndRestartTheFTPServerAndItsLogPageFills) {
    MarkFirstRunDone();
    FSandbox.Write("ftphome/a.txt", "hello");
    // bob gets password secret under [Users] and the sandbox ftphome folder as his home under [FTP
    // Users]. Both are needed for the Login and SIZE below.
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
        // The client lives in its own scope, so its session is over before the Disconnected line
        // is checked.
        Corvantis::Test::TRawFtpClient client;
        ASSERT_TRUE(client.Connect(port));
        EXPECT_EQ(client.Greeting(), "220 ODY Corvantis FTP Server ready.");
        ASSERT_TRUE(client.Login("bob", "secret"));
        // a.txt holds "hello", so SIZE must reply 213 with 5 bytes.
        EXPECT_EQ(client.Command("SIZE a.txt"), "213 5");
        EXPECT_EQ(client.Command("QUIT"), "221 Goodbye.");
    }
    EXPECT_TRUE(FTPLogShows(*window, " - FTP Server Started."));
    EXPECT_TRUE(FTPLogShows(*window, " - 127.0.0.1 - User: bob - Authenticated"));
    EXPECT_TRUE(FTPLogShows(*window, " - 127.0.0.1 - User: bob - Disconnected"));
    // FTP events must never reach the HTTP page.
    EXPECT_EQ(CountContaining(*window->lbHTTPLog, "FTP Server"), 0U);

    window->RestartServers();
    EXPECT_TRUE(FTPCommandsRunning(*window)) << "a restart keeps the commands";
    EXPECT_FALSE(window->HTTPRunning());
    EXPECT_TRUE(FTPLogShows(*window, " - FTP Server Stopped."));
    EXPECT_TRUE(FTPLogShows(*window, " - FTP Server Started."));
    // Start, authentication, disconnect, stop and start make at least five lines, so a count of
    // three or fewer shows the cap is holding.
    EXPECT_LE(window->lbFTPLog->count(), 3) << "FTP Max Window Lines";
    const int newPort = window->Host()->FTPServer()->ListeningPort();
    ASSERT_GT(newPort, 0);

    Action(*window, "pmStopFTPServer").trigger();
    EXPECT_TRUE(FTPCommandsStopped(*window));
    EXPECT_EQ(window->Host()->FTPServer()->ListeningPort(), 0);
    Corvantis::Test::TRawFtpClient late;
    // After the stop, the old port refuses a new connection.
    EXPECT_FALSE(late.Connect(newPort));
    window->RestartServers();
    EXPECT_TRUE(FTPCommandsStopped(*window)) << "a stopped server stays stopped";
    EXPECT_TRUE(boxes.Shown.empty());
}

// For each of the two ways the program ends, a download and an upload are left mid-transfer. The
// test checks that ending the program tells each client the server stopped, closes their
// connections, and logs how much of the upload was stored.
TEST_F(Main, ClosingTheProgramStopsTheFTPServerAsItsStopCommandDoes) {
    MarkFirstRunDone();
    // A 32 MiB file keeps the download from finishing before the shut-down.
    FSandbox.Write("ftphome/big.bin", std::string(std::size_t{32} * 1024 * 1024, 'b'));
    // The FTP log goes to a file so that the upload line can still be read after the window is
    // destroyed.
    WriteIni("[Server]\r\nPort=0\r\n[FTP]\r\nPort=0\r\n[Logging]\r\nFTP Refresh Interval=20\r\n"
             "FTP Log To File=1\r\nFTP LogFile Name=" +
             FSandbox.File("ftp.log") +
             "\r\n[Users]\r\nbob=secret\r\n[FTP Users]\r\nbob=" + FSandbox.File("ftphome") + "\r\n");
    // Both ways the program ends: the close of the window (Yes to the question) and File > Exit.
    const std::pair<const char*, const char*> ways[] = {{"the window's close", "closed.bin"},
                                                        {"File > Exit", "exited.bin"}};
    for (const auto& [way, upload] : ways) {
        SCOPED_TRACE(way);
        TAnsweredBoxes boxes;
        auto window = MakeMain();
        window->show();
        // A running HTTP server makes a close ask the shut-down question, which the first way
        // answers Yes.
        window->StartHTTPServer(window.get());
        window->StartFTPServer(window.get());
        ASSERT_TRUE(FTPCommandsRunning(*window));
        const int port = window->Host()->FTPServer()->ListeningPort();
        Corvantis::Test::TRawFtpClient reader;
        ASSERT_TRUE(reader.Connect(port));
        ASSERT_TRUE(reader.Login("bob", "secret"));
        Corvantis::Test::TRawHttpClient readerData;
        // Pasv returns the passive data port, and a plain TCP client opens the data connection on
        // it.
        ASSERT_TRUE(readerData.Connect("127.0.0.1", reader.Pasv()));
        EXPECT_EQ(reader.Command("RETR big.bin"), "150 Opening data connection for big.bin.");
        ASSERT_FALSE(readerData.ReadAtLeast(1000).empty()); // and no more: the download stays under way
        Corvantis::Test::TRawFtpClient writer;
        ASSERT_TRUE(writer.Connect(port));
        ASSERT_TRUE(writer.Login("bob", "secret"));
        Corvantis::Test::TRawHttpClient writerData;
        ASSERT_TRUE(writerData.Connect("127.0.0.1", writer.Pasv()));
        EXPECT_EQ(writer.Command(std::string("STOR ") + upload),
                  std::string("150 Opening data connection for ") + upload + ".");
        // 3000 bytes are sent, but the data connection is never closed, so the upload never
        // completes.
        ASSERT_TRUE(writerData.Send(std::string(3000, 'u')));
        const std::string stored = std::string("ftphome/") + upload;
        // Waiting until the file holds all 3000 bytes makes the logged byte count certain.
        ASSERT_TRUE(WaitUntil([&] { return FSandbox.Read(stored).size() == 3000; }));

        // way is compared by pointer with the first entry's string; both point to the same literal
        // in the array.
        if (way == ways[0].first) {
            boxes.Answers = {TMessageAnswer::Yes};
            EXPECT_TRUE(window->close());
            EXPECT_EQ(boxes.Shown.size(), 1U) << "the shut-down question";
        } else {
            Action(*window, "miExit").trigger();
            EXPECT_TRUE(boxes.Shown.empty());
        }
        window.reset(); // as the program does once its message loop has ended
        // The reader, mid-RETR, and the writer, mid-STOR, each get their own stop reply before
        // their control connections close.
        EXPECT_EQ(reader.ReadReply(), "501 Cannot RETR. Server stopped");
        EXPECT_EQ(writer.ReadReply(), "426 Connection closed; Server stopped.");
        EXPECT_TRUE(reader.WaitClosed());
        EXPECT_TRUE(writer.WaitClosed());
        const std::string log = FSandbox.Read("ftp.log");
        // The cut upload is logged with its path under the FTP root and the 3000 bytes that were
        // stored.
        EXPECT_NE(log.find(std::string(" - 127.0.0.1 - User: bob - Upload cut short: /") + upload +
                           ", 3000 bytes stored\r\n"),
                  std::string::npos)
            << log;
    }
}

// The FTP counterpart of the refused HTTP listen. The FTP port is occupied, so the start fails,
// one error box appears, and the FTP page's last line begins with the not-started notice.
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

// AutoStartFTP=1 starts the FTP server on the first activation rather than at creation. A later
// WM_STARTFTP must not add a second listener.
TEST_F(Main, FirstActivationStartsTheFTPServerWhenTheSettingsAsk) {
    MarkFirstRunDone();
    WriteIni("[Server]\r\nPort=0\r\nAutoStartFTP=1\r\n[FTP]\r\nPort=0\r\n[Logging]\r\nFTP Refresh "
             "Interval=20\r\n");
    TAnsweredBoxes boxes;
    auto window = MakeMain();
    // Before show() nothing has been activated, so the server is still stopped here.
    EXPECT_TRUE(FTPCommandsStopped(*window));
    window->show();
    // WaitUntil polls because the start happens after show() returns.
    ASSERT_TRUE(WaitUntil([&] { return FTPCommandsRunning(*window); }));
    EXPECT_FALSE(window->HTTPRunning());
    EXPECT_GT(window->Host()->FTPServer()->ListeningPort(), 0);
    SendWindowMessage(window.get(), WM_STARTFTP);
    EXPECT_TRUE(FTPCommandsRunning(*window));
    EXPECT_TRUE(FTPLogShows(*window, " - FTP Server Started."));
    // Draining and flushing before the count lets a duplicate start line show up.
    Corvantis::Test::DrainEvents();
    window->Host()->FTPServer()->Log()->Flush();
    EXPECT_EQ(CountContaining(*window->lbFTPLog, " - FTP Server Started."), 1U) << "one listener";
}

// Documentation and remote-administration commands hand an address to the browser when they can,
// and otherwise show an error box.
TEST_F(Main, BrowserCommandsOpenTheirAddressesOrSayWhyNot) {
    MarkFirstRunDone();
    WriteIni("[Server]\r\nPort=0\r\n[Remote Admin]\r\nPort=34010\r\n");
    TAnsweredBoxes boxes;
    auto window = MakeMain();
    {
        // The recording browser captures each address handed to the browser while it is in scope.
        Corvantis::Test::TRecordingBrowser browser(FSandbox);
        // With the HTTP server stopped, Documentation refuses and asks for a start first.
        Action(*window, "miDocumentation").trigger();
        ASSERT_EQ(boxes.Shown.size(), 1U);
        EXPECT_EQ(boxes.Shown[0].Text, "Please start ODY Corvantis and try this command again.");
        EXPECT_EQ(boxes.Shown[0].Caption, "ODY Corvantis");

        window->StartHTTPServer(window.get());
        Action(*window, "miDocumentation").trigger();
        Action(*window, "miRemoteAdministration").trigger();
        // The admin address carries the Remote Admin port 34010 from the settings; the
        // documentation address has no port.
        EXPECT_EQ(browser.Calls(2), (std::vector<std::string>{"http://localhost/syshelp/index.html",
                                                              "http://localhost:34010"}));
        EXPECT_EQ(boxes.Shown.size(), 1U);
    }
    // With BROWSER pointing at a missing program, both commands fail and each shows its own error
    // box, taking the count from one to three.
    Corvantis::Test::SetEnv("BROWSER", FSandbox.File("no-such-browser"));
    Action(*window, "miDocumentation").trigger();
    Action(*window, "miRemoteAdministration").trigger();
    ASSERT_EQ(boxes.Shown.size(), 3U);
    EXPECT_EQ(boxes.Shown[1].Text, "ERROR:\r\nODY Corvantis \"SYSHELP\" directory can not be found");
    EXPECT_EQ(boxes.Shown[2].Text, "ERROR:\r\nUnable to start remote admin at: http:\\\\localhost:34010");
}

// Requests to the admin listener start, restart and stop the HTTP server just as the menu commands
// do, and the window's commands follow along.
TEST_F(Main, RemoteAdministrationCommandsRunAsTheMenuCommandsDo) {
    MarkFirstRunDone();
    FSandbox.Write("prog/docs/index.html", "<html>index</html>");
    FSandbox.Write("prog/docs/other.html", "<html>other</html>");
    // Remote administration is enabled for the user admin, whose password sits under [Users]. The
    // admin port of 0 lets the system choose one.
    const std::string ini = "[Server]\r\nPort=0\r\n[Logging]\r\nHTTP Refresh Interval=20\r\n[Security]\r\n"
                            "Remote User=admin\r\nEnable Remote Admin=1\r\n[Remote Admin]\r\nPort=0\r\n"
                            "[Users]\r\nadmin=adminpw\r\n";
    WriteIni(ini);
    TAnsweredBoxes boxes;
    auto window = MakeMain();
    ASSERT_NE(window->AdminThread(), nullptr);
    EXPECT_FALSE(window->AdminThread()->ListenRequested()) << "it idles until the first activation";
    window->show();
    // The admin thread begins listening only after show() triggers the first activation.
    ASSERT_TRUE(WaitUntil([&] { return window->AdminThread()->Listening(); }));
    const int admin = window->AdminThread()->ListeningPort();

    EXPECT_NE(AdminGet(admin, "/MainFrame/Server").find("HTTP Server: Stopped"), std::string::npos);
    // The admin reply comes back before the start finishes, so the test then waits for the
    // commands to switch over.
    EXPECT_NE(AdminGet(admin, "/HTTPStart?").find("Service is being started!"), std::string::npos);
    ASSERT_TRUE(WaitUntil([&] { return HTTPCommandsRunning(*window); })) << "menus and tray follow";
    const int port = window->HTTPServerThread()->ListeningPort();
    EXPECT_NE(HttpGet(port, "/").find("<html>index</html>"), std::string::npos);
    EXPECT_TRUE(LogShows(*window, "HTTP Server Started - "));
    EXPECT_NE(AdminGet(admin, "/MainFrame/Server").find("HTTP Server: Running"), std::string::npos);

    // The restart reads corvant.ini again.
    WriteIni(ini + "[HTML]\r\nDefaultDoc=other.html\r\n");
    // The restart request is answered at once. Waiting for the second start line makes sure the
    // new settings took effect before the GET.
    EXPECT_NE(AdminGet(admin, "/FTPRestart?").find("Service is being restarted!"), std::string::npos);
    ASSERT_TRUE(LogShows(*window, "HTTP Server Started - ", 2));
    EXPECT_TRUE(HTTPCommandsRunning(*window));
    const int restarted = window->HTTPServerThread()->ListeningPort();
    // DefaultDoc=other.html, added in the rewritten file, makes "/" serve other.html, which proves
    // the restart reread corvant.ini.
    EXPECT_NE(HttpGet(restarted, "/").find("<html>other</html>"), std::string::npos);

    EXPECT_NE(AdminGet(admin, "/HTTPStop?").find("Service is being stopped!"), std::string::npos);
    ASSERT_TRUE(WaitUntil([&] { return HTTPCommandsStopped(*window); }));
    EXPECT_EQ(HttpGet(restarted, "/"), "") << "the port no longer answers";
    EXPECT_NE(AdminGet(admin, "/MainFrame/Server").find("HTTP Server: Stopped"), std::string::npos);
    EXPECT_TRUE(boxes.Shown.empty());
    // The thread is joined with the window.
    window.reset();
    // Destroying the window must also stop the admin listener, so a connect within 2 seconds must
    // fail.
    QTcpSocket gone;
    gone.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(admin));
    EXPECT_FALSE(gone.waitForConnected(2000));
}

// The admin thread exists only with Enable Remote Admin=1. A listen refused on an occupied port is
// reported on the HTTP log page rather than in a box.
TEST_F(Main, RemoteAdministrationIsMadeOnlyWhenEnabledAndAFailedListenIsShown) {
    MarkFirstRunDone();
    TAnsweredBoxes boxes;
    // With no settings written, the window makes no admin thread.
    EXPECT_EQ(MakeMain()->AdminThread(), nullptr);

    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::Any, 0));
    WriteIni("[Server]\r\nPort=0\r\n[Security]\r\nEnable Remote Admin=1\r\n[Remote Admin]\r\nPort=" +
             std::to_string(occupant.serverPort()) + "\r\n");
    auto window = MakeMain();
    window->show();
    // The failure line appears asynchronously after show(), so it is polled for, and must appear
    // exactly once.
    ASSERT_TRUE(WaitUntil(
        [&] { return CountContaining(*window->lbHTTPLog, "Remote Administration Not Started - ") == 1; }));
    EXPECT_FALSE(window->AdminThread()->Listening());
    // The logged reason says the port is already in use.
    EXPECT_EQ(CountContaining(*window->lbHTTPLog, "already in use"), 1U);
    EXPECT_TRUE(boxes.Shown.empty());
}

} // namespace
} // namespace Corvantis
