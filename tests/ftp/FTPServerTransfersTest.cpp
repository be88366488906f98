/*
 * Drives the FTP server thread's data transfers from the client side, each test on the
 * FTPServerThrd fixture, which starts the server on a sandboxed home and hands out sessions logged
 * in as bob. Commands go over a raw control connection and replies are read one at a time. The
 * data side is either a connection the test opens to the port that PASV names, or one the server
 * opens to TActiveListener after PORT. Results are checked three ways: the reply texts, the bytes
 * received or left in the sandbox, and the log, which LogText flushes by firing the manual timer.
 * FailingFileEnds puts a fault hook into TFileStream for the life of one object and takes it out
 * again in its destructor.
 */
#include "core/logStuff.h"
#include "platform/FileStream.h"
#include "platform/Process.h"
#include "tests/ftp/FTPServerThrdTestSupport.h"
#include "tests/support/RawFtpClient.h"
#include "tests/support/ResidentSize.h"
#include "tests/support/SandboxDir.h"
#include "tests/support/WaitFor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Corvantis {
namespace {

using namespace std::chrono_literals;
using Corvantis::Test::FTPServerThrd;
using Corvantis::Test::PatternBytes;
using Corvantis::Test::TRawFtpClient;
using Corvantis::Test::TRawHttpClient;
using Corvantis::Test::WaitFor;

TEST_F(FTPServerThrd, TransfersFilesOverPassiveConnections) {
    // 300000 bytes go up with STOR and come back with RETR, so a byte lost, doubled or moved on
    // either path shows as a mismatch with the sandbox file or with the download.
    const std::string pattern = PatternBytes(300000);
    auto client = LoggedIn();
    std::string first;
    std::string last;
    EXPECT_EQ(client->Store("STOR p.bin", pattern), "226 File received ok");
    EXPECT_EQ(FSandbox.Read("home/p.bin"), pattern);
    // Retrieve fills first and last with the reply before the data and the reply after it, so one
    // call checks both the 150 and the 226 of a single transfer.
    EXPECT_EQ(client->Retrieve("RETR p.bin", &first, &last), pattern);
    EXPECT_EQ(first, "150 Opening data connection for p.bin.");
    EXPECT_EQ(last, "226 File sent ok");
    // REST then RETR sends from the offset; RestartPos is back to 0 afterwards.
    EXPECT_EQ(client->Command("REST 100"), "350 REST supported. Ready to resume at byte offset 100.");
    // a.txt holds the fixture's 1000 bytes, so resuming at 100 gives the last 900. The RETR after
    // it, sent without REST, gets all 1000 again, which shows the offset serves one transfer only.
    EXPECT_EQ(client->Retrieve("RETR a.txt"), std::string(900, 'a'));
    EXPECT_EQ(client->Retrieve("RETR a.txt").size(), 1000U);
    // REST then STOR rewrites from the offset and cuts the rest.
    EXPECT_EQ(client->Command("REST 10"), "350 REST supported. Ready to resume at byte offset 10.");
    // With offset 10, the first 10 of the 1000 'a' bytes stay, "0123" follows, and everything
    // after is cut, which leaves 14 bytes.
    EXPECT_EQ(client->Store("STOR a.txt", "0123"), "226 File received ok");
    EXPECT_EQ(FSandbox.Read("home/a.txt"), std::string(10, 'a') + "0123");
    EXPECT_EQ(client->Command("REST 100"), "350 REST supported. Ready to resume at byte offset 100.");
    // The file now holds 14 bytes, so offset 100 lies past its end and the command is refused
    // before any data connection. REST is sent again before RETR so that the reading side meets
    // the same check.
    EXPECT_EQ(client->Command("STOR a.txt"), "501 Cannot STOR. Restart offset beyond end of file");
    EXPECT_EQ(client->Command("REST 100"), "350 REST supported. Ready to resume at byte offset 100.");
    EXPECT_EQ(client->Command("RETR a.txt"), "501 Cannot RETR. Restart offset beyond end of file");
    // APPE appends after the file's end whatever REST said; a missing file is made.
    EXPECT_EQ(client->Command("REST 3"), "350 REST supported. Ready to resume at byte offset 3.");
    // PASV and the data connection come before APPE so that the 150 reply, the data and the 226
    // can be taken step by step instead of through Store.
    const int port = client->Pasv();
    TRawHttpClient data;
    ASSERT_TRUE(data.Connect("127.0.0.1", port));
    // The offset in the reply is the file's size, 10 + 4 = 14, and not the 3 that REST set.
    EXPECT_EQ(client->Command("APPE a.txt"),
              "150 APPE supported.  Ready to append file \"a.txt\" at offset 14.");
    ASSERT_TRUE(data.Send("XY"));
    // The upload ends only when the data connection is closed; the 226 comes after that.
    data.Close();
    EXPECT_EQ(client->ReadReply(), "226 File received ok");
    EXPECT_EQ(FSandbox.Read("home/a.txt"), std::string(10, 'a') + "0123XY");
    // fresh.txt does not exist yet, so APPE makes it and writes from its start.
    EXPECT_EQ(client->Store("APPE fresh.txt", "new"), "226 File received ok");
    EXPECT_EQ(FSandbox.Read("home/fresh.txt"), "new");
    // An empty STOR makes or empties the file.
    EXPECT_EQ(client->Store("STOR empty.txt", ""), "226 File received ok");
    EXPECT_TRUE(std::filesystem::exists(FHome + "/empty.txt"));
    // fresh.txt held "new" at this point; a STOR with no data leaves it with 0 bytes.
    EXPECT_EQ(client->Store("STOR fresh.txt", ""), "226 File received ok");
    EXPECT_EQ(std::filesystem::file_size(FHome + "/fresh.txt"), 0U);
    // A missing file gives the 150 reply and then the open error, with no data.
    EXPECT_EQ(client->Retrieve("RETR missing.txt", &first, &last), "");
    EXPECT_EQ(first, "150 Opening data connection for missing.txt.");
    EXPECT_EQ(last, "501 Cannot RETR. Cannot open file /missing.txt");
}

TEST_F(FTPServerThrd, OpensOnlyRegularFiles) {
    std::filesystem::create_directories(FHome + "/dir");
    // mkfifo is the POSIX call for a named pipe. The pipe and the folder are two names that exist
    // in the home but are not regular files.
    ASSERT_EQ(::mkfifo((FHome + "/fifo").c_str(), 0600), 0);
    auto client = LoggedIn();
    std::string first;
    std::string last;
    EXPECT_EQ(client->Retrieve("RETR fifo", &first, &last), "");
    EXPECT_EQ(last, "501 Cannot RETR. Cannot open file /fifo");
    // SIZE answers a pipe as it would answer a name that does not exist.
    EXPECT_EQ(client->Command("SIZE fifo"), "550 Command failed: File not found.");
    EXPECT_EQ(client->Store("STOR fifo", "x"), "426 Connection closed; Cannot create file /fifo.");
    EXPECT_EQ(client->Store("STOR dir", "x"), "426 Connection closed; Cannot create file /dir.");
    // The NOOP shows the session still answers after the refused transfers.
    EXPECT_EQ(client->Command("NOOP"), "200 Ok. Parameter was ''.");
}

TEST_F(FTPServerThrd, ListsFoldersAndMasks) {
    // These two join the fixture's a.txt and sub folder in the home.
    FSandbox.Write("home/.hidden", "h");
    FSandbox.Write("home/b.txt", "bb");
    auto client = LoggedIn();
    std::string first;
    std::string last;
    const std::string list = client->Retrieve("LIST", &first, &last);
    EXPECT_EQ(first, "150 Opening data connection for directory list.");
    EXPECT_EQ(last, "226 File sent ok");
    // " 1000 " is a.txt's size column, and the drw line is the fixed form the listing gives the
    // sub folder.
    EXPECT_NE(list.find(" 1000 "), std::string::npos) << list;
    EXPECT_NE(list.find("drw-rw-rw-   1 ftp      ftp            0 "), std::string::npos) << list;
    // LIST without options leaves out names that begin with a dot.
    EXPECT_EQ(list.find(".hidden"), std::string::npos) << list;
    // The home is the client's root, so a plain listing of it shows no parent entry.
    EXPECT_EQ(list.find(" ..\r\n"), std::string::npos) << "the home is the client's root: " << list;
    const std::string names = client->Retrieve("NLST");
    // Unlike LIST, NLST shows dot names.
    EXPECT_NE(names.find(".hidden\r\n"), std::string::npos) << names;
    EXPECT_NE(names.find("a.txt\r\n"), std::string::npos) << names;
    // Only the length is compared, so the order of a.txt and b.txt is left open; neither .hidden
    // nor sub matches the mask.
    EXPECT_EQ(client->Retrieve("NLST *.txt").size(), std::string("a.txt\r\nb.txt\r\n").size());
    // A mask that matches nothing gives one line that names the path and mask, with the home as
    // root.
    EXPECT_EQ(client->Retrieve("NLST *.xyz"), "/*.xyz not found\r\n");
    // With -la, the sub folder's listing holds . and .. as well as s.txt.
    const std::string sub = client->Retrieve("LIST -la sub");
    EXPECT_NE(sub.find(" s.txt\r\n"), std::string::npos) << sub;
    EXPECT_NE(sub.find(" .\r\n"), std::string::npos) << sub;
    EXPECT_NE(sub.find(" ..\r\n"), std::string::npos) << sub;
    EXPECT_NE(client->Retrieve("LIST -la").find(" a.txt\r\n"), std::string::npos);
    // A path to a file lists just that file; its 8 is the length of "sub file".
    const std::string single = client->Retrieve("LIST sub/s.txt");
    EXPECT_TRUE(single.starts_with("-rw-rw-rw-   1 ftp      ftp            8 ")) << single;
    // A path that names nothing is listed as a folder that holds nothing: the ordinary replies
    // around the one line of its mask, leading options skipped.
    const std::pair<const char*, const char*> missing[] = {
        {"LIST missing", "/missing/*.* not found\r\n"},
        {"NLST missing", "/missing/*.* not found\r\n"},
        {"LIST -la fresh/folder", "/fresh/folder/*.* not found\r\n"},
        {"NLST -a -l fresh/", "/fresh/*.* not found\r\n"},
        {"LIST missing/*.txt", "/missing/*.txt not found\r\n"},
        {"LIST a.txt/x", "/a.txt/x/*.* not found\r\n"},
    };
    // Each missing path gets a whole listing exchange: the 150, a single "not found" line, then
    // the 226. A path without a mask gets "*.*" added, and a path through a regular file, as in
    // a.txt/x, counts as missing.
    for (const auto& [command, lines] : missing) {
        EXPECT_EQ(client->Retrieve(command, &first, &last), lines) << command;
        EXPECT_EQ(first, "150 Opening data connection for directory list.") << command;
        EXPECT_EQ(last, "226 File sent ok") << command;
    }
    std::filesystem::create_directories(FHome + "/empty");
    // Even an empty folder's NLST holds . and ..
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
        // A new one-byte source is written every 50000 entries and given one.txt's time, so i = 0
        // and i = 50000 make one-0.txt and one-1.txt. All 100000 links then share a size and a
        // date, and their lines differ only in the name.
        if (i % kLinksPerFile == 0) {
            source = FSandbox.Write("home/one-" + std::to_string(i / kLinksPerFile) + ".txt", "1");
            std::filesystem::last_write_time(source, time);
        }
        const std::string name = "entry-with-a-longer-name-" + std::to_string(i) + ".txt";
        // Hard links fill the folder without a copy of each file; names keeps every name for the
        // set comparison at the end.
        std::filesystem::create_hard_link(source, folder + "/" + name);
        names.insert(name);
    }

