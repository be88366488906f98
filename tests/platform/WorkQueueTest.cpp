/*
 * Tests TWorkQueue. Post takes a poster for the caller's loop, a work function run on one of the
 * queue's threads, and a hand-back that gets the result as an optional on that loop. The fixture
 * owns the loop on the test thread, and RunUntilDelivered runs it in short slices until enough
 * hand-backs have counted themselves through Delivered. The tests check the limit on threads,
 * urgent work before deferred work, failed work reported to the queue's callback and answered with
 * an empty result, and what destroying the queue does to waiting work, running work and results
 * not yet delivered.
 */
#include "platform/WorkQueue.h"

#include "platform/Thread.h"

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <utility>

namespace Corvantis {
namespace {

using namespace std::chrono_literals;

/// A loop on the test's own thread that the results come back to.
class WorkQueue : public ::testing::Test {
protected:
    /// Runs the loop until `count` results have come back (or ten seconds have passed).
    void RunUntilDelivered(int count) {
        // The ten-second cap keeps a lost delivery from hanging the test. The counts checked
        // afterwards then fail instead.
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (FDelivered < count && std::chrono::steady_clock::now() < end) {
            // Hand-backs do not quit the loop, so short runs let the count be checked between
            // them.
            FLoop.RunFor(10ms);
        }
    }
    /// A result's hand-back: counts it and checks it runs on the loop's thread.
    void Delivered() {
        EXPECT_EQ(std::this_thread::get_id(), FLoopThread);
        ++FDelivered;
    }

