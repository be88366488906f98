#include "http/HTTPServerThrd.h"

#include "core/Globals.h"
#include "core/logStuff.h"
#include "http/HTMLCache.h"
#include "http/HTTPHeaders.h"
#include "http/RequestHandler.h"
#include "platform/Messages.h"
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
using Corvantis::Test::PatternBytes;
using Corvantis::Test::ProcessStatusKiB;
using Corvantis::Test::RunWithin;
using Corvantis::Test::TRawHttpClient;
using Corvantis::Test::TRawReply;
using Corvantis::Test::TRecordingSink;
using Corvantis::Test::TSandboxDir;
using Corvantis::Test::WaitFor;
using TClock = std::chrono::steady_clock;

constexpr std::string_view kIndexPage = "<HTML><BODY>Corvantis test page</BODY></HTML>";

std::size_t CountOf(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

/// Answers with the request body as it was read.
void EchoBody(THTTPData& data, THttpConnection& connection, const TServerContext&) {
    const std::string& body = data.RequestHeader.Body;
    connection.Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    connection.Send(body);
}

class HTTPServerThrd : public Corvantis::Test::THttpServerFixture {
protected:
    void SetUp() override {
        THttpServerFixture::SetUp();
        FSandbox.Write("docs/index.html", kIndexPage);
        FSettings.DocRoot = FSandbox.File("docs");
        Publish();
    }

    THTTPServerThread& MakeServer(TRequestProcessor processor = {}) {
        return THttpServerFixture::MakeServer(TGatewayTable{}, std::move(processor));
    }

    TSettingsProvider Provider() {
        return [this] { return FCurrent.load(); };
    }

    THTMLCache FCache;
};

TEST_F(HTTPServerThrd, StartStopStartListensOnTheNewPortAndLogsTwoStartLines) {
    THTTPServerThread& server = MakeServer();
    const int first = StartOnFreePort(server);
    ASSERT_GT(first, 0);
    EXPECT_EQ(server.Port(), "0");
    EXPECT_EQ(TRawHttpClient::Exchange(first, Get("/index.html")).Body, kIndexPage);
    server.Stop();
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.ListeningPort(), 0);
    TRawHttpClient refused;
    EXPECT_FALSE(refused.Connect("127.0.0.1", first, 2s));

    // Another port: the one just left is held by nobody, so it is free for a listener of the test.
    TMessageLoop loop;
    TWSocket holder(loop);
    holder.SetAddr("127.0.0.1");
    holder.SetPort("0");
    ASSERT_TRUE(holder.Listen().Ok);
    const std::string second = std::to_string(holder.LocalPort());
    holder.Close();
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
    const std::string date = log.substr(at + 22, log.find("\r\n", at) - at - 22);
    EXPECT_EQ(date.size(), 20U) << date;
    EXPECT_EQ(date[2], '/') << date;
    EXPECT_EQ(date[6], '/') << date;
}

TEST_F(HTTPServerThrd, SecondStartFailsAndLogsNothing) {
    THTTPServerThread& server = MakeServer();
    const int port = StartOnFreePort(server);
    const std::string before = LogText();
    const TListenResult second = server.Start("0");
    EXPECT_FALSE(second.Ok);
    EXPECT_FALSE(second.Error.empty());
    EXPECT_TRUE(server.Active());
    EXPECT_EQ(server.ListeningPort(), port);
    EXPECT_EQ(LogText(), before);
}

