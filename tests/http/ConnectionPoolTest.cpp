#include "http/ConnectionPool.h"

#include "platform/ListenDoor.h"
#include "platform/Thread.h"
#include "platform/WSocket.h"
#include "tests/support/RawHttpClient.h"
#include "tests/support/WaitFor.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Corvantis {
namespace {

using namespace std::chrono_literals;
using Test::RunWithin;
using Test::TRawHttpClient;
using Test::WaitFor;

class TFakeThread;

/// What a test sees of one fake thread and tells it; outlives the thread.
struct TFakeState {
    TFakeThread* Thread = nullptr; ///< valid until the pool drops the thread
    TEvent End;                    ///< ends the connection held
    std::atomic<int> Served{0};
    std::atomic<bool> Serving{false};
    std::atomic<int> Aborts{0};
    std::atomic<bool> Fail{false};
    std::atomic<bool> Ended{false};

    /// Lets the thread finish the connection it holds.
    void Finish() { End.Signal(); }
    /// Has the thread end on an error once it has finished its connection.
    void FailAfterThisConnection() {
        Fail = true;
        End.Signal();
    }
};

/// A connection thread that moves through its pool as the server's threads do, and holds each
/// connection it takes until the test finishes it (or the pool ends it).
class TFakeThread final : public TPoolThread {
public:
    TFakeThread(THttpConnectionPool& pool, TFakeState& state) : FPool(pool), FState(state) {
        FState.Thread = this;
    }
    ~TFakeThread() override {
        Join();
        CloseSocketHandle(std::exchange(FClient.Handle, kInvalidSocket));
        FState.Thread = nullptr;
    }
    TFakeThread(const TFakeThread&) = delete;
    TFakeThread& operator=(const TFakeThread&) = delete;

    void SetClientConnection(TAcceptedConnection connection) override { FClient = std::move(connection); }
    void AbortConnection() override {
        ++FState.Aborts;
        FState.End.Signal();
    }
    void EndConnectionNow() override { FState.End.Signal(); }

protected:
    void Execute() override {
        while (!Terminated()) {
            if (FClient.Handle == kInvalidSocket) {
                if (!FPool.AwaitConnection(*this, false)) {
                    WaitForWakeUp();
                }
                continue;
            }
            ++FState.Served;
            FState.Serving = true;
            FState.End.Wait();
            FState.Serving = false;
            CloseSocketHandle(std::exchange(FClient.Handle, kInvalidSocket));
            if (FState.Fail) {
                break;
            }
            FPool.ThreadDone(*this);
            if (Terminated() || !FPool.ThreadIdle(*this)) {
                break;
            }
        }
        FPool.ThreadGone(*this);
        FState.Ended = true;
    }

private:
    THttpConnectionPool& FPool;
    TFakeState& FState;
    TAcceptedConnection FClient;
};

/// A pool of fake threads at a listening socket on 127.0.0.1, and clients to connect to it.
class ConnectionPool : public ::testing::Test {
protected:
    ConnectionPool() {
        const TListenResult listened = FDoor.Listen("127.0.0.1", "0");
        EXPECT_TRUE(listened.Ok) << listened.Error;
    }

    ~ConnectionPool() override {
        // A thread waiting at the socket returns only once it is closed.
        FDoor.Close();
        RunWithin(
            10s, [this] { FPool.EndAll(); }, "EndAll");
    }
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    /// Connects `count` more clients.
    void Connect(int count) {
        for (int i = 0; i < count; ++i) {
            auto client = std::make_unique<TRawHttpClient>();
            ASSERT_TRUE(client->Connect("127.0.0.1", FDoor.LocalPort()));
            FClients.push_back(std::move(client));
        }
    }

    /// The `index`th thread made.
    TFakeState& Made(std::size_t index) {
        std::scoped_lock lock(FMadeLock);
        return *FMade.at(index);
    }
    [[nodiscard]] std::size_t MadeCount() {
        std::scoped_lock lock(FMadeLock);
        return FMade.size();
    }

    /// True once `count` threads are busy and each of them holds its connection.
    bool Busy(std::size_t count) {
        return WaitFor([&] {
            std::size_t serving = 0;
            for (std::size_t i = 0; i < MadeCount(); ++i) {
                serving += Made(i).Serving ? 1 : 0;
            }
            return FPool.ActiveThreadCount() == count && serving == count;
        });
    }