    // Another session's NOOPs are answered at once while the listing is made and read.
    auto lister = LoggedIn();
    // other is a separate session whose NOOPs measure how quickly the server answers while
    // lister's listing is being made and read.
    auto other = LoggedIn();
    TRawHttpClient data;
    ASSERT_TRUE(data.Connect("127.0.0.1", lister->Pasv()));
    std::atomic<bool> read{false};
    std::string listing;
    // The data connection is read on its own thread so the main thread can keep sending NOOPs.
    // read stops the NOOP loop once the listing has ended.
    std::thread reader([&] {
        listing = data.ReadAll(120s).Raw;
        read = true;
    });
    // SendRaw does not wait for a reply; lister's 150 and 226 are read only after the loop.
    ASSERT_TRUE(lister->SendRaw("LIST many\r\n"));
    auto slowest = std::chrono::steady_clock::duration::zero();
    int answered = 0;
    // The cap of 1000000 NOOPs ends the loop even if read is never set.
    while (!read && answered < 1000000) {
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(other->Command("NOOP"), "200 Ok. Parameter was ''.");
        slowest = std::max(slowest, std::chrono::steady_clock::now() - sent);
        ++answered;
    }
    reader.join();
    // lister's replies waited unread on its control connection during the loop and are taken now,
    // in order.
    EXPECT_EQ(lister->ReadReply(), "150 Opening data connection for directory list.");
    EXPECT_EQ(lister->ReadReply(60s), "226 File sent ok");
    EXPECT_GT(answered, 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Under a sanitizer the server runs too slowly for the 500 ms bound on the slowest NOOP, so
    // the check is left out there.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count(), 500)
        << answered << " NOOPs answered during the listing";
#endif
    // Every entry once, whole, in lines of the one format, whatever pieces the listing went in.
    std::istringstream lines(listing);
    std::string line;
    std::vector<std::string> seen;
    // Lines end in CR LF and getline splits at LF, so every line must still end in CR, which is
    // dropped before the line is kept.
    while (std::getline(lines, line)) {
        ASSERT_TRUE(line.ends_with('\r')) << line;
        line.pop_back();
        seen.push_back(line);
    }
    // 100000 entries plus . and .. make 100002 lines.
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kEntries) + 2);
    EXPECT_TRUE(seen[0].starts_with("drw-rw-rw-   1 ftp      ftp            0 ") && seen[0].ends_with(" ."))
        << seen[0];
    EXPECT_TRUE(seen[1].starts_with("drw-rw-rw-   1 ftp      ftp            0 ") && seen[1].ends_with(" .."))
        << seen[1];
    // The head is the part of the first entry's line before its name. All entries share a size and
    // a time, so every entry line must begin with that head, and what follows it is the name.
    const std::string head = seen[2].substr(0, seen[2].find(" entry-"));
    EXPECT_TRUE(head.starts_with("-rw-rw-rw-   1 ftp      ftp            1 ")) << seen[2];
    std::set<std::string> listed;
    for (std::size_t i = 2; i < seen.size(); ++i) {
        ASSERT_TRUE(seen[i].starts_with(head + " ")) << seen[i];
        listed.insert(seen[i].substr(head.size() + 1));
    }
    // With the count fixed at 100002 lines, equal sets mean each name came once and none was cut
    // or joined where the listing was split.
    EXPECT_EQ(listed, names);

    // A mask that matches little among many entries, and one that matches nothing.
    EXPECT_EQ(other->Retrieve("NLST many/*-99999.txt"), "entry-with-a-longer-name-99999.txt\r\n");
    EXPECT_EQ(other->Retrieve("LIST many/*.none"), "/many/*.none not found\r\n");

    // Sessions that list the folder and read nothing hold no more than a piece each.
    constexpr int kSessions = 40;
    // The resident size is read in KiB before the sessions, and again while all 40 hold a listing
    // they do not read.
    const long long before = Corvantis::Test::ProcessStatusKiB("VmRSS");
    std::vector<std::unique_ptr<TRawFtpClient>> sessions;
    std::vector<std::unique_ptr<TRawHttpClient>> connections;
    for (int i = 0; i < kSessions; ++i) {
        sessions.push_back(LoggedIn());
        connections.push_back(std::make_unique<TRawHttpClient>());
        ASSERT_TRUE(connections.back()->Connect("127.0.0.1", sessions.back()->Pasv()));
        EXPECT_EQ(sessions.back()->Command("NLST many"), "150 Opening data connection for directory list.");
        // One byte read shows each listing has started before the next session begins.
        EXPECT_FALSE(connections.back()->ReadAtLeast(1).empty());
    }
    // A NOOP answered now shows the server still serves others while 40 listings stall.
    EXPECT_EQ(other->Command("NOOP"), "200 Ok. Parameter was ''.");
    const long long during = Corvantis::Test::ProcessStatusKiB("VmRSS");
    if (Corvantis::Test::kResidentSizeTellsMemoryGivenBack) { // a sanitizer's allocator keeps freed memory
        // 16 * 1024 KiB is 16 MiB for all 40 sessions, about 410 KiB each, far less than 40 copies
        // of a 100000-line listing.
        EXPECT_LE(during - before, 16 * 1024) << "resident " << before << " KiB before, " << during
                                              << " KiB with " << kSessions << " unread listings";
    }
}

