#pragma once
/// What the FTP server thread's tests share: a home in a sandbox with a few files, the server
/// thread started on it on a free port with a manual log timer and a recording sink, and
/// sessions logged in to it.

#include "core/Globals.h"
#include "core/logStuff.h"
#include "ftp/FTPServerThrd.h"
#include "tests/support/ManualTimer.h"
#include "tests/support/RawFtpClient.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/SandboxDir.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Corvantis::Test {

using namespace std::chrono_literals;

class FTPServerThrd : public ::testing::Test {
protected:
    void SetUp() override {
        FHome = FSandbox.File("home");
        FSandbox.Write("home/a.txt", std::string(1000, 'a'));
        FSandbox.Write("home/sub/s.txt", "sub file");
        FSandbox.Write("outside/secret.txt", "secret");
        FSettings.UsersList = {"bob=secret"};
        FSettings.FTPUsersList = {"bob=" + FHome};
        Publish();
        auto timer = std::make_unique<TManualTimer>();
        FTimer = timer.get();
        FServer = std::make_unique<TFTPServerThread>(
            [this] {
                std::scoped_lock lock(FSnapshotLock);
                return FSnapshot;
            },
            &FSink, std::move(timer), FLimits);
        const TListenResult started = FServer->StartServer("0");
        ASSERT_TRUE(started.Ok) << started.Error;
        FPort = FServer->ListeningPort();
    }

    void TearDown() override {
        RunWithin(
            30s, [this] { FServer.reset(); }, "ending the FTP server");
    }

    void Publish() {
        std::scoped_lock lock(FSnapshotLock);
        FSnapshot = std::make_shared<const TSettings>(FSettings);
    }

    std::string LogText() {
        FTimer->Fire();
        return FSink.AllText();
    }

    std::unique_ptr<TRawFtpClient> Connect() {
        auto client = std::make_unique<TRawFtpClient>();
        EXPECT_TRUE(client->Connect(FPort));
        return client;
    }

    std::unique_ptr<TRawFtpClient> LoggedIn(const std::string& user = "bob",
                                            const std::string& password = "secret") {
        auto client = Connect();
        EXPECT_TRUE(client->Login(user, password));
        return client;
    }

    /// Each command with its expected reply, in one session.
    static void ExpectReplies(TRawFtpClient& client,
                              const std::vector<std::pair<std::string, std::string>>& steps) {
        for (const auto& [command, reply] : steps) {
            EXPECT_EQ(client.Command(command), reply) << command;
        }
    }

    TSandboxDir FSandbox;
    std::string FHome;
    TSettings FSettings;
    TFtpServerLimits FLimits; ///< set by a derived fixture's constructor
    TRecordingSink FSink;
    TManualTimer* FTimer = nullptr;
    std::unique_ptr<TFTPServerThread> FServer;
    int FPort = 0;

private:
    std::mutex FSnapshotLock;
    TSettingsSnapshot FSnapshot;
};

} // namespace Corvantis::Test
