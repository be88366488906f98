#include "ftp/FTPServerThrd.h"

#include "core/Globals.h"
#include "core/Passwords.h"
#include "core/logStuff.h"
#include "platform/Process.h"
#include "tests/support/ManualTimer.h"
#include "tests/support/RawFtpClient.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/ResidentSize.h"
#include "tests/support/SandboxDir.h"
#include "tests/support/WaitFor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Corvantis {
namespace {

using namespace std::chrono_literals;
using Corvantis::Test::PatternBytes;
using Corvantis::Test::RunWithin;
using Corvantis::Test::TManualTimer;
using Corvantis::Test::TRawFtpClient;
using Corvantis::Test::TRawHttpClient;
using Corvantis::Test::TRecordingSink;
using Corvantis::Test::TSandboxDir;
using Corvantis::Test::WaitFor;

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

TEST_F(FTPServerThrd, TransfersFilesOverPassiveConnections) {
    const std::string pattern = PatternBytes(300000);
    auto client = LoggedIn();
    std::string first;
    std::string last;
    EXPECT_EQ(client->Store("STOR p.bin", pattern), "226 File received ok");
    EXPECT_EQ(FSandbox.Read("home/p.bin"), pattern);
    EXPECT_EQ(client->Retrieve("RETR p.bin", &first, &last), pattern);
    EXPECT_EQ(first, "150 Opening data connection for p.bin.");
    EXPECT_EQ(last, "226 File sent ok");
    // REST then RETR sends from the offset; RestartPos is back to 0 afterwards.
    EXPECT_EQ(client->Command("REST 100"), "350 REST supported. Ready to resume at byte offset 100.");
    EXPECT_EQ(client->Retrieve("RETR a.txt"), std::string(900, 'a'));
    EXPECT_EQ(client->Retrieve("RETR a.txt").size(), 1000U);
    // REST then STOR rewrites from the offset and cuts the rest.
    EXPECT_EQ(client->Command("REST 10"), "350 REST supported. Ready to resume at byte offset 10.");
    EXPECT_EQ(client->Store("STOR a.txt", "0123"), "226 File received ok");
    EXPECT_EQ(FSandbox.Read("home/a.txt"), std::string(10, 'a') + "0123");
    EXPECT_EQ(client->Command("REST 100"), "350 REST supported. Ready to resume at byte offset 100.");
    EXPECT_EQ(client->Command("STOR a.txt"), "501 Cannot STOR. Restart offset beyond end of file");
    EXPECT_EQ(client->Command("REST 100"), "350 REST supported. Ready to resume at byte offset 100.");
    EXPECT_EQ(client->Command("RETR a.txt"), "501 Cannot RETR. Restart offset beyond end of file");
    // APPE appends after the file's end whatever REST said; a missing file is made.
    EXPECT_EQ(client->Command("REST 3"), "350 REST supported. Ready to resume at byte offset 3.");
    const int port = client->Pasv();
    TRawHttpClient data;
    ASSERT_TRUE(data.Connect("127.0.0.1", port));
    EXPECT_EQ(client->Command("APPE a.txt"),
              "150 APPE supported.  Ready to append file \"a.txt\" at offset 14.");
    ASSERT_TRUE(data.Send("XY"));
    data.Close();
    EXPECT_EQ(client->ReadReply(), "226 File received ok");
    EXPECT_EQ(FSandbox.Read("home/a.txt"), std::string(10, 'a') + "0123XY");
    EXPECT_EQ(client->Store("APPE fresh.txt", "new"), "226 File received ok");
    EXPECT_EQ(FSandbox.Read("home/fresh.txt"), "new");
    // An empty STOR makes or empties the file.
    EXPECT_EQ(client->Store("STOR empty.txt", ""), "226 File received ok");
    EXPECT_TRUE(std::filesystem::exists(FHome + "/empty.txt"));
    EXPECT_EQ(client->Store("STOR fresh.txt", ""), "226 File received ok");
    EXPECT_EQ(std::filesystem::file_size(FHome + "/fresh.txt"), 0U);
    // A missing file gives the 150 reply and then the open error, with no data.
    EXPECT_EQ(client->Retrieve("RETR missing.txt", &first, &last), "");
    EXPECT_EQ(first, "150 Opening data connection for missing.txt.");
    EXPECT_EQ(last, "501 Cannot RETR. Cannot open file /missing.txt");
}

TEST_F(FTPServerThrd, OpensOnlyRegularFiles) {
    std::filesystem::create_directories(FHome + "/dir");
    ASSERT_EQ(::mkfifo((FHome + "/fifo").c_str(), 0600), 0);
    auto client = LoggedIn();
    std::string first;
    std::string last;
    EXPECT_EQ(client->Retrieve("RETR fifo", &first, &last), "");
    EXPECT_EQ(last, "501 Cannot RETR. Cannot open file /fifo");
    EXPECT_EQ(client->Command("SIZE fifo"), "550 Command failed: File not found.");
    EXPECT_EQ(client->Store("STOR fifo", "x"), "426 Connection closed; Cannot create file /fifo.");
    EXPECT_EQ(client->Store("STOR dir", "x"), "426 Connection closed; Cannot create file /dir.");
    EXPECT_EQ(client->Command("NOOP"), "200 Ok. Parameter was ''.");
}

TEST_F(FTPServerThrd, ListsFoldersAndMasks) {
    FSandbox.Write("home/.hidden", "h");
    FSandbox.Write("home/b.txt", "bb");
    auto client = LoggedIn();
    std::string first;
    std::string last;
    const std::string list = client->Retrieve("LIST", &first, &last);
    EXPECT_EQ(first, "150 Opening data connection for directory list.");
    EXPECT_EQ(last, "226 File sent ok");
    EXPECT_NE(list.find(" 1000 "), std::string::npos) << list;
    EXPECT_NE(list.find("drw-rw-rw-   1 ftp      ftp            0 "), std::string::npos) << list;
    EXPECT_EQ(list.find(".hidden"), std::string::npos) << list;
    EXPECT_EQ(list.find(" ..\r\n"), std::string::npos) << "the home is the client's root: " << list;
    const std::string names = client->Retrieve("NLST");
    EXPECT_NE(names.find(".hidden\r\n"), std::string::npos) << names;
    EXPECT_NE(names.find("a.txt\r\n"), std::string::npos) << names;
    EXPECT_EQ(client->Retrieve("NLST *.txt").size(), std::string("a.txt\r\nb.txt\r\n").size());
    EXPECT_EQ(client->Retrieve("NLST *.xyz"), "/*.xyz not found\r\n");
    const std::string sub = client->Retrieve("LIST -la sub");
    EXPECT_NE(sub.find(" s.txt\r\n"), std::string::npos) << sub;
    EXPECT_NE(sub.find(" .\r\n"), std::string::npos) << sub;
    EXPECT_NE(sub.find(" ..\r\n"), std::string::npos) << sub;
    EXPECT_NE(client->Retrieve("LIST -la").find(" a.txt\r\n"), std::string::npos);
    const std::string single = client->Retrieve("LIST sub/s.txt");
    EXPECT_TRUE(single.starts_with("-rw-rw-rw-   1 ftp      ftp            8 ")) << single;
    EXPECT_EQ(client->Command("LIST missing"), "451 Failed: No such file or directory.");
    std::filesystem::create_directories(FHome + "/empty");
    EXPECT_EQ(client->Command("CWD empty"), "250 CWD command successful. \"/empty/\" is current directory.");
    EXPECT_EQ(client->Retrieve("NLST"), ".\r\n..\r\n");
}

TEST_F(FTPServerThrd, StreamsALargeListingWhileOtherSessionsAreServed) {
    constexpr int kEntries = 100000;
    const std::string folder = FSandbox.File("home/many");
    std::filesystem::create_directories(folder);
    // Links to a few files of one byte and one time (a file takes only so many links).
    constexpr int kLinksPerFile = 50000;
    const auto time = std::filesystem::last_write_time(FSandbox.Write("home/one.txt", "1"));
    std::set<std::string> names;
    std::string source;
    for (int i = 0; i < kEntries; ++i) {
        if (i % kLinksPerFile == 0) {
            source = FSandbox.Write("home/one-" + std::to_string(i / kLinksPerFile) + ".txt", "1");
            std::filesystem::last_write_time(source, time);
        }
        const std::string name = "entry-with-a-longer-name-" + std::to_string(i) + ".txt";
        std::filesystem::create_hard_link(source, folder + "/" + name);
        names.insert(name);
    }

    // Another session's NOOPs are answered at once while the listing is made and read.
    auto lister = LoggedIn();
    auto other = LoggedIn();
    TRawHttpClient data;
    ASSERT_TRUE(data.Connect("127.0.0.1", lister->Pasv()));
    std::atomic<bool> read{false};
    std::string listing;
    std::thread reader([&] {
        listing = data.ReadAll(120s).Raw;
        read = true;
    });
    ASSERT_TRUE(lister->SendRaw("LIST many\r\n"));
    auto slowest = std::chrono::steady_clock::duration::zero();
    int answered = 0;
    while (!read && answered < 1000000) {
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(other->Command("NOOP"), "200 Ok. Parameter was ''.");
        slowest = std::max(slowest, std::chrono::steady_clock::now() - sent);
        ++answered;
    }
    reader.join();
    EXPECT_EQ(lister->ReadReply(), "150 Opening data connection for directory list.");
    EXPECT_EQ(lister->ReadReply(60s), "226 File sent ok");
    EXPECT_GT(answered, 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count(), 500)
        << answered << " NOOPs answered during the listing";
#endif
    // Every entry once, whole, in lines of the one format, whatever pieces the listing went in.
    std::istringstream lines(listing);
    std::string line;
    std::vector<std::string> seen;
    while (std::getline(lines, line)) {
        ASSERT_TRUE(line.ends_with('\r')) << line;
        line.pop_back();
        seen.push_back(line);
    }
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kEntries) + 2);
    EXPECT_TRUE(seen[0].starts_with("drw-rw-rw-   1 ftp      ftp            0 ") && seen[0].ends_with(" ."))
        << seen[0];
    EXPECT_TRUE(seen[1].starts_with("drw-rw-rw-   1 ftp      ftp            0 ") && seen[1].ends_with(" .."))
        << seen[1];
    const std::string head = seen[2].substr(0, seen[2].find(" entry-"));
    EXPECT_TRUE(head.starts_with("-rw-rw-rw-   1 ftp      ftp            1 ")) << seen[2];
    std::set<std::string> listed;
    for (std::size_t i = 2; i < seen.size(); ++i) {
        ASSERT_TRUE(seen[i].starts_with(head + " ")) << seen[i];
        listed.insert(seen[i].substr(head.size() + 1));
    }
    EXPECT_EQ(listed, names);

    // A mask that matches little among many entries, and one that matches nothing.
    EXPECT_EQ(other->Retrieve("NLST many/*-99999.txt"), "entry-with-a-longer-name-99999.txt\r\n");
    EXPECT_EQ(other->Retrieve("LIST many/*.none"), "/many/*.none not found\r\n");

    // Sessions that list the folder and read nothing hold no more than a piece each.
    constexpr int kSessions = 40;
    const long long before = Corvantis::Test::ProcessStatusKiB("VmRSS");
    std::vector<std::unique_ptr<TRawFtpClient>> sessions;
    std::vector<std::unique_ptr<TRawHttpClient>> connections;
    for (int i = 0; i < kSessions; ++i) {
        sessions.push_back(LoggedIn());
        connections.push_back(std::make_unique<TRawHttpClient>());
        ASSERT_TRUE(connections.back()->Connect("127.0.0.1", sessions.back()->Pasv()));
        EXPECT_EQ(sessions.back()->Command("NLST many"), "150 Opening data connection for directory list.");
        EXPECT_FALSE(connections.back()->ReadAtLeast(1).empty());
    }
    EXPECT_EQ(other->Command("NOOP"), "200 Ok. Parameter was ''.");
    const long long during = Corvantis::Test::ProcessStatusKiB("VmRSS");
    if (Corvantis::Test::kResidentSizeTellsMemoryGivenBack) { // a sanitizer's allocator keeps freed memory
        EXPECT_LE(during - before, 16 * 1024) << "resident " << before << " KiB before, " << during
                                              << " KiB with " << kSessions << " unread listings";
    }
}

