#include "platform/ReplySocket.h"

#include "platform/ConnectionLoop.h"
#include "platform/ListenDoor.h"
#include "tests/support/RawHttpClient.h"
#include "tests/support/SandboxDir.h"
#include "tests/support/WaitFor.h"

#include <array>
#include <atomic>
#include <ctime>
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

/// A listening door on 127.0.0.1, a free port, whose next connection a reply socket adopts, and
/// the connection loop (run on the test's thread) that finishes what the socket hands it.
struct TReplyPair {
    TListenDoor Door;
    TReplySocket Socket;
    TMessageLoop Loop;
    TConnectionLoop Connections{Loop, nullptr};
    int Port = 0;

    TReplyPair() {
        const TListenResult result = Door.Listen("127.0.0.1", "0");
        EXPECT_TRUE(result.Ok) << result.Error;
        Port = Door.LocalPort();
    }
    /// Adopts the connection a client has made.
    bool Take() {
        TAcceptedConnection accepted;
        return WaitFor([&] { return (accepted = Door.TryAccept()).Handle != kInvalidSocket; }) &&
               Socket.Adopt(accepted.Handle);
    }
    /// Runs the loop until it holds no connection (what was handed to it has been posted first).
    bool RunUntilFinished(std::chrono::milliseconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            (void)Loop.RunFor(10ms);
        } while (Connections.Count() > 0 && std::chrono::steady_clock::now() < end);
        return Connections.Count() == 0;
    }
};

/// A reply socket whose peer reads nothing, and a reply far larger than what the system and the
/// socket hold for it.
struct TStalledPeer : TReplyPair {
    TRawHttpClient Peer;
    const std::string Big = std::string(std::size_t{64} * 1024 * 1024, 'x');
    const std::array<std::string_view, 1> Parts = {Big};

    bool Connect() { return Peer.Connect("127.0.0.1", Port) && Take(); }
};

std::string Pattern(std::size_t size) {
    std::string bytes;
    bytes.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes.push_back(static_cast<char>('a' + i % 26));
    }
    return bytes;
}

/// A client that connects to `port`, sends `request` (when not empty) and reads until the close.
std::future<TRawReply> Reader(int port, std::string request = {}) {
    return std::async(std::launch::async, [port, request = std::move(request)] {
        TRawHttpClient peer;
        EXPECT_TRUE(peer.Connect("127.0.0.1", port));
        if (!request.empty()) {
            EXPECT_TRUE(peer.Send(request));
        }
        return peer.ReadAll(20s);
    });
}

TEST(ReplySocket, ReceivesWithoutALoopAndWaitsForBytesWithinItsLimit) {
    TReplyPair net;
    TRawHttpClient peer;
    ASSERT_TRUE(peer.Connect("127.0.0.1", net.Port));
    ASSERT_TRUE(net.Take());
    int waits = 0;
    net.Socket.OnBlockingWait = [&] { ++waits; };
    char buffer[16];
    EXPECT_EQ(net.Socket.Receive(buffer, sizeof buffer), -1) << "nothing was sent";
    EXPECT_FALSE(net.Socket.WaitReadable(50ms));
    EXPECT_EQ(waits, 1) << "the wait is told before it begins";

    ASSERT_TRUE(peer.Send("early "));
    ASSERT_TRUE(net.Socket.WaitReadable(10s));
    EXPECT_EQ(net.Socket.Receive(buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer, 6), "early ");

    peer.Close();
    ASSERT_TRUE(net.Socket.WaitReadable(10s));
    EXPECT_EQ(net.Socket.Receive(buffer, sizeof buffer), 0) << "the peer's close";
}