    TMessageLoop FLoop;
    // Captured when the fixture is built, on the thread that also runs the test body and the loop.
    const std::thread::id FLoopThread = std::this_thread::get_id();
    int FDelivered = 0;
};

TEST_F(WorkQueue, EachResultComesBackOnTheCallersLoopFromAtMostItsThreads) {
    // At most three threads, no error callback, and "a test" as the name of what the queue serves.
    TWorkQueue queue(3, {}, "a test");
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    std::atomic<bool> onTheLoopThread{false};
    std::vector<int> results(20, -1);
    for (int i = 0; i < 20; ++i) {
        queue.Post(
            LoopPoster(FLoop),
            [&, i] {
                // `running` counts works in progress. The compare-exchange loop raises mostAtOnce
                // to the highest count seen and retries while other threads change it.
                const int now = ++running;
                for (int most = mostAtOnce; now > most && !mostAtOnce.compare_exchange_weak(most, now);) {
                }
                onTheLoopThread = onTheLoopThread || std::this_thread::get_id() == FLoopThread;
                // The sleep lengthens each work so that several overlap whenever the queue lets
                // them.
                std::this_thread::sleep_for(2ms);
                --running;
                return i * 2;
            },
            [&, i](std::optional<int> result) {
                Delivered();
                // A missing result becomes -2, which differs from both the expected i * 2 and the
                // -1 of a slot never written.
                results[static_cast<std::size_t>(i)] = result.value_or(-2);
            });
    }
    RunUntilDelivered(20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(results[static_cast<std::size_t>(i)], i * 2) << i;
    }
    // Never more than three works ran at the same time.
    EXPECT_LE(mostAtOnce.load(), 3);
    EXPECT_LE(queue.Threads(), 3U);
    EXPECT_FALSE(onTheLoopThread) << "the work runs on the queue's threads";
}

TEST_F(WorkQueue, UrgentWorkBeginsBeforeDeferredWorkThatWaits) {
    // With one thread and the first work blocked on `release`, all four later posts are waiting in
    // the queue when it frees.
    TWorkQueue queue(1, {}, "a test");
    TEvent release;
    std::vector<std::string> order; // written by the queue's one thread, read after the loop
    queue.Post(
        LoopPoster(FLoop),
        [&] {
            release.Wait();
            return 0;
        },
        [&](auto) { Delivered(); });
    // Kinds alternate, so simple posting order would differ from the expected order.
    const std::pair<const char*, TWorkRank> posts[] = {{"deferred 1", TWorkRank::Deferred},
                                                       {"urgent 1", TWorkRank::Urgent},
                                                       {"deferred 2", TWorkRank::Deferred},
                                                       {"urgent 2", TWorkRank::Urgent}};
    for (const auto& [name, rank] : posts) {
        queue.Post(
            LoopPoster(FLoop),
            [&order, name = std::string(name)] {
                order.push_back(name);
                return 0;
            },
            [&](auto) { Delivered(); }, rank);
    }
    release.Signal();
    RunUntilDelivered(5);
    // Urgent works run first, in posting order, then deferred works, in posting order.
    EXPECT_EQ(order, (std::vector<std::string>{"urgent 1", "urgent 2", "deferred 1", "deferred 2"}));
}

TEST_F(WorkQueue, AFailedWorkIsReportedAndAnsweredWithoutAValueAndTheQueueGoesOn) {
    // Reports are written on the queue's thread and read here, hence the mutex.
    std::mutex lock;
    std::vector<std::string> reports;
    TWorkQueue queue(
        1,
        [&](std::string_view serving, std::string_view error) {
            std::scoped_lock guard(lock);
            reports.push_back(std::string(serving) + ": " + std::string(error));
        },
        "a login check");
    std::vector<std::optional<std::string>> results;
    queue.Post(
        LoopPoster(FLoop), []() -> std::string { throw std::runtime_error("out of memory"); },
        [&](std::optional<std::string> result) {
            Delivered();
            results.push_back(std::move(result));
        });
    queue.Post(
        LoopPoster(FLoop), [] { return std::string("next"); },
        [&](std::optional<std::string> result) {
            Delivered();
            results.push_back(std::move(result));
        });
    RunUntilDelivered(2);
    ASSERT_EQ(results.size(), 2U);
    EXPECT_EQ(results[0], std::nullopt);
    EXPECT_EQ(results[1], "next");
    std::scoped_lock guard(lock);
    // Only the failed work is reported.
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_NE(reports[0].find("a login check"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("out of memory"), std::string::npos) << reports[0];
}

TEST_F(WorkQueue, EndingDropsTheWaitingWorkWaitsForTheRunningOneAndDeliversNothingMore) {
    std::atomic<int> ran{0};
    std::atomic<bool> runningOneFinished{false};
    TEvent started; // outlives the queue, whose work signals it
    {
        // One thread, so the works run strictly one after another.
        TWorkQueue queue(1, {}, "a test");
        // Done before the end: its result waits in the loop, which does not run until then.
        queue.Post(
            LoopPoster(FLoop), [&] { return ++ran; }, [&](auto) { Delivered(); });
        // Waits until the first work has run, so it is not among the works the end drops.
        while (ran == 0) {
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(20ms); // its hand-back is posted
        // Signals `started` and then runs for 100 ms, so the queue is destroyed while this work is
        // still running.
        queue.Post(
            LoopPoster(FLoop),
            [&] {
                started.Signal();
                std::this_thread::sleep_for(100ms);
                runningOneFinished = true;
                return ++ran;
            },
            [&](auto) { Delivered(); });
        // These five wait behind the running work, and the end drops them unrun.
        for (int i = 0; i < 5; ++i) {
            queue.Post(
                LoopPoster(FLoop), [&] { return ++ran; }, [&](auto) { Delivered(); });
        }
        // The block ends, and the queue is destroyed, only after the long work has begun.
        started.Wait();
    }
    EXPECT_TRUE(runningOneFinished) << "the end waited for the work being done";
    // Only the first work and the one that was running ran.
    EXPECT_EQ(ran.load(), 2) << "the waiting work never ran";
    // The first result's hand-back was posted before the end, yet running the loop now must
    // deliver nothing.
    FLoop.RunFor(50ms);
    EXPECT_EQ(FDelivered, 0) << "no result is delivered once the queue has ended";
}

} // namespace
} // namespace Corvantis
