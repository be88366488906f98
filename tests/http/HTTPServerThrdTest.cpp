/*
 * Exercises the threaded HTTP server end to end over loopback sockets. The tests cover starting,
 * restarting and failing to start a listener, how a pool capped at one thread queues connections,
 * how large replies survive extra client bytes and a Stop, and how End tears down threads and open
 * connections. Each test builds a server with the fixture's MakeServer, starts it on a free port,
 * and drives it with raw clients that send hand-written requests and read until the server closes.
 * kBodyPending holds a connection thread waiting for a two-byte body until kPendingBody is sent,
 * which pins a thread busy at a known moment. Blocking calls are bounded by RunWithin, and log
 * contents are read back through LogText and counted with CountOf.
 */
#include "core/Globals.h"
#include "core/logStuff.h"
#include "http/HTMLCache.h"
#include "http/HTTPHeaders.h"
#include "http/RequestHandler.h"
#include "platform/Messages.h"
#include "tests/http/HTTPServerThrdTestSupport.h"
#include "tests/support/HttpServerFixture.h"
#include "tests/support/RawHttpClient.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/ResidentSize.h"
#include "tests/support/SandboxDir.h"
#include "tests/support/WaitFor.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Corvantis {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Corvantis::Test::CountOf;
using Corvantis::Test::HTTPServerThrd;
using Corvantis::Test::kBodyPending;
using Corvantis::Test::kIndexPage;
using Corvantis::Test::kPendingBody;
using Corvantis::Test::PatternBytes;
using Corvantis::Test::RunWithin;
using Corvantis::Test::TRawHttpClient;
using Corvantis::Test::TRawReply;
using Corvantis::Test::WaitFor;
using TClock = std::chrono::steady_clock;

// Starting on port "0" lets the system pick a port. After Stop that port must refuse connections,
// and a second Start on another port must serve the page. The log must then hold two start lines
// and one stop line.
TEST_F(HTTPServerThrd, StartStopStartListensOnTheNewPortAndLogsTwoStartLines) {
    THTTPServerThread& server = MakeServer();
    const int first = StartOnFreePort(server);
    ASSERT_GT(first, 0);
    // Port() keeps the text handed to Start, while ListeningPort() reports the port actually
    // bound.
    EXPECT_EQ(server.Port(), "0");
    EXPECT_EQ(TRawHttpClient::Exchange(first, Get("/index.html")).Body, kIndexPage);
    server.Stop();
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.ListeningPort(), 0);
    TRawHttpClient refused;
    // The refused connection shows that Stop closed the listening socket, not only that it marked
    // the server inactive.
    EXPECT_FALSE(refused.Connect("127.0.0.1", first, 2s));

    // Another port: the one just left is held by nobody, so it is free for a listener of the test.
    TMessageLoop loop;
    // A throwaway listener on port zero yields a port the system currently considers free; closing
    // it before Start leaves that port for the server.
    TWSocket holder(loop);
    holder.SetAddr("127.0.0.1");
    holder.SetPort("0");
    ASSERT_TRUE(holder.Listen().Ok);
    const std::string second = std::to_string(holder.LocalPort());
    holder.Close();
    // The same server object must start again after Stop.
    const TListenResult again = server.Start(second);
    ASSERT_TRUE(again.Ok) << again.Error;
    EXPECT_EQ(server.ListeningPort(), std::stoi(second));
    TRawHttpClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.ListeningPort()));
    ASSERT_TRUE(client.Send(Get("/index.html")));
    const TRawReply reply = client.ReadAll();
    EXPECT_EQ(reply.StatusLine, "HTTP/1.0 200 OK")
        << reply.Raw << " closed " << reply.ClosedByServer << " reset " << reply.Reset;
    EXPECT_EQ(reply.Body, kIndexPage);

    const std::string log = LogText();
    EXPECT_EQ(CountOf(log, "HTTP Server Started - "), 2U) << log;
    EXPECT_EQ(CountOf(log, "HTTP Server Stopped - "), 1U) << log;
    // "HTTP Server Started - 04/Feb/2026 09:05:03": the log date of the local time.
    const auto at = log.find("HTTP Server Started - ");
    // 22 is the length of the "HTTP Server Started - " prefix, so the substring runs from just
    // after the prefix up to that line's CRLF.
    const std::string date = log.substr(at + 22, log.find("\r\n", at) - at - 22);
    // Twenty characters, with slashes at offsets 2 and 6, match the two-digit day, three-letter
    // month, four-digit year and time layout shown in the comment above.
    EXPECT_EQ(date.size(), 20U) << date;
    EXPECT_EQ(date[2], '/') << date;
    EXPECT_EQ(date[6], '/') << date;
}