TEST_F(HTTPServerThrd, StartThatCannotListenFailsWithAReasonAndIsNotRunning) {
    THTTPServerThread& holder = MakeServer();
    const std::string taken = std::to_string(StartOnFreePort(holder));
    const std::string logBefore = LogText();

    THTTPServerThread other(Provider(), FLog.get(), nullptr);
    struct TCase {
        std::string Port;
        std::string ErrorPart;
    };
    const std::vector<TCase> cases = {
        {taken, "already in use"},
        {"80x", "not a number from 1 to 65535"},
        {"65536", "not a number from 1 to 65535"},
        {"", "not a number from 1 to 65535"},
    };
    for (const TCase& c : cases) {
        const TListenResult result = other.Start(c.Port);
        EXPECT_FALSE(result.Ok) << c.Port;
        EXPECT_NE(result.Error.find(c.ErrorPart), std::string::npos) << c.Port << ": " << result.Error;
        EXPECT_FALSE(other.Active()) << c.Port;
        EXPECT_EQ(other.ListeningPort(), 0) << c.Port;
    }
    // The failed starts leave the thread usable, and logged nothing.
    EXPECT_EQ(LogText(), logBefore);
    const TListenResult later = other.Start("0");
    EXPECT_TRUE(later.Ok) << later.Error;
    other.End();
}

