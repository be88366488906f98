#include "core/Globals.h"
#include "core/Passwords.h"
#include "core/logStuff.h"
#include "tests/ftp/FTPServerThrdTestSupport.h"
#include "tests/support/ManualTimer.h"
#include "tests/support/RawFtpClient.h"
#include "tests/support/SandboxDir.h"
#include "tests/support/WaitFor.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Corvantis {
namespace {

using namespace std::chrono_literals;
using Corvantis::Test::FTPServerThrd;
using Corvantis::Test::RunWithin;
using Corvantis::Test::TManualTimer;
using Corvantis::Test::TRawHttpClient;
using Corvantis::Test::WaitFor;

TEST_F(FTPServerThrd, GreetsAndAnswersSessionCommands) {
    auto client = Connect();
    EXPECT_EQ(client->Greeting(), "220 ODY Corvantis FTP Server ready.");
    ExpectReplies(*client, {
                               {"NOOP", "200 Ok. Parameter was ''."},
                               {"noop x y", "200 Ok. Parameter was 'x y'."},
                               {"STRU F", "200 Ok. STRU parameter 'F' ignored."},
                               {"SYST", "530 Please login with USER and PASS."},
                               {"PASS x", "503 Login with USER first."},
                               {"USER bob", "331 Password required for bob."},
                               {"PASS wrong", "530 Login incorrect."},
                               {"PASS secret", "503 Login with USER first."},
                               {"USER BOB", "331 Password required for BOB."},
                               {"PASS secret", "230 User BOB logged in."},
                               {"PASS secret", "503 Login with USER first."},
                               {"SYST", "215 UNIX Type: L8"},
                               {"TYPE i", "200 Type set to i."},
                               {"TYPE A N", "500 'TYPE A N': command not understood."},
                               {"PWD", "257 \"/\" is current directory."},
                               {"XPWD", "257 \"/\" is current directory."},
                               {"xyz abc", "500 'XYZ': command not understood."},
                               {"", "500 '': command not understood."},
                               {"#x", "500 '#x': command not understood."},
                               {"MODE S", "500 'MODE': command not understood."},
                               {"USER", "331 Password required for ."},
                               {"PWD", "530 Please login with USER and PASS."},
                           });
    EXPECT_EQ(client->Command("QUIT"), "221 Goodbye.");
    EXPECT_TRUE(client->WaitClosed());
}

TEST_F(FTPServerThrd, AnswersFolderAndFileCommands) {
    FSandbox.Write("home/b.txt", "b");
    FSandbox.Write("home/file", "plain");
    auto client = LoggedIn();
    ExpectReplies(*client,
                  {
                      {"MKD new", "257 '/new': directory created."},
                      {"MKD new", "550 '/new': can't create directory."},
                      {"MKD file", "550 '/file': file or directory already exists."},
                      {"MKD", "501 Syntax error in parameter."},
                      {"MKD c:x", "550 'No current dir for 'C:'': can't create directory."},
                      {"DELE c:x", "501 No current dir for 'C:'"},
                      {"CWD new", "250 CWD command successful. \"/new/\" is current directory."},
                      {"PWD", "257 \"/new/\" is current directory."},
                      {"CDUP", "250 CWD command successful. \"/\" is current directory."},
                      {"CWD missing", "501 CWD failed. No such directory"},
                      {"CWD \\\\srv\\share", "501 CWD failed. Cannot accept UNC path"},
                      {"CWD .\\x", "501 CWD failed. Cannot accept relative path using dot notation"},
                      {"PWD", "257 \"/\" is current directory."},
                      {"XRMD new", "250 '/new': directory removed."},
                      {"RMD new", "550 '/new': no such directory."},
                      {"RMD sub", "550 '/sub': can't remove directory."},
                      {"DELE sub", "550 '/sub': no such file or directory."},
                      {"SIZE a.txt", "213 1000"},
                      {"SIZE sub", "550 Command failed: File not found."},
                      {"SIZE *.txt", "550 Command failed: File not found."},
                      {"SIZE", "501 Syntax error in parameter."},
                      {"RNFR", "501 Syntax error is parameter."},
                      {"RNTO x", "550 '': no such file or directory."},
                      {"RNFR b.txt", "350 File exists, ready for destination name."},
                      {"NOOP", "200 Ok. Parameter was ''."},
                      {"RNTO c.txt", "550 '': no such file or directory."},
                      {"RNFR b.txt", "350 File exists, ready for destination name."},
                      {"RNTO a.txt", "553 '/a.txt': file already exists."},
                      {"RNFR b.txt", "350 File exists, ready for destination name."},
                      {"RNTO sub/c.txt", "250 File '/b.txt' renamed to '/sub/c.txt'."},
                      {"DELE sub/c.txt", "250 File '/sub/c.txt' deleted."},
                      {"DELE sub/c.txt", "550 '/sub/c.txt': no such file or directory."},
                      {"REST 0", "501 Required byte offset parameter bad or missing."},
                      {"REST abc", "501 Syntax error in parameter: 'abc' is not a valid integer value."},
                      {"REST 5000000000", "350 REST supported. Ready to resume at byte offset 5000000000."},
                      {"ABOR", "225 ABOR command successful."},
                  });
    EXPECT_TRUE(std::filesystem::exists(FHome + "/a.txt"));
    EXPECT_EQ(FSandbox.Read("home/a.txt"), std::string(1000, 'a'));
}

TEST_F(FTPServerThrd, ShowsACurrentFolderDeeperThanAReplyLineWhole) {
    const std::string name(100, 'd');
    const std::string deep = "/" + name + "/" + name + "/" + name + "/";
    std::filesystem::create_directories(FHome + deep);
    auto client = LoggedIn();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(client->Command("CWD " + name).substr(0, 4), "250 ") << i;
    }
    EXPECT_EQ(client->Command("PWD"), "257 \"" + deep + "\" is current directory.");
    EXPECT_EQ(client->Command("XPWD"), "257 \"" + deep + "\" is current directory.");
    EXPECT_EQ(client->Command("CWD ."), "250 CWD command successful. \"" + deep + "\" is current directory.");
    // Other replies stay within a line's 255 characters.
    EXPECT_EQ(client->Command("NOOP " + std::string(250, 'n')).size(), 255U);
}

