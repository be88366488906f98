/*
 * Tests for TListenDoor, a listening socket opened by Listen from address and port text. TryAccept
 * and ConnectionWaiting look without blocking. WaitAndAccept blocks until a connection comes or
 * Close is called. Waited tells which of the two ways a connection was taken. TRawHttpClient makes
 * loopback connections, and WaitFor polls until a condition holds. The second test checks Listen's
 * error texts and its refusal to listen twice.
 */
#include "platform/ListenDoor.h"

#include "tests/support/RawHttpClient.h"
#include "tests/support/WaitFor.h"

#include <array>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace Corvantis {
namespace {

using namespace std::chrono_literals;
using Corvantis::Test::TRawHttpClient;
using Corvantis::Test::WaitFor;

TEST(ListenDoor, WaitingThreadTakesTheConnectionAndCloseSendsItAway) {
    TListenDoor door;
    // Port "0" lets the system pick a free port, which LocalPort then reports.
    ASSERT_TRUE(door.Listen("127.0.0.1", "0").Ok);
    ASSERT_TRUE(door.Listening());
    const int port = door.LocalPort();
    ASSERT_GT(port, 0);
    // With no client yet, TryAccept returns an invalid handle at once.
    EXPECT_EQ(door.TryAccept().Handle, kInvalidSocket);

    auto waiter = std::async(std::launch::async, [&] { return door.WaitAndAccept(); });
    // A 100 ms timeout shows that WaitAndAccept blocks while nothing connects.
    EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout) << "returned with no connection";
    TRawHttpClient first;
    ASSERT_TRUE(first.Connect("127.0.0.1", port));
    // The 10 s bound turns a hang into a test failure instead of a stuck run.
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    const TAcceptedConnection taken = waiter.get();
    EXPECT_NE(taken.Handle, kInvalidSocket);
    EXPECT_EQ(taken.PeerAddress, "127.0.0.1");
    // Waited is true for a connection taken by the blocking wait; TryAccept gives false.
    EXPECT_TRUE(taken.Waited);
    CloseSocketHandle(taken.Handle);

    // A connection that waits is seen, and taken without a wait; then none is seen.
    EXPECT_FALSE(door.ConnectionWaiting());
    TRawHttpClient second;
    ASSERT_TRUE(second.Connect("127.0.0.1", port));
    // WaitFor polls until the connection shows as waiting.
    ASSERT_TRUE(WaitFor([&] { return door.ConnectionWaiting(); }));
    EXPECT_TRUE(door.ConnectionWaiting()) << "a look takes nothing";
    TAcceptedConnection waiting = door.TryAccept();
    ASSERT_NE(waiting.Handle, kInvalidSocket);
    EXPECT_FALSE(waiting.Waited);
    CloseSocketHandle(waiting.Handle);
    EXPECT_FALSE(door.ConnectionWaiting());

    // A thread that has just found none waits without a look, and still gets a connection that
    // came in between.
    TRawHttpClient third;
    ASSERT_TRUE(third.Connect("127.0.0.1", port));
    // WaitAndAccept(true) tells the door the caller has just looked, and it must still return the
    // connection that came in meanwhile.
    auto afterLook = std::async(std::launch::async, [&] { return door.WaitAndAccept(true); });
    ASSERT_EQ(afterLook.wait_for(10s), std::future_status::ready);
    const TAcceptedConnection between = afterLook.get();
    EXPECT_NE(between.Handle, kInvalidSocket);
    CloseSocketHandle(between.Handle);

    // Close sends a waiting thread away and stops the listening at once.
    auto sentAway = std::async(std::launch::async, [&] { return door.WaitAndAccept(); });
    EXPECT_EQ(sentAway.wait_for(100ms), std::future_status::timeout);
    // Close on this thread must wake the thread blocked in WaitAndAccept with an invalid handle.
    door.Close();
    ASSERT_EQ(sentAway.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(sentAway.get().Handle, kInvalidSocket);
    EXPECT_FALSE(door.Listening());
    EXPECT_EQ(door.LocalPort(), 0);
    EXPECT_FALSE(door.ConnectionWaiting());
    // After Close, WaitAndAccept returns at once, and connections are refused because nothing
    // listens.
    EXPECT_EQ(door.WaitAndAccept().Handle, kInvalidSocket);
    TRawHttpClient refused;
    EXPECT_FALSE(refused.Connect("127.0.0.1", port));

    // The same port can be listened on again at once.
    const TListenResult again = door.Listen("127.0.0.1", std::to_string(port));
    EXPECT_TRUE(again.Ok) << again.Error;
}

TEST(ListenDoor, FailedListenSaysWhy) {
    TListenDoor taken;
    ASSERT_TRUE(taken.Listen("127.0.0.1", "0").Ok);
    const std::string takenPort = std::to_string(taken.LocalPort());
    // Cases cover a port already in use, a port that is not a number, an address outside IPv4, and
    // a documentation-range address that no local interface is expected to hold.
    const std::vector<std::array<std::string, 3>> cases = {
        {"127.0.0.1", takenPort, "already in use"},
        {"127.0.0.1", "http", "not a number from 1 to 65535"},
        {"999.0.0.1", "8080", "not an IPv4 address"},
        {"192.0.2.77", "0", "not one of this machine's"},
    };
    for (const auto& [addr, port, errorPart] : cases) {
        TListenDoor door;
        const TListenResult result = door.Listen(addr, port);
        EXPECT_FALSE(result.Ok) << addr << " " << port;
        EXPECT_NE(result.Error.find(errorPart), std::string::npos)
            << addr << " " << port << ": " << result.Error;
        EXPECT_FALSE(door.Listening());
    }
    // A door that is already listening must refuse a second Listen.
    EXPECT_FALSE(taken.Listen("127.0.0.1", "0").Ok) << "listened twice";
}

} // namespace
} // namespace Corvantis