/// The client's own listener for active data connections, on a port of the system's choice.
class TActiveListener {
public:
    // Port "0" lets the system choose the port; LocalPort reads the choice back.
    TActiveListener() {
        FListener.SetAddr("127.0.0.1");
        FListener.SetPort("0");
        EXPECT_TRUE(FListener.Listen().Ok);
    }
    /// The PORT command that names the listener.
    [[nodiscard]] std::string PortCommand() const {
        // PORT gives the port as a high and a low byte. A port of 50000 becomes 195,80, since 195
        // * 256 + 80 = 50000.
        const int port = FListener.LocalPort();
        return "PORT 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256);
    }
    /// Takes the server's data connection and reads it to its end: every byte received, or
    /// nothing when no connection came or it did not end within `limit`.
    std::optional<std::string> ReceiveAll(std::chrono::milliseconds limit = 10s) {
        TSocketHandle handle = kInvalidSocket;
        // Accept is polled through WaitFor until it yields a handle; if the server never connects,
        // the result is nullopt once WaitFor's default wait runs out.
        if (!WaitFor([&] { return (handle = FListener.Accept()) != kInvalidSocket; })) {
            return std::nullopt;
        }
        // The accepted handle is passed to a TWSocket on the listener's loop with Dup so that it
        // can be read with Receive.
        TWSocket data(FLoop);
        if (!data.Dup(handle)) {
            return std::nullopt;
        }
        std::string received;
        std::vector<char> buffer(256 * 1024);
        const bool ended = WaitFor(
            [&] {
                // Each pass takes what has arrived. A count of 0 is the end of the stream and ends
                // the wait with success. A negative count returns false, so WaitFor tries again
                // until limit runs out.
                for (;;) {
                    const auto count = data.Receive(buffer.data(), buffer.size());
                    if (count <= 0) {
                        return count == 0;
                    }
                    received.append(buffer.data(), static_cast<std::size_t>(count));
                }
            },
            limit);
        if (!ended) {
            return std::nullopt;
        }
        return received;
    }

private:
    // FLoop is declared before FListener so that it is built first, because FListener is made with
    // it.
    TMessageLoop FLoop;
    TWSocket FListener{FLoop};
};

