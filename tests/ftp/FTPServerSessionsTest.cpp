#include "core/Globals.h"
#include "core/logStuff.h"
#include "platform/Process.h"
#include "tests/ftp/FTPServerThrdTestSupport.h"
#include "tests/support/ManualTimer.h"
#include "tests/support/RawFtpClient.h"
#include "tests/support/ResidentSize.h"
#include "tests/support/SandboxDir.h"
#include "tests/support/WaitFor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Corvantis {
namespace {

using namespace std::chrono_literals;
using Corvantis::Test::FTPServerThrd;
using Corvantis::Test::TManualTimer;
using Corvantis::Test::TRawFtpClient;
using Corvantis::Test::TRawHttpClient;
using Corvantis::Test::TSandboxDir;
using Corvantis::Test::WaitFor;

class FtpTimeouts : public FTPServerThrd {
protected:
    // A transfer's limit is above the control connection's, so a control connection silent
    // during a whole transfer shows that a transfer keeps it.
    FtpTimeouts() { FLimits.Timeouts = {500ms, 1000ms, 1500ms}; }
};

TEST_F(FtpTimeouts, CloseSilentControlConnectionsAndEndTransfersThatMoveNothing) {
    FSandbox.Write("home/big.bin", std::string(std::size_t{48} * 1024 * 1024, 'b'));
    auto silent = Connect();
    auto idle = LoggedIn();
    // A download whose client reads nothing, an upload whose client sends nothing: each ends with
    // its closing reply, and the control connection, silent meanwhile, stays.
    auto reader = LoggedIn();
    TRawHttpClient readerData;
    ASSERT_TRUE(readerData.Connect("127.0.0.1", reader->Pasv()));
    EXPECT_EQ(reader->Command("RETR big.bin"), "150 Opening data connection for big.bin.");
    auto writer = LoggedIn();
    TRawHttpClient writerData;
    ASSERT_TRUE(writerData.Connect("127.0.0.1", writer->Pasv()));
    EXPECT_EQ(writer->Command("STOR up.bin"), "150 Opening data connection for up.bin.");
    auto waiter = LoggedIn();
    ASSERT_NE(waiter->Pasv(), 0);
    EXPECT_EQ(waiter->Command("RETR a.txt"), "150 Opening data connection for a.txt.");

    EXPECT_EQ(silent->ReadReply(), "421 Timeout.");
    EXPECT_TRUE(silent->WaitClosed());
    EXPECT_EQ(idle->ReadReply(), "421 Timeout.");
    EXPECT_TRUE(idle->WaitClosed());
    const std::pair<TRawFtpClient*, std::string> ended[] = {
        {reader.get(), "501 Cannot RETR. Timeout"},
        {writer.get(), "426 Connection closed; Timeout."},
        {waiter.get(), "501 Cannot RETR. Timeout"},
    };
    std::vector<std::chrono::steady_clock::time_point> endedAt;
    for (const auto& [client, reply] : ended) {
        EXPECT_EQ(client->ReadReply(), reply);
        endedAt.push_back(std::chrono::steady_clock::now());
    }
    // Each control connection's idle time counts from the end of its transfer, not from the
    // command before it (which lies longer ago than the idle limit).
    for (std::size_t i = 0; i < endedAt.size(); ++i) {
        EXPECT_EQ(ended[i].first->ReadReply(), "421 Timeout.");
        EXPECT_GE(std::chrono::steady_clock::now() - endedAt[i], 500ms);
        EXPECT_TRUE(ended[i].first->WaitClosed());
    }
}

/// A server that serves two sessions at once.
class FtpTwoSessions : public FTPServerThrd {
protected:
    FtpTwoSessions() { FLimits.MaxClients = 2; }
};

TEST_F(FtpTwoSessions, RefusesOneSessionTooManyAndServesTheNextOnceOneHasGone) {
    auto first = LoggedIn();
    auto second = Connect();
    TRawFtpClient third;
    ASSERT_TRUE(third.Connect(FPort));
    EXPECT_EQ(third.Greeting(), "421 Too many users connected.");
    EXPECT_TRUE(third.WaitClosed());
    EXPECT_EQ(first->Command("NOOP"), "200 Ok. Parameter was ''.");
    EXPECT_EQ(second->Command("QUIT"), "221 Goodbye.");
    EXPECT_TRUE(second->WaitClosed());
    EXPECT_TRUE(WaitFor([this] {
        TRawFtpClient next;
        return next.Connect(FPort) && next.Greeting() == "220 ODY Corvantis FTP Server ready.";
    }));
}

/// Sets the process's soft limit of open descriptors for the life of the object.
class TDescriptorLimit {
public:
    explicit TDescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &FSaved);
        rlimit changed = FSaved;
        changed.rlim_cur = std::min(soft, FSaved.rlim_max);
        FSet = ::setrlimit(RLIMIT_NOFILE, &changed) == 0 ? changed.rlim_cur : FSaved.rlim_cur;
    }
    ~TDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &FSaved); }
    TDescriptorLimit(const TDescriptorLimit&) = delete;
    TDescriptorLimit& operator=(const TDescriptorLimit&) = delete;
    [[nodiscard]] rlim_t Soft() const { return FSet; }