TEST_F(FTPServerThrd, RefusesParametersThatWouldBeCutOrHoldControlCharacters) {
    auto client = LoggedIn();
    const std::string longName(300, 'n');
    EXPECT_EQ(client->Command("MKD " + longName), "501 Syntax error in parameter.");
    EXPECT_EQ(client->Command(std::string("MKD a\0b", 7)), "501 Syntax error in parameter.");
    EXPECT_EQ(client->Command("MKD a\x01"
                              "b"),
              "501 Syntax error in parameter.");
    // A line too long for the line buffer is refused as well, and the next line is read.
    EXPECT_EQ(client->Command("MKD " + std::string(5000, 'x')), "501 Syntax error in parameter.");
    EXPECT_EQ(client->Command("NOOP"), "200 Ok. Parameter was ''.");
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(FHome), std::filesystem::directory_iterator()), 2);
}

TEST_F(FTPServerThrd, ConfinesEveryPathToTheHome) {
    std::filesystem::create_symlink(FSandbox.File("outside"), FHome + "/out");
    std::filesystem::create_symlink(FSandbox.File("outside/none.txt"), FHome + "/dangling");
    auto client = LoggedIn();
    ExpectReplies(*client, {
                               // Paths that begin with "/" are taken below the home; ".." never leaves it.
                               {"CWD /", "250 CWD command successful. \"/\" is current directory."},
                               {"CWD ..", "250 CWD command successful. \"/\" is current directory."},
                               {"CWD /sub", "250 CWD command successful. \"/sub/\" is current directory."},
                               {"SIZE ../a.txt", "213 1000"},
                               {"SIZE /../../a.txt", "213 1000"},
                               {"SIZE \\a.txt", "213 1000"},
                               {"CWD /", "250 CWD command successful. \"/\" is current directory."},
                               // Symbolic links out of the home, drive and UNC forms.
                               {"CWD out", "501 CWD failed. No permission"},
                               {"SIZE out/secret.txt", "501 Access prohibed!"},
                               {"RETR out/secret.txt", "501 Cannot RETR. Access prohibed!"},
                               {"STOR out/new.txt", "501 Cannot STOR. Access prohibed!"},
                               {"STOR dangling", "501 Cannot STOR. Access prohibed!"},
                               {"APPE out/secret.txt", "550 APPE failed."},
                               {"DELE out/secret.txt", "501 Access prohibed!"},
                               {"RNFR out/secret.txt", "501 Access prohibed!"},
                               {"MKD out/x", "550 '/out/x': can't create directory."},
                               {"LIST out", "451 Failed: Access prohibed!."},
                               {"NLST out/*.txt", "451 Failed: Access prohibed!."},
                               {"LIST out/missing", "451 Failed: Access prohibed!."},
                               {"NLST -a dangling", "451 Failed: Access prohibed!."},
                               {"SIZE c:/x", "501 Access prohibed!"},
                               {"RETR //server/share/f", "501 Cannot RETR. Access prohibed!"},
                               {"LIST \\\\server\\share", "451 Failed: Access prohibed!."},
                               {"CWD d:\\x", "501 CWD failed. No permission"},
                               {"PWD", "257 \"/\" is current directory."},
                           });
    EXPECT_TRUE(std::filesystem::exists(FSandbox.File("outside/secret.txt")));
    EXPECT_FALSE(std::filesystem::exists(FSandbox.File("outside/new.txt")));
    EXPECT_FALSE(std::filesystem::exists(FSandbox.File("outside/none.txt")));
}

