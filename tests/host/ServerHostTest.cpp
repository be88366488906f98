/*
 * Tests TServerHost against a sandbox program folder whose corvant.ini the fixture writes, using
 * port 0 so the system picks free ports. Each test builds a host with Create, then drives its HTTP
 * and FTP servers through Start, Stop, Restart and Perform. The tests check Running, listening
 * ports, the file cache size and the TActionResult returned. Restart reads the ini again and
 * starts only the servers that were running, recording one name and TServerStart pair per start,
 * with FTP listed before HTTP. Other hosts, raw clients and a thread holding a port supply the
 * outside conditions.
 */
#include "host/ServerHost.h"

#include "core/logStuff.h"
#include "ftp/FTPServerThrd.h"
#include "http/HTMLCache.h"
#include "http/HTTPServerThrd.h"
#include "platform/ListenDoor.h"
#include "tests/support/RawFtpClient.h"
#include "tests/support/RawHttpClient.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/SandboxDir.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace Corvantis {
namespace {

using Test::TRawHttpClient;

/// A program folder whose corvant.ini lets the system choose the port.
class ServerHost : public ::testing::Test {
protected:
    // Rewrites the whole ini on each call, so tests change settings by calling it again before
    // Restart; the port comes from FPort, which is "0" unless a test sets it, and the extra text
    // is appended after the Logging section.
    void WriteIni(const std::string& extra) {
        FSandbox.Write("docs/index.html", "index");
        FSandbox.Write("corvant.ini", "[Server]\nPort=" + FPort +
                                          "\nIP Address=127.0.0.1\n[HTML]\nDocRoot=" + FSandbox.File("docs") +
                                          "\n[Logging]\nHTTP Log To Window=1\n" + extra);
    }

    // The host logs into FSink through a raw pointer, so the sink must outlive the host.
    TServerHostOptions Options(const std::string& programDir) {
        TServerHostOptions options;
        options.ProgramDir = programDir;
        options.LogSink = &FSink;
        return options;
    }

    TServerHost& MakeHost() {
        // The folder is passed with a trailing slash, and the test below expects ProgramDir() to
        // return it without one.
        FHost = std::make_unique<TServerHost>(Options(FSandbox.Path().string() + "/"));
        FHost->Create();
        return *FHost;
    }