TEST_F(FTPServerThrd, TransfersOverActiveConnections) {
    auto client = LoggedIn();
    TActiveListener listener;
    const std::string portCommand = listener.PortCommand();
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
    // The 1000 bytes of a.txt arrive over the connection the server opened to the listener.
    EXPECT_EQ(listener.ReceiveAll(), std::string(1000, 'a'));
    EXPECT_EQ(client->ReadReply(), "226 File sent ok");
    // The next transfer without a new PORT goes to port 20 of the client, which refuses it.
    EXPECT_EQ(client->Command("LIST"), "150 Opening data connection for directory list.");
    // The failed connect gives a 501 with the system's error number in place of the 226.
    EXPECT_EQ(client->ReadReply(), "501 Cannot RETR. Error #111");
}

TEST_F(FTPServerThrd, SendsAFileOverAnActiveConnectionWholeAndFromItsOffset) {
    // 3 MiB and 5 bytes, so the file does not end on a whole MiB.
    const std::string pattern = PatternBytes(std::size_t{3} * 1024 * 1024 + 5);
    FSandbox.Write("home/big.bin", pattern);
    auto client = LoggedIn();
    TActiveListener listener;
    // receive sends a fresh PORT before each transfer because, as the test before shows, a
    // transfer without a new PORT goes to port 20.
    const auto receive = [&](const std::string& command) {
        EXPECT_EQ(client->Command(listener.PortCommand()), "200 Port command successful.");
        EXPECT_EQ(client->Command(command), "150 Opening data connection for big.bin.");
        // value_or("") turns a missing connection or a time-out into an empty string, so the
        // comparison fails instead of throwing.
        return listener.ReceiveAll(60s).value_or("");
    };
    // EXPECT_TRUE with == is used instead of EXPECT_EQ so that a failure does not print megabytes
    // of data.
    EXPECT_TRUE(receive("RETR big.bin") == pattern);
    EXPECT_EQ(client->ReadReply(), "226 File sent ok");
    EXPECT_EQ(client->Command("REST 1000000"), "350 REST supported. Ready to resume at byte offset 1000000.");
    // The file holds 3145733 bytes, so resuming at 1000000 sends the last 2145733.
    EXPECT_TRUE(receive("RETR big.bin") == pattern.substr(1000000));
    EXPECT_EQ(client->ReadReply(), "226 File sent ok");
}

TEST_F(FTPServerThrd, AcceptsPassiveDataOnlyFromTheClient) {
    auto client = LoggedIn();
    const int port = client->Pasv();
    ASSERT_NE(port, 0);
    TRawHttpClient stranger;
    ASSERT_TRUE(stranger.Connect("127.0.0.1", port, 5s, "127.0.0.2"));
    EXPECT_TRUE(stranger.ReadAll(5s).ClosedByServer);
    // RETR is sent before any data connection exists, and its 150 comes at once.
    EXPECT_EQ(client->Command("RETR a.txt"), "150 Opening data connection for a.txt.");
    // A command between the transfer command and the data connection does not strand it.
    EXPECT_EQ(client->Command("NOOP"), "200 Ok. Parameter was ''.");
    TRawHttpClient data;
    ASSERT_TRUE(data.Connect("127.0.0.1", port));
    // The client's later connection is served, so the stranger's attempt did not use up the
    // passive port.
    EXPECT_EQ(data.ReadAll().Raw, std::string(1000, 'a'));
    EXPECT_EQ(client->ReadReply(), "226 File sent ok");
    // PORT after PASV leaves passive mode: the passive port is closed.
    const int second = client->Pasv();
    EXPECT_EQ(client->Command("PORT 127,0,0,1,4,1"), "200 Port command successful.");
    TRawHttpClient late;
    // The connect fails within 2 s because PORT closed the second passive port.
    EXPECT_FALSE(late.Connect("127.0.0.1", second, 2s));
}

