/*
 * Tests TWSocket over real loopback TCP: listening on a port the system chooses, the reasons a
 * listen fails, adopting an accepted handle with Dup, draining received bytes into a file stream,
 * and CloseAfterReplyAsync, which lingers on the loop to deliver queued data before it reports
 * OnSessionClosed. It also tests the quit rules of TMessageLoop and TLoopTimer. TLoopback accepts
 * one connection, wraps its handle in a new TWSocket and posts a quit, so AcceptOne returns once
 * that socket exists. Tests then set OnData and run the loop again. Peers are TRawHttpClient
 * objects, often on std::async threads, so the test thread is free to run the loop.
 */
#include "platform/WSocket.h"

#include "tests/support/RawHttpClient.h"
#include "tests/support/SandboxDir.h"
#include "tests/support/WaitFor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace Corvantis {
namespace {

using namespace std::chrono_literals;
using Corvantis::Test::TRawHttpClient;
using Corvantis::Test::TRawReply;
using Corvantis::Test::TSandboxDir;
using Corvantis::Test::WaitFor;

/// A listener on 127.0.0.1, a free port, whose accepted connection is adopted by `connection`.
struct TLoopback {
    // Loop is declared first because Listener and Connection are built on it. Members are
    // destroyed in reverse order, so both sockets go before the loop.
    TMessageLoop Loop;
    TWSocket Listener{Loop};
    std::unique_ptr<TWSocket> Connection;
    int Port = 0;

    TLoopback() {
        Listener.SetAddr("127.0.0.1");
        // Port "0" lets the system pick a free port, and LocalPort reads back the port it chose.
        Listener.SetPort("0");
        const TListenResult result = Listener.Listen();
        EXPECT_TRUE(result.Ok) << result.Error;
        Port = Listener.LocalPort();
        // Runs on the loop when a connection waits. Accept takes its handle, a new TWSocket adopts
        // it with Dup, and PostQuit ends the AcceptOne run.
        Listener.OnSessionAvailable = [this] {
            const TSocketHandle handle = Listener.Accept();
            Connection = std::make_unique<TWSocket>(Loop);
            // This forwards to OnData, which tests set only after AcceptOne. The socket's handler
            // can therefore exist before the test's reader does, and events that come while OnData
            // is empty are dropped.
            Connection->OnDataAvailable = [this] {
                if (OnData) {
                    OnData();
                }
            };
            EXPECT_TRUE(Connection->Dup(handle));
            Loop.PostQuit();
        };
    }
    /// Runs the loop until a connection was adopted.
    bool AcceptOne() { return Loop.RunFor(10s) && Connection != nullptr; }