    Corvantis::Test::TSandboxDir FSandbox;
    Corvantis::Test::TRecordingSink FSink;
    std::string FPort = "0";
    // Declared last, so it is destroyed first, before the sink it logs to and the sandbox folder
    // it reads.
    std::unique_ptr<TServerHost> FHost;
};

TEST_F(ServerHost, ServesFromItsProgramFolderAndRestartsOnlyWhatRan) {
    WriteIni("[File Cache]\nMax Cache Size=10\n");
    TServerHost& host = MakeHost();
    EXPECT_EQ(host.ProgramDir(), FSandbox.Path().string());
    // Max Cache Size is taken as kilobytes: 10 in the ini gives 10 * 1024 = 10240 bytes, while
    // Settings() keeps the raw 20 after the restart below.
    EXPECT_EQ(host.FileCache().MaxSize(), 10 * 1024);
    EXPECT_FALSE(host.Running(TServerHost::kHTTP));

    // Start reports success in Ok and, on failure, the cause in Reason.
    ASSERT_TRUE(host.Start(TServerHost::kHTTP).Ok);
    EXPECT_TRUE(host.Running(TServerHost::kHTTP));
    const int port = host.HTTPServer()->ListeningPort();
    EXPECT_EQ(TRawHttpClient::Exchange(port, "GET / HTTP/1.0\r\n\r\n").Body, "index");

    // A second start keeps the listener.
    ASSERT_TRUE(host.Start(TServerHost::kHTTP).Ok);
    EXPECT_EQ(host.HTTPServer()->ListeningPort(), port);

    // The restart reads the file again and starts the server that ran.
    WriteIni("[File Cache]\nMax Cache Size=20\n");
    // LoadError stays empty when the ini reads cleanly, and Starts holds one entry per server the
    // restart started.
    const TServerHost::TActionResult restart = host.Restart();
    EXPECT_EQ(restart.LoadError, "");
    ASSERT_EQ(restart.Starts.size(), 1U);
    EXPECT_EQ(restart.Starts[0].first, TServerHost::kHTTP);
    EXPECT_TRUE(restart.Starts[0].second.Ok);
    EXPECT_EQ(host.FileCache().MaxSize(), 20 * 1024);
    EXPECT_EQ(host.Settings()->MaxCacheSize, 20);
    EXPECT_GT(host.HTTPServer()->ListeningPort(), 0);

    // A stopped server stays stopped through a restart.
    host.Stop(TServerHost::kHTTP);
    EXPECT_FALSE(host.Running(TServerHost::kHTTP));
    // Because the server was stopped, the restart starts nothing, and a stopped server reports
    // listening port 0.
    EXPECT_TRUE(host.Restart().Starts.empty());
    EXPECT_EQ(host.HTTPServer()->ListeningPort(), 0);
}

TEST_F(ServerHost, ReportsAFailedStartWithItsReason) {
    WriteIni("");
    TServerHost& host = MakeHost();
    ASSERT_TRUE(host.Start(TServerHost::kHTTP).Ok);
    // Pins the next ini to the port the system chose, then frees that port so a second host can
    // take it.
    FPort = std::to_string(host.HTTPServer()->ListeningPort());
    host.Stop(TServerHost::kHTTP);

    // Another host takes the port first.
    WriteIni("");
    // The holder reads the same ini, so it binds the pinned port.
    TServerHost holder(Options(FSandbox.Path().string()));
    holder.Create();
    ASSERT_TRUE(holder.Start(TServerHost::kHTTP).Ok);

    // The host's server is stopped, so the restart only reloads the settings, now naming the taken
    // port.
    const TServerHost::TActionResult restart = host.Restart();
    EXPECT_TRUE(restart.Starts.empty()) << "the server did not run";
    const TServerStart started = host.Start(TServerHost::kHTTP);
    EXPECT_FALSE(started.Ok);
    EXPECT_NE(started.Reason.find("already in use"), std::string::npos) << started.Reason;
    EXPECT_FALSE(host.Running(TServerHost::kHTTP));

    // An unknown name fails with a reason that names it, without touching either server.
    const TServerStart unknown = host.Start("Gopher");
    EXPECT_FALSE(unknown.Ok);
    EXPECT_EQ(unknown.Reason, "There is no Gopher server");
}

TEST_F(ServerHost, HostsTheFTPServerBesideTheHTTPServer) {
    FSandbox.Write("ftp/a.txt", "12345");
    // [Users] holds the password, and [FTP Users] maps the same user to the folder the FTP session
    // serves.
    WriteIni("[FTP]\nPort=0\n[Users]\nbob=secret\n[FTP Users]\nbob=" + FSandbox.File("ftp") + "\n");
    TServerHost& host = MakeHost();
    // The FTP server object exists after Create even though it is not yet running.
    ASSERT_NE(host.FTPServer(), nullptr);
    EXPECT_FALSE(host.Running(TServerHost::kFTP));
    ASSERT_TRUE(host.Start(TServerHost::kFTP).Ok);
    ASSERT_TRUE(host.Start(TServerHost::kHTTP).Ok);
    const int port = host.FTPServer()->ListeningPort();
    ASSERT_GT(port, 0);
    {
        Corvantis::Test::TRawFtpClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.Login("bob", "secret"));
        // The reply is code 213 followed by the byte count, 5 for "12345".
        EXPECT_EQ(client.Command("SIZE a.txt"), "213 5");
    }

    // The restart stops and starts the FTP server first, with the settings read again.
    const TServerHost::TActionResult restart = host.Restart();
    ASSERT_EQ(restart.Starts.size(), 2U);
    EXPECT_EQ(restart.Starts[0].first, TServerHost::kFTP);
    EXPECT_TRUE(restart.Starts[0].second.Ok);
    EXPECT_EQ(restart.Starts[1].first, TServerHost::kHTTP);
    EXPECT_TRUE(host.Running(TServerHost::kFTP));

    // The end of the host ends the FTP server thread and cuts its open connections.
    Corvantis::Test::TRawFtpClient open;
    ASSERT_TRUE(open.Connect(host.FTPServer()->ListeningPort()));
    // Destroying the host while a client is still connected must end the server thread and close
    // that socket.
    FHost.reset();
    EXPECT_TRUE(open.WaitClosed());
}