TEST_F(FTPServerThrd, TransfersOverActiveConnections) {
    auto client = LoggedIn();
    // The client's own listener for the data connection.
    TMessageLoop loop;
    TWSocket listener(loop);
    listener.SetAddr("127.0.0.1");
    listener.SetPort("0");
    ASSERT_TRUE(listener.Listen().Ok);
    const int port = listener.LocalPort();
    const std::string portCommand =
        "PORT 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256);
    ExpectReplies(*client, {
                               {"PORT 127,0,0,1,0,0", "501 Invalid PORT command."},
                               {"PORT 127,0,0,1,300,1", "501 Invalid PORT command."},
                               {"PORT 127,0,0,1,3,255", "501 Invalid PORT command."},
                               {"PORT 10,0,0,5,4,1", "501 Invalid PORT command."},
                               {"PORT 127,0,0,1,4", "501 Invalid PORT command."},
                               {"PORT 127,0,0,1,4,0,7", "501 Invalid PORT command."},
                               {portCommand, "200 Port command successful."},
                               {"RETR a.txt", "150 Opening data connection for a.txt."},
                           });
    TSocketHandle handle = kInvalidSocket;
    ASSERT_TRUE(WaitFor([&] {
        handle = listener.Accept();
        return handle != kInvalidSocket;
    }));
    TWSocket data(loop);
    ASSERT_TRUE(data.Dup(handle));
    std::string received;
    char buffer[4096];
    ASSERT_TRUE(WaitFor([&] {
        const auto count = data.Receive(buffer, sizeof buffer);
        if (count > 0) {
            received.append(buffer, static_cast<std::size_t>(count));
        }
        return count == 0;
    }));
    EXPECT_EQ(received, std::string(1000, 'a'));
    EXPECT_EQ(client->ReadReply(), "226 File sent ok");
    // The next transfer without a new PORT goes to port 20 of the client, which refuses it.
    EXPECT_EQ(client->Command("LIST"), "150 Opening data connection for directory list.");
    EXPECT_EQ(client->ReadReply(), "501 Cannot RETR. Error #111");
}

