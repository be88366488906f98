#include "platform/qt/InstanceServer.h"

#include "platform/Messages.h"
#include "tests/gui/GuiTestSupport.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace Corvantis {
namespace {

using Corvantis::Test::WaitUntil;

std::string UniqueName() {
    return InstanceSocketName("test instance server " +
                              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
}

/// Sends one record as a later start does; false when no running instance took it.
bool SendRecord(const std::string& name, const TInstanceMessage& message) {
    TInstanceGuard later(name);
    return later.Claim() == TInstanceGuard::TClaim::AlreadyRunning && later.SignalRunning(message);
}

TEST(InstanceServer, HandsOnOnlyTheExpectedRecord) {
    const std::string name = UniqueName();
    TInstanceGuard running(name);
    ASSERT_EQ(running.Claim(), TInstanceGuard::TClaim::Claimed);
    std::vector<TInstanceMessage> received;
    TInstanceServer server(running, {WM_SHOWINSTANCE, 0, 0},
                           [&](const TInstanceMessage& message) { received.push_back(message); });

    // Records that would stop or restart the servers, or show with other parameters, come first.
    for (const TInstanceMessage& forged :
         {TInstanceMessage{WM_ADMINACTION, 1, 0}, TInstanceMessage{WM_ADMINACTION, 4, 0},
          TInstanceMessage{WM_HTTPLOG, 0, 0x1000}, TInstanceMessage{WM_SHOWINSTANCE, 1, 0}}) {
        ASSERT_TRUE(SendRecord(name, forged));
    }
    ASSERT_TRUE(SendRecord(name, {WM_SHOWINSTANCE, 0, 0}));
    ASSERT_TRUE(WaitUntil([&] { return !received.empty(); }));
    Corvantis::Test::DrainEvents();
    EXPECT_EQ(received, (std::vector<TInstanceMessage>{{WM_SHOWINSTANCE, 0, 0}}));

    // More later starts than it keeps waiting at once, all of which end: the newest still count.
    std::vector<std::unique_ptr<TInstanceGuard>> silent;
    for (std::size_t i = 0; i < TInstanceServer::kMaxPending + 2; ++i) {
        silent.push_back(std::make_unique<TInstanceGuard>(name));
        ASSERT_EQ(silent.back()->Claim(), TInstanceGuard::TClaim::AlreadyRunning);
        Corvantis::Test::DrainEvents();
    }
    ASSERT_TRUE(SendRecord(name, {WM_SHOWINSTANCE, 0, 0}));
    EXPECT_TRUE(WaitUntil([&] { return received.size() == 2; }));
}

} // namespace
} // namespace Corvantis