// A Start on a running server must fail with a message, leave the first listener on its port, and
// add nothing to the log.
TEST_F(HTTPServerThrd, SecondStartFailsAndLogsNothing) {
    THTTPServerThread& server = MakeServer();
    const int port = StartOnFreePort(server);
    const std::string before = LogText();
    const TListenResult second = server.Start("0");
    EXPECT_FALSE(second.Ok);
    EXPECT_FALSE(second.Error.empty());
    EXPECT_TRUE(server.Active());
    EXPECT_EQ(server.ListeningPort(), port);
    // Comparing the whole log text catches any added line, not only a start line.
    EXPECT_EQ(LogText(), before);
}

TEST_F(HTTPServerThrd, StartThatCannotListenFailsWithAReasonAndIsNotRunning) {
    THTTPServerThread& holder = MakeServer();
    const std::string taken = std::to_string(StartOnFreePort(holder));
    const std::string logBefore = LogText();

    // A second server shares the fixture's settings provider and log but lives on the stack, so
    // the test ends it itself below.
    THTTPServerThread other(Provider(), FLog.get(), nullptr);
    struct TCase {
        std::string Port;
        std::string ErrorPart;
    };
    // Each case fails for its own reason: the port held by the first server, a non-numeric text, a
    // number above 65535, and an empty text. The error must contain the given fragment.
    const std::vector<TCase> cases = {
        {taken, "already in use"},
        {"80x", "not a number from 1 to 65535"},
        {"65536", "not a number from 1 to 65535"},
        {"", "not a number from 1 to 65535"},
    };
    // Reusing one object for every case checks that a failed Start leaves it inactive with
    // ListeningPort zero, ready for the next attempt.
    for (const TCase& c : cases) {
        const TListenResult result = other.Start(c.Port);
        EXPECT_FALSE(result.Ok) << c.Port;
        EXPECT_NE(result.Error.find(c.ErrorPart), std::string::npos) << c.Port << ": " << result.Error;
        EXPECT_FALSE(other.Active()) << c.Port;
        EXPECT_EQ(other.ListeningPort(), 0) << c.Port;
    }
    // The failed starts leave the thread usable, and logged nothing.
    EXPECT_EQ(LogText(), logBefore);
    // Port "0" is accepted here, although the empty text was rejected above.
    const TListenResult later = other.Start("0");
    EXPECT_TRUE(later.Ok) << later.Error;
    // End stops this server before it leaves scope.
    other.End();
}