TEST_F(HTTPServerThrd, WithMaxThreadsOneTheSecondConnectionIsServedOnlyAfterTheFirst) {
    FSettings.MaxThreads = 1;
    Publish();
    THTTPServerThread& server = MakeServer();
    const int port = StartOnFreePort(server);

    TRawHttpClient slow;
    ASSERT_TRUE(slow.Connect("127.0.0.1", port));
    ASSERT_TRUE(slow.Send("GET /index.html HTTP/1.0\r\n"));
    ASSERT_TRUE(WaitFor([&] { return server.ActiveThreadCount() == 1; }));

    TRawHttpClient second;
    ASSERT_TRUE(second.Connect("127.0.0.1", port));
    ASSERT_TRUE(second.Send(Get("/index.html")));
    EXPECT_FALSE(second.WaitReadable(300ms)) << "served while the only thread was busy";
    EXPECT_EQ(server.ThreadCount(), 1U);

    ASSERT_TRUE(slow.Send("User-Agent: slow\r\n"));
    ASSERT_TRUE(slow.Send("\r\n"));
    const TRawReply first = slow.ReadAll();
    slow.Close();
    const auto firstDone = TClock::now();
    ASSERT_TRUE(second.WaitReadable(10s));
    const auto secondServed = TClock::now();
    const TRawReply next = second.ReadAll();
    EXPECT_EQ(first.StatusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(next.StatusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(next.Body, kIndexPage);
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
    ASSERT_TRUE(slow.Send("GET /index.html HTTP/1.0\r\n"));
    ASSERT_TRUE(WaitFor([&] { return server.ActiveThreadCount() == 1; }));
    std::vector<std::unique_ptr<TRawHttpClient>> queued;
    for (int i = 0; i < 4; ++i) {
        queued.push_back(std::make_unique<TRawHttpClient>());
        ASSERT_TRUE(queued.back()->Connect("127.0.0.1", port)) << i;
        ASSERT_TRUE(queued.back()->Send(Get("/index.html"))) << i;
    }
    ASSERT_TRUE(slow.Send("\r\n"));
    EXPECT_EQ(slow.ReadAll().Body, kIndexPage);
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
        const TRawReply reply = client.ReadAllWhileSending(std::string(c.SentWhileReading, 't'), 30s);
        EXPECT_TRUE(reply.ClosedByServer) << c.Name;
        EXPECT_FALSE(reply.Reset) << c.Name;
        EXPECT_EQ(reply.Body.size(), content.size()) << c.Name;
        EXPECT_TRUE(reply.Body == content) << c.Name;
    }
}

TEST_F(HTTPServerThrd, StopReturnsWhileTheListenerWaitsForAFreeThread) {
    FSettings.MaxThreads = 1;
    Publish();
    THTTPServerThread& server = MakeServer();
    const int port = StartOnFreePort(server);
    TRawHttpClient busy;
    ASSERT_TRUE(busy.Connect("127.0.0.1", port));
    ASSERT_TRUE(busy.Send("GET /index.html HTTP/1.0\r\n"));
    ASSERT_TRUE(WaitFor([&] { return server.ActiveThreadCount() == 1; }));
    TRawHttpClient waiting;
    ASSERT_TRUE(waiting.Connect("127.0.0.1", port));
    ASSERT_TRUE(waiting.Send(Get("/index.html")));
    // The connection waits at the listening socket, untaken: the one thread allowed is busy.
    ASSERT_TRUE(WaitFor([&] { return server.Pool().ConnectionWaiting(); }));
    EXPECT_FALSE(waiting.WaitReadable(0ms));

    const auto started = TClock::now();
    RunWithin(
        10s, [&] { server.Stop(); }, "Stop");
    EXPECT_LT(TClock::now() - started, 5s);
    // The busy thread was waiting for its request, not in a notification: its connection ends.
    const TRawReply aborted = busy.ReadAll(10s);
    EXPECT_TRUE(aborted.ClosedByServer);
    EXPECT_EQ(aborted.Raw, "");
    const TRawReply dropped = waiting.ReadAll(10s);
    EXPECT_TRUE(dropped.ClosedByServer);
    EXPECT_EQ(dropped.Raw, "");
    EXPECT_TRUE(WaitFor([&] { return server.IdleThreadCount() == 1; }));
}

TEST_F(HTTPServerThrd, StopWhileALargeFileIsSentCompletesThatReply) {
    const std::string content = PatternBytes(32 * 1024 * 1024);
    FSandbox.Write("docs/big.bin", content);
    THTTPServerThread& server = MakeServer();
    const int port = StartOnFreePort(server);

    TRawHttpClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    ASSERT_TRUE(client.Send(Get("/big.bin")));
    // The file is far larger than the system's buffers: the reply is in progress now.
    std::string received = client.ReadAtLeast(1024);
    ASSERT_GE(received.size(), 1024U);
    EXPECT_EQ(server.ActiveThreadCount(), 1U);
    RunWithin(
        10s, [&] { server.Stop(); }, "Stop");
    EXPECT_FALSE(server.Active());

    const TRawReply rest = client.ReadAll(60s);
    const TRawReply reply = Corvantis::Test::SplitReply(received + rest.Raw);
    EXPECT_TRUE(rest.ClosedByServer);
    EXPECT_FALSE(rest.Reset);
    EXPECT_EQ(reply.StatusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(reply.HeaderValue("Content-Length"), std::to_string(content.size()));
    EXPECT_EQ(reply.Body.size(), content.size());
    EXPECT_TRUE(reply.Body == content) << "the body differs from the file";
    // Back idle, beside the one that waited at the listening socket meanwhile.
    EXPECT_TRUE(WaitFor([&] { return server.IdleThreadCount() == 2 && server.ActiveThreadCount() == 0; }));
    EXPECT_EQ(server.ThreadCount(), 2U);
    EXPECT_EQ(CountOf(LogText(), "\"/big.bin\" 200 " + std::to_string(content.size())), 1U) << LogText();
}

TEST_F(HTTPServerThrd, EndingWhileThreadsAreIdleJoinsEveryThread) {
    THTTPServerThread& server = MakeServer();
    const int port = StartOnFreePort(server);
    std::vector<std::unique_ptr<TRawHttpClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<TRawHttpClient>());
        ASSERT_TRUE(clients.back()->Connect("127.0.0.1", port));
        ASSERT_TRUE(clients.back()->Send("GET /index.html HTTP/1.0\r\n"));
    }
    ASSERT_TRUE(WaitFor([&] { return server.ActiveThreadCount() == 3; }));
    for (const auto& client : clients) {
        ASSERT_TRUE(client->Send("\r\n"));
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
    EXPECT_LE(server.ThreadCount(), 4U);

    RunWithin(
        10s, [&] { server.End(); }, "End");
    EXPECT_TRUE(server.Finished());
    EXPECT_EQ(server.ThreadCount(), 0U);
    EXPECT_EQ(server.IdleThreadCount(), 0U);
}

TEST_F(HTTPServerThrd, EndingCutsConnectionsThatAreStillOpen) {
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
    ASSERT_FALSE(stalled.ReadAtLeast(1).empty());
    ASSERT_TRUE(WaitFor([&] { return server.ActiveThreadCount() == 2; }));

    // Neither client would let its thread go for a long time: the silent one (its request
    // unfinished) for the read time-out, the stalled one (reading nothing more) for the send time-out.
    const auto started = TClock::now();
    RunWithin(
        10s, [&] { server.End(); }, "End");
    EXPECT_LT(TClock::now() - started, 5s);
    EXPECT_EQ(server.ThreadCount(), 0U);
    EXPECT_TRUE(silent.ReadAll(5s).ClosedByServer);
}

TEST_F(HTTPServerThrd, SilentConnectionIsClosedQuietlyAfterTheReadTimeout) {
    THTTPServerThread& server = MakeServer();
    server.SetTimeouts(300ms, kDefaultSendTimeout);
    const int port = StartOnFreePort(server);
    const std::string logBefore = LogText();
    const auto started = TClock::now();
    TRawHttpClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    const TRawReply reply = client.ReadAll(10s);
    const auto waited = TClock::now() - started;
    EXPECT_TRUE(reply.ClosedByServer);
    EXPECT_EQ(reply.Raw, "");
    EXPECT_GE(waited, 290ms);
    EXPECT_LT(waited, 5s);
    // Back idle, beside the one that waited at the listening socket meanwhile.
    EXPECT_TRUE(WaitFor([&] { return server.IdleThreadCount() == 2; }));
    EXPECT_EQ(LogText(), logBefore);
}

TEST_F(HTTPServerThrd, RequestsThatCannotBeReadGetTheReadFailureReply) {
    THTTPServerThread& server = MakeServer();
    server.SetTimeouts(500ms, kDefaultSendTimeout);
    const int port = StartOnFreePort(server);
    const std::string logBefore = LogText();
    struct TCase {
        std::string Name;
        std::string Request;
        bool HalfClose = false;
        /// The designed reply, byte for byte.
        std::string Reply{
            "HTTP/1.0 500 Internal Error\r\n\r\n<HTML>Internal Server Error!</HTML>\r\n\r\n\r\n"};
    };
    // To a client that asked to keep the connection the reply says that it closes.
    const std::string closing = "HTTP/1.0 500 Internal Error\r\nConnection: close\r\n" +
                                std::string(kReadFailureReply.substr(kReadFailureReply.find("\r\n") + 2));
    const std::string hugeHeader =
        "GET /index.html HTTP/1.0\r\nX-Pad: " + std::string(200 * 1024, 'p') + "\r\n\r\n";
    const std::vector<TCase> cases = {
        {"bad escape", Get("/%zz.html")},
        {"control character", Get("/a%0Ab.html")},
        {"header block over 64 KiB", hugeHeader},
        {"body over 64 MiB", "POST /index.html HTTP/1.0\r\nContent-Length: 67108865\r\n\r\n"},
        {"body cut short", "POST /index.html HTTP/1.0\r\nContent-Length: 100\r\n\r\nabc", true},
        {"header cut short", "GET /index.html HTTP/1.0\r\n", true},
        {"header unfinished at the time-out", "GET /index.html HTTP/1.0\r\n"},
        {"bad escape, keep-alive asked", "GET /%zz.html HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", false,
         closing},
        {"header unfinished, keep-alive asked", "GET /index.html HTTP/1.0\r\nConnection: Keep-Alive\r\n"},
    };
    for (const TCase& c : cases) {
        TRawHttpClient client;
        ASSERT_TRUE(client.Connect("127.0.0.1", port)) << c.Name;
        ASSERT_TRUE(client.Send(c.Request)) << c.Name;
        if (c.HalfClose) {
            client.ShutdownSend();
        }
        const TRawReply reply = client.ReadAll(10s);
        EXPECT_EQ(reply.Raw, c.Reply) << c.Name;
        EXPECT_TRUE(reply.ClosedByServer) << c.Name;
        EXPECT_FALSE(reply.Reset) << c.Name;
    }
    EXPECT_EQ(LogText(), logBefore);

    // A header block of exactly the limit is read.
    const std::string head = "GET /index.html HTTP/1.0\r\nX-Pad: ";
    const std::string limit = head + std::string(kMaxHeaderBytes - head.size() - 4, 'p') + "\r\n\r\n";
    ASSERT_EQ(limit.size(), kMaxHeaderBytes);
    EXPECT_EQ(TRawHttpClient::Exchange(port, limit).Body, kIndexPage);
}

TEST_F(HTTPServerThrd, PostBodyIsReadWholeAcrossManySegments) {
    THTTPServerThread& server = MakeServer(EchoBody);
    const int port = StartOnFreePort(server);
    const std::string body = PatternBytes(1024 * 1024);
    TRawHttpClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    ASSERT_TRUE(
        client.Send("POST /form HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
    EXPECT_FALSE(client.WaitReadable(200ms)) << "answered before the body arrived";
    for (std::size_t at = 0; at < body.size(); at += 16 * 1024) {
        ASSERT_TRUE(client.Send(std::string_view(body).substr(at, 16 * 1024)));
    }
    const TRawReply reply = client.ReadAll();
    EXPECT_EQ(reply.HeaderValue("Content-Length"), std::to_string(body.size()));
    EXPECT_TRUE(reply.Body == body) << "got " << reply.Body.size() << " bytes";

    // Bytes beyond the announced length are not part of the body.
    const TRawReply cut =
        TRawHttpClient::Exchange(port, "POST /form HTTP/1.0\r\nContent-Length: 4\r\n\r\nab\0cdef"s);
    EXPECT_EQ(cut.Body, std::string("ab\0c", 4));
}

TEST_F(HTTPServerThrd, ConnectionsInARowReuseTheIdleThread) {
    FSettings.MaxThreads = 0; // counts as 1
    Publish();
    THTTPServerThread& server = MakeServer();
    const int port = StartOnFreePort(server);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(TRawHttpClient::Exchange(port, Get("/index.html")).Body, kIndexPage) << i;
        ASSERT_TRUE(WaitFor([&] { return server.IdleThreadCount() == 1; })) << i;
    }
    EXPECT_EQ(server.ThreadCount(), 1U);
    // A client that connects and closes without a word leaves no log line.
    const std::string before = LogText();
    TRawHttpClient quiet;
    ASSERT_TRUE(quiet.Connect("127.0.0.1", port));
    quiet.Close();
    EXPECT_EQ(TRawHttpClient::Exchange(port, Get("/index.html")).Body, kIndexPage);
    EXPECT_EQ(CountOf(LogText().substr(before.size()), "\r\n"), 1U) << LogText();
    // The line names the client by the address its connection came from.
    EXPECT_TRUE(LogText().substr(before.size()).starts_with("127.0.0.1 - - [")) << LogText();
}

TEST_F(HTTPServerThrd, CurlFetchesPagesAndLargeFiles) {
    const std::string content = PatternBytes(8 * 1024 * 1024 + 17);
    FSandbox.Write("docs/data.bin", content);
    THTTPServerThread& server = MakeServer();
    const int port = StartOnFreePort(server);
    struct TCase {
        std::string Path;
        std::string Expected;
    };
    const std::vector<TCase> cases = {{"/index.html", std::string(kIndexPage)}, {"/data.bin", content}};
    for (const TCase& c : cases) {
        const std::string out = FSandbox.File("curl.out");
        const std::string codeFile = FSandbox.File("curl.code");
        const std::string command = "curl -s -S --http1.0 --max-time 30 -o '" + out + "' -w '%{http_code}' " +
                                    "http://127.0.0.1:" + std::to_string(port) + c.Path + " > '" + codeFile +
                                    "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream codeStream(codeFile);
        std::string code;
        codeStream >> code;
        EXPECT_EQ(code, "200") << c.Path;
        std::ifstream bodyStream(out, std::ios::binary);
        std::stringstream body;
        body << bodyStream.rdbuf();
        EXPECT_TRUE(body.str() == c.Expected) << c.Path << ": " << body.str().size() << " bytes";
    }
}

TEST_F(HTTPServerThrd, CacheServesANewVersionWrittenWithinTheSameTwoSecondStep) {
    FSettings.CacheEnabled = true;
    Publish();
    FServer = std::make_unique<THTTPServerThread>(Provider(), FLog.get(), &FCache);
    const int port = StartOnFreePort(*FServer);
    // Modification times inside one two-second step of the date the replies show.
    const auto setModified = [](const std::string& path, long nanoseconds) {
        const std::chrono::sys_time<std::chrono::nanoseconds> when{std::chrono::seconds(1767225600) +
                                                                   std::chrono::nanoseconds(nanoseconds)};
        std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(when));
    };
    const std::string file = FSandbox.Write("docs/s.txt", "v1\n");
    setModified(file, 100000000);
    const TRawReply first = TRawHttpClient::Exchange(port, Get("/s.txt"));
    ASSERT_EQ(first.Body, "v1\n");
    ASSERT_EQ(FCache.Count(), 1U);

    // Written again in place: same size, same date in the replies, later nanoseconds.
    FSandbox.Write("docs/s.txt", "v2\n");
    setModified(file, 900000000);
    const TRawReply second = TRawHttpClient::Exchange(port, Get("/s.txt"));
    EXPECT_EQ(second.Body, "v2\n");
    EXPECT_EQ(second.HeaderValue("Last-Modified"), first.HeaderValue("Last-Modified"));

    // Another file moved in its place with the very same size and modification time.
    const std::string other = FSandbox.Write("docs/s.new", "v3\n");
    setModified(other, 900000000);
    std::filesystem::rename(other, file);
    EXPECT_EQ(TRawHttpClient::Exchange(port, Get("/s.txt")).Body, "v3\n");
    EXPECT_EQ(TRawHttpClient::Exchange(port, Get("/s.txt")).Body, "v3\n");
    EXPECT_EQ(FCache.Count(), 1U);
    EXPECT_EQ(FCache.CurrentSize(), 3);
}

TEST_F(HTTPServerThrd, IdleConnectionsDoNotHoldTheConnectionThreads) {
    FSettings.MaxThreads = 8;
    Publish();
    THTTPServerThread& server = MakeServer();
    // Long enough that a client waiting for it would show.
    server.SetTimeouts(20s, kDefaultSendTimeout);
    const int port = StartOnFreePort(server);
    // Speculative preconnections: connected, and not a byte sent.
    std::vector<std::unique_ptr<TRawHttpClient>> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(std::make_unique<TRawHttpClient>());
        ASSERT_TRUE(idle.back()->Connect("127.0.0.1", port)) << i;
    }
    const auto started = TClock::now();
    const TRawReply reply = TRawHttpClient::Exchange(port, Get("/index.html"), 10s);
    const auto waited = TClock::now() - started;
    EXPECT_EQ(reply.Body, kIndexPage);
    EXPECT_LT(waited, 2s);
    EXPECT_TRUE(WaitFor([&] { return server.ActiveThreadCount() == 0; }, 1s));
    // One of them that speaks at last is served as any other client.
    ASSERT_TRUE(idle.front()->Send(Get("/index.html")));
    EXPECT_EQ(idle.front()->ReadAll(10s).Body, kIndexPage);
}