TEST_F(FTPServerThrd, AbortsADownloadWithOneFinalReply) {
    // 16 MiB cannot all be sent before ABOR arrives, so the abort meets a transfer that is still
    // running.
    FSandbox.Write("home/big.bin", std::string(16 * 1024 * 1024, 'b'));
    auto client = LoggedIn();
    const int port = client->Pasv();
    TRawHttpClient data;
    ASSERT_TRUE(data.Connect("127.0.0.1", port));
    EXPECT_EQ(client->Command("RETR big.bin"), "150 Opening data connection for big.bin.");
    EXPECT_FALSE(data.ReadAtLeast(1000).empty());
    // Command reads one reply, which is the transfer's 426; ABOR's own 225 follows and is read
    // next.
    EXPECT_EQ(client->Command("ABOR"), "426 Connection closed; ABORT requested by client.");
    EXPECT_EQ(client->ReadReply(), "225 ABOR command successful.");
    EXPECT_EQ(client->Command("NOOP"), "200 Ok. Parameter was ''.");
}

TEST_F(FTPServerThrd, AborEndsATransferStillWaitingForItsPassiveConnection) {
    auto client = LoggedIn();
    // An upload, a download and a listing, each aborted before its data connection is made.
    const std::pair<const char*, const char*> transfers[] = {
        {"STOR a1.bin", "150 Opening data connection for a1.bin."},
        {"RETR a.txt", "150 Opening data connection for a.txt."},
        {"LIST", "150 Opening data connection for directory list."},
    };
    for (const auto& [command, opening] : transfers) {
        SCOPED_TRACE(command);
        const int port = client->Pasv();
        ASSERT_NE(port, 0);
        EXPECT_EQ(client->Command(command), opening);
        // The command's closing reply, then ABOR's own.
        EXPECT_EQ(client->Command("ABOR"), "426 Connection closed; ABORT requested by client.");
        EXPECT_EQ(client->ReadReply(), "225 ABOR command successful.");
        TRawHttpClient late;
        // The data connection of the aborted transfer can no longer be made.
        EXPECT_FALSE(late.Connect("127.0.0.1", port, 2s)) << "the passive listener is closed";
        // Nothing of the aborted transfer is left to answer for: each command gets its one reply.
        EXPECT_TRUE(client->Command("PASV").starts_with("227 Entering Passive Mode ("));
        EXPECT_EQ(client->Command("NOOP"), "200 Ok. Parameter was ''.");
    }
    // The aborted STOR never received data, so a1.bin was never made.
    EXPECT_FALSE(std::filesystem::exists(FHome + "/a1.bin"));
    EXPECT_EQ(client->Retrieve("RETR a.txt"), std::string(1000, 'a')) << "the session goes on";
}

TEST_F(FTPServerThrd, TwoUploadsOfOneFileAtOnceLeaveOneWholeUpload) {
    const std::string first = PatternBytes(std::size_t{4} * 1024 * 1024);
    const std::string second(std::size_t{2} * 1024 * 1024, 'z');
    // 1 MiB of the first 4 MiB upload is sent before the rival upload starts.
    constexpr std::size_t kFirstPiece = std::size_t{1024} * 1024;
    // The second upload comes while the first is being written, by each command that writes.
    const std::pair<const char*, const char*> rounds[] = {
        {nullptr, "STOR same.bin"},
        {nullptr, "APPE same.bin"},
        {"REST 100", "STOR same.bin"},
    };
    const std::string path = FHome + "/same.bin";
    for (const auto& [before, command] : rounds) {
        SCOPED_TRACE(command);
        // The file is removed before each round so that the wait for the first piece's size starts
        // afresh.
        std::filesystem::remove(path);
        auto writer = LoggedIn();
        auto other = LoggedIn();
        TRawHttpClient writerData;
        ASSERT_TRUE(writerData.Connect("127.0.0.1", writer->Pasv()));
        EXPECT_EQ(writer->Command("STOR same.bin"), "150 Opening data connection for same.bin.");
        ASSERT_TRUE(writerData.Send(std::string_view(first).substr(0, kFirstPiece)));
        // The wait ends once the file holds exactly the first piece, so the first upload is
        // writing before the rival starts.
        ASSERT_TRUE(WaitFor([&] {
            std::error_code error;
            return std::filesystem::file_size(path, error) == kFirstPiece;
        }));
        // Only the third round sends REST 100, which makes the rival a STOR from an offset inside
        // the file being written.
        if (before != nullptr) {
            EXPECT_TRUE(other->Command(before).starts_with("350 "));
        }
        TRawHttpClient otherData;
        ASSERT_TRUE(otherData.Connect("127.0.0.1", other->Pasv()));
        EXPECT_TRUE(other->Command(command).starts_with("150 "));
        (void)otherData.Send(second); // the server may cut it off before it is all sent
        otherData.Close();
        // The rival gets its 426 once its data is closed, while the writer's upload goes on.
        EXPECT_EQ(other->ReadReply(), "426 Connection closed; Cannot create file /same.bin.");
        ASSERT_TRUE(writerData.Send(std::string_view(first).substr(kFirstPiece), 60s));
        writerData.Close();
        // The writer's data ends with the rest of the 4 MiB, and its 226 comes after the rival was
        // refused.
        EXPECT_EQ(writer->ReadReply(60s), "226 File received ok");
        EXPECT_TRUE(FSandbox.Read("home/same.bin") == first)
            << "the first upload whole, nothing of the second";
        // Once the first has ended, the file may be written again.
        EXPECT_EQ(other->Store("STOR same.bin", second), "226 File received ok");
        EXPECT_TRUE(FSandbox.Read("home/same.bin") == second);
    }
}