    // Set by each test after AcceptOne and called on the loop thread for every data event of the
    // adopted connection.
    std::function<void()> OnData;
};

TEST(WSocket, ListensOnPortZeroAndReportsThePortTheSystemChose) {
    TMessageLoop loop;
    TWSocket listener(loop);
    listener.SetAddr("127.0.0.1");
    listener.SetPort("0");
    const TListenResult result = listener.Listen();
    ASSERT_TRUE(result.Ok) << result.Error;
    EXPECT_TRUE(listener.Listening());
    EXPECT_GT(listener.LocalPort(), 0);
    // LocalAddr reports the address that was set before Listen.
    EXPECT_EQ(listener.LocalAddr(), "127.0.0.1");
    listener.Close();
    // After Close the socket no longer listens.
    EXPECT_FALSE(listener.Listening());
}

TEST(WSocket, FailedListenSaysWhy) {
    TMessageLoop loop;
    TWSocket taken(loop);
    taken.SetAddr("127.0.0.1");
    taken.SetPort("0");
    ASSERT_TRUE(taken.Listen().Ok);
    const std::string takenPort = std::to_string(taken.LocalPort());

    struct TCase {
        std::string Addr;
        std::string Port;
        std::string Proto;
        std::string ErrorPart;
    };
    // Each case fails on a different check: a port `taken` still holds, a service name instead of
    // a number, values out of range, an empty port, a bad octet, an address the error says this
    // machine does not have, and a protocol other than tcp.
    const std::vector<TCase> cases = {
        {"127.0.0.1", takenPort, "tcp", "already in use"},
        {"127.0.0.1", "http", "tcp", "not a number from 1 to 65535"},
        {"127.0.0.1", "65536", "tcp", "not a number from 1 to 65535"},
        {"127.0.0.1", "-1", "tcp", "not a number from 1 to 65535"},
        {"127.0.0.1", "", "tcp", "not a number from 1 to 65535"},
        {"999.0.0.1", "8080", "tcp", "not an IPv4 address"},
        {"192.0.2.77", "0", "tcp", "not one of this machine's"},
        {"127.0.0.1", "0", "udp", "only tcp"},
    };
    for (const TCase& c : cases) {
        TWSocket socket(loop);
        socket.SetAddr(c.Addr);
        socket.SetPort(c.Port);
        socket.SetProto(c.Proto);
        const TListenResult result = socket.Listen();
        EXPECT_FALSE(result.Ok) << c.Addr << " " << c.Port << " " << c.Proto;
        // Only a part of the message is matched, so the text around it may change.
        EXPECT_NE(result.Error.find(c.ErrorPart), std::string::npos)
            << c.Addr << " " << c.Port << " " << c.Proto << ": " << result.Error;
        EXPECT_FALSE(socket.Listening());
    }
}

TEST(WSocket, AdoptedConnectionReceivesAndAnswersOnItsLoop) {
    TLoopback net;
    // The client needs its own thread because the test thread runs the loop. It sends "ping" and
    // then reads until the server closes or 10 s pass.
    auto client = std::async(std::launch::async, [port = net.Port] {
        TRawHttpClient peer;
        EXPECT_TRUE(peer.Connect("127.0.0.1", port));
        EXPECT_TRUE(peer.Send("ping"));
        return peer.ReadAll(10s);
    });
    ASSERT_TRUE(net.AcceptOne());
    EXPECT_EQ(net.Connection->PeerAddr(), "127.0.0.1");
    EXPECT_EQ(net.Connection->LocalPort(), net.Port);
    std::string received;
    const auto loopThread = std::this_thread::get_id();
    net.OnData = [&] {
        EXPECT_EQ(std::this_thread::get_id(), loopThread);
        // The buffer is small and "ping" may arrive over several events, so bytes add up in
        // `received` until they equal "ping" exactly.
        char buffer[16];
        const std::int64_t count = net.Connection->Receive(buffer, sizeof buffer);
        if (count > 0) {
            received.append(buffer, static_cast<std::size_t>(count));
        }
        if (received == "ping") {
            EXPECT_TRUE(net.Connection->Send("pong"));
            // The reply is queued and then the close waits up to 2 s for it to go out. The client
            // must see an orderly close, not a reset.
            net.Connection->CloseAfterReplyAsync(2s);
        }
    };
    // Quitting only on the closed event makes RunFor return true once the close has finished.
    net.Connection->OnSessionClosed = [&] { net.Loop.PostQuit(); };
    ASSERT_TRUE(net.Loop.RunFor(10s));
    const TRawReply reply = client.get();
    EXPECT_EQ(reply.Raw, "pong");
    EXPECT_TRUE(reply.ClosedByServer);
    EXPECT_FALSE(reply.Reset);
}

TEST(WSocket, PeerCloseIsReceivedAsZeroAndReportedOnce) {
    TLoopback net;
    TRawHttpClient peer;
    ASSERT_TRUE(peer.Connect("127.0.0.1", net.Port));
    ASSERT_TRUE(net.AcceptOne());
    int closedEvents = 0;
    net.Connection->OnSessionClosed = [&] {
        ++closedEvents;
        net.Loop.PostQuit();
    };
    // Starts at a value Receive is not expected to give here, so reading 0 afterwards shows that
    // the handler ran and saw the peer's close.
    std::int64_t lastCount = -2;
    net.OnData = [&] {
        char buffer[16];
        lastCount = net.Connection->Receive(buffer, sizeof buffer);
    };
    peer.Close();
    ASSERT_TRUE(net.Loop.RunFor(10s));
    EXPECT_EQ(lastCount, 0);
    // The zero read and the close together still give exactly one closed event.
    EXPECT_EQ(closedEvents, 1);
    EXPECT_FALSE(net.Connection->Connected());
}

TEST(WSocket, QuitMessageEndsTheRunOfTheLoopAndIsKeptUntilItRuns) {
    TMessageLoop loop;
    // Posted before the loop runs: the next run ends after the tasks queued before it.
    bool taskRan = false;
    // The task was posted before the quit, so it runs first and RunFor reports the quit by
    // returning true.
    loop.Post([&] { taskRan = true; });
    loop.PostQuit();
    EXPECT_TRUE(loop.RunFor(10s));
    EXPECT_TRUE(taskRan);
    // Posted from another thread while the loop runs.
    std::thread poster([&] { loop.PostQuit(); });
    EXPECT_TRUE(loop.RunFor(10s));
    poster.join();
    // Quit inside a task: the run ends when the task returns; what is queued behind it runs in
    // the next run.
    bool behind = false;
    // Quit inside a task stops the run after that task. The task behind it stays queued until the
    // next RunFor below.
    loop.Post([&] { loop.Quit(); });
    loop.Post([&] { behind = true; });
    EXPECT_TRUE(loop.RunFor(10s));
    EXPECT_FALSE(behind);
    loop.PostQuit();
    EXPECT_TRUE(loop.RunFor(10s));
    EXPECT_TRUE(behind);
    // Nothing posted: the run ends by its time limit only.
    EXPECT_FALSE(loop.RunFor(20ms));
}

TEST(WSocket, LoopTimerFiresOnceAndNotAfterCancel) {
    TMessageLoop loop;
    TLoopTimer fired(loop);
    TLoopTimer cancelled(loop);
    int firedCount = 0;
    bool cancelledRan = false;
    // Cancelled before the loop runs, so its 1 ms, shorter than the other timer's 5 ms, never
    // fires.
    cancelled.Start(1ms, [&] { cancelledRan = true; });
    cancelled.Cancel();
    fired.Start(5ms, [&] {
        ++firedCount;
        loop.PostQuit();
    });
    ASSERT_TRUE(loop.RunFor(10s));
    EXPECT_EQ(firedCount, 1);
    EXPECT_FALSE(cancelledRan);
}

TEST(WSocket, ReceiveIntoPutsEveryByteAtTheFilePositionAndSaysWhenTheFileRefuses) {
    TSandboxDir sandbox;
    std::string payload;
    // 3 MiB plus 5 bytes of a repeating letter pattern. That is many 256 KiB reads, and any
    // misplaced byte shows up in the comparison at the end.
    for (int i = 0; i < 3 * 1024 * 1024 + 5; ++i) {
        payload.push_back(static_cast<char>('a' + i * 7 % 26));
    }
    // The file starts as "kept-and-overwritten". After Seek(5) the payload is written from byte 5.
    // The payload is far longer than the old tail, so the file must become exactly "kept-" plus
    // the payload.
    const std::string path = sandbox.Write("upload.bin", "kept-and-overwritten");
    const std::string refusing = sandbox.Write("read-only-stream.bin", "x");
    std::unique_ptr<TFileStream> file = TFileStream::Open(path, TFileStream::TMode::Overwrite);
    // Opened for reading, so ReceiveInto's writes to it are refused.
    std::unique_ptr<TFileStream> reader = TFileStream::Open(refusing, TFileStream::TMode::Read);
    ASSERT_TRUE(file && reader);
    ASSERT_TRUE(file->Seek(5));

    // The refusal comes first: what it leaves unwritten must not reach the next connection's file.
    for (const bool fileRefuses : {true, false}) {
        // Names the pass in any failure message.
        SCOPED_TRACE(fileRefuses ? "a stream open for reading" : "a file written from a position");
        TLoopback net;
        auto sender = std::async(std::launch::async, [&, port = net.Port] {
            TRawHttpClient peer;
            EXPECT_TRUE(peer.Connect("127.0.0.1", port));
            // The refusing pass sends only three bytes because the first failed write already ends
            // it.
            EXPECT_TRUE(peer.Send(fileRefuses ? std::string_view("abc") : std::string_view(payload), 10s));
        });
        ASSERT_TRUE(net.AcceptOne());
        std::int64_t received = 0;
        std::int64_t last = 1;
        net.OnData = [&] {
            // ReceiveInto returns the number of bytes it moved into the stream, and the loop
            // drains until that is no longer positive. A -1 leaves the loop running for the next
            // data event, while 0 or any other value ends the run.
            while ((last = net.Connection->ReceiveInto(fileRefuses ? *reader : *file, 256 * 1024)) > 0) {
                received += last;
            }
            if (last != -1) {
                net.Loop.PostQuit();
            }
        };
        ASSERT_TRUE(net.Loop.RunFor(10s));
        sender.get();
        if (fileRefuses) {
            // -2 is how a refused write shows, and the stream keeps the reason in LastError.
            EXPECT_EQ(last, -2);
            EXPECT_FALSE(reader->LastError().empty());
        } else {
            // 0 means the sender closed after all its bytes arrived, and the total must match the
            // payload.
            EXPECT_EQ(last, 0);
            EXPECT_EQ(received, static_cast<std::int64_t>(payload.size()));
        }
    }
    // The stream is destroyed so it no longer holds the file when the contents are read back.
    file.reset();
    const std::string stored = sandbox.Read("upload.bin");
    const std::string expected = "kept-" + payload;
    // Finds the first differing byte, only for the failure message.
    const auto differ = std::mismatch(stored.begin(), stored.end(), expected.begin(), expected.end());
    EXPECT_TRUE(stored == expected) << "the file differs from byte " << differ.first - stored.begin()
                                    << " of " << stored.size() << " (" << expected.size() << " expected)";
}

TEST(WSocket, CloseAfterReplyAsyncWaitsForThePeerOnTheLoopAndDeliversTheWholeReply) {
    TLoopback net;
    // 8 MiB, so most of it is still queued when the close begins.
    const std::string reply(8 * 1024 * 1024, 'r');
    std::atomic<bool> replyRead{false};
    auto client = std::async(std::launch::async, [port = net.Port, &replyRead] {
        TRawHttpClient peer;
        EXPECT_TRUE(peer.Connect("127.0.0.1", port));
        // Bytes the server never reads, then a few more now and then while the reply comes.
        EXPECT_TRUE(peer.Send(std::string(100 * 1024, 'q')));
        // The client sends a few more bytes while it reads, so the server keeps getting data it
        // never reads during the linger.
        TRawReply received = peer.ReadAllWhileSending(std::string(100, 'd'));
        replyRead = true;
        return received;
    });
    ASSERT_TRUE(net.AcceptOne());
    bool closed = false;
    net.Connection->OnSessionClosed = [&] {
        closed = true;
        net.Loop.PostQuit();
    };
    // Larger than the system's buffers: most of it is still queued when the close begins.
    EXPECT_TRUE(net.Connection->Send(reply));
    const auto started = std::chrono::steady_clock::now();
    net.Connection->CloseAfterReplyAsync(5s);
    // The call must return within 100 ms because the linger runs on the loop instead of blocking
    // the caller.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms) << "the close waited on the thread";
    EXPECT_TRUE(net.Connection->Closing());
    EXPECT_FALSE(net.Connection->Connected());
    // Once the close has begun, Send refuses new data.
    EXPECT_FALSE(net.Connection->Send("more")) << "nothing is sent once the close has begun";
    // The loop goes on serving meanwhile.
    int ticks = 0;
    TLoopTimer ticker(net.Loop);
    // `tick` restarts its own timer every 10 ms, which shows the loop keeps running timers while
    // the linger waits on the peer.
    std::function<void()> tick = [&] {
        ++ticks;
        ticker.Start(10ms, tick);
    };
    ticker.Start(10ms, tick);
    ASSERT_TRUE(net.Loop.RunFor(20s));
    EXPECT_TRUE(closed);
    // When the closed event has come, the socket is no longer closing.
    EXPECT_FALSE(net.Connection->Closing());
    EXPECT_GE(ticks, 1);
    const TRawReply received = client.get();
    EXPECT_TRUE(replyRead.load());
    EXPECT_FALSE(received.Reset);
    // All 8 MiB arrived without a reset, even though the peer's own bytes were never read.
    EXPECT_EQ(received.Raw.size(), reply.size());
}

TEST(WSocket, CloseAfterReplyAsyncDeliversTheQueueToAPeerThatHalfClosedAfterItsLastCommand) {
    TLoopback net;
    const std::string reply(8 * 1024 * 1024, 'r');
    auto client = std::async(std::launch::async, [port = net.Port] {
        TRawHttpClient peer;
        EXPECT_TRUE(peer.Connect("127.0.0.1", port));
        // As a scripted client does: its last command, then the end of its sending side, and
        // only then it reads.
        EXPECT_TRUE(peer.Send("QUIT\r\n"));
        // Half-closes the client's sending side. The 300 ms pause lets the server's linger see
        // that end of input before the client starts reading.
        peer.ShutdownSend();
        std::this_thread::sleep_for(300ms);
        return peer.ReadAll();
    });
    ASSERT_TRUE(net.AcceptOne());
    int closedEvents = 0;
    net.Connection->OnSessionClosed = [&] {
        ++closedEvents;
        net.Loop.PostQuit();
    };
    EXPECT_TRUE(net.Connection->Send(reply));
    net.Connection->CloseAfterReplyAsync(10s);
    ASSERT_TRUE(net.Loop.RunFor(20s));
    const TRawReply received = client.get();
    // The half-close and the end of the linger together give one closed event.
    EXPECT_EQ(closedEvents, 1);
    EXPECT_FALSE(received.Reset);
    // The client read the whole reply and then saw the server close, not a reset.
    EXPECT_TRUE(received.ClosedByServer);
    EXPECT_EQ(received.Raw.size(), reply.size());
}

TEST(WSocket, ASocketEndedInTheMiddleOfItsLingerTellsItsCloseOnceAndNothingAfter) {
    struct TCase {
        const char* Name;
        bool Destroy;
    };
    // Two passes end the linger early: Close must report the close once, and destroying the socket
    // must report nothing.
    for (const TCase c : {TCase{"closed", false}, TCase{"destroyed", true}}) {
        TLoopback net;
        std::promise<void> ended;
        // The client does not read until `ended` is set, so the 8 MiB stays queued and the linger
        // is still waiting when the timer ends it.
        auto client = std::async(std::launch::async, [port = net.Port, done = ended.get_future()] {
            TRawHttpClient peer;
            EXPECT_TRUE(peer.Connect("127.0.0.1", port));
            EXPECT_TRUE(peer.Send("a request the server never reads"));
            done.wait();
            return peer.ReadAll();
        });
        ASSERT_TRUE(net.AcceptOne()) << c.Name;
        int closedEvents = 0;
        net.Connection->OnSessionClosed = [&] { ++closedEvents; };
        // Far more than the peer holds while it reads nothing: the linger waits for it.
        EXPECT_TRUE(net.Connection->Send(std::string(8 * 1024 * 1024, 'r'))) << c.Name;
        net.Connection->CloseAfterReplyAsync(10s);
        ASSERT_TRUE(net.Connection->Closing()) << c.Name;
        TLoopTimer end(net.Loop);
        // 100 ms into the linger, a timer on the loop closes or destroys the socket, then quits
        // the run.
        end.Start(100ms, [&] {
            if (c.Destroy) {
                net.Connection.reset();
            } else {
                net.Connection->Close();
            }
            net.Loop.PostQuit();
        });
        ASSERT_TRUE(net.Loop.RunFor(10s)) << c.Name;
        // Whatever the linger had waiting (its timer, a read) finds the socket gone.
        (void)net.Loop.RunFor(300ms);
        // Close reports the close once. After destruction nothing is reported, even by whatever
        // the linger still had pending.
        EXPECT_EQ(closedEvents, c.Destroy ? 0 : 1) << c.Name;
        if (!c.Destroy) {
            EXPECT_FALSE(net.Connection->Closing()) << c.Name;
        }
        ended.set_value();
        // The client is released only now and still finds the connection closed by the server.
        EXPECT_TRUE(client.get().ClosedByServer) << c.Name;
    }
}

TEST(WSocket, RelistenRightAfterCloseStillNotifiesNewConnections) {
    // The wait of the closed socket completes only when the loop runs again, after the new
    // listen: it must not count as the new socket's wait.
    TMessageLoop loop;
    TWSocket listener(loop);
    listener.SetAddr("127.0.0.1");
    listener.SetPort("0");
    ASSERT_TRUE(listener.Listen().Ok);
    listener.Close();
    // Listens again at once on the same object. The old wait is still pending and completes only
    // in the RunFor below.
    ASSERT_TRUE(listener.Listen().Ok);
    int closedEvents = 0;
    // A closed event here would mean the pending wait of the first listen was taken as this
    // socket's.
    listener.OnSessionClosed = [&] { ++closedEvents; };
    listener.OnSessionAvailable = [&] {
        // The accepted handle is closed at once because only the notification matters to this
        // test.
        CloseSocketHandle(listener.Accept());
        loop.PostQuit();
    };
    TRawHttpClient peer;
    ASSERT_TRUE(peer.Connect("127.0.0.1", listener.LocalPort()));
    EXPECT_TRUE(loop.RunFor(10s));
    // The first session's closed event belongs to it, not to the listening socket of now.
    EXPECT_EQ(closedEvents, 0);
}

TEST(WSocket, AcceptWithoutAWaitingConnectionGivesNoHandle) {
    TMessageLoop loop;
    TWSocket listener(loop);
    listener.SetAddr("127.0.0.1");
    listener.SetPort("0");
    ASSERT_TRUE(listener.Listen().Ok);
    // With nothing waiting, Accept gives kInvalidSocket. AcceptNext also sets NoneWaiting, which
    // tells an empty backlog apart from a failed accept.
    EXPECT_EQ(listener.Accept(), kInvalidSocket);
    const TAcceptResult none = listener.AcceptNext();
    EXPECT_EQ(none.Handle, kInvalidSocket);
    EXPECT_TRUE(none.NoneWaiting);
    TRawHttpClient peer;
    ASSERT_TRUE(peer.Connect("127.0.0.1", listener.LocalPort()));
    TAcceptResult waiting;
    // The connection reaches the backlog asynchronously, so AcceptNext is polled until it returns
    // a handle.
    ASSERT_TRUE(WaitFor([&] { return (waiting = listener.AcceptNext()).Handle != kInvalidSocket; }));
    EXPECT_FALSE(waiting.NoneWaiting);
    CloseSocketHandle(waiting.Handle);
    TWSocket notListening(loop);
    // A socket that never listened gives no handle, and Dup refuses an invalid handle.
    EXPECT_EQ(notListening.Accept(), kInvalidSocket);
    TWSocket adopter(loop);
    EXPECT_FALSE(adopter.Dup(kInvalidSocket));
}

} // namespace
} // namespace Corvantis