private:
    rlimit FSaved{};
    rlim_t FSet = 0;
};

/// A TCP connection of the test, with nothing of the test's own per connection.
int ConnectRaw(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return fd;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return -1;
}

/// The first bytes the server sends on `fd`, waited for at most `deadline`.
std::string FirstBytes(int fd, std::chrono::milliseconds deadline = 10s) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(deadline.count())) != 1) {
        return {};
    }
    std::array<char, 256> buffer{};
    const ssize_t count = ::recv(fd, buffer.data(), buffer.size(), 0);
    return count > 0 ? std::string(buffer.data(), static_cast<std::size_t>(count)) : std::string();
}

TEST(FtpSessionLimit, KeepsAQuarterOfTheDescriptorLimitForOthers) {
    // The limit counts the test's own descriptors too: each session here holds two.
    const TDescriptorLimit limit(400);
    ASSERT_EQ(limit.Soft(), 400U) << "the descriptor limit cannot be lowered";
    TSandboxDir sandbox;
    TFTPServerThread server([] { return std::make_shared<const TSettings>(); }, nullptr,
                            std::make_unique<TManualTimer>());
    ASSERT_TRUE(server.StartServer("0").Ok);
    std::vector<int> sessions;
    std::string refused;
    for (int i = 0; i < 110 && refused.empty(); ++i) {
        const int fd = ConnectRaw(server.ListeningPort());
        ASSERT_GE(fd, 0);
        sessions.push_back(fd);
        const std::string greeting = FirstBytes(fd);
        if (greeting != "220 ODY Corvantis FTP Server ready.\r\n") {
            refused = greeting;
        }
    }
    EXPECT_EQ(refused, "421 Too many users connected.\r\n");
    EXPECT_EQ(sessions.size(), 101U);
    for (const int fd : sessions) {
        ::close(fd);
    }
    server.End();
}

/// A server ready for thousands of sessions.
class FtpManySessions : public FTPServerThrd {
protected:
    static constexpr int kSessions = 3000;
    FtpManySessions() : FLimit(4 * kSessions + 1000) {}
    TDescriptorLimit FLimit;
};

TEST_F(FtpManySessions, IdleSessionsCostLittleMemoryAndGiveItBackWhenClosed) {
    if (!Corvantis::Test::kResidentSizeTellsMemoryGivenBack) {
        GTEST_SKIP() << "the sanitizer's allocator keeps freed memory";
    }
    if (FLimit.Soft() < 4 * kSessions + 1000) {
        GTEST_SKIP() << "the descriptor limit is below " << 4 * kSessions + 1000;
    }
    const auto disconnected = [this] {
        const std::string text = LogText();
        std::size_t n = 0;
        for (auto at = text.find(" - Disconnected"); at != std::string::npos;
             at = text.find(" - Disconnected", at + 1)) {
            ++n;
        }
        return n;
    };
    {
        auto warm = LoggedIn();
        EXPECT_EQ(warm->Command("QUIT"), "221 Goodbye.");
    }
    ASSERT_TRUE(WaitFor([&] { return disconnected() == 1; }));
    const long long idle = Corvantis::Test::ProcessStatusKiB("VmRSS");
    std::vector<int> sessions;
    for (int i = 0; i < kSessions; ++i) {
        const int fd = ConnectRaw(FPort);
        ASSERT_GE(fd, 0) << i;
        sessions.push_back(fd);
    }
    for (const int fd : sessions) {
        ASSERT_EQ(FirstBytes(fd), "220 ODY Corvantis FTP Server ready.\r\n");
    }
    const long long busy = Corvantis::Test::ProcessStatusKiB("VmRSS");
    for (const int fd : sessions) {
        ::close(fd);
    }
    ASSERT_TRUE(WaitFor([&] { return disconnected() == kSessions + 1; }, 60s));
    const long long after = Corvantis::Test::ProcessStatusKiB("VmRSS");
    EXPECT_LE(busy - idle, 8 * 1024) << "idle " << idle << " KiB, with the sessions " << busy << " KiB";
    // About 1 MiB stays with the allocator and the socket layer for the next sessions; memory not
    // given back leaves some 6 MiB here.
    EXPECT_LE(after - idle, 3 * 1024) << "idle " << idle << " KiB, after the sessions " << after << " KiB";
}