TEST_F(ServerHost, RestartKeepsTheFTPListeningSocketOnItsPortAndTriesATakenPortAgain) {
    const std::string users = "[Users]\nbob=secret\n[FTP Users]\nbob=" + FSandbox.File("ftp") + "\n";
    FSandbox.Write("ftp/a.txt", "12345");
    WriteIni("[FTP]\nPort=0\n" + users);
    TServerHost& host = MakeHost();
    ASSERT_TRUE(host.Start(TServerHost::kFTP).Ok);
    const int port = host.FTPServer()->ListeningPort();
    ASSERT_GT(port, 0);

    // Port 0 again: a new listen would get another port from the system.
    ASSERT_TRUE(
        host.Restart().Report([](const std::string&) {}, [](std::string_view, const std::string&) {}));
    // With port 0 a fresh listen would get another port, so an unchanged port shows the restart
    // kept the listening socket.
    EXPECT_EQ(host.FTPServer()->ListeningPort(), port);
    {
        Corvantis::Test::TRawFtpClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.Login("bob", "secret"));
        EXPECT_EQ(client.Command("SIZE a.txt"), "213 5");
    }

    // Another port, held by another socket until shortly after the restart has begun.
    std::promise<int> taken;
    std::future<int> takenPort = taken.get_future();
    // Binds a free port on all addresses and publishes it, or 0 on failure, then holds it for 300
    // ms before the socket closes as the thread ends.
    std::thread holder([&taken] {
        TListenDoor occupant;
        const TListenResult listened = occupant.Listen("0.0.0.0", "0");
        taken.set_value(listened.Ok ? occupant.LocalPort() : 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    // Blocks until the port is published, so the ini written next names a port that is already
    // taken when the restart begins.
    const int other = takenPort.get();
    ASSERT_GT(other, 0);
    WriteIni("[FTP]\nPort=" + std::to_string(other) + "\n" + users);
    const TServerHost::TActionResult restart = host.Restart();
    holder.join();
    ASSERT_EQ(restart.Starts.size(), 1U);
    // Success here requires the restart to try the taken port again until the holder releases it.
    EXPECT_TRUE(restart.Starts[0].second.Ok) << restart.Starts[0].second.Reason;
    EXPECT_TRUE(host.Running(TServerHost::kFTP));
    EXPECT_EQ(host.FTPServer()->ListeningPort(), other);
    Corvantis::Test::TRawFtpClient client;
    EXPECT_TRUE(client.Connect(other));
}

TEST_F(ServerHost, PerformsEachCommandOfTheSiteAndTellsAnyThreadWhichServersRun) {
    WriteIni("[FTP]\nPort=0\n");
    TServerHost& host = MakeHost();
    // The remote administration asks from a thread of its own.
    const auto states = [&host] {
        return std::async(std::launch::async, [&host] { return host.ServerStates(); }).get();
    };
    // One admin action, the HTTP and FTP running states expected after it, and how many starts its
    // result should list.
    struct Step {
        TAdminAction action;
        bool http;
        bool ftp;
        std::size_t starts;
    };
    // Start actions list one start and stop actions none; a restart lists one per running server,
    // so 1 with only FTP, 2 with both, 0 with neither.
    const std::vector<Step> steps = {
        {TAdminAction::StartHTTP, true, false, 1},       {TAdminAction::StartFTP, true, true, 1},
        {TAdminAction::StopHTTP, false, true, 0},        {TAdminAction::RestartServers, false, true, 1},
        {TAdminAction::StartHTTP, true, true, 1},        {TAdminAction::RestartServers, true, true, 2},
        {TAdminAction::StopFTP, true, false, 0},         {TAdminAction::StopHTTP, false, false, 0},
        {TAdminAction::RestartServers, false, false, 0},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const TServerHost::TActionResult result = host.Perform(step.action);
        EXPECT_EQ(result.LoadError, "") << "step " << i;
        EXPECT_EQ(result.Starts.size(), step.starts) << "step " << i;
        for (const auto& [name, started] : result.Starts) {
            EXPECT_TRUE(started.Ok) << "step " << i << " " << name << ": " << started.Reason;
        }
        const TServerStates now = states();
        EXPECT_EQ(now.HTTPRunning, step.http) << "step " << i;
        EXPECT_EQ(now.FTPRunning, step.ftp) << "step " << i;
        // A running server must have a listening port, and a stopped one must report 0.
        EXPECT_EQ(host.HTTPServer()->ListeningPort() > 0, step.http) << "step " << i;
        EXPECT_EQ(host.FTPServer()->ListeningPort() > 0, step.ftp) << "step " << i;
    }
}

} // namespace
} // namespace Corvantis
