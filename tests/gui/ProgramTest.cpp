/*
 * Runs the built program as a separate process to check how it starts and ends. InstallProgram
 * copies the executable into a sandbox, and StartProgram launches that copy with the offscreen Qt
 * platform and a config home inside the sandbox, so the user's own settings are never read or
 * written. The first test plays the running instance itself with TInstanceGuard and
 * TInstanceServer. It then lets the real program be the first instance and checks that a later
 * start exits with zero while the first one keeps serving HTTP. The second test ends the program
 * with SIGINT and with SIGTERM and checks the access log afterwards. Both tests skip when another
 * instance already holds the per-user instance name.
 */
#include "window/Program.h"

#include "platform/Messages.h"
#include "platform/SingleInstance.h"
#include "platform/qt/InstanceServer.h"
#include "tests/gui/GuiTestSupport.h"
#include "window/Main.h"

#include <QProcess>
#include <QTcpSocket>
#include <csignal>
#include <gtest/gtest.h>

namespace Corvantis {
namespace {

using Corvantis::Test::FreePort;
using Corvantis::Test::WaitUntil;

/// Starts the program built into its own copy of a program folder in the sandbox.
std::unique_ptr<QProcess> StartProgram(const Corvantis::Test::TSandboxDir& sandbox) {
    // The process is returned once started and is not waited for; callers poll its state through
    // WaitUntil.
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Offscreen lets the program build its windows without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Pointing the config home at the sandbox is why the tests seed settings under config/ and why
    // the first test can check that the folder was never created.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(sandbox.File("config")));
    process->setProcessEnvironment(environment);
    // The child's stderr goes straight to the test's stderr, so its diagnostics show up in the
    // test output.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Starting the sandbox copy rather than the build output makes the program find the
    // corvant.ini and docs that the tests write into the prog folder.
    process->start(QString::fromStdString(sandbox.File("prog/corvantis")), {});
    return process;
}

/// Copies the executable into the sandbox's program folder.
void InstallProgram(const Corvantis::Test::TSandboxDir& sandbox) {
    std::filesystem::create_directories(sandbox.File("prog"));
    // With default options, copy_file throws if the target already exists, so this runs once per
    // fresh sandbox.
    std::filesystem::copy_file(CORVANTIS_EXECUTABLE, sandbox.File("prog/corvantis"));
}

// One test, as both halves hold the program's own single-instance name, which is one per user.
TEST(Program, LaterStartsHandShowInstanceToTheRunningOneAndEndWithZero) {
    {
        // The test takes the instance name itself, so the program it starts next finds a running
        // instance and must hand over to it.
        TInstanceGuard running(InstanceSocketName(kMainWindowTitle));
        // Claim fails when a real instance of the program already runs for this user; the test
        // skips rather than disturb it.
        if (running.Claim() != TInstanceGuard::TClaim::Claimed) {
            GTEST_SKIP() << "an instance of the program runs for this user";
        }
        std::vector<TInstanceMessage> received;
        // Each message that reaches the server from a later start is appended to received; the
        // test expects exactly one show-instance message.
        TInstanceServer server(running, {WM_SHOWINSTANCE, 0, 0},
                               [&](const TInstanceMessage& message) { received.push_back(message); });

        Corvantis::Test::TSandboxDir sandbox;
        InstallProgram(sandbox);
        auto second = StartProgram(sandbox);
        // The second start must end by itself after it hands over; twenty seconds bound the wait.
        ASSERT_TRUE(
            WaitUntil([&] { return second->state() == QProcess::NotRunning; }, std::chrono::seconds(20)));
        EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second->exitCode(), 0);
        // The message can be handled after the child has already exited, so the test waits for it
        // separately.
        ASSERT_TRUE(WaitUntil([&] { return !received.empty(); }));
        EXPECT_EQ(received, (std::vector<TInstanceMessage>{{WM_SHOWINSTANCE, 0, 0}}));
        // The config folder never appears, so the second start ended before it wrote any settings.
        EXPECT_FALSE(std::filesystem::exists(sandbox.File("config"))) << "the second start made nothing";
    }

    // The real program as the first instance: it starts, serves, and sends a later start away.
    const int port = FreePort();
    // The guard and server of the first half were destroyed at the closing brace above, so the
    // instance name is free for the real program; a zero port means FreePort found none.
    ASSERT_NE(port, 0);

    Corvantis::Test::TSandboxDir sandbox;
    InstallProgram(sandbox);
    // The ini lines use CRLF; AutoStartHttp makes the program serve on the chosen port with no
    // menu command.
    sandbox.Write("prog/corvant.ini", "[Server]\r\nPort=" + std::to_string(port) + "\r\nAutoStartHttp=1\r\n");
    sandbox.Write("prog/docs/index.html", "<html>started</html>");
    sandbox.Write("config/Halcyra/Corvantis.reg", "\"First Startup\"=dword:00000000\n");
    auto first = StartProgram(sandbox);