    std::atomic<std::size_t> FMaxThreads{4};
    std::atomic<int> FMakesToFail{0};
    TListenDoor FDoor;
    std::mutex FMadeLock; ///< guards FMade
    std::vector<std::unique_ptr<TFakeState>> FMade;
    THttpConnectionPool FPool{FDoor, [this] { return FMaxThreads.load(); },
                              [] { return kThreadPriorityLower; },
                              [this]() -> std::unique_ptr<TPoolThread> {
                                  if (FMakesToFail > 0) {
                                      --FMakesToFail;
                                      throw std::runtime_error("no thread");
                                  }
                                  std::scoped_lock lock(FMadeLock);
                                  FMade.push_back(std::make_unique<TFakeState>());
                                  return std::make_unique<TFakeThread>(FPool, *FMade.back());
                              }};
    std::vector<std::unique_ptr<TRawHttpClient>> FClients;
};

TEST_F(ConnectionPool, KeepsOneThreadAtTheSocket) {
    FPool.CallThreadToDoor();
    FPool.CallThreadToDoor();
    EXPECT_EQ(FPool.ThreadCount(), 1U) << "one thread waits at the socket, not two";
    EXPECT_EQ(FPool.IdleThreadCount(), 1U);
    ASSERT_NE(Made(0).Thread, nullptr);
    EXPECT_EQ(Made(0).Thread->Priority(), kThreadPriorityLower);

    // The thread that takes a connection leaves the idle list for the busy one; a slow reply has
    // another thread called to the socket (made, as none is idle), and only one.
    Connect(1);
    ASSERT_TRUE(Busy(1));
    FPool.WatchDoor();
    FPool.WatchDoor();
    EXPECT_EQ(FPool.ThreadCount(), 2U);
    EXPECT_EQ(FPool.IdleThreadCount(), 1U);
}

TEST_F(ConnectionPool, EachConnectionTakenFromAQueueCallsTheNextThread) {
    // Connections that queue up are taken one by one, each taker calling the next thread while
    // fewer than MaxThreads are busy; one thread waits at the socket again afterwards.
    Connect(3);
    FPool.CallThreadToDoor();
    ASSERT_TRUE(Busy(3));
    ASSERT_TRUE(WaitFor([&] { return FPool.ThreadCount() == 4 && FPool.IdleThreadCount() == 1; }));
    FPool.CallThreadToDoor();
    EXPECT_EQ(FPool.ThreadCount(), 4U);
    EXPECT_FALSE(FPool.ConnectionWaiting());
}

TEST_F(ConnectionPool, BusyThreadsStayWithinMaxThreadsAndTheNextConnectionWaitsForOne) {
    FMaxThreads = 1;
    Connect(2);
    FPool.CallThreadToDoor();
    ASSERT_TRUE(Busy(1));
    ASSERT_TRUE(WaitFor([&] { return FPool.ConnectionWaiting(); }));
    // No thread is called while the one allowed is busy, neither by a slow reply nor directly.
    FPool.WatchDoor();
    EXPECT_EQ(FPool.ThreadCount(), 1U);
    EXPECT_EQ(MadeCount(), 1U);

    // The busy thread finishes, goes idle, and takes the waiting connection itself.
    Made(0).Finish();
    ASSERT_TRUE(WaitFor([&] { return Made(0).Served == 2; }));
    EXPECT_TRUE(Busy(1));
    EXPECT_EQ(MadeCount(), 1U);
    EXPECT_FALSE(FPool.ConnectionWaiting());
}

TEST_F(ConnectionPool, CallsTheThreadThatWentIdleLastAndMakesNoneWhileOneIsIdle) {
    Connect(2);
    FPool.CallThreadToDoor();
    ASSERT_TRUE(Busy(2));
    ASSERT_TRUE(WaitFor([&] { return FPool.ThreadCount() == 3 && FPool.IdleThreadCount() == 1; }));
    TFakeState* first = nullptr;
    TFakeState* second = nullptr;
    for (std::size_t i = 0; i < 3; ++i) {
        if (Made(i).Serving) {
            (first == nullptr ? first : second) = &Made(i);
        }
    }
    ASSERT_NE(second, nullptr);
    second->Finish();
    ASSERT_TRUE(WaitFor([&] { return FPool.IdleThreadCount() == 2; }));
    first->Finish();
    ASSERT_TRUE(WaitFor([&] { return FPool.IdleThreadCount() == 3 && FPool.ActiveThreadCount() == 0; }));

    // The thread at the socket takes the next connection; the one called after it is the thread
    // that went idle last.
    Connect(1);
    ASSERT_TRUE(Busy(1));
    FPool.WatchDoor();
    Connect(1);
    ASSERT_TRUE(Busy(2));
    EXPECT_EQ(first->Served, 2);
    EXPECT_EQ(second->Served, 1);
    EXPECT_EQ(MadeCount(), 3U);
}

TEST_F(ConnectionPool, AbortingBusyConnectionsEmptiesTheBusyListAndTheThreadsComeBackIdle) {
    Connect(2);
    FPool.CallThreadToDoor();
    ASSERT_TRUE(Busy(2));
    FDoor.Close();
    FPool.AbortBusyConnections();
    EXPECT_EQ(FPool.ActiveThreadCount(), 0U);
    int aborts = 0;
    for (std::size_t i = 0; i < MadeCount(); ++i) {
        aborts += Made(i).Aborts;
    }
    EXPECT_EQ(aborts, 2);
    ASSERT_TRUE(WaitFor([&] { return FPool.IdleThreadCount() == MadeCount(); }));
    EXPECT_EQ(FPool.ActiveThreadCount(), 0U);
}

TEST_F(ConnectionPool, EndAllEndsTheBusyTheIdleAndTheWaitingThreads) {
    // One thread busy, one idle waiting for its call, one at the socket.
    Connect(2);
    FPool.CallThreadToDoor();
    ASSERT_TRUE(Busy(2));
    ASSERT_TRUE(WaitFor([&] { return FPool.ThreadCount() == 3; }));
    for (std::size_t i = 0; i < 3; ++i) {
        if (Made(i).Serving) {
            Made(i).Finish();
            break;
        }
    }
    ASSERT_TRUE(WaitFor([&] { return FPool.IdleThreadCount() == 2 && FPool.ActiveThreadCount() == 1; }));

    FDoor.Close();
    RunWithin(
        10s, [this] { FPool.EndAll(); }, "EndAll");
    for (std::size_t i = 0; i < MadeCount(); ++i) {
        EXPECT_TRUE(Made(i).Ended) << i;
    }
    EXPECT_EQ(FPool.ThreadCount(), 0U);
    EXPECT_EQ(FPool.IdleThreadCount(), 0U);
    EXPECT_EQ(FPool.ActiveThreadCount(), 0U);
    for (const auto& client : FClients) {
        EXPECT_TRUE(client->ReadAll(10s).ClosedByServer) << "the busy connection is cut";
    }
    // No thread is made or called once the pool has ended.
    FPool.CallThreadToDoor();
    EXPECT_EQ(MadeCount(), 3U);
    EXPECT_EQ(FPool.ThreadCount(), 0U);
}

TEST_F(ConnectionPool, AThreadThatEndsOnAnErrorLeavesTheListsAndAnotherTakesItsPlace) {
    FMaxThreads = 1;
    Connect(1);
    FPool.CallThreadToDoor();
    ASSERT_TRUE(Busy(1));
    Made(0).FailAfterThisConnection();
    ASSERT_TRUE(WaitFor([&] { return FPool.ThreadCount() == 0; }));
    EXPECT_EQ(FPool.ActiveThreadCount(), 0U);
    EXPECT_EQ(FPool.IdleThreadCount(), 0U);

    Connect(1);
    FPool.CallThreadToDoor();
    ASSERT_TRUE(Busy(1));
    EXPECT_EQ(MadeCount(), 2U);
    EXPECT_EQ(Made(1).Served, 1);
}

TEST_F(ConnectionPool, AThreadThatCannotBeMadeIsMadeAtTheNextCall) {
    FMaxThreads = 1;
    FMakesToFail = 1;
    FPool.CallThreadToDoor();
    EXPECT_EQ(FPool.ThreadCount(), 0U);
    Connect(1);
    FPool.CallThreadToDoor();
    ASSERT_TRUE(Busy(1));
    EXPECT_EQ(MadeCount(), 1U);
}

} // namespace
} // namespace Corvantis