TEST_F(FTPServerThrd, ADownloadAndAnUploadOfOneFileNeverMix) {
    // Larger than what the client takes into its buffers while it reads nothing.
    const std::string original = PatternBytes(std::size_t{2} * 1024 * 1024);
    FSandbox.Write("home/one.bin", original);
    // Uploads of a file being downloaded are refused; the download goes on whole.
    {
        auto reader = LoggedIn();
        TRawHttpClient readerData;
        ASSERT_TRUE(readerData.Connect("127.0.0.1", reader->Pasv()));
        EXPECT_EQ(reader->Command("RETR one.bin"), "150 Opening data connection for one.bin.");
        // ReadAtLeast(1000) shows the download has begun. The rest stays unread, so the server is
        // still sending the file.
        std::string got = readerData.ReadAtLeast(1000);
        ASSERT_FALSE(got.empty());
        auto writer = LoggedIn();
        EXPECT_EQ(writer->Store("STOR one.bin", std::string(50, 'w')),
                  "426 Connection closed; Cannot create file /one.bin.");
        EXPECT_EQ(writer->Store("APPE one.bin", "tail"),
                  "426 Connection closed; Cannot create file /one.bin.");
        // REST 5 followed by STOR is a rewrite in place from offset 5, and it is refused as well.
        EXPECT_EQ(writer->Command("REST 5"), "350 REST supported. Ready to resume at byte offset 5.");
        EXPECT_EQ(writer->Store("STOR one.bin", "x"), "426 Connection closed; Cannot create file /one.bin.");
        // The rest of the download, read after all three refusals, must still match the file byte
        // for byte.
        got += readerData.ReadAll(60s).Raw;
        EXPECT_TRUE(got == original) << got.size() << " bytes of " << original.size();
        EXPECT_EQ(reader->ReadReply(), "226 File sent ok");
        EXPECT_TRUE(FSandbox.Read("home/one.bin") == original);
    }
    // A download of a file being uploaded is refused; the upload goes on whole.
    {
        auto writer = LoggedIn();
        TRawHttpClient writerData;
        ASSERT_TRUE(writerData.Connect("127.0.0.1", writer->Pasv()));
        EXPECT_EQ(writer->Command("STOR one.bin"), "150 Opening data connection for one.bin.");
        // 512 KiB is sent first, and the wait below makes sure it is on disk before the reader
        // tries.
        ASSERT_TRUE(writerData.Send(std::string_view(original).substr(0, 512 * 1024)));
        ASSERT_TRUE(WaitFor([this] {
            std::error_code error;
            return std::filesystem::file_size(FHome + "/one.bin", error) == 512 * 1024;
        }));
        auto reader = LoggedIn();
        std::string first;
        std::string last;
        // The 150 comes first, then the open fails with a 501, and none of the 512 KiB already
        // written is sent.
        EXPECT_TRUE(reader->Retrieve("RETR one.bin", &first, &last).empty()) << "nothing of the part written";
        EXPECT_EQ(first, "150 Opening data connection for one.bin.");
        EXPECT_EQ(last, "501 Cannot RETR. Cannot open file /one.bin");
        ASSERT_TRUE(writerData.Send(std::string_view(original).substr(512 * 1024), 60s));
        writerData.Close();
        EXPECT_EQ(writer->ReadReply(60s), "226 File received ok");
        // Once the writer's 226 has come, the same reader gets the whole 2 MiB.
        EXPECT_TRUE(reader->Retrieve("RETR one.bin") == original) << "free again once the upload has ended";
    }
}

TEST_F(FTPServerThrd, AnAppendThatConnectsAfterAStoreEndedAppendsAtTheEndOfTheStoredFile) {
    const std::string stored = PatternBytes(std::size_t{1024} * 1024);
    constexpr std::size_t kFirstPiece = std::size_t{256} * 1024;
    auto writer = LoggedIn();
    TRawHttpClient writerData;
    ASSERT_TRUE(writerData.Connect("127.0.0.1", writer->Pasv()));
    EXPECT_EQ(writer->Command("STOR log.bin"), "150 Opening data connection for log.bin.");
    ASSERT_TRUE(writerData.Send(std::string_view(stored).substr(0, kFirstPiece)));
    ASSERT_TRUE(WaitFor([this] {
        std::error_code error;
        return std::filesystem::file_size(FHome + "/log.bin", error) == kFirstPiece;
    }));
    // The append is promised at the size of the moment, and waits for its data connection.
    auto appender = LoggedIn();
    const int appendPort = appender->Pasv();
    EXPECT_EQ(appender->Command("APPE log.bin"),
              "150 APPE supported.  Ready to append file \"log.bin\" at offset 262144.");
    ASSERT_TRUE(writerData.Send(std::string_view(stored).substr(kFirstPiece), 60s));
    writerData.Close();
    EXPECT_EQ(writer->ReadReply(60s), "226 File received ok");
    TRawHttpClient appendData;
    // The append's data connection is opened only after the store has ended.
    ASSERT_TRUE(appendData.Connect("127.0.0.1", appendPort));
    ASSERT_TRUE(appendData.Send("appended"));
    appendData.Close();
    EXPECT_EQ(appender->ReadReply(), "226 File received ok");
    EXPECT_TRUE(FSandbox.Read("home/log.bin") == stored + "appended")
        << "the store whole, the append after it";
}

/// Makes the close of files named close-fails.bin and the truncation of files named
/// truncate-fails.bin fail, as a full quota or a network file system's late write does.
class FailingFileEnds {
public:
    FailingFileEnds() {
        // The hook gets the call's name and the file's path, and returns an error number to fail
        // with, or 0 to let the call go on. Here close of close-fails.bin fails with EDQUOT and
        // truncate of truncate-fails.bin fails with EIO.
        TFileStream::SetFaultForTests([](std::string_view call, const std::string& path) {
            if (call == "close" && path.ends_with("/close-fails.bin")) {
                return EDQUOT;
            }
            return call == "truncate" && path.ends_with("/truncate-fails.bin") ? EIO : 0;
        });
    }
    // Clearing the hook in the destructor keeps it from reaching later tests. Copying is deleted
    // so that only one object clears it.
    ~FailingFileEnds() { TFileStream::SetFaultForTests(nullptr); }
    FailingFileEnds(const FailingFileEnds&) = delete;
    FailingFileEnds& operator=(const FailingFileEnds&) = delete;
};