TEST_F(HTTPServerThrd, AReplyThatHasToWaitDoesNotKeepTheNextClientWaiting) {
    // A lone client's connection is served without another thread being called to the socket
    // first; once its thread has to wait, another one must be there for the next client.
    struct TCase {
        const char* Name;
        std::string FirstSends;
    };
    const TCase cases[] = {
        {"a request that comes in pieces", "GET /index.html HTTP/1.0\r\n"},
        {"a reply the client does not take", Get("/held")},
    };
    FSettings.MaxThreads = 8;
    Publish();
    // Far more than the system holds for a client that reads nothing; made once, so that the
    // reply goes straight to the socket, and kept by the server, which may still be sending it
    // when the test ends.
    const auto held = std::make_shared<const std::string>(std::size_t{64} << 20, 'h');
    THTTPServerThread& server =
        MakeServer([held](THTTPData& data, THttpConnection& connection, const TServerContext& context) {
            if (data.URL == "/held") {
                connection.Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(held->size()) +
                                "\r\n\r\n");
                connection.Send(*held);
            } else {
                ProcessRequest(data, connection, context);
            }
        });
    const int port = StartOnFreePort(server);
    for (const TCase& test : cases) {
        ASSERT_TRUE(WaitFor([&] { return server.ActiveThreadCount() == 0; })) << test.Name;
        TRawHttpClient first;
        ASSERT_TRUE(first.Connect("127.0.0.1", port)) << test.Name;
        ASSERT_TRUE(first.Send(test.FirstSends)) << test.Name;
        ASSERT_TRUE(WaitFor([&] { return server.ActiveThreadCount() == 1; })) << test.Name;
        const auto started = TClock::now();
        EXPECT_EQ(TRawHttpClient::Exchange(port, Get("/index.html"), 10s).Body, kIndexPage) << test.Name;
        EXPECT_LT(TClock::now() - started, 2s) << test.Name;
        first.Close();
    }
}