TEST(ReplySocket, SendFileSendsExactlyTheRangeAndRefusesWhatIsNoFile) {
    TSandboxDir sandbox;
    const std::string content = Pattern(300000);
    const std::string file = sandbox.Write("data.bin", content);
    {
        TReplyPair net;
        auto client = Reader(net.Port);
        ASSERT_TRUE(net.Take());
        EXPECT_EQ(net.Socket.SendFile({}, file, 10, 250000, 5s), TSendResult::Sent);
        EXPECT_EQ(net.Socket.SendFile({}, file, 0, 0, 5s), TSendResult::Sent);
        EXPECT_EQ(net.Socket.SendFile({}, sandbox.Path().string(), 0, 1, 5s), TSendResult::FileError);
        EXPECT_EQ(net.Socket.SendFile({}, sandbox.File("missing"), 0, 1, 5s), TSendResult::FileError);
        // A head goes before the range, also when the file then cannot be sent.
        EXPECT_EQ(net.Socket.SendFile("head:", file, 0, 5, 5s), TSendResult::Sent);
        EXPECT_EQ(net.Socket.SendFile("lost:", sandbox.File("missing"), 0, 1, 5s), TSendResult::FileError);
        net.Socket.Finish(net.Connections, TCloseAfter::Reply, 5s);
        ASSERT_TRUE(net.RunUntilFinished());
        const TRawReply reply = client.get();
        EXPECT_TRUE(reply.ClosedByServer);
        EXPECT_TRUE(reply.Raw == content.substr(10, 250000) + "head:" + content.substr(0, 5) + "lost:")
            << reply.Raw.size() << " bytes arrived";
    }
    // A range past the file's end sends what the file has, then fails.
    TReplyPair net;
    auto client = Reader(net.Port);
    ASSERT_TRUE(net.Take());
    EXPECT_EQ(net.Socket.SendFile({}, file, 299990, 20, 5s), TSendResult::FileError);
    net.Socket.Close();
    EXPECT_EQ(client.get().Raw, content.substr(299990));
}

TEST(ReplySocket, SendOfSeveralPartsDeliversThemInOrder) {
    const std::string big = Pattern(std::size_t{3} * 1024 * 1024);
    TReplyPair net;
    auto client = Reader(net.Port);
    ASSERT_TRUE(net.Take());
    // Larger than the system's buffers and than what the socket keeps: the send goes on in
    // pieces that split the parts.
    const std::vector<std::string_view> parts = {"head|", big, "", "|", std::string_view(big).substr(7, 1000),
                                                 "|tail"};
    EXPECT_EQ(net.Socket.Send(parts, 10s), TSendResult::Sent);
    net.Socket.Finish(net.Connections, TCloseAfter::Reply, 5s);
    ASSERT_TRUE(net.RunUntilFinished());
    const TRawReply reply = client.get();
    std::string expected;
    for (const auto part : parts) {
        expected += part;
    }
    EXPECT_EQ(reply.Raw.size(), expected.size());
    EXPECT_TRUE(reply.Raw == expected) << "the bytes differ from the parts sent";
}

TEST(ReplySocket, FinishDeliversTheWholeReplyOnTheLoop) {
    struct TCase {
        const char* Name;
        TCloseAfter Close;
        std::size_t UnreadBytes;
    };
    const std::vector<TCase> cases = {
        {"read to its end, nothing unread", TCloseAfter::Reply, 0},
        {"read to its end, request bytes left unread", TCloseAfter::Reply, 100 * 1024},
        {"lingering, request bytes left unread", TCloseAfter::Linger, 100 * 1024},
    };
    TSandboxDir sandbox;
    const std::string file = sandbox.Write("reply.bin", Pattern(std::size_t{8} * 1024 * 1024));
    const std::string bytes(std::size_t{4} * 1024 * 1024, 'r');
    const std::array<std::string_view, 1> parts = {bytes};
    for (const TCase& c : cases) {
        TReplyPair net;
        // Bytes the server never reads, then the reading: a close that left them unread would
        // answer with a reset that throws away what the client has not taken yet.
        auto client = Reader(net.Port, std::string(c.UnreadBytes, 'q'));
        ASSERT_TRUE(net.Take()) << c.Name;
        if (c.UnreadBytes > 0) {
            ASSERT_TRUE(net.Socket.WaitReadable(10s)) << c.Name;
        }
        // Larger than the system's buffers: most of it is kept when the worker lets go.
        EXPECT_EQ(net.Socket.Send(parts, 10s), TSendResult::Sent) << c.Name;
        EXPECT_EQ(net.Socket.SendFile({}, file, 0, 8 * 1024 * 1024, 10s), TSendResult::Sent) << c.Name;
        EXPECT_TRUE(net.Socket.Kept()) << c.Name;
        const auto started = std::chrono::steady_clock::now();
        net.Socket.Finish(net.Connections, c.Close, 10s);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << c.Name << ": the worker waited";
        EXPECT_FALSE(net.Socket.Connected()) << c.Name;
        ASSERT_TRUE(net.RunUntilFinished()) << c.Name;
        const TRawReply received = client.get();
        EXPECT_FALSE(received.Reset) << c.Name;
        EXPECT_TRUE(received.ClosedByServer) << c.Name;
        EXPECT_EQ(received.Raw.size(), bytes.size() + 8 * 1024 * 1024) << c.Name;
    }
}

