/*
 * Tests the guard that lets one instance run per name. The first Claim takes a local socket by
 * that name and later Accepts connections on it. A later Claim finds that socket, keeps a
 * connection open and sends one record through SignalRunning. The first side polls Accept, then
 * Read, until a whole record or the close arrives, and only same-user connections get through.
 */
#include "platform/SingleInstance.h"

#include "tests/support/WaitFor.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace Corvantis {
namespace {

using namespace std::chrono_literals;

/// A name no other test or program uses.
std::string UniqueName(const char* what) {
    // The steady clock count makes the name differ between runs; InstanceSocketName turns the text
    // into the socket name.
    return InstanceSocketName(std::string("test ") + what + " " +
                              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
}

/// The next same-user connection of `guard`, waiting at most ten seconds.
std::optional<TInstanceConnection> NextConnection(TInstanceGuard& guard) {
    std::optional<TInstanceConnection> connection;
    // The lambda keeps the last Accept result, so a deadline that passes leaves the optional
    // empty; the bool that WaitFor returns is not needed.
    Test::WaitFor([&] { return (connection = guard.Accept()).has_value(); });
    return connection;
}

/// Reads the connection's record, waiting at most ten seconds.
TInstanceConnection::TReadState ReadRecord(TInstanceConnection& connection) {
    auto state = TInstanceConnection::TReadState::NeedMore;
    // NeedMore means only part of the record has arrived; it is also what a deadline returns.
    Test::WaitFor([&] { return (state = connection.Read()) != TInstanceConnection::TReadState::NeedMore; });
    return state;
}

TEST(SingleInstance, SecondStartFindsTheFirstAndDeliversItsRecord) {
    const std::string name = UniqueName("deliver");
    TInstanceGuard first(name);
    ASSERT_EQ(first.Claim(), TInstanceGuard::TClaim::Claimed);
    EXPECT_GE(first.Handle(), 0);
    EXPECT_FALSE(first.Accept().has_value());

    TInstanceGuard second(name);
    ASSERT_EQ(second.Claim(), TInstanceGuard::TClaim::AlreadyRunning);
    EXPECT_TRUE(second.SignalRunning({1028, 0, 0}));
    EXPECT_FALSE(second.SignalRunning({1028, 0, 0})) << "one record per start";

    auto connection = NextConnection(first);
    ASSERT_TRUE(connection.has_value());
    ASSERT_EQ(ReadRecord(*connection), TInstanceConnection::TReadState::Complete);
    EXPECT_EQ(connection->Message(), (TInstanceMessage{1028, 0, 0}));
}

TEST(SingleInstance, NameIsFreeAgainOnceTheFirstEnds) {
    const std::string name = UniqueName("release");
    {
        TInstanceGuard first(name);
        ASSERT_EQ(first.Claim(), TInstanceGuard::TClaim::Claimed);
    }
    TInstanceGuard next(name);
    EXPECT_EQ(next.Claim(), TInstanceGuard::TClaim::Claimed);
}

TEST(SingleInstance, ConnectionThatEndsEarlyIsClosedWithoutRecord) {
    const std::string name = UniqueName("early");
    TInstanceGuard first(name);
    ASSERT_EQ(first.Claim(), TInstanceGuard::TClaim::Claimed);
    {
        TInstanceGuard second(name);
        ASSERT_EQ(second.Claim(), TInstanceGuard::TClaim::AlreadyRunning);
    }
    auto connection = NextConnection(first);
    ASSERT_TRUE(connection.has_value());
    EXPECT_EQ(ReadRecord(*connection), TInstanceConnection::TReadState::Closed);
}

TEST(SingleInstance, RefusesConnectionsOfAnotherUser) {
    const std::string name = UniqueName("foreign");
    TInstanceGuard first(name);
    ASSERT_EQ(first.Claim(), TInstanceGuard::TClaim::Claimed);

    // Another user (nobody) connects and sends a record; only root can start such a client here.
    const std::string client =
        "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c \"import socket,struct; "
        "s=socket.socket(socket.AF_UNIX); s.connect('\\0" +
        name + "'); s.sendall(struct.pack('=III',1028,7,7))\" 2>/dev/null";
    // A nonzero result skips the test, as when it is not run as root or when setpriv or python3 is
    // missing.
    if (std::system(client.c_str()) != 0) {
        GTEST_SKIP() << "cannot run a client as another user here";
    }
    // The foreign client connected first, so its record of 1028, 7, 7 would come first if Accept
    // let it through; the checks below show that it was dropped.
    TInstanceGuard second(name);
    ASSERT_EQ(second.Claim(), TInstanceGuard::TClaim::AlreadyRunning);
    ASSERT_TRUE(second.SignalRunning({1028, 0, 0}));

    auto connection = NextConnection(first);
    ASSERT_TRUE(connection.has_value());
    ASSERT_EQ(ReadRecord(*connection), TInstanceConnection::TReadState::Complete);
    EXPECT_EQ(connection->Message(), (TInstanceMessage{1028, 0, 0}))
        << "the other user's record came through";
    EXPECT_FALSE(first.Accept().has_value());
}

TEST(SingleInstance, LaterStartDoesNotWaitForEverOnAnInstanceThatTakesNoConnection) {
    const std::string name = UniqueName("busy");
    TInstanceGuard first(name);
    ASSERT_EQ(first.Claim(), TInstanceGuard::TClaim::Claimed);
    // The first never accepts: its queue fills, and the start after that gives up in bounded time.
    std::vector<std::unique_ptr<TInstanceGuard>> later;
    TInstanceGuard::TClaim claim = TInstanceGuard::TClaim::AlreadyRunning;
    // Each guard stays alive in the vector, so its connection stays queued; the loop stops at the
    // first other result or after 64 tries.
    while (claim == TInstanceGuard::TClaim::AlreadyRunning && later.size() < 64) {
        later.push_back(std::make_unique<TInstanceGuard>(name));
        claim = later.back()->Claim();
    }
    EXPECT_EQ(claim, TInstanceGuard::TClaim::Unavailable);
    // More than one guard means at least one start still found the instance before the queue
    // filled.
    EXPECT_GT(later.size(), 1u);
}

} // namespace
} // namespace Corvantis