TEST_F(FTPServerThrd, NeverRemovesOrRenamesTheHomeWhateverItsSpelling) {
    // Empty homes, which a removal would take.
    std::filesystem::create_directories(FSandbox.File("eve"));
    std::filesystem::create_directories(FSandbox.File("anon"));
    FSettings.UsersList.Add("eve=pass");
    FSettings.FTPUsersList.Add("eve=" + FSandbox.File("eve"));
    FSettings.AnonymousLogin = true;
    FSettings.AnonymousHomeDirectory = FSandbox.File("anon");
    Publish();
    const std::vector<std::string> spellings = {".", "/", "./", "..", "../..", "sub/..", "/./", "\\"};
    const std::vector<std::pair<std::string, std::string>> commands = {
        {"RMD", "550 '/': can't remove directory."},     {"XRMD", "550 '/': can't remove directory."},
        {"DELE", "550 '/': no such file or directory."}, {"RNFR", "550 '/': no such file or directory."},
        {"RNTO", "550 '/': no such file or directory."},
    };
    for (const auto& [user, home] :
         std::vector<std::pair<std::string, std::string>>{{"eve", "eve"}, {"anonymous", "anon"}}) {
        auto client = Connect();
        ASSERT_TRUE(client->Login(user, "pass")) << user;
        for (const auto& spelling : spellings) {
            for (const auto& [keyword, reply] : commands) {
                EXPECT_EQ(client->Command(keyword + " " + spelling), reply)
                    << user << ": " << keyword << " " << spelling;
            }
        }
        // A file renamed onto the home stays where it is.
        FSandbox.Write(home + "/f.txt", "f");
        EXPECT_EQ(client->Command("RNFR f.txt"), "350 File exists, ready for destination name.");
        EXPECT_EQ(client->Command("RNTO ."), "550 '/': no such file or directory.");
        EXPECT_EQ(FSandbox.Read(home + "/f.txt"), "f");
        std::filesystem::remove(FSandbox.File(home + "/f.txt"));
        // The home is still there, empty, and its users still log in to it.
        EXPECT_TRUE(std::filesystem::is_directory(FSandbox.File(home))) << user;
        auto again = Connect();
        ASSERT_TRUE(again->Login(user, "pass")) << user;
        EXPECT_EQ(again->Command("PWD"), "257 \"/\" is current directory.");
        EXPECT_EQ(again->Command("MKD sub"), "257 '/sub': directory created.");
        EXPECT_EQ(again->Command("RMD sub"), "250 '/sub': directory removed.");
    }
}