TEST_F(HTTPServerThrd, LoopbackBindAddressIsNotReachableFromAnotherAddress) {
    // The server must not widen a loopback address to all addresses, also on a machine with a
    // single network address.
    THTTPServerThread& server = MakeServer();
    const int port = StartOnFreePort(server);
    EXPECT_EQ(TRawHttpClient::Exchange(port, Get("/index.html")).Body, kIndexPage);
    TRawHttpClient other;
    EXPECT_FALSE(other.Connect("127.0.0.2", port, 2s)) << "reachable at 127.0.0.2";
    server.Stop();

    FSettings.IPAddress = "127.0.0.2";
    Publish();
    const int second = StartOnFreePort(server);
    TRawHttpClient there;
    EXPECT_TRUE(there.Connect("127.0.0.2", second, 2s));
    TRawHttpClient first;
    EXPECT_FALSE(first.Connect("127.0.0.1", second, 2s)) << "reachable at 127.0.0.1";
}

TEST_F(HTTPServerThrd, ReadFailureReplyToAnOverlongBodyIsReadable) {
    THTTPServerThread& server = MakeServer();
    const int port = StartOnFreePort(server);
    // A body above the limit: the 500 reply goes out at once, and a client that goes on sending
    // the body while it reads gets it whole. The server reads on only for its linger, not to the
    // body's end.
    TRawHttpClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    const std::size_t length = kMaxBodyBytes + 4 * 1024 * 1024;
    EXPECT_TRUE(
        client.Send("POST /index.html HTTP/1.0\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n"));
    const TRawReply reply = client.ReadAllWhileSending(std::string(8 * kLingerBytes, 'p'));
    EXPECT_EQ(reply.Raw, kReadFailureReply);
    EXPECT_TRUE(reply.ClosedByServer);
    EXPECT_FALSE(reply.Reset);
}

