#include "platform/Process.h"
#include "tests/ftp/FTPServerThrdTestSupport.h"
#include "tests/support/SandboxDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace Corvantis {
namespace {

using namespace std::chrono_literals;
using Corvantis::Test::FTPServerThrd;
using Corvantis::Test::PatternBytes;

class FtpClients : public FTPServerThrd {
protected:
    /// Runs `program` with `arguments`; its standard output, and whether it exited with 0.
    static std::pair<bool, std::string> Run(const std::string& program, std::vector<std::string> arguments) {
        TProcessRequest request;
        request.Program = program;
        arguments.insert(arguments.begin(), program);
        request.Arguments = std::move(arguments);
        request.Environment = ProcessEnvironment();
        request.TimeLimit = std::chrono::milliseconds(60000);
        const TProcessResult result = RunProcess(request);
        return {result.ExitCode == 0, result.Output};
    }

    std::pair<bool, std::string> Curl(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"-s", "-S", "--max-time", "30"});
        for (auto& argument : arguments) {
            if (argument.starts_with("/")) {
                continue;
            }
            if (const auto at = argument.find("URL/"); at == 0) {
                argument = Url() + argument.substr(4);
            }
        }
        return Run("/usr/bin/curl", std::move(arguments));
    }

    std::pair<bool, std::string> Lftp(const std::string& commands) {
        return Run("/usr/bin/lftp",
                   {"-u", "bob,secret", "-p", std::to_string(FPort), "-e",
                    "set ftp:ssl-allow no; set net:max-retries 1; set net:timeout 20; " + commands + "; quit",
                    "127.0.0.1"});
    }

    /// rclone with no configuration file of its own and few retries; the remote is ":ftp:" with
    /// the server's address and bob's login in front of `argument`s that start with "FTP:".
    std::pair<bool, std::string> Rclone(std::vector<std::string> arguments) {
        if (FRcloneRemote.empty()) {
            auto [obscured, password] = Run(kRclone, {"obscure", "secret"});
            EXPECT_TRUE(obscured);
            while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) {
                password.pop_back();
            }
            FRcloneRemote =
                ":ftp,host=127.0.0.1,port=" + std::to_string(FPort) + ",user=bob,pass=" + password + ":";
        }
        for (auto& argument : arguments) {
            if (argument.starts_with("FTP:")) {
                argument = FRcloneRemote + argument.substr(4);
            }
        }
        arguments.insert(arguments.end(),
                         {"--config", FSandbox.File("rclone.conf"), "--retries", "1", "--low-level-retries",
                          "1", "--contimeout", "10s", "--timeout", "20s"});
        return Run(kRclone, std::move(arguments));
    }

    static constexpr const char* kRclone = "/usr/bin/rclone";

    [[nodiscard]] std::string Url() const {
        return "ftp://bob:secret@127.0.0.1:" + std::to_string(FPort) + "/";
    }

private:
    std::string FRcloneRemote;
};