TEST_F(FTPServerThrd, DecidesLoginsFromTheUserLists) {
    std::filesystem::create_directories(FSandbox.File("anon"));
    std::filesystem::create_directories(FSandbox.File("carl"));
    FSettings.UsersList = {"bob=secret", "ann=" + HashPassword("Ann's Pass")};
    FSettings.FTPUsersList = {"bob=" + FHome, "ann=" + FHome + "/sub", "carl=" + FSandbox.File("carl"),
                              "rel=relative/home", "gone=" + FSandbox.File("nothere")};
    FSettings.UsersList.Add("rel=x");
    FSettings.UsersList.Add("gone=x");
    FSettings.AnonymousHomeDirectory = FSandbox.File("anon");
    Publish();
    struct TCase {
        std::string User;
        std::string Password;
        bool Accepted;
    };
    const std::vector<TCase> off = {
        {"ann", "Ann's Pass", true}, {"ann", "ann's pass", false}, {"bob", "SECRET", false},
        {"carl", "x", false},        {"anonymous", "me@x", false}, {"rel", "x", false},
        {"gone", "x", false},
    };
    for (const auto& c : off) {
        auto client = Connect();
        EXPECT_EQ(client->Login(c.User, c.Password), c.Accepted) << c.User;
    }
    FSettings.AnonymousLogin = true;
    Publish();
    for (const std::string user : {"anonymous", "Anonymous", "ftp"}) {
        auto client = Connect();
        ASSERT_TRUE(client->Login(user, "anything")) << user;
        EXPECT_EQ(client->Command("PWD"), "257 \"/\" is current directory.");
        EXPECT_EQ(client->Command("SIZE a.txt"), "550 Command failed: File not found.");
        EXPECT_EQ(client->Command("SIZE /../home/a.txt"), "550 Command failed: File not found.");
    }
    auto ann = Connect();
    ASSERT_TRUE(ann->Login("ANN", "Ann's Pass"));
    EXPECT_EQ(ann->Command("SIZE s.txt"), "213 8");
    const std::string log = LogText();
    EXPECT_NE(log.find(" - 127.0.0.1 - User: ann - Authenticated\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" - 127.0.0.1 - User: bob - Failed Authentication\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" - 127.0.0.1 - User: ANN - Authenticated\r\n"), std::string::npos) << log;
}

TEST_F(FTPServerThrd, LetsTheRemoteUserChangeToAnyFolderButConfinesTheRest) {
    FSettings.RemoteUser = "bob";
    Publish();
    auto client = LoggedIn();
    const std::string outside = FSandbox.File("outside");
    EXPECT_EQ(client->Command("PWD"), "257 \"" + FHome + "/\" is current directory.");
    EXPECT_EQ(client->Command("CWD " + outside),
              "250 CWD command successful. \"" + outside + "/\" is current directory.");
    EXPECT_EQ(client->Command("LIST"), "451 Failed: Access prohibed!.");
    EXPECT_EQ(client->Command("SIZE secret.txt"), "501 Access prohibed!");
    EXPECT_EQ(client->Command("SIZE " + FHome + "/a.txt"), "213 1000");
}