TEST_F(HTTPServerThrd, ClientsThatSendAByteAfterTheirRequestAndFallSilentLeaveThePoolFree) {
    constexpr int kClients = 8;
    FSettings.MaxThreads = kClients;
    Publish();
    THTTPServerThread& server = MakeServer();
    const int port = StartOnFreePort(server);
    std::vector<std::unique_ptr<TRawHttpClient>> silent;
    for (int i = 0; i < kClients; ++i) {
        silent.push_back(std::make_unique<TRawHttpClient>());
        ASSERT_TRUE(silent.back()->Connect("127.0.0.1", port)) << i;
        ASSERT_TRUE(silent.back()->Send(Get("/index.html") + "X")) << i;
    }
    // Each gets its whole reply and keeps its connection open without a word more.
    for (int i = 0; i < kClients; ++i) {
        const TRawReply reply = silent[static_cast<std::size_t>(i)]->ReadAll();
        EXPECT_EQ(reply.Body, kIndexPage) << i;
        EXPECT_TRUE(reply.ClosedByServer) << i;
    }
    const auto started = TClock::now();
    const TRawReply ninth = TRawHttpClient::Exchange(port, Get("/index.html"), 10s);
    EXPECT_EQ(ninth.Body, kIndexPage);
    EXPECT_LT(TClock::now() - started, 1s);
}