TEST(ReplySocket, APeerThatHalfClosedAfterItsRequestStillGetsTheWholeRest) {
    struct TCase {
        const char* Name;
        bool RequestRead;
    };
    TSandboxDir sandbox;
    const std::string content = Pattern(std::size_t{8} * 1024 * 1024);
    const std::string file = sandbox.Write("reply.bin", content);
    for (const TCase c : {TCase{"request read", true}, TCase{"request left unread", false}}) {
        TReplyPair net;
        auto client = std::async(std::launch::async, [port = net.Port] {
            TRawHttpClient peer;
            EXPECT_TRUE(peer.Connect("127.0.0.1", port));
            // As a scripted client does: its request, then the end of its sending side, and
            // only then it reads.
            EXPECT_TRUE(peer.Send("GET /reply.bin HTTP/1.0\r\n\r\n"));
            peer.ShutdownSend();
            std::this_thread::sleep_for(300ms);
            return peer.ReadAll();
        });
        ASSERT_TRUE(net.Take()) << c.Name;
        ASSERT_TRUE(net.Socket.WaitReadable(10s)) << c.Name;
        if (c.RequestRead) {
            std::array<char, 64> request{};
            EXPECT_GT(net.Socket.Receive(request.data(), request.size()), 0) << c.Name;
        }
        EXPECT_EQ(net.Socket.SendFile("head|", file, 0, static_cast<std::int64_t>(content.size()), 10s),
                  TSendResult::Sent)
            << c.Name;
        net.Socket.Finish(net.Connections, TCloseAfter::Linger, 10s);
        ASSERT_TRUE(net.RunUntilFinished()) << c.Name;
        const TRawReply received = client.get();
        EXPECT_FALSE(received.Reset) << c.Name;
        EXPECT_TRUE(received.ClosedByServer) << c.Name;
        EXPECT_TRUE(received.Raw == "head|" + content) << c.Name << ": " << received.Raw.size() << " bytes";
    }
}

TEST(ReplySocket, AConnectionEndedInTheMiddleOfItsReplyOrItsLingerIsClosedAndNothingFollows) {
    struct TCase {
        const char* Name;
        std::size_t ReplyBytes; ///< more than the peer holds unread: the reply is under way
        bool Destroy;           ///< the loop ends with its connections instead of EndAll
    };
    const std::vector<TCase> cases = {
        {"reply under way, EndAll", std::size_t{8} * 1024 * 1024, false},
        {"lingering, EndAll", 16 * 1024, false},
        {"lingering, the loop destroyed", 16 * 1024, true},
    };
    TSandboxDir sandbox;
    for (const TCase& c : cases) {
        const std::string file = sandbox.Write("reply.bin", Pattern(c.ReplyBytes));
        auto net = std::make_unique<TReplyPair>();
        std::promise<void> ended;
        auto client = std::async(std::launch::async, [port = net->Port, done = ended.get_future()] {
            TRawHttpClient peer;
            EXPECT_TRUE(peer.Connect("127.0.0.1", port));
            EXPECT_TRUE(peer.Send("a request the server never reads"));
            done.wait();
            return peer.ReadAll();
        });
        ASSERT_TRUE(net->Take()) << c.Name;
        ASSERT_TRUE(net->Socket.WaitReadable(10s)) << c.Name;
        EXPECT_EQ(net->Socket.SendFile({}, file, 0, static_cast<std::int64_t>(c.ReplyBytes), 10s),
                  TSendResult::Sent)
            << c.Name;
        // The peer reads nothing: the loop holds the connection for its limit, or lingers for
        // kLingerQuiet once the peer holds the reply.
        net->Socket.Finish(net->Connections, TCloseAfter::Linger, 10s);
        (void)net->Loop.RunFor(20ms);
        EXPECT_EQ(net->Connections.Count(), 1U) << c.Name;
        if (c.Destroy) {
            net.reset();
        } else {
            net->Connections.EndAll();
            EXPECT_EQ(net->Connections.Count(), 0U) << c.Name;
            // Whatever the connection had waiting (its timer, a wait for room or data) finds it gone.
            EXPECT_FALSE(net->Loop.RunFor(300ms)) << c.Name;
        }
        ended.set_value();
        EXPECT_TRUE(client.get().ClosedByServer) << c.Name;
    }
}

