/*
 * Tests TTerminationSignals. The first SIGINT or SIGTERM is caught and recorded, so Take reports
 * it once and the process keeps running. A second signal during the ending kills the process. A
 * TMessageLoop that watches these signals ends its Run when one arrives.
 */
#include "platform/TerminationSignals.h"

#include "platform/MessageLoop.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace Corvantis {
namespace {

TEST(TerminationSignals, FirstSignalIsTakenFromTheHandleAndLeavesTheProcessRunning) {
    // Each pass builds a fresh TTerminationSignals, so the signal taken in the first pass does not
    // reach the second.
    for (const int signal : {SIGINT, SIGTERM}) {
        TTerminationSignals signals;
        EXPECT_GE(signals.WaitHandle(), 0);
        EXPECT_FALSE(signals.Take()) << "nothing has arrived yet";
        ASSERT_EQ(std::raise(signal), 0);
        EXPECT_TRUE(signals.Take()) << signal;
        EXPECT_FALSE(signals.Take()) << "taken once " << signal;
    }
}

TEST(TerminationSignals, SecondSignalWhileTheProgramEndsEndsItAtOnce) {
    // The threadsafe death test style starts the child afresh instead of only forking this
    // process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The mixed pair shows that the second signal ends the process whichever kind the first one
    // was.
    const std::vector<std::pair<int, int>> cases = {{SIGINT, SIGINT}, {SIGTERM, SIGTERM}, {SIGTERM, SIGINT}};
    for (const auto& [first, second] : cases) {
        EXPECT_EXIT(
            {
                TTerminationSignals signals;
                (void)std::raise(first);
                if (!signals.Take()) {
                    // Exit code 3 means the first signal was not taken and code 4 means the second
                    // did not kill the process. Either exit fails KilledBySignal(second).
                    std::_Exit(3);
                }
                std::fputs("ending\n", stderr);
                // The ending hangs here.
                (void)std::raise(second);
                std::_Exit(4);
            },
            testing::KilledBySignal(second), "ending")
            << first << " then " << second;
    }
}

TEST(TerminationSignals, SignalEndsTheRunOfTheMessageLoopThatWatchesThem) {
    TMessageLoop loop;
    loop.QuitOnTerminationSignal();
    bool timedOut = false;
    TLoopTimer guard(loop);
    // The 20-second guard ends a run that the signal fails to end, and it sets timedOut so the
    // check below fails.
    guard.Start(std::chrono::seconds(20), [&] {
        timedOut = true;
        loop.Quit();
    });
    // The raise is posted, so it happens inside Run while the loop is watching, after
    // QuitOnTerminationSignal has taken effect.
    loop.Post([] { (void)std::raise(SIGTERM); });
    loop.Run();
    EXPECT_FALSE(timedOut) << "the signal ended the run";
}

} // namespace
} // namespace Corvantis