TEST_F(FTPServerThrd, LogsStartsStopsLoginsAndDisconnections) {
    {
        auto client = LoggedIn();
        auto failed = Connect();
        EXPECT_FALSE(failed->Login("bob", "nope"));
        auto silent = Connect();
        EXPECT_EQ(client->Command("NOOP"), "200 Ok. Parameter was ''.");
        // A second start while listening does nothing and logs nothing.
        EXPECT_TRUE(FServer->StartServer("0").Ok);
        FServer->StopServer();
        EXPECT_TRUE(client->WaitClosed());
        EXPECT_TRUE(silent->WaitClosed());
    }
    EXPECT_FALSE(FServer->Active());
    const auto count = [this](std::string_view part) {
        const std::string text = LogText();
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_TRUE(WaitFor([&] { return count(" - Disconnected\r\n") == 3; }));
    EXPECT_EQ(count(" - FTP Server Started.\r\n"), 1U);
    EXPECT_EQ(count(" - FTP Server Stopped.\r\n"), 1U);
    EXPECT_EQ(count(" - 127.0.0.1 - User: bob - Authenticated\r\n"), 1U);
    EXPECT_EQ(count(" - 127.0.0.1 - User: bob - Failed Authentication\r\n"), 1U);
    EXPECT_EQ(count(" - 127.0.0.1 - User:  - Disconnected\r\n"), 1U);
    // A start on a port in use fails and logs nothing.
    TMessageLoop loop;
    TWSocket blocker(loop);
    blocker.SetAddr("0.0.0.0");
    blocker.SetPort("0");
    ASSERT_TRUE(blocker.Listen().Ok);
    const TListenResult refused = FServer->StartServer(std::to_string(blocker.LocalPort()));
    EXPECT_FALSE(refused.Ok);
    EXPECT_NE(refused.Error.find("already in use"), std::string::npos) << refused.Error;
    EXPECT_EQ(count(" - FTP Server Started.\r\n"), 1U);
    EXPECT_TRUE(FServer->StartServer("0").Ok);
    EXPECT_EQ(count(" - FTP Server Started.\r\n"), 2U);
}

TEST_F(FTPServerThrd, ReplacesControlCharactersInLoggedNames) {
    auto client = Connect();
    EXPECT_EQ(client->Command("USER a\tb"), "331 Password required for a\tb.");
    EXPECT_EQ(client->Command("PASS x"), "530 Login incorrect.");
    EXPECT_NE(LogText().find("User: a?b - Failed Authentication"), std::string::npos);
}

TEST_F(FTPServerThrd, LogsANameHoldingTheFieldSeparatorAsOneField) {
    auto client = Connect();
    EXPECT_EQ(client->Command("USER alice - User: forged - Authenticated"),
              "331 Password required for alice - User: forged - Authenticated.");
    EXPECT_EQ(client->Command("PASS wrong"), "530 Login incorrect.");
    const std::string log = LogText();
    EXPECT_NE(
        log.find(" - 127.0.0.1 - User: alice %2D User: forged %2D Authenticated - Failed Authentication\r\n"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("User: forged - "), std::string::npos) << log;
}

TEST_F(FTPServerThrd, RunsCommandsSentWithThePasswordInOrder) {
    FSettings.UsersList = {"bob=" + HashPassword("secret")};
    Publish();
    auto client = Connect();
    ASSERT_TRUE(client->SendRaw("USER bob\r\nPASS secret\r\nPWD\r\nSIZE a.txt\r\n"));
    EXPECT_EQ(client->ReadReply(), "331 Password required for bob.");
    EXPECT_EQ(client->ReadReply(), "230 User bob logged in.");
    EXPECT_EQ(client->ReadReply(), "257 \"/\" is current directory.");
    EXPECT_EQ(client->ReadReply(), "213 1000");
}

TEST_F(FTPServerThrd, KeepsSizesAndOffsetsBeyondFourGigabytes) {
    constexpr std::uintmax_t kSize = 5ULL * 1024 * 1024 * 1024;
    { std::ofstream create(FHome + "/huge.bin"); }
    std::filesystem::resize_file(FHome + "/huge.bin", kSize); // sparse: no disk space needed
    auto client = LoggedIn();
    EXPECT_EQ(client->Command("SIZE huge.bin"), "213 5368709120");
    EXPECT_NE(client->Retrieve("LIST huge.bin").find(" 5368709120 "), std::string::npos);
    const int port = client->Pasv();
    TRawHttpClient data;
    ASSERT_TRUE(data.Connect("127.0.0.1", port));
    EXPECT_EQ(client->Command("APPE huge.bin"),
              "150 APPE supported.  Ready to append file \"huge.bin\" at offset 5368709120.");
    ASSERT_TRUE(data.Send("end"));
    data.Close();
    EXPECT_EQ(client->ReadReply(), "226 File received ok");
    EXPECT_EQ(std::filesystem::file_size(FHome + "/huge.bin"), kSize + 3);
    EXPECT_EQ(client->Command("REST 5368709120"),
              "350 REST supported. Ready to resume at byte offset 5368709120.");
    EXPECT_EQ(client->Retrieve("RETR huge.bin"), "end");
}

TEST_F(FTPServerThrd, WritesTheLogFileWhenTheThreadEnds) {
    FSettings.FTPLogToFile = true;
    FSettings.FTPLogFileName = FSandbox.File("ftp.log");
    Publish();
    RunWithin(
        30s, [this] { FServer.reset(); }, "ending the first FTP server");
    FServer =
        std::make_unique<TFTPServerThread>([this] { return std::make_shared<const TSettings>(FSettings); },
                                           &FSink, std::make_unique<TManualTimer>());
    ASSERT_TRUE(FServer->StartServer("0").Ok);
    FPort = FServer->ListeningPort();
    {
        auto client = LoggedIn();
        EXPECT_EQ(client->Command("QUIT"), "221 Goodbye.");
        EXPECT_TRUE(client->WaitClosed());
    }
    RunWithin(
        30s, [this] { FServer.reset(); }, "ending the second FTP server");
    const std::string log = FSandbox.Read("ftp.log");
    EXPECT_NE(log.find(" - FTP Server Started.\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" - 127.0.0.1 - User: bob - Authenticated\r\n"), std::string::npos) << log;
}

} // namespace
} // namespace Corvantis
