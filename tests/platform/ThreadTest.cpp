#include "platform/Thread.h"

#include <atomic>
#include <gtest/gtest.h>

namespace Corvantis {
namespace {

using namespace std::chrono_literals;

/// Waits for its signal until terminated; counts the hand-overs it took.
class TWaitingThread final : public TThread {
public:
    ~TWaitingThread() override { Join(); }
    TEvent WakeUp;
    std::atomic<int> HandOvers{0};
    std::atomic<bool> RanOnItself{false};

protected:
    void Execute() override {
        RanOnItself = IsCurrentThread();
        for (;;) {
            WakeUp.Wait();
            if (Terminated()) {
                return;
            }
            ++HandOvers;
        }
    }
    void TerminatedSet() override { WakeUp.Signal(); }
};

TEST(Thread, EventKeepsASignalGivenBeforeTheWait) {
    TEvent event;
    event.Signal();
    EXPECT_TRUE(event.WaitFor(0ms));
    // Taken once: the second wait finds nothing.
    EXPECT_FALSE(event.WaitFor(1ms));
}

TEST(Thread, TerminateWakesTheBodyAndJoinWaitsForIt) {
    TWaitingThread thread;
    EXPECT_FALSE(thread.Started());
    thread.Start();
    thread.WakeUp.Signal();
    thread.Terminate();
    thread.Join();
    EXPECT_TRUE(thread.Finished());
    EXPECT_TRUE(thread.RanOnItself);
    EXPECT_FALSE(thread.IsCurrentThread());
    EXPECT_LE(thread.HandOvers.load(), 1);
}

TEST(Thread, JoinOfAThreadThatNeverRanReturnsAtOnce) {
    TWaitingThread thread;
    thread.Terminate();
    thread.Join();
    EXPECT_FALSE(thread.Finished());
}

TEST(Thread, PriorityOutsideTheScaleIsIgnored) {
    TWaitingThread thread;
    thread.SetPriority(kThreadPriorityLower);
    thread.SetPriority(7);
    thread.SetPriority(-1);
    EXPECT_EQ(thread.Priority(), kThreadPriorityLower);
    // A running thread takes a new level; a refused one (no privilege) leaves it running as it was.
    thread.Start();
    thread.SetPriority(kThreadPriorityIdle);
    thread.SetPriority(kThreadPriorityHighest);
    EXPECT_EQ(thread.Priority(), kThreadPriorityHighest);
    thread.Terminate();
}

} // namespace
} // namespace Corvantis