TEST_F(HTTPServerThrd, AClientTricklingItsRequestHoldsAThreadForTheReadTimeAndTheLingerOnly) {
    FSettings.MaxThreads = 1;
    Publish();
    THTTPServerThread& server = MakeServer();
    server.SetTimeouts(300ms, kDefaultSendTimeout);
    const int port = StartOnFreePort(server);
    std::atomic<bool> stop{false};
    // A header line that never ends, one byte every 50 ms, until the server has closed.
    auto trickler = std::async(std::launch::async, [port, &stop] {
        TRawHttpClient slow;
        if (!slow.Connect("127.0.0.1", port) || !slow.Send("GET /index.html HTTP/1.0\r\nX-Slow: ")) {
            return TRawReply{};
        }
        for (int i = 0; i < 400 && !stop && slow.Send("s", 1s); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        return slow.ReadAll(5s);
    });
    ASSERT_TRUE(WaitFor([&] { return server.ActiveThreadCount() == 1; }));
    const auto started = TClock::now();
    const TRawReply next = TRawHttpClient::Exchange(port, Get("/index.html"), 20s);
    const auto waited = TClock::now() - started;
    stop = true;
    EXPECT_EQ(next.Body, kIndexPage);
    EXPECT_LT(waited, 300ms + kLingerTime + 3s);
    EXPECT_TRUE(trickler.get().Raw.starts_with("HTTP/1.0 500 Internal Error\r\n"));
}

TEST_F(HTTPServerThrd, MemoryComesBackAfterLargeRequests) {
    if (!Corvantis::Test::kResidentSizeTellsMemoryGivenBack) {
        GTEST_SKIP() << "the sanitizer's allocator keeps freed memory";
    }
    constexpr int kClients = 8;
    constexpr long long kBoundKiB = 16 * 1024;
    FSettings.MaxThreads = kClients;
    Publish();
    THTTPServerThread& server = MakeServer();
    const int port = StartOnFreePort(server);
    // Every connection thread made and used once with a small request, so the size before
    // holds the threads themselves.
    std::vector<std::unique_ptr<TRawHttpClient>> warm;
    for (int i = 0; i < kClients; ++i) {
        warm.push_back(std::make_unique<TRawHttpClient>());
        ASSERT_TRUE(warm.back()->Connect("127.0.0.1", port));
        ASSERT_TRUE(warm.back()->Send("GET /index.html HTTP/1.0\r\n"));
    }
    ASSERT_TRUE(WaitFor([&] { return server.ActiveThreadCount() == kClients; }));
    for (auto& client : warm) {
        ASSERT_TRUE(client->Send("\r\n"));
        EXPECT_EQ(client->ReadAll().Body, kIndexPage);
    }
    warm.clear();
    ASSERT_TRUE(WaitFor([&] { return server.IdleThreadCount() == kClients; }));

    const std::string body(60 * 1024 * 1024, 'x');
    const std::string head =
        "POST /index.html HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    const long long before = ProcessStatusKiB("VmRSS");
    std::vector<std::future<bool>> posts;
    for (int i = 0; i < kClients; ++i) {
        posts.push_back(std::async(std::launch::async, [&] {
            TRawHttpClient client;
            return client.Connect("127.0.0.1", port) && client.Send(head) && client.Send(body, 30s) &&
                   client.ReadAll(30s).ClosedByServer;
        }));
    }
    for (auto& post : posts) {
        EXPECT_TRUE(post.get());
    }
    ASSERT_TRUE(WaitFor([&] { return server.IdleThreadCount() == kClients; }));
    long long after = 0;
    // The allocator is given a moment to hand the memory back.
    const bool back = WaitFor([&] { return (after = ProcessStatusKiB("VmRSS")) - before < kBoundKiB; }, 3s);
    EXPECT_TRUE(back) << "resident " << before << " KiB before, " << after << " KiB after";
}

} // namespace
} // namespace Corvantis
