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
#include <mutex>
#include <sstream>
#include <stdexcept>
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
using Corvantis::Test::ProcessStatusKiB;
using Corvantis::Test::TRawHttpClient;
using Corvantis::Test::TRawReply;
using Corvantis::Test::WaitFor;
using TClock = std::chrono::steady_clock;

/// Answers with the request body as it was read.
void EchoBody(THTTPData& data, THttpConnection& connection, const TServerContext&) {
    const std::string& body = data.RequestHeader.Body;
    connection.Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    connection.Send(body);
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
        // A control byte in the request line, written as it is or encoded: the file before it is
        // not served.
        {"encoded NUL", Get("/index.html%00.pl")},
        {"raw NUL", "GET /index.html\0.pl HTTP/1.0\r\n\r\n"s},
        {"raw NUL before the version", "GET /index.html\0 HTTP/1.0\r\n\r\n"s},
        {"raw CR", "GET /index.html\r.pl HTTP/1.0\r\n\r\n"},
        {"raw control byte", "GET /index.html\x1b.pl HTTP/1.0\r\n\r\n"},
        {"raw NUL in a later request line",
         "GET /missing.pl HTTP/1.0\r\nGET /index.html\0.pl HTTP/1.0\r\n\r\n"s},
        {"length that is no number", "POST /index.html HTTP/1.0\r\nContent-Length: 0x5\r\n\r\nhello"},
        {"lengths that disagree",
         "POST /index.html HTTP/1.0\r\nContent-Length: 5\r\nContent-Length: 100\r\n\r\nhello"},
        {"transfer coding", "POST /index.html HTTP/1.0\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n"},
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
        // Held by its thread, or by the connection loop.
        ASSERT_TRUE(WaitFor([&] { return server.ActiveThreadCount() + server.Connections().Count() == 1; }))
            << test.Name;
        const auto started = TClock::now();
        EXPECT_EQ(TRawHttpClient::Exchange(port, Get("/index.html"), 10s).Body, kIndexPage) << test.Name;
        EXPECT_LT(TClock::now() - started, 2s) << test.Name;
        first.Close();
    }
}

TEST_F(HTTPServerThrd, ARequestThatRaisesIsReportedOnceAndEndsWithoutAReplyOrALogLine) {
    std::mutex lock;
    std::vector<std::string> reports;
    const auto errors = [&](std::string_view serving, std::string_view error) {
        std::scoped_lock held(lock);
        reports.push_back(std::string(serving) + ": " + std::string(error));
    };
    const auto count = [&] {
        std::scoped_lock held(lock);
        return reports.size();
    };
    THTTPServerThread& server = THttpServerFixture::MakeServer(
        {},
        [](THTTPData& data, THttpConnection& connection, const TServerContext& context) {
            if (data.URL == "/broken") {
                // What was sent before the error stays sent.
                connection.Send("HTTP/1.0 200 OK\r\n");
                throw std::runtime_error("the disk went away");
            }
            ProcessRequest(data, connection, context);
        },
        errors);
    const int port = StartOnFreePort(server);
    const std::string logBefore = LogText();

    const TRawReply broken = TRawHttpClient::Exchange(port, Get("/broken"), 10s);
    EXPECT_TRUE(broken.ClosedByServer);
    EXPECT_EQ(broken.Raw, "HTTP/1.0 200 OK\r\n");
    ASSERT_TRUE(WaitFor([&] { return count() == 1; }));
    {
        std::scoped_lock held(lock);
        EXPECT_EQ(reports.front(), "HTTP request GET /broken from 127.0.0.1: the disk went away");
    }
    // The thread lives on and serves the next request; the broken one left no log line.
    EXPECT_EQ(TRawHttpClient::Exchange(port, Get("/index.html"), 10s).Body, kIndexPage);
    const std::string log = LogText().substr(logBefore.size());
    EXPECT_EQ(log.find("/broken"), std::string::npos) << log;
    EXPECT_NE(log.find("/index.html"), std::string::npos) << log;
    EXPECT_EQ(count(), 1U);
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

TEST_F(HTTPServerThrd, AClientTricklingItsRequestHoldsNoThreadAndGetsTheReadFailureAtItsReadTime) {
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
    // Its head waits on the connection loop: the one thread is free for the next client.
    ASSERT_TRUE(WaitFor([&] { return server.Connections().Count() == 1; }));
    const auto started = TClock::now();
    const TRawReply next = TRawHttpClient::Exchange(port, Get("/index.html"), 20s);
    const auto waited = TClock::now() - started;
    EXPECT_EQ(next.Body, kIndexPage);
    EXPECT_LT(waited, 2s);
    const auto reply = trickler.get();
    stop = true;
    EXPECT_TRUE(reply.Raw.starts_with("HTTP/1.0 500 Internal Error\r\n"));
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
        ASSERT_TRUE(warm.back()->Send(kBodyPending));
    }
    ASSERT_TRUE(WaitFor([&] { return server.ActiveThreadCount() == kClients; }));
    for (auto& client : warm) {
        ASSERT_TRUE(client->Send(kPendingBody));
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