/// A TFtpServer on a port of the system's choice, run on a loop thread of its own and set up by
/// `configure` (on that thread) before it starts; stopped when this goes.
class TServerOnItsThread {
public:
    explicit TServerOnItsThread(std::function<void(TFtpServer&)> configure)
        : FThread([this, configure = std::move(configure)] {
              auto server = std::make_unique<TFtpServer>(FLoop);
              server->Port = "0";
              configure(*server);
              if (server->Start().Ok) {
                  FPort = server->ListeningPort();
              }
              FLoop.Run();
          }) {}
    ~TServerOnItsThread() {
        FLoop.PostQuit();
        FThread.join();
    }
    TServerOnItsThread(const TServerOnItsThread&) = delete;
    TServerOnItsThread& operator=(const TServerOnItsThread&) = delete;

    /// The port listened on, once the server has started; 0 when it did not start.
    int Port() {
        (void)WaitFor([this] { return FPort.load() != 0; });
        return FPort.load();
    }

private:
    TMessageLoop FLoop;
    std::atomic<int> FPort{0};
    std::thread FThread;
};

TEST(FtpSrv, DecidesLoginsOffTheServerThreadSoASlowOneHoldsUpNoOtherSession) {
    TSandboxDir sandbox;
    sandbox.Write("home/a.txt", "content");
    const std::string home = sandbox.File("home");
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    TServerOnItsThread server([&](TFtpServer& ftp) {
        ftp.OnAuthenticate = [&](const TFtpLoginRequest& request) {
            if (request.UserName == "slow") {
                // A password check that takes until the other session is done.
                std::unique_lock wait(lock);
                changed.wait_for(wait, 20s, [&] { return released; });
            }
            return TFtpLoginVerdict{true, home, {}};
        };
    });
    const int port = server.Port();
    ASSERT_NE(port, 0);
    TRawFtpClient slow;
    ASSERT_TRUE(slow.Connect(port));
    EXPECT_EQ(slow.Command("USER slow"), "331 Password required for slow.");
    ASSERT_TRUE(slow.SendRaw("PASS x\r\nPWD\r\n"));
    TRawFtpClient fast;
    ASSERT_TRUE(fast.Connect(port));
    EXPECT_TRUE(fast.Login("fast", "x"));
    std::string last;
    EXPECT_EQ(fast.Retrieve("RETR a.txt", nullptr, &last), "content");
    EXPECT_EQ(last, "226 File sent ok");
    {
        std::scoped_lock release(lock);
        released = true;
    }
    changed.notify_all();
    EXPECT_EQ(slow.ReadReply(), "230 User slow logged in.");
    EXPECT_EQ(slow.ReadReply(), "257 \"/\" is current directory.");
}

TEST(FtpSrv, ALoginWhoseDecisionFailsGetsServiceNotAvailableAndIsClosedWithTheErrorReported) {
    TSandboxDir sandbox;
    const std::string home = sandbox.File("");
    std::mutex lock;
    std::vector<std::string> reports;
    TServerOnItsThread server([&](TFtpServer& ftp) {
        ftp.Errors = [&](std::string_view serving, std::string_view error) {
            std::scoped_lock guard(lock);
            reports.push_back(std::string(serving) + ": " + std::string(error));
        };
        ftp.OnAuthenticate = [&](const TFtpLoginRequest& request) {
            if (request.UserName == "broken") {
                throw std::runtime_error("the users list cannot be read");
            }
            return TFtpLoginVerdict{true, home, {}};
        };
    });
    const int port = server.Port();
    ASSERT_NE(port, 0);
    TRawFtpClient broken;
    ASSERT_TRUE(broken.Connect(port));
    EXPECT_EQ(broken.Command("USER broken"), "331 Password required for broken.");
    // Well before the login time-out.
    EXPECT_EQ(broken.Command("PASS x"), "421 Service not available");
    EXPECT_TRUE(broken.WaitClosed());
    {
        std::scoped_lock guard(lock);
        ASSERT_EQ(reports.size(), 1U);
        EXPECT_NE(reports[0].find("an FTP login decision"), std::string::npos) << reports[0];
        EXPECT_NE(reports[0].find("the users list cannot be read"), std::string::npos) << reports[0];
    }
    TRawFtpClient next;
    ASSERT_TRUE(next.Connect(port));
    EXPECT_TRUE(next.Login("ann", "x")) << "the logins after it are decided";
}

/// The real clients users have: curl, lftp and Python's ftplib.

} // namespace
} // namespace Corvantis