TEST_F(FTPServerThrd, ReportsAStoreWhoseCloseOrTruncationFailsAsAFailedWrite) {
    // truncate-fails.bin gets 1000 bytes so that REST 10 lies inside the file and the STOR goes on
    // to truncate it.
    FSandbox.Write("home/truncate-fails.bin", std::string(1000, 't'));
    const FailingFileEnds failing;
    auto client = LoggedIn();
    struct TCase {
        const char* Rest; ///< a REST before the command, or none
        const char* Command;
        const char* Reply;
        const char* Logged; ///< the log's line for it, or none
    };
    // Each upload sends the 5 bytes of "bytes". A failing close or truncation turns the 226 into a
    // 426 carrying the system's text for the error, and the log names the upload with 5 bytes
    // stored. fine.bin does not exist at first, so REST 10 is refused before any data.
    const TCase cases[] = {
        {nullptr, "STOR close-fails.bin", "426 Connection closed; Disk quota exceeded.",
         " - 127.0.0.1 - User: bob - Upload cut short: /close-fails.bin, 5 bytes stored\r\n"},
        {nullptr, "APPE close-fails.bin", "426 Connection closed; Disk quota exceeded.",
         " - 127.0.0.1 - User: bob - Upload cut short: /close-fails.bin, 5 bytes stored\r\n"},
        {"REST 10", "STOR truncate-fails.bin", "426 Connection closed; Input/output error.",
         " - 127.0.0.1 - User: bob - Upload cut short: /truncate-fails.bin, 5 bytes stored\r\n"},
        {"REST 10", "STOR fine.bin", "501 Cannot STOR. Restart offset beyond end of file", nullptr},
        {nullptr, "STOR fine.bin", "226 File received ok", nullptr},
        {"REST 2", "STOR fine.bin", "226 File received ok", nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Command);
        if (c.Rest != nullptr) {
            EXPECT_TRUE(client->Command(c.Rest).starts_with("350 "));
        }
        EXPECT_EQ(client->Store(c.Command, "bytes"), c.Reply);
        if (c.Logged != nullptr) {
            // The log line is written later, so WaitFor retries, and each LogText call fires the
            // manual timer to flush the log.
            EXPECT_TRUE(WaitFor([&] { return LogText().find(c.Logged) != std::string::npos; })) << LogText();
        }
    }
    // The STOR with no offset wrote "bytes"; REST 2 then kept "by" and wrote "bytes" after it,
    // which makes "bybytes".
    EXPECT_EQ(FSandbox.Read("home/fine.bin"), "bybytes");
    // None of the fine.bin uploads was cut short, so the log never names it.
    EXPECT_EQ(LogText().find("fine.bin"), std::string::npos);
    EXPECT_EQ(client->Command("NOOP"), "200 Ok. Parameter was ''.");
}

TEST_F(FTPServerThrd, SendsADownloadFromTheFileWholeFromItsOffsetAndEndsItAsBefore) {
    // 3 MiB and 77 bytes, so the file does not end on a whole MiB.
    const std::string pattern = PatternBytes(std::size_t{3} * 1024 * 1024 + 77);
    FSandbox.Write("home/big.bin", pattern);
    auto client = LoggedIn();
    std::string last;
    EXPECT_TRUE(client->Retrieve("RETR big.bin", nullptr, &last) == pattern);
    EXPECT_EQ(last, "226 File sent ok");
    // 1 MiB + 3 is 1048579, an offset that does not fall on a MiB.
    const std::size_t offset = std::size_t{1024} * 1024 + 3;
    EXPECT_EQ(client->Command("REST " + std::to_string(offset)),
              "350 REST supported. Ready to resume at byte offset " + std::to_string(offset) + ".");
    EXPECT_TRUE(client->Retrieve("RETR big.bin", nullptr, &last) == pattern.substr(offset));
    EXPECT_EQ(last, "226 File sent ok");
    // An offset equal to the file's size sends nothing but still ends with 226, unlike an offset
    // past the end, which is refused.
    EXPECT_EQ(client->Command("REST " + std::to_string(pattern.size())),
              "350 REST supported. Ready to resume at byte offset " + std::to_string(pattern.size()) + ".");
    EXPECT_EQ(client->Retrieve("RETR big.bin", nullptr, &last), "") << "from the end: nothing";
    EXPECT_EQ(last, "226 File sent ok");
    // Cut short: a file larger than the connection holds in flight.
    FSandbox.Write("home/long.bin", std::string(std::size_t{32} * 1024 * 1024, 'f'));
    // A client that resets its data connection in the middle of the file.
    {
        TRawHttpClient data;
        ASSERT_TRUE(data.Connect("127.0.0.1", client->Pasv()));
        EXPECT_EQ(client->Command("RETR long.bin"), "150 Opening data connection for long.bin.");
        EXPECT_FALSE(data.ReadAtLeast(1000).empty());
        // CloseWithReset ends the data connection with a reset, and the 501 carries the error
        // number the server got from it.
        data.CloseWithReset();
        EXPECT_EQ(client->ReadReply(), "501 Cannot RETR. Error #104");
    }
    // A file cut by another program while it is sent: the transfer ends where the file now does.
    {
        TRawHttpClient data;
        ASSERT_TRUE(data.Connect("127.0.0.1", client->Pasv()));
        EXPECT_EQ(client->Command("RETR long.bin"), "150 Opening data connection for long.bin.");
        std::string got = data.ReadAtLeast(1000);
        // The file is cut to 0 while it is being sent. The download must then be shorter than 32
        // MiB, hold only 'f' bytes, and still end with 226.
        std::filesystem::resize_file(FHome + "/long.bin", 0);
        got += data.ReadAll(60s).Raw;
        EXPECT_LT(got.size(), std::size_t{32} * 1024 * 1024);
        EXPECT_EQ(got.find_first_not_of('f'), std::string::npos);
        EXPECT_EQ(client->ReadReply(), "226 File sent ok");
    }
    EXPECT_EQ(client->Command("NOOP"), "200 Ok. Parameter was ''.");
}