TEST(ReplySocket, SendToAPeerThatTakesNothingTimesOutWithoutSpinning) {
    TStalledPeer net;
    ASSERT_TRUE(net.Connect());
    const auto started = std::chrono::steady_clock::now();
    const std::clock_t cpuStarted = std::clock();
    EXPECT_EQ(net.Socket.Send(net.Parts, 1s), TSendResult::TimedOut);
    const double cpuSeconds = static_cast<double>(std::clock() - cpuStarted) / CLOCKS_PER_SEC;
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 20s);
    EXPECT_LT(cpuSeconds, 0.5) << "the wait for room used the processor";
}

TEST(ReplySocket, SendToAPeerThatTakesNothingIsOverdueAtItsGiveUpMomentNeverTimedOut) {
    TStalledPeer net;
    ASSERT_TRUE(net.Connect());
    // Moments that fall between two milliseconds: the wait for room must not end short of them.
    for (const auto offset : {20500us, 30250us, 40750us, 50900us, 60100us}) {
        const auto giveUpAt = std::chrono::steady_clock::now() + offset;
        EXPECT_EQ(net.Socket.Send(net.Parts, 60s, giveUpAt), TSendResult::Overdue) << offset.count();
        EXPECT_GE(std::chrono::steady_clock::now(), giveUpAt) << offset.count();
    }
}

TEST(ReplySocket, SendsToAClosedPeerFailWithoutEndingTheProcess) {
    TSandboxDir sandbox;
    const std::string file = sandbox.Write("big.bin", std::string(std::size_t{8} * 1024 * 1024, 'y'));
    TReplyPair net;
    TRawHttpClient peer;
    ASSERT_TRUE(peer.Connect("127.0.0.1", net.Port));
    ASSERT_TRUE(net.Take());
    peer.Close();
    const std::string piece(std::size_t{1024} * 1024, 'z');
    const std::array<std::string_view, 1> parts = {piece};
    TSendResult result = TSendResult::Sent;
    for (int i = 0; i < 64 && result == TSendResult::Sent; ++i) {
        result = net.Socket.Send(parts, 5s);
    }
    EXPECT_EQ(result, TSendResult::Closed);
    EXPECT_EQ(net.Socket.SendFile({}, file, 0, 8 * 1024 * 1024, 5s), TSendResult::Closed);
    // The file copy has no flag against the signal that a send to a closed connection raises:
    // the second copy meets the closed connection after the first has met its reset.
    TReplyPair fresh;
    TRawHttpClient gone;
    ASSERT_TRUE(gone.Connect("127.0.0.1", fresh.Port));
    ASSERT_TRUE(fresh.Take());
    gone.Close();
    EXPECT_TRUE(fresh.Socket.WaitReadable(10s));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(fresh.Socket.SendFile({}, file, 0, 8 * 1024 * 1024, 5s), TSendResult::Closed) << i;
    }
}

TEST(ReplySocket, ShutdownNowFromAnotherThreadEndsABlockedSend) {
    TStalledPeer net;
    ASSERT_TRUE(net.Connect());
    std::atomic<bool> waiting{false};
    net.Socket.OnBlockingWait = [&] { waiting = true; };
    std::thread stopper([&] {
        // The send waits once the system's buffers and what the socket keeps are full.
        EXPECT_TRUE(WaitFor([&] { return waiting.load(); }));
        net.Socket.ShutdownNow();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(net.Socket.Send(net.Parts, 60s), TSendResult::Closed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    stopper.join();
}

} // namespace
} // namespace Corvantis