TEST_F(FTPServerThrd, AcceptsPassiveDataOnlyFromTheClient) {
    auto client = LoggedIn();
    const int port = client->Pasv();
    ASSERT_NE(port, 0);
    TRawHttpClient stranger;
    ASSERT_TRUE(stranger.Connect("127.0.0.1", port, 5s, "127.0.0.2"));
    EXPECT_TRUE(stranger.ReadAll(5s).ClosedByServer);
    EXPECT_EQ(client->Command("RETR a.txt"), "150 Opening data connection for a.txt.");
    // A command between the transfer command and the data connection does not strand it.
    EXPECT_EQ(client->Command("NOOP"), "200 Ok. Parameter was ''.");
    TRawHttpClient data;
    ASSERT_TRUE(data.Connect("127.0.0.1", port));
    EXPECT_EQ(data.ReadAll().Raw, std::string(1000, 'a'));
    EXPECT_EQ(client->ReadReply(), "226 File sent ok");
    // PORT after PASV leaves passive mode: the passive port is closed.
    const int second = client->Pasv();
    EXPECT_EQ(client->Command("PORT 127,0,0,1,4,1"), "200 Port command successful.");
    TRawHttpClient late;
    EXPECT_FALSE(late.Connect("127.0.0.1", second, 2s));
}