    std::string reply;
    // Each attempt connects with a 200 ms limit, sends an HTTP/1.0 request and reads until two
    // seconds pass with no data, because a 1.0 reply ends when the server closes. Attempts repeat
    // until a reply arrives or twenty seconds pass.
    const bool served = WaitUntil(
        [&] {
            QTcpSocket socket;
            socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
            if (!socket.waitForConnected(200)) {
                return false;
            }
            socket.write("GET / HTTP/1.0\r\n\r\n");
            QByteArray bytes;
            while (socket.waitForReadyRead(2000)) {
                bytes += socket.readAll();
            }
            reply = bytes.toStdString();
            return !reply.empty();
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(served) << "the first activation starts the HTTP server";
    EXPECT_NE(reply.find("<html>started</html>"), std::string::npos) << reply;

    // This time the real program holds the instance name, so this start should hand over to it and
    // end.
    auto second = StartProgram(sandbox);
    ASSERT_TRUE(WaitUntil([&] { return second->state() == QProcess::NotRunning; }, std::chrono::seconds(20)));
    EXPECT_EQ(second->exitCode(), 0);
    // The first instance still runs, so the second start ended by handing over, not by replacing
    // it.
    EXPECT_EQ(first->state(), QProcess::Running);

    // kill sends SIGKILL because this test needs no orderly end; waitForFinished collects the
    // child before the sandbox goes away.
    first->kill();
    first->waitForFinished(5000);
}

/// GET `path` from 127.0.0.1:`port`; the whole reply, or empty when nothing answered.
std::string Get(int port, const std::string& path, int connectMs = 2000) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    if (!socket.waitForConnected(connectMs)) {
        return {};
    }
    socket.write(QByteArray::fromStdString("GET " + path + " HTTP/1.0\r\n\r\n"));
    QByteArray bytes;
    // The loop ends when the server closes the connection or stays silent for five seconds. The
    // readAll after the loop picks up bytes that arrived together with the disconnect.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000)) {
        bytes += socket.readAll();
    }
    return (bytes + socket.readAll()).toStdString();
}

TEST(Program, SigintAndSigtermEndItAsExitDoesWithEveryLogLineWritten) {
    // Each signal gets its own sandbox, port and program, so the two runs share nothing.
    for (const int signal : {SIGINT, SIGTERM}) {
        {
            // The guard only checks that no instance runs and is released at the closing brace, so
            // the program can claim the name itself.
            TInstanceGuard running(InstanceSocketName(kMainWindowTitle));
            if (running.Claim() != TInstanceGuard::TClaim::Claimed) {
                GTEST_SKIP() << "an instance of the program runs for this user";
            }
        }
        const int port = FreePort();
        ASSERT_NE(port, 0);

        Corvantis::Test::TSandboxDir sandbox;
        InstallProgram(sandbox);
        const std::string log = sandbox.File("access.log");
        // The log's lines wait for a flush far later than the test: only the orderly end writes them.
        sandbox.Write("prog/corvant.ini", "[Server]\r\nPort=" + std::to_string(port) +
                                              "\r\nAutoStartHttp=1\r\n[Logging]\r\nHTTP Log To File=1\r\n"
                                              "HTTP LogFile Name=" +
                                              log + "\r\nHTTP Refresh Interval=30000\r\n");
        sandbox.Write("prog/docs/page.html", "<html>page</html>");
        sandbox.Write("config/Halcyra/Corvantis.reg", "\"First Startup\"=dword:00000000\n");
        auto program = StartProgram(sandbox);
        // A 200 ms connect limit per probe keeps polling quick while the program starts; the
        // probes request "/", so they never match the count below.
        ASSERT_TRUE(WaitUntil([&] { return !Get(port, "/", 200).empty(); }, std::chrono::seconds(20)))
            << "the program serves";
        // Fifty requests for the page, each expected to leave one log line once the program ends
        // in order.
        for (int i = 0; i < 50; ++i) {
            ASSERT_NE(Get(port, "/page.html").find("<html>page</html>"), std::string::npos) << i;
        }
        // The signal goes straight to the child's pid; a zero return only means that it was
        // delivered.
        ASSERT_EQ(::kill(static_cast<pid_t>(program->processId()), signal), 0);
        ASSERT_TRUE(
            WaitUntil([&] { return program->state() == QProcess::NotRunning; }, std::chrono::seconds(20)))
            << "signal " << signal;
        // A normal exit with code 0 shows that the signal took the same path as an orderly exit,
        // not a crash.
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit) << "signal " << signal;
        EXPECT_EQ(program->exitCode(), 0) << "signal " << signal;
        std::size_t lines = 0;
        // After each match, at moves one past it so the next find starts beyond it; each match
        // counts as one logged request.
        for (std::size_t at = 0;
             (at = sandbox.Read("access.log").find("\"/page.html\" 200", at)) != std::string::npos; ++at) {
            ++lines;
        }
        EXPECT_EQ(lines, 50U) << "signal " << signal;
        // An empty reply within 200 ms means nothing accepts connections on the port any longer.
        EXPECT_EQ(Get(port, "/", 200), "") << "the server has stopped";
    }
}

} // namespace
} // namespace Corvantis