// With MaxThreads one and that thread held by a request awaiting its body, a second connection
// gets no reply and no extra thread is made. Once the first request completes, the second must be
// answered within two seconds.
TEST_F(HTTPServerThrd, WithMaxThreadsOneTheSecondConnectionIsServedOnlyAfterTheFirst) {
    FSettings.MaxThreads = 1;
    // Publish is called after each change to FSettings, as in SetUp, and before the server is
    // made.
    Publish();
    THTTPServerThread& server = MakeServer();
    const int port = StartOnFreePort(server);

    TRawHttpClient slow;
    ASSERT_TRUE(slow.Connect("127.0.0.1", port));
    ASSERT_TRUE(slow.Send(kBodyPending));
    // WaitFor polls until the thread has taken the slow connection, so the second connection below
    // cannot land on it first.
    ASSERT_TRUE(WaitFor([&] { return server.ActiveThreadCount() == 1; }));

    TRawHttpClient second;
    ASSERT_TRUE(second.Connect("127.0.0.1", port));
    ASSERT_TRUE(second.Send(Get("/index.html")));
    // Three hundred milliseconds without readable data is taken as proof that nothing served the
    // second request.
    EXPECT_FALSE(second.WaitReadable(300ms)) << "served while the only thread was busy";
    EXPECT_EQ(server.ThreadCount(), 1U);

    // The two body bytes complete the slow request, which frees the only thread.
    ASSERT_TRUE(slow.Send(kPendingBody));
    const TRawReply first = slow.ReadAll();
    slow.Close();
    const auto firstDone = TClock::now();
    ASSERT_TRUE(second.WaitReadable(10s));
    const auto secondServed = TClock::now();
    const TRawReply next = second.ReadAll();
    EXPECT_EQ(first.StatusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(next.StatusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(next.Body, kIndexPage);
    // The gap measures how quickly the freed thread turns to the waiting connection; a pickup
    // delayed toward the ten-second wait above fails here.
    EXPECT_LT(secondServed - firstDone, 2s);
}

TEST_F(HTTPServerThrd, ConnectionsQueuedWhileThePoolIsFullAreAllServed) {
    // Several connections waiting in the system's queue when the only thread becomes free: each
    // is taken in turn, with no further client to announce them.
    FSettings.MaxThreads = 1;
    Publish();
    THTTPServerThread& server = MakeServer();
    const int port = StartOnFreePort(server);
    TRawHttpClient slow;
    ASSERT_TRUE(slow.Connect("127.0.0.1", port));
    ASSERT_TRUE(slow.Send(kBodyPending));
    ASSERT_TRUE(WaitFor([&] { return server.ActiveThreadCount() == 1; }));
    std::vector<std::unique_ptr<TRawHttpClient>> queued;
    // Four connections with complete requests pile up while the only thread is held.
    for (int i = 0; i < 4; ++i) {
        queued.push_back(std::make_unique<TRawHttpClient>());
        ASSERT_TRUE(queued.back()->Connect("127.0.0.1", port)) << i;
        ASSERT_TRUE(queued.back()->Send(Get("/index.html"))) << i;
    }
    ASSERT_TRUE(slow.Send(kPendingBody));
    EXPECT_EQ(slow.ReadAll().Body, kIndexPage);
    // Each queued client must receive the full page and a server close, read in turn with a
    // ten-second limit apiece.
    for (std::size_t i = 0; i < queued.size(); ++i) {
        const TRawReply reply = queued[i]->ReadAll(10s);
        EXPECT_TRUE(reply.ClosedByServer) << i;
        EXPECT_EQ(reply.Body, kIndexPage) << i;
    }
}

TEST_F(HTTPServerThrd, BytesAfterARequestDoNotCutItsReply) {
    // The close after the reply must not answer them with a reset while the reply is on its way,
    // also when the client keeps sending while it reads.
    const std::string content = PatternBytes(16 * 1024 * 1024);
    FSandbox.Write("docs/big.bin", content);
    THTTPServerThread& server = MakeServer();
    const int port = StartOnFreePort(server);
    struct TCase {
        std::string Name;
        std::string Request;
        std::size_t SentWhileReading = 0;
    };
    // Extra bytes come in the same send, as an overlong body after a short Content-Length, or
    // while the reply is being read (SentWhileReading).
    const std::vector<TCase> cases = {
        {"request alone", Get("/big.bin")},
        {"bytes with the request", Get("/big.bin") + std::string(64 * 1024, 'x')},
        {"a body beyond the announced length", "GET /big.bin HTTP/1.0\r\nContent-Length: 2\r\n\r\nabcdef"},
        {"4 MiB sent after the request", Get("/big.bin"), 4 * 1024 * 1024},
        {"a body 4 MiB beyond the announced length", "GET /big.bin HTTP/1.0\r\nContent-Length: 4\r\n\r\nabcd",
         4 * 1024 * 1024},
    };
    for (const TCase& c : cases) {
        TRawHttpClient client;
        ASSERT_TRUE(client.Connect("127.0.0.1", port)) << c.Name;
        ASSERT_TRUE(client.Send(c.Request)) << c.Name;
        // For the first three cases SentWhileReading is zero, so the string sent during reading is
        // empty.
        const TRawReply reply = client.ReadAllWhileSending(std::string(c.SentWhileReading, 't'), 30s);
        EXPECT_TRUE(reply.ClosedByServer) << c.Name;
        // Reset false means the connection ended with an orderly close, not a reset, which could
        // discard reply bytes still unread.
        EXPECT_FALSE(reply.Reset) << c.Name;
        EXPECT_EQ(reply.Body.size(), content.size()) << c.Name;
        // A plain == keeps gtest from printing 16 MiB of mismatching bytes.
        EXPECT_TRUE(reply.Body == content) << c.Name;
    }
}

// Stop must return promptly even while the listener has a connection waiting and the single thread
// is busy. Both clients then see a close with no reply bytes, and the thread is left idle.
TEST_F(HTTPServerThrd, StopReturnsWhileTheListenerWaitsForAFreeThread) {
    FSettings.MaxThreads = 1;
    Publish();
    THTTPServerThread& server = MakeServer();
    const int port = StartOnFreePort(server);
    TRawHttpClient busy;
    ASSERT_TRUE(busy.Connect("127.0.0.1", port));
    ASSERT_TRUE(busy.Send(kBodyPending));
    ASSERT_TRUE(WaitFor([&] { return server.ActiveThreadCount() == 1; }));
    TRawHttpClient waiting;
    ASSERT_TRUE(waiting.Connect("127.0.0.1", port));
    ASSERT_TRUE(waiting.Send(Get("/index.html")));
    // The connection waits at the listening socket, untaken: the one thread allowed is busy.
    ASSERT_TRUE(WaitFor([&] { return server.Pool().ConnectionWaiting(); }));
    // A zero wait checks that no byte has arrived yet.
    EXPECT_FALSE(waiting.WaitReadable(0ms));

    const auto started = TClock::now();
    RunWithin(
        10s, [&] { server.Stop(); }, "Stop");
    // Five seconds, below RunWithin's ten, separates a prompt Stop from one that merely finished
    // before the limit.
    EXPECT_LT(TClock::now() - started, 5s);
    // The busy thread was waiting for its request's body, not serving it: its connection ends.
    const TRawReply aborted = busy.ReadAll(10s);
    EXPECT_TRUE(aborted.ClosedByServer);
    EXPECT_EQ(aborted.Raw, "");
    const TRawReply dropped = waiting.ReadAll(10s);
    EXPECT_TRUE(dropped.ClosedByServer);
    EXPECT_EQ(dropped.Raw, "");
    // After Stop the thread still exists and returns to idle; End is the call that removes
    // threads, as a later test shows.
    EXPECT_TRUE(WaitFor([&] { return server.IdleThreadCount() == 1; }));
}

// Stop during a 32 MiB transfer must not cut the reply. The reply must finish with correct headers
// and body, produce one access-log line, and leave every thread idle.
TEST_F(HTTPServerThrd, StopWhileALargeFileIsSentCompletesThatReply) {
    const std::string content = PatternBytes(32 * 1024 * 1024);
    FSandbox.Write("docs/big.bin", content);
    THTTPServerThread& server = MakeServer();
    const int port = StartOnFreePort(server);

    TRawHttpClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    ASSERT_TRUE(client.Send(Get("/big.bin")));
    // The file is far larger than the system's buffers: the reply is in progress now, finished
    // by the connection loop while the thread that began it is free again.
    std::string received = client.ReadAtLeast(1024);
    ASSERT_GE(received.size(), 1024U);
    EXPECT_TRUE(
        WaitFor([&] { return server.Connections().Count() == 1 && server.ActiveThreadCount() == 0; }));
    RunWithin(
        10s, [&] { server.Stop(); }, "Stop");
    EXPECT_FALSE(server.Active());

    const TRawReply rest = client.ReadAll(60s);
    // The bytes read before Stop are joined with the rest so SplitReply parses one whole reply.
    const TRawReply reply = Corvantis::Test::SplitReply(received + rest.Raw);
    EXPECT_TRUE(rest.ClosedByServer);
    EXPECT_FALSE(rest.Reset);
    EXPECT_EQ(reply.StatusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(reply.HeaderValue("Content-Length"), std::to_string(content.size()));
    EXPECT_EQ(reply.Body.size(), content.size());
    EXPECT_TRUE(reply.Body == content) << "the body differs from the file";
    EXPECT_TRUE(WaitFor([&] { return server.Connections().Count() == 0; }));
    EXPECT_EQ(server.ActiveThreadCount(), 0U);
    EXPECT_EQ(server.IdleThreadCount(), server.ThreadCount());
    // The access line holds the quoted path, status 200 and the byte count, and it must appear
    // exactly once.
    EXPECT_EQ(CountOf(LogText(), "\"/big.bin\" 200 " + std::to_string(content.size())), 1U) << LogText();
}

// Three threads are made busy at once and then freed. End must join all of them and leave no
// thread behind.
TEST_F(HTTPServerThrd, EndingWhileThreadsAreIdleJoinsEveryThread) {
    THTTPServerThread& server = MakeServer();
    const int port = StartOnFreePort(server);
    std::vector<std::unique_ptr<TRawHttpClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<TRawHttpClient>());
        ASSERT_TRUE(clients.back()->Connect("127.0.0.1", port));
        ASSERT_TRUE(clients.back()->Send(kBodyPending));
    }
    // Three requests held in flight together force at least three threads to exist.
    ASSERT_TRUE(WaitFor([&] { return server.ActiveThreadCount() == 3; }));
    for (const auto& client : clients) {
        ASSERT_TRUE(client->Send(kPendingBody));
        EXPECT_EQ(client->ReadAll().Body, kIndexPage);
        client->Close();
    }
    // The three that served them, and one more that waited at the listening socket meanwhile
    // unless one of the three was back in time to wait there itself.
    ASSERT_TRUE(WaitFor([&] {
        return server.ActiveThreadCount() == 0 && server.IdleThreadCount() == server.ThreadCount() &&
               server.ThreadCount() >= 3;
    })) << server.IdleThreadCount()
        << " idle, " << server.ActiveThreadCount() << " busy, " << server.ThreadCount() << " in all";
    // At most one extra thread beyond the three, as the comment above allows.
    EXPECT_LE(server.ThreadCount(), 4U);

    RunWithin(
        10s, [&] { server.End(); }, "End");
    // Finished must be true once End has returned.
    EXPECT_TRUE(server.Finished());
    EXPECT_EQ(server.ThreadCount(), 0U);
    EXPECT_EQ(server.IdleThreadCount(), 0U);
}

// End must not wait on three stuck connections: it must return in under five seconds, remove every
// thread, and close the connections.
TEST_F(HTTPServerThrd, EndingCutsConnectionsThatAreStillOpen) {
    // 32 MiB of a single byte, so the stalled client's reply cannot fit in the system's buffers.
    FSandbox.Write("docs/big.bin", std::string(32 * 1024 * 1024, 'b'));
    THTTPServerThread& server = MakeServer();
    const int port = StartOnFreePort(server);
    TRawHttpClient silent;
    ASSERT_TRUE(silent.Connect("127.0.0.1", port));
    // Begun, so the connection reaches a thread; never finished.
    ASSERT_TRUE(silent.Send("GET /index.html HTTP/1.0\r\n"));
    TRawHttpClient stalled;
    ASSERT_TRUE(stalled.Connect("127.0.0.1", port));
    ASSERT_TRUE(stalled.Send(Get("/big.bin")));
    // One byte read shows the big reply has started; after that, stalled reads nothing more.
    ASSERT_FALSE(stalled.ReadAtLeast(1).empty());
    TRawHttpClient body;
    ASSERT_TRUE(body.Connect("127.0.0.1", port));
    ASSERT_TRUE(body.Send(kBodyPending));
    // Two connections on the loop (silent and stalled) and one thread busy with body match the
    // states listed below.
    ASSERT_TRUE(
        WaitFor([&] { return server.Connections().Count() == 2 && server.ActiveThreadCount() == 1; }));

    // None would let go for a long time: the silent one (its head unfinished, on the loop) for
    // the read time-out, the stalled one (reading nothing more, its reply on the loop) for the
    // send time-out, the one whose body does not come (on its thread) for the read time-out.
    const auto started = TClock::now();
    RunWithin(
        10s, [&] { server.End(); }, "End");
    // Five seconds bounds End well inside RunWithin's ten-second limit.
    EXPECT_LT(TClock::now() - started, 5s);
    EXPECT_EQ(server.ThreadCount(), 0U);
    EXPECT_TRUE(silent.ReadAll(5s).ClosedByServer);
    EXPECT_TRUE(body.ReadAll(5s).ClosedByServer);
}

} // namespace
} // namespace Corvantis