TEST_F(FTPServerThrd, AbortsADownloadWithOneFinalReply) {
    FSandbox.Write("home/big.bin", std::string(16 * 1024 * 1024, 'b'));
    auto client = LoggedIn();
    const int port = client->Pasv();
    TRawHttpClient data;
    ASSERT_TRUE(data.Connect("127.0.0.1", port));
    EXPECT_EQ(client->Command("RETR big.bin"), "150 Opening data connection for big.bin.");
    EXPECT_FALSE(data.ReadAtLeast(1000).empty());
    EXPECT_EQ(client->Command("ABOR"), "426 Connection closed; ABORT requested by client.");
    EXPECT_EQ(client->ReadReply(), "225 ABOR command successful.");
    EXPECT_EQ(client->Command("NOOP"), "200 Ok. Parameter was ''.");
}

TEST_F(FTPServerThrd, ServesManySessionsAtOnceAndSurvivesAClientThatDrops) {
    FSandbox.Write("home/64k.bin", PatternBytes(64 * 1024));
    FSandbox.Write("home/big.bin", std::string(16 * 1024 * 1024, 'b'));
    // A client that drops its connections in the middle of a download.
    auto dropper = LoggedIn();
    const int dropPort = dropper->Pasv();
    TRawHttpClient dropData;
    ASSERT_TRUE(dropData.Connect("127.0.0.1", dropPort));
    EXPECT_EQ(dropper->Command("RETR big.bin"), "150 Opening data connection for big.bin.");
    EXPECT_FALSE(dropData.ReadAtLeast(1000).empty());
    dropData.Close();
    dropper.reset();

    std::atomic<int> good{0};
    std::vector<std::thread> sessions;
    for (int i = 0; i < 50; ++i) {
        sessions.emplace_back([this, &good] {
            TRawFtpClient client;
            if (!client.Connect(FPort) || !client.Login("bob", "secret")) {
                return;
            }
            std::string last;
            if (client.Retrieve("RETR 64k.bin", nullptr, &last) == PatternBytes(64 * 1024) &&
                last == "226 File sent ok" && client.Command("QUIT") == "221 Goodbye.") {
                ++good;
            }
        });
    }
    for (auto& session : sessions) {
        session.join();
    }
    EXPECT_EQ(good.load(), 50);
    EXPECT_TRUE(WaitFor([this] { return LogText().find(" - Disconnected") != std::string::npos; }));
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

TEST_F(FTPServerThrd, FinishesATransferThatQuitOrAClosedControlConnectionMeetsBeforeClosing) {
    const std::string pattern = PatternBytes(std::size_t{64} * 1024 * 1024);
    FSandbox.Write("home/big.bin", pattern);
    const auto countInLog = [this](std::string_view part) {
        const std::string text = LogText();
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++n;
        }
        return n;
    };
    // QUIT during a download: the whole file, then its closing reply, then the goodbye.
    {
        auto client = LoggedIn();
        TRawHttpClient data;
        ASSERT_TRUE(data.Connect("127.0.0.1", client->Pasv()));
        EXPECT_EQ(client->Command("RETR big.bin"), "150 Opening data connection for big.bin.");
        std::string got = data.ReadAtLeast(1024 * 1024);
        ASSERT_TRUE(client->SendRaw("QUIT\r\n"));
        got += data.ReadAll(60s).Raw;
        EXPECT_TRUE(got == pattern) << got.size() << " bytes of " << pattern.size();
        EXPECT_EQ(client->ReadReply(), "226 File sent ok");
        EXPECT_EQ(client->ReadReply(), "221 Goodbye.");
        EXPECT_TRUE(client->WaitClosed());
    }
    // QUIT during an upload: the same.
    {
        auto client = LoggedIn();
        TRawHttpClient data;
        ASSERT_TRUE(data.Connect("127.0.0.1", client->Pasv()));
        EXPECT_EQ(client->Command("STOR up1.bin"), "150 Opening data connection for up1.bin.");
        ASSERT_TRUE(data.Send(std::string_view(pattern).substr(0, 1024 * 1024)));
        ASSERT_TRUE(client->SendRaw("QUIT\r\n"));
        ASSERT_TRUE(data.Send(std::string_view(pattern).substr(1024 * 1024), 60s));
        data.Close();
        EXPECT_EQ(client->ReadReply(60s), "226 File received ok");
        EXPECT_EQ(client->ReadReply(), "221 Goodbye.");
        EXPECT_TRUE(client->WaitClosed());
        EXPECT_TRUE(FSandbox.Read("home/up1.bin") == pattern);
    }
    // The control connection closed during a download, then during an upload: each transfer
    // runs to its end.
    {
        auto client = LoggedIn();
        TRawHttpClient data;
        ASSERT_TRUE(data.Connect("127.0.0.1", client->Pasv()));
        EXPECT_EQ(client->Command("RETR big.bin"), "150 Opening data connection for big.bin.");
        std::string got = data.ReadAtLeast(1024 * 1024);
        client.reset();
        got += data.ReadAll(60s).Raw;
        EXPECT_TRUE(got == pattern) << got.size() << " bytes of " << pattern.size();
    }
    {
        auto client = LoggedIn();
        TRawHttpClient data;
        ASSERT_TRUE(data.Connect("127.0.0.1", client->Pasv()));
        EXPECT_EQ(client->Command("STOR up2.bin"), "150 Opening data connection for up2.bin.");
        ASSERT_TRUE(data.Send(std::string_view(pattern).substr(0, 1024 * 1024)));
        client.reset();
        ASSERT_TRUE(data.Send(std::string_view(pattern).substr(1024 * 1024), 60s));
        data.Close();
    }
    // Each connection is freed (and logged) once its transfer is over.
    EXPECT_TRUE(WaitFor([&] { return countInLog(" - Disconnected\r\n") == 4; }, 60s));
    EXPECT_TRUE(FSandbox.Read("home/up2.bin") == pattern);
    EXPECT_EQ(countInLog("Upload cut short"), 0U);
}