TEST_F(FtpClients, CurlListsDownloadsUploadsAppendsAndResumes) {
    const std::string pattern = PatternBytes(200000);
    const std::string local = FSandbox.Write("local/every.bin", pattern);
    auto [listed, listing] = Curl({"URL/"});
    EXPECT_TRUE(listed);
    // curl shows listings with its own line ends.
    EXPECT_NE(listing.find(" a.txt\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("drw-rw-rw-"), std::string::npos) << listing;
    EXPECT_EQ(Curl({"-l", "URL/sub/"}).second, ".\n..\ns.txt\n");
    EXPECT_EQ(Curl({"URL/a.txt"}).second, std::string(1000, 'a'));
    EXPECT_TRUE(Curl({"-T", local, "URL/up/every.bin", "--ftp-create-dirs"}).first);
    EXPECT_EQ(FSandbox.Read("home/up/every.bin"), pattern);
    EXPECT_EQ(Curl({"URL/up/every.bin"}).second, pattern);
    EXPECT_EQ(Curl({"-P", "127.0.0.1", "URL/up/every.bin"}).second, pattern) << "active mode";
    EXPECT_EQ(Curl({"-C", "1000", "URL/up/every.bin"}).second, pattern.substr(1000));
    EXPECT_TRUE(Curl({"-T", local, "--append", "URL/up/every.bin"}).first);
    EXPECT_EQ(FSandbox.Read("home/up/every.bin"), pattern + pattern);
    // A resumed upload sends what the server's copy lacks.
    FSandbox.Write("home/part.bin", pattern.substr(0, 5000));
    EXPECT_TRUE(Curl({"-C", "-", "-T", local, "URL/part.bin"}).first);
    EXPECT_EQ(FSandbox.Read("home/part.bin"), pattern);
    EXPECT_TRUE(Curl({"-Q", "DELE part.bin", "URL/"}).first);
    EXPECT_FALSE(std::filesystem::exists(FHome + "/part.bin"));
    EXPECT_FALSE(Curl({"URL/missing.txt"}).first);
}

TEST_F(FtpClients, LftpMirrorsBothWaysAndStaysInTheHome) {
    for (int i = 0; i < 100; ++i) {
        FSandbox.Write("home/m/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
    }
    const std::string mirror = FSandbox.File("mirror");
    auto [ok, out] = Lftp("mirror m " + mirror + "; cd /; pwd; cd sub; pwd; cd /; mirror -R " + mirror +
                          " back; mkdir made; rmdir made; mv a.txt moved.txt; rm moved.txt; cls -1 /");
    EXPECT_TRUE(ok) << out;
    for (int i = 0; i < 100; ++i) {
        const std::string name = "/f" + std::to_string(i) + ".txt";
        EXPECT_EQ(FSandbox.Read("mirror" + name), "file " + std::to_string(i)) << name;
        EXPECT_EQ(FSandbox.Read("home/back" + name), "file " + std::to_string(i)) << name;
    }
    const std::string root = "ftp://bob:secret@127.0.0.1:" + std::to_string(FPort);
    EXPECT_NE(out.find(root + "/\n" + root + "/sub\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("moved.txt"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(FHome + "/a.txt"));
    EXPECT_FALSE(std::filesystem::exists(FHome + "/made"));
    // Active mode.
    auto [active, got] = Lftp("set ftp:passive-mode off; cat sub/s.txt");
    EXPECT_TRUE(active);
    EXPECT_EQ(got, "sub file");
}

TEST_F(FtpClients, RcloneCopiesAndSyncsIntoFoldersThatDoNotExistYet) {
    if (!std::filesystem::exists(kRclone)) {
        GTEST_SKIP() << "rclone is not installed";
    }
    const std::string one = FSandbox.Write("local/one.txt", "one");
    FSandbox.Write("local/tree/two.txt", "two");
    FSandbox.Write("local/tree/deeper/three.txt", "three");
    // The folders are made as rclone finds them missing.
    auto [copied, copyOut] = Rclone({"copy", one, "FTP:fresh/folder/"});
    EXPECT_TRUE(copied) << copyOut;
    EXPECT_EQ(FSandbox.Read("home/fresh/folder/one.txt"), "one");
    auto [synced, syncOut] = Rclone({"sync", FSandbox.File("local/tree"), "FTP:synced"});
    EXPECT_TRUE(synced) << syncOut;
    EXPECT_EQ(FSandbox.Read("home/synced/two.txt"), "two");
    EXPECT_EQ(FSandbox.Read("home/synced/deeper/three.txt"), "three");
    // Synced again after a file went: the copy loses it too.
    std::filesystem::remove(FSandbox.File("local/tree/two.txt"));
    auto [again, againOut] = Rclone({"sync", FSandbox.File("local/tree"), "FTP:synced"});
    EXPECT_TRUE(again) << againOut;
    EXPECT_FALSE(std::filesystem::exists(FHome + "/synced/two.txt"));
    EXPECT_EQ(FSandbox.Read("home/synced/deeper/three.txt"), "three");
}

TEST_F(FtpClients, FtplibRunsItsChecks) {
    auto [ok, out] = Run("/usr/bin/python3", {FTPLIB_CHECK_SCRIPT, std::to_string(FPort), FHome});
    EXPECT_TRUE(ok) << out;
    EXPECT_EQ(out, "OK\n");
}

} // namespace
} // namespace Corvantis