TEST_F(FTPServerThrd, KeepsADownloadsFileFromWritersUntilTheClientHasReceivedIt) {
    // Small enough that the system takes all of it at once while the client reads nothing.
    const std::string original = PatternBytes(std::size_t{1024} * 1024);
    FSandbox.Write("home/held.bin", original);
    auto reader = LoggedIn();
    TRawHttpClient readerData;
    ASSERT_TRUE(readerData.Connect("127.0.0.1", reader->Pasv()));
    EXPECT_EQ(reader->Command("RETR held.bin"), "150 Opening data connection for held.bin.");
    // WaitReadable shows the data has begun to arrive; the sleep gives the server time to write
    // the rest into the socket buffers.
    ASSERT_TRUE(readerData.WaitReadable(10s));
    std::this_thread::sleep_for(200ms); // the server has handed over the whole file by now
    // A rewrite in place would change the bytes still on their way.
    auto writer = LoggedIn();
    // REST 1 and a STOR of size − 1 bytes would rewrite the file in place while the download's
    // bytes are still unread by the client, and the STOR is refused with 426.
    EXPECT_EQ(writer->Command("REST 1"), "350 REST supported. Ready to resume at byte offset 1.");
    EXPECT_EQ(writer->Store("STOR held.bin", std::string(original.size() - 1, 'w')),
              "426 Connection closed; Cannot create file /held.bin.");
    // The client reads only now, and must get the original 1 MiB.
    const std::string got = readerData.ReadAll(60s).Raw;
    EXPECT_TRUE(got == original) << got.size() << " bytes of " << original.size();
    EXPECT_EQ(reader->ReadReply(), "226 File sent ok");
}

TEST_F(FTPServerThrd, ServesManySessionsAtOnceAndSurvivesAClientThatDrops) {
    FSandbox.Write("home/64k.bin", PatternBytes(64 * 1024));
    FSandbox.Write("home/big.bin", std::string(16 * 1024 * 1024, 'b'));
    // A client that drops its connections in the middle of a download.
    auto dropper = LoggedIn();
    // dropper's passive port is taken before RETR so that the download can start and then be
    // dropped.
    const int dropPort = dropper->Pasv();
    TRawHttpClient dropData;
    ASSERT_TRUE(dropData.Connect("127.0.0.1", dropPort));
    EXPECT_EQ(dropper->Command("RETR big.bin"), "150 Opening data connection for big.bin.");
    EXPECT_FALSE(dropData.ReadAtLeast(1000).empty());
    // Closing the data connection and then dropping the session ends the 16 MiB download part way.
    dropData.Close();
    dropper.reset();

    std::atomic<int> good{0};
    std::vector<std::thread> sessions;
    // 50 sessions, each on its own thread. good counts those that get all 64 KiB, a 226, and a 221
    // for QUIT.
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
    // The log line is waited for because the log is flushed only when LogText fires the timer.
    EXPECT_TRUE(WaitFor([this] { return LogText().find(" - Disconnected") != std::string::npos; }));
}

TEST_F(FTPServerThrd, FinishesATransferThatQuitOrAClosedControlConnectionMeetsBeforeClosing) {
    // More than the buffers of both ends hold on loopback (some 10 MiB at most), so each transfer
    // is still under way when the client quits or closes.
    const std::string pattern = PatternBytes(std::size_t{16} * 1024 * 1024);
    FSandbox.Write("home/big.bin", pattern);
    // countInLog counts every place part occurs, searching again from one past each match.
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
        // 1 MiB read first shows the download is running when QUIT is sent.
        std::string got = data.ReadAtLeast(1024 * 1024);
        ASSERT_TRUE(client->SendRaw("QUIT\r\n"));
        got += data.ReadAll(60s).Raw;
        EXPECT_TRUE(got == pattern) << got.size() << " bytes of " << pattern.size();
        EXPECT_EQ(client->ReadReply(), "226 File sent ok");
        // The 226 comes before the 221, so QUIT is answered only after the transfer has ended.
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
        // The remaining 15 MiB is sent after QUIT; the server keeps reading until the data
        // connection closes.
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
        // Resetting the client closes the control connection part way through the download, yet
        // the data connection still gets the whole file.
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
    // Both uploads finished whole, so neither is logged as cut short.
    EXPECT_EQ(countInLog("Upload cut short"), 0U);
}

TEST_F(FTPServerThrd, NamesAnUploadCutShortInTheLog) {
    auto client = LoggedIn();
    {
        TRawHttpClient data;
        ASSERT_TRUE(data.Connect("127.0.0.1", client->Pasv()));
        EXPECT_EQ(client->Command("STOR cut.bin"), "150 Opening data connection for cut.bin.");
        ASSERT_TRUE(data.Send(std::string(100000, 'c')));
        // The file is read on each poll until all 100000 bytes are on disk, so ABOR meets an
        // upload whose data has been written.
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
        // The reset gives a 426 with the error number the server got from it.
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
    // StopServer with an upload open sends the 426 "Server stopped." and closes the control
    // connection; TearDown later destroys the stopped server.
    FServer->StopServer();
    EXPECT_EQ(client->ReadReply(), "426 Connection closed; Server stopped.");
    EXPECT_TRUE(client->WaitClosed());
    const std::string log = LogText();
    // Each upload cut short is logged with the bytes on disk when it ended: 100000, 5000 and 3000.
    for (const char* line :
         {" - 127.0.0.1 - User: bob - Upload cut short: /cut.bin, 100000 bytes stored\r\n",
          " - 127.0.0.1 - User: bob - Upload cut short: /reset.bin, 5000 bytes stored\r\n",
          " - 127.0.0.1 - User: bob - Upload cut short: /stopped.bin, 3000 bytes stored\r\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    }
    // The whole upload of whole.bin is not in the log.
    EXPECT_EQ(log.find("whole.bin"), std::string::npos) << log;
}

/// A server whose time-outs are short enough to be waited for.

} // namespace
} // namespace Corvantis