TEST_F(FTPServerThrd, NamesAnUploadCutShortInTheLog) {
    auto client = LoggedIn();
    {
        TRawHttpClient data;
        ASSERT_TRUE(data.Connect("127.0.0.1", client->Pasv()));
        EXPECT_EQ(client->Command("STOR cut.bin"), "150 Opening data connection for cut.bin.");
        ASSERT_TRUE(data.Send(std::string(100000, 'c')));
        ASSERT_TRUE(WaitFor([this] { return FSandbox.Read("home/cut.bin").size() == 100000; }));
        EXPECT_EQ(client->Command("ABOR"), "426 Connection closed; ABORT requested by client.");
        EXPECT_EQ(client->ReadReply(), "225 ABOR command successful.");
    }
    {
        TRawHttpClient data;
        ASSERT_TRUE(data.Connect("127.0.0.1", client->Pasv()));
        EXPECT_EQ(client->Command("STOR reset.bin"), "150 Opening data connection for reset.bin.");
        ASSERT_TRUE(data.Send(std::string(5000, 'r')));
        ASSERT_TRUE(WaitFor([this] { return FSandbox.Read("home/reset.bin").size() == 5000; }));
        data.CloseWithReset();
        EXPECT_EQ(client->ReadReply(), "426 Connection closed; transfer aborted. Error #104");
    }
    // A whole upload is not named.
    EXPECT_EQ(client->Store("STOR whole.bin", "whole"), "226 File received ok");
    // The server stopped during an upload: it ends with its closing reply and is named.
    TRawHttpClient data;
    ASSERT_TRUE(data.Connect("127.0.0.1", client->Pasv()));
    EXPECT_EQ(client->Command("STOR stopped.bin"), "150 Opening data connection for stopped.bin.");
    ASSERT_TRUE(data.Send(std::string(3000, 's')));
    ASSERT_TRUE(WaitFor([this] { return FSandbox.Read("home/stopped.bin").size() == 3000; }));
    FServer->StopServer();
    EXPECT_EQ(client->ReadReply(), "426 Connection closed; Server stopped.");
    EXPECT_TRUE(client->WaitClosed());
    const std::string log = LogText();
    for (const char* line :
         {" - 127.0.0.1 - User: bob - Upload cut short: /cut.bin, 100000 bytes stored\r\n",
          " - 127.0.0.1 - User: bob - Upload cut short: /reset.bin, 5000 bytes stored\r\n",
          " - 127.0.0.1 - User: bob - Upload cut short: /stopped.bin, 3000 bytes stored\r\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    }
    EXPECT_EQ(log.find("whole.bin"), std::string::npos) << log;
}

/// A server whose time-outs are short enough to be waited for.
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

TEST(FtpSrv, DecidesLoginsOffTheServerThreadSoASlowOneHoldsUpNoOtherSession) {
    TSandboxDir sandbox;
    sandbox.Write("home/a.txt", "content");
    const std::string home = sandbox.File("home");
    TMessageLoop loop;
    std::unique_ptr<TFtpServer> server;
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    std::atomic<int> port{0};
    std::thread thread([&] {
        server = std::make_unique<TFtpServer>(loop);
        server->Port = "0";
        server->OnAuthenticate = [&](const TFtpLoginRequest& request) {
            if (request.UserName == "slow") {
                // A password check that takes until the other session is done.
                std::unique_lock wait(lock);
                changed.wait_for(wait, 20s, [&] { return released; });
            }
            return TFtpLoginVerdict{true, home, {}};
        };
        if (server->Start().Ok) {
            port = server->ListeningPort();
        }
        loop.Run();
        server.reset();
    });
    ASSERT_TRUE(WaitFor([&] { return port.load() != 0; }));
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
    loop.PostQuit();
    thread.join();
}

/// The real clients users have: curl, lftp and Python's ftplib.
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

    [[nodiscard]] std::string Url() const {
        return "ftp://bob:secret@127.0.0.1:" + std::to_string(FPort) + "/";
    }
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

TEST_F(FtpClients, FtplibRunsItsChecks) {
    auto [ok, out] = Run("/usr/bin/python3", {FTPLIB_CHECK_SCRIPT, std::to_string(FPort), FHome});
    EXPECT_TRUE(ok) << out;
    EXPECT_EQ(out, "OK\n");
}

} // namespace
} // namespace Corvantis
