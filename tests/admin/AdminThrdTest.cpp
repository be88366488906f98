/*
 * Runs a TAdminThread on a loopback port and talks to it with raw HTTP bytes, curl and plain
 * sockets. The fixture gives it a settings callback that copies FSettings under FLock, so a test
 * may change users or RemoteUser between requests. It also gives a recording sink as its main
 * window for posted commands, and server states read from two atomics. Clients bound to different
 * 127.0.0.x addresses show how refused logins, the cap on connections, and slow or streaming
 * clients of one address affect the others. Timing checks are left out of sanitizer builds.
 */
#include "admin/AdminThrd.h"

#include "core/Base64.h"
#include "core/Passwords.h"
#include "platform/Messages.h"
#include "platform/Process.h"
#include "platform/WSocket.h"
#include "tests/support/RawHttpClient.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/WaitFor.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Corvantis {
namespace {

using Corvantis::Test::TRawHttpClient;
using Corvantis::Test::TRawReply;
using Corvantis::Test::TRecordingSink;
using Corvantis::Test::WaitFor;
using namespace std::chrono_literals;

// The head of every 200 answer; a reply's raw bytes are the page text followed by CR LF.
const std::string H = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nExpires: 0\r\n\r\n";
// AuthRequiredText with one more CR LF, so a refused reply reads k401 plus CR LF.
const std::string k401 =
    "HTTP/1.0 401 Forbidden\r\nWWW-Authenticate: BASIC Realm=\"/\"\r\nExpires: 0\r\n\r\n\r\n";

/// The Basic credentials line for `user` and `password`.
std::string Authorization(const std::string& user, const std::string& password) {
    // Encodes user:password in Base64 by hand and checks it against Base64Decode, so every login a
    // test sends also exercises the decoder.
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string plain = user + ":" + password;
    std::string encoded;
    for (std::size_t i = 0; i < plain.size(); i += 3) {
        // Counts the bytes left from i. A last group of 1 byte ends in two '=', and one of 2 bytes
        // in one '='; for example "ab:cd" (5 bytes) gives four characters for its full group, then
        // four more ending in '='.
        const std::size_t left = plain.size() - i;
        const unsigned value = (static_cast<unsigned char>(plain[i]) << 16) |
                               (left > 1 ? static_cast<unsigned char>(plain[i + 1]) << 8 : 0U) |
                               (left > 2 ? static_cast<unsigned char>(plain[i + 2]) : 0U);
        encoded += kAlphabet[(value >> 18) & 63];
        encoded += kAlphabet[(value >> 12) & 63];
        encoded += left > 1 ? kAlphabet[(value >> 6) & 63] : '=';
        encoded += left > 2 ? kAlphabet[value & 63] : '=';
    }
    EXPECT_EQ(Base64Decode(encoded), plain);
    return "Authorization: Basic " + encoded + "\r\n";
}

/// A connection to 127.0.0.1 `port` from the local address `from`; -1 when it cannot be made.
int ConnectFrom(const std::string& from, int port) {
    // The local end is bound before connecting, so the site sees `from` as the client's address.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0) {
        return fd;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return -1;
}

class AdminThrd : public ::testing::Test {
protected:
    void SetUp() override {
        FSettings.RemoteAdminPort = 0;
        FSettings.RemoteUser = "admin";
        FSettings.UsersList = {"admin=adminpw", "bob=" + HashPassword("bobpw"), "ann=annpw"};
        FSettings.GroupsList = {TGroup{"Operators", {"ann", "bob"}}};
    }

    // With `listen` false the thread is made but idles, for tests that set it up or check it
    // before it listens. Otherwise this waits until the thread listens and keeps its port in
    // FPort.
    TAdminThread& MakeAdmin(bool listen = true) {
        TAdminThreadOptions options;
        // Returns a fresh copy under FLock on every call, so changes made through SetRemoteUser or
        // under FLock reach the next login.
        options.Settings = [this] {
            std::scoped_lock lock(FLock);
            return std::make_shared<const TSettings>(FSettings);
        };
        // The owner's reload lock; while a test holds it, logins wait, as the reload test shows.
        options.SettingsLock = &FReloadLock;
        options.MainWindow = &FWindow;
        options.ServerStates = [this] { return TServerStates{FHTTPRunning.load(), FFTPRunning.load()}; };
        // Collects each listen failure's reason, which the port-taken test reads.
        options.OnListenFailed = [this](const std::string& reason) {
            std::scoped_lock lock(FLock);
            FListenFailures.push_back(reason);
        };
        FAdmin = std::make_unique<TAdminThread>(std::move(options));
        if (listen) {
            FAdmin->StartListening();
            EXPECT_TRUE(WaitFor([this] { return FAdmin->Listening(); }));
            FPort = FAdmin->ListeningPort();
        }
        return *FAdmin;
    }

    void SetRemoteUser(const std::string& name) {
        std::scoped_lock lock(FLock);
        FSettings.RemoteUser = name;
    }

    [[nodiscard]] std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(FPort) + "\r\n"; }
    [[nodiscard]] std::string Get(const std::string& url, const std::string& extra = "") const {
        // Every request from Get carries Host with the site's port and the admin's credentials,
        // then the `extra` headers and the empty line.
        return "GET " + url + " HTTP/1.0\r\n" + Host() + Authorization("admin", "adminpw") + extra + "\r\n";
    }
    // A Referer from the site's own status page, as one of its form buttons sends it, which
    // commands need besides credentials.
    [[nodiscard]] std::string OwnReferer() const {
        return "Referer: http://127.0.0.1:" + std::to_string(FPort) + "/MainFrame/Server\r\n";
    }
    [[nodiscard]] TRawReply Exchange(const std::string& request) const {
        return TRawHttpClient::Exchange(FPort, request, 10s);
    }
    // Every recorded message must be a posted WM_ADMINACTION whose WParam is the TAdminAction
    // number, so {0, 1} reads StartHTTP then StopHTTP.
    [[nodiscard]] std::vector<std::intptr_t> PostedActions() const {
        std::vector<std::intptr_t> actions;
        for (const auto& message : FWindow.Messages()) {
            EXPECT_TRUE(message.Posted);
            EXPECT_EQ(message.Number, WM_ADMINACTION);
            actions.push_back(message.WParam);
        }
        return actions;
    }

    /// Runs curl with `arguments` against the site; its standard output.
    [[nodiscard]] std::string Curl(std::vector<std::string> arguments) const {
        if (!std::filesystem::exists("/usr/bin/curl")) {
            return "no curl";
        }
        TProcessRequest request;
        request.Program = "/usr/bin/curl";
        // -i puts the status line and headers before the page, so results are compared from the
        // status line on.
        request.Arguments = {"curl", "-s", "-S", "-i", "--max-time", "10"};
        request.Arguments.insert(request.Arguments.end(), arguments.begin(), arguments.end());
        request.Environment = ProcessEnvironment();
        request.TimeLimit = 20s;
        return RunProcess(request).Output;
    }

    /// The administrator's login from 127.0.0.2, answered; its answer time is added to `times`.
    void TimeAdministratorLogin(std::vector<std::chrono::steady_clock::duration>& times) const {
        const auto sent = std::chrono::steady_clock::now();
        TRawHttpClient administrator;
        ASSERT_TRUE(administrator.Connect("127.0.0.1", FPort, 5s, "127.0.0.2"));
        ASSERT_TRUE(administrator.Send(Get("/MainFrame/HTTPServer/Alias")));
        EXPECT_EQ(administrator.ReadAll(10s).Raw, H + "HTTP: /Alias\r\n");
        times.push_back(std::chrono::steady_clock::now() - sent);
    }

    /// The median of the answer times is under `bound`.
    static void ExpectMedianUnder(std::vector<std::chrono::steady_clock::duration> times,
                                  std::chrono::steady_clock::duration bound) {
        // A copy is sorted and its middle taken; of 4 times the third (index 2) counts, so a few
        // slow answers do not decide the result.
        std::sort(times.begin(), times.end());
        const auto median = times[times.size() / 2];
        EXPECT_LT(median, bound) << std::chrono::duration_cast<std::chrono::milliseconds>(median).count()
                                 << " ms";
    }

    TSettings FSettings;
    TRecordingSink FWindow;
    // Read by the ServerStates callback on the thread's side, hence atomic.
    std::atomic<bool> FHTTPRunning{false};
    std::atomic<bool> FFTPRunning{false};
    std::vector<std::string> FListenFailures;
    // The site's port, set once it listens; Host, Referer and every exchange use it.
    int FPort = 0;
    std::mutex FLock;       ///< guards Settings and ListenFailures
    std::mutex FReloadLock; ///< the owner's lock over a reload of the settings

private:
    std::unique_ptr<TAdminThread> FAdmin;
};

TEST_F(AdminThrd, IdlesWithoutListeningUntilToldAndASecondStartDoesNothing) {
    TAdminThread& admin = MakeAdmin(false);
    EXPECT_FALSE(admin.Listening());
    EXPECT_FALSE(admin.ListenRequested());
    admin.StartListening();
    ASSERT_TRUE(WaitFor([&] { return admin.Listening(); }));
    const int port = admin.ListeningPort();
    // A second StartListening keeps the same port, and the site still answers on it.
    admin.StartListening();
    FPort = port;
    EXPECT_EQ(Exchange(Get("/Main")).Raw, FramesetPage() + "\r\n");
    EXPECT_EQ(admin.ListeningPort(), port);
}

TEST_F(AdminThrd, RefusedLoginIsAnsweredAfterItsPauseAndHoldsBackOnlyItsOwnAddress) {
    // A stored hash, so the refusal goes through the counted hash check.
    FSettings.UsersList = {"admin=" + HashPassword("adminpw")};
    MakeAdmin();
    // The count of hash checks so far, so that the wait below knows the wrong password was checked
    // before the same address comes again.
    const std::uint64_t checked = PasswordHashVerifications();
    const auto start = std::chrono::steady_clock::now();
    TRawHttpClient refused;
    ASSERT_TRUE(refused.Connect("127.0.0.1", FPort));
    ASSERT_TRUE(refused.Send("GET /Main HTTP/1.0\r\n" + Host() + Authorization("admin", "wrong") + "\r\n"));
    // The refused login's address is held: its next login waits for the end of the pause.
    ASSERT_TRUE(WaitFor([&] { return PasswordHashVerifications() > checked; }));
    TRawHttpClient sameAddress;
    ASSERT_TRUE(sameAddress.Connect("127.0.0.1", FPort));
    ASSERT_TRUE(sameAddress.Send(Get("/MainFrame/HTTPServer/Alias")));

    // Another address is served meanwhile.
    const auto from = [this](const std::string& address, const std::string& request) {
        TRawHttpClient client;
        EXPECT_TRUE(client.Connect("127.0.0.1", FPort, 5s, address));
        EXPECT_TRUE(client.Send(request));
        return client.ReadAll(10s);
    };
    EXPECT_EQ(from("127.0.0.2", Get("/MainFrame/HTTPServer/Cache")).Raw, H + "HTTP: /Cache\r\n");

    // No byte of the 401 before its pause, nor of the held login's page.
    EXPECT_FALSE(refused.WaitReadable(
        std::chrono::ceil<std::chrono::milliseconds>(start + 1800ms - std::chrono::steady_clock::now())));
    EXPECT_FALSE(sameAddress.WaitReadable(1ms));
    const TRawReply reply = refused.ReadAll(10s);
    EXPECT_EQ(reply.Raw, k401 + "\r\n");
    EXPECT_TRUE(reply.ClosedByServer);
    // At least 1.9 s pass before the refusal arrives, closed by the site, and only after it does
    // the held login of the same address get its page.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
    EXPECT_EQ(sameAddress.ReadAll(10s).Raw, H + "HTTP: /Alias\r\n");

    // A request without credentials (a browser's first try) holds back nothing.
    EXPECT_EQ(from("127.0.0.3", "GET /Main HTTP/1.0\r\n" + Host() + "\r\n").Raw, k401 + "\r\n");
    const auto secondTry = std::chrono::steady_clock::now();
    EXPECT_EQ(from("127.0.0.3", Get("/MainFrame/HTTPServer/SSI")).Raw, H + "HTTP: /SSI\r\n");
    EXPECT_LT(std::chrono::steady_clock::now() - secondTry, 1500ms);
}

TEST_F(AdminThrd, GuessesFromOneAddressAreCheckedOneEveryPauseWhileOthersAreServed) {
    // A stored hash, so that every wrong guess costs what it costs in use.
    FSettings.UsersList = {"admin=" + HashPassword("adminpw")};
    // How long one check takes on this machine now (sanitizers and load make it slower).
    const std::string hash = HashPassword("x");
    const auto hashStart = std::chrono::steady_clock::now();
    EXPECT_FALSE(PasswordMatches(hash, "y"));
    const auto hashTime = std::chrono::steady_clock::now() - hashStart;
    MakeAdmin();

    const std::string guess = "GET /Main HTTP/1.0\r\n" + Host() + Authorization("admin", "guess") + "\r\n";
    const std::uint64_t checked = PasswordHashVerifications();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + 10s;
    std::atomic<int> refusals{0};
    std::vector<std::thread> guessers;
    for (int i = 0; i < 100; ++i) {
        guessers.emplace_back([&] {
            while (std::chrono::steady_clock::now() < end) {
                TRawHttpClient guesser;
                if (!guesser.Connect("127.0.0.1", FPort, 2s) || !guesser.Send(guess, 2s)) {
                    continue;
                }
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
                const TRawReply reply = guesser.ReadAll(std::max(left, 1ms));
                if (reply.StatusLine == "HTTP/1.0 401 Forbidden") {
                    ++refusals;
                } else if (reply.Raw.empty() && reply.ClosedByServer) {
                    // Closed unanswered (the address holds its most connections): a moment, then again.
                    std::this_thread::sleep_for(5ms);
                }
            }
        });
    }

    // The administrator logs in from another address now and then meanwhile.
    std::vector<std::chrono::steady_clock::duration> answerTimes;
    // Logs in every 250 ms from 250 ms to 9.5 s, which makes 38 logins while the guessers run.
    for (auto next = start + 250ms; next < end - 250ms; next += 250ms) {
        std::this_thread::sleep_until(next);
        ASSERT_NO_FATAL_FAILURE(TimeAdministratorLogin(answerTimes));
    }
    for (std::thread& guesser : guessers) {
        guesser.join();
    }
    // The administrator's password is checked once: a login that passed is remembered.
    const auto guessesChecked = static_cast<int>(PasswordHashVerifications() - checked) - 1;

    // At most 6 guesses checked in 10 s, however many connections the guessers open, and no more
    // refusals than checks, since each 401 follows a check.
    EXPECT_LE(guessesChecked, 6);
    EXPECT_LE(refusals.load(), guessesChecked);
    // Sanitizer builds make the password check many times slower and uneven, so only the upper
    // bound of checks is asked of them.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_GE(guessesChecked, 3) << "the guesser is slowed down, not locked out";
    // Within 100 ms as a rule; the bound allows for a check of the guesser's that may be running
    // when the login comes, and for a loaded machine. The median, since on a loaded machine one
    // answer may wait for the test's own threads; an administrator held behind the guesser's
    // pauses would wait seconds on nearly every login.
    ExpectMedianUnder(answerTimes, 250ms + 3 * hashTime);
#else
    (void)hashTime;
#endif
}

TEST_F(AdminThrd, OneAddressHoldsAtMostSixteenConnections) {
    MakeAdmin();
    std::vector<std::unique_ptr<TRawHttpClient>> clients;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(std::make_unique<TRawHttpClient>());
        ASSERT_TRUE(clients.back()->Connect("127.0.0.1", FPort, 5s, "127.0.0.3"));
    }
    // Another address is served while they wait.
    EXPECT_EQ(Exchange(Get("/MainFrame/HTTPServer/Alias")).Raw, H + "HTTP: /Alias\r\n");
    // Each of the 20 sends only now, after the other address was served, and its reply is sorted
    // by what came back.
    int served = 0;
    int unanswered = 0;
    for (const auto& client : clients) {
        (void)client->Send(Get("/MainFrame/HTTPServer/Cache"));
        const TRawReply reply = client->ReadAll(10s);
        if (reply.Raw == H + "HTTP: /Cache\r\n") {
            ++served;
        } else if (reply.Raw.empty()) {
            ++unanswered;
        }
    }
    EXPECT_EQ(served, 16);
    EXPECT_EQ(unanswered, 4);
}

TEST_F(AdminThrd, ClientsThatGoOnSendingAfterTheirRequestHoldUpNoOtherLogin) {
    MakeAdmin();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + 4s;
    // Each sends its request with more behind it than the site reads, then a few bytes every
    // moment, never silent long enough to end the wait for its close, and reads nothing; once
    // closed, it comes again.
    const std::string request = Get("/MainFrame/HTTPServer/Cache") + std::string(256 * 1024, 'x');
    // 16 streamers, as many connections as one address may hold, all from 127.0.0.3. A send with
    // MSG_DONTWAIT that cannot go at once because the buffers are full ends that connection's
    // loop.
    std::vector<std::thread> streamers;
    for (int i = 0; i < 16; ++i) {
        streamers.emplace_back([&] {
            while (std::chrono::steady_clock::now() < end) {
                const int fd = ConnectFrom("127.0.0.3", FPort);
                bool open = fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0;
                while (open && std::chrono::steady_clock::now() < end) {
                    std::this_thread::sleep_for(1ms);
                    open = ::send(fd, request.data(), 100, MSG_NOSIGNAL | MSG_DONTWAIT) > 0;
                }
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        });
    }
    std::vector<std::chrono::steady_clock::duration> answerTimes;
    // Logs in from 0.5 s to 3.75 s, each login after a 100 ms pause, while all 16 streamers keep
    // sending.
    std::this_thread::sleep_until(start + 500ms);
    while (std::chrono::steady_clock::now() < end - 250ms) {
        // A pause after each login, so that the logins are spread over the time the clients send.
        std::this_thread::sleep_for(100ms);
        ASSERT_NO_FATAL_FAILURE(TimeAdministratorLogin(answerTimes));
    }
    for (std::thread& streamer : streamers) {
        streamer.join();
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The median, for a loaded machine; a close that waits on the thread for such a client holds
    // every other login up to a second for each of them.
    ExpectMedianUnder(answerTimes, 200ms);
#endif
}

TEST_F(AdminThrd, WrongEmptyOrMissingCredentialsAreRefused) {
    MakeAdmin();
    // Covers missing credentials, a wrong password, the user in other case, empty names, and a
    // user with no line in UsersList.
    const std::vector<std::string> requests = {
        "GET /Main HTTP/1.0\r\n\r\n",
        "GET /Main HTTP/1.0\r\n" + Authorization("admin", "wrong") + "\r\n",
        "GET /Main HTTP/1.0\r\n" + Authorization("Admin", "adminpw") + "\r\n",
        "GET /Main HTTP/1.0\r\n" + Authorization("", "") + "\r\n",
        "GET /Main HTTP/1.0\r\n" + Authorization("carl", "") + "\r\n",
    };
    std::vector<std::unique_ptr<TRawHttpClient>> clients;
    for (const auto& request : requests) {
        clients.push_back(std::make_unique<TRawHttpClient>());
        const std::string from = "127.0.0." + std::to_string(clients.size());
        ASSERT_TRUE(clients.back()->Connect("127.0.0.1", FPort, 5s, from));
        ASSERT_TRUE(clients.back()->Send(request));
    }
    // The pauses of different addresses run side by side.
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < clients.size(); ++i) {
        EXPECT_EQ(clients[i]->ReadAll(10s).Raw, k401 + "\r\n") << requests[i];
    }
    // Five pauses of at least 1.9 s one after another would take over 9 s, but all five refusals
    // come within 4 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST_F(AdminThrd, LoginsByUserAndByGroupWithTypedAndHashedPasswords) {
    MakeAdmin();
    const auto page = [this](const std::string& user, const std::string& password) {
        return Exchange("GET /Main HTTP/1.0\r\n" + Authorization(user, password) + "\r\n").StatusLine;
    };
    EXPECT_EQ(page("admin", "adminpw"), "HTTP/1.0 200 OK");
    // With RemoteUser naming a group, its members pass and admin, not a member, no longer does;
    // with RemoteUser empty, nobody does.
    SetRemoteUser("Operators");
    EXPECT_EQ(page("bob", "bobpw"), "HTTP/1.0 200 OK") << "Argon2id";
    EXPECT_EQ(page("ann", "annpw"), "HTTP/1.0 200 OK") << "as typed";
    EXPECT_EQ(page("admin", "adminpw"), "HTTP/1.0 401 Forbidden");
    SetRemoteUser("");
    EXPECT_EQ(page("admin", "adminpw"), "HTTP/1.0 401 Forbidden");
}

TEST_F(AdminThrd, RequestInPiecesIsAnsweredWhenItsHeadIsComplete) {
    MakeAdmin();
    TRawHttpClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", FPort));
    const std::string request = Get("/MainFrame/HTTPServer/Alias");
    // Sends seven bytes at a time; until the last piece the empty line is missing, and nothing may
    // come back within 5 ms of each piece.
    for (std::size_t i = 0; i < request.size(); i += 7) {
        ASSERT_TRUE(client.Send(request.substr(i, 7)));
        if (i + 7 < request.size()) {
            EXPECT_FALSE(client.WaitReadable(5ms)) << "answered before the head was complete";
        }
    }
    EXPECT_EQ(client.ReadAll(10s).Raw, H + "HTTP: /Alias\r\n");
}

TEST_F(AdminThrd, OnlyTheFirst4096BytesOfARequestAreRead) {
    MakeAdmin();
    const std::string head = "GET /Main HTTP/1.0\r\n" + Host();
    // The filler line is sized so that head and filler make exactly 4096 bytes: 10 for "X-Filler:
    // ", 2 for CR LF and the rest of f.
    const std::string filler = "X-Filler: " + std::string(4096 - head.size() - 12, 'f') + "\r\n";
    ASSERT_EQ(head.size() + filler.size(), 4096U - 0U);
    // The credentials come after the first 4096 bytes: they are never seen.
    EXPECT_EQ(Exchange(head + filler + Authorization("admin", "adminpw") + "\r\n").StatusLine,
              "HTTP/1.0 401 Forbidden");
    // Within them, a head without its empty line is answered as it stands.
    const std::string shortHead = "GET /Main HTTP/1.0\r\n" + Authorization("admin", "adminpw");
    // Here the 4096 bytes end inside the filler line with no empty line. "more" lies beyond them
    // and is not read, and the head is answered with the credentials it holds.
    const std::string padded = shortHead + "X-Filler: " + std::string(4096 - shortHead.size() - 10, 'f');
    EXPECT_EQ(Exchange(padded + "more").StatusLine, "HTTP/1.0 200 OK");
}

TEST_F(AdminThrd, ConnectionWithoutACompleteRequestIsClosed) {
    TAdminThread& admin = MakeAdmin(false);
    // Set before StartListening; both the silent and the partial client must be closed within the
    // 5 s read below.
    admin.SetRequestTimeout(300ms);
    admin.StartListening();
    ASSERT_TRUE(WaitFor([&] { return admin.Listening(); }));
    FPort = admin.ListeningPort();
    TRawHttpClient silent;
    ASSERT_TRUE(silent.Connect("127.0.0.1", FPort));
    TRawHttpClient partial;
    ASSERT_TRUE(partial.Connect("127.0.0.1", FPort));
    ASSERT_TRUE(partial.Send("GET /Main HTTP/1.0\r\n"));
    for (TRawHttpClient* client : {&silent, &partial}) {
        const TRawReply reply = client->ReadAll(5s);
        EXPECT_TRUE(reply.ClosedByServer);
        EXPECT_EQ(reply.Raw, "");
    }
    EXPECT_TRUE(WaitFor([&] { return admin.ClientCount() == 0; }, 5s)) << "released by the clean-up";
}

TEST_F(AdminThrd, ClientsThatTakeTheirPageSlowlyHoldUpNoOtherLoginAndGetItWhole) {
    MakeAdmin();
    // Each reads its page one byte a second through the smallest receive buffer the system
    // allows, then takes the rest at once: it still gets the whole page before the close.
    const std::string request = Get("/MainFrame/Server/" + std::string(200, '<'));
    // Each '<' of the request is shown escaped as "&lt;", so the page holds 800 characters of
    // them, far more than one byte a second reads in 3 s.
    const std::string page = H + "SERVER: /" + [] {
        std::string escaped;
        for (int i = 0; i < 200; ++i) {
            escaped += "&lt;";
        }
        return escaped;
    }() + "</HTML>\r\n";
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> pages(4);
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        readers.emplace_back([&, i] {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // SO_RCVBUF 1 asks for the smallest buffer, and the kernel raises it to its own
            // minimum.
            const int tiny = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, ("127.0.3." + std::to_string(i + 1)).c_str(), &local.sin_addr);
            sockaddr_in remote{};
            remote.sin_family = AF_INET;
            remote.sin_port = htons(static_cast<std::uint16_t>(FPort));
            remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
                ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0 ||
                ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(request.size())) {
                ::close(fd);
                return;
            }
            char byte = 0;
            // Reads one byte a second for 3 s, so the site must keep the rest of the page while
            // other logins go on; the rest is then read until the site closes.
            while (std::chrono::steady_clock::now() < start + 3s && ::recv(fd, &byte, 1, 0) == 1) {
                pages[i] += byte;
                std::this_thread::sleep_for(1s);
            }
            std::array<char, 4096> rest{};
            for (ssize_t count = 0; (count = ::recv(fd, rest.data(), rest.size(), 0)) > 0;) {
                pages[i].append(rest.data(), static_cast<std::size_t>(count));
            }
            ::close(fd);
        });
    }
    std::vector<std::chrono::steady_clock::duration> answerTimes;
    std::this_thread::sleep_until(start + 300ms);
    // Logs in from 0.3 s to 2.5 s, each login after a 100 ms pause, all while the readers are
    // still slow.
    while (std::chrono::steady_clock::now() < start + 2500ms) {
        std::this_thread::sleep_for(100ms);
        ASSERT_NO_FATAL_FAILURE(TimeAdministratorLogin(answerTimes));
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    for (const std::string& taken : pages) {
        EXPECT_EQ(taken, page);
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    ExpectMedianUnder(answerTimes, 200ms);
#endif
}

TEST_F(AdminThrd, CommandsPostTheirOperationOnlyWhenTheyComeFromTheSite) {
    MakeAdmin();
    // Every refused command gets the same wait page, so the answer alone does not tell whether a
    // command ran; only PostedActions does.
    const std::string waitStarted =
        H + "<HTML><HEAD><SCRIPT LANGUAGE=\"JavaScript\"> function mv() {parent.MAIN_FRAME."
            "location.href=\"/NavFrame/Server\"} var timo = 1500; onLoad = "
            "setTimeout(\"mv()\",timo)</SCRIPT></HEAD><B>Service is being started!</B><P>"
            "Please Wait...</HTML>\r\n";
    // Without a Referer, with a foreign one, or with a Host of another port: the page, no command.
    EXPECT_EQ(Exchange(Get("/HTTPStart?")).Raw, waitStarted);
    EXPECT_EQ(Exchange(Get("/HTTPStart?", "Referer: http://evil.example/attack.html\r\n")).Raw, waitStarted);
    // Credentials and a Referer that matches Host are present, but Host names port 1, not the
    // site's port.
    EXPECT_EQ(Exchange("GET /HTTPStart? HTTP/1.0\r\nHost: 127.0.0.1:1\r\n" +
                       Authorization("admin", "adminpw") +
                       "Referer: http://127.0.0.1:1/MainFrame/Server\r\n\r\n")
                  .Raw,
              waitStarted);
    // Nor a command without credentials, whatever its Referer.
    EXPECT_EQ(Exchange("GET /HTTPStop? HTTP/1.0\r\n" + Host() + OwnReferer() + "\r\n").StatusLine,
              "HTTP/1.0 401 Forbidden");
    EXPECT_TRUE(PostedActions().empty());

    for (const char* url :
         {"/HTTPStart?", "/HTTPStop?", "/FTPStart?", "/FTPStop?", "/HTTPRestart?", "/FTPRestart?"}) {
        EXPECT_EQ(Exchange(Get(url, OwnReferer())).StatusLine, "HTTP/1.0 200 OK") << url;
    }
    // Start and stop of each server give 0 to 3, and both restarts give RestartServers, 4.
    EXPECT_EQ(PostedActions(), (std::vector<std::intptr_t>{0, 1, 2, 3, 4, 4}));
    // Without the "?" the address is no command: it gets the root redirect, and no seventh action
    // is posted.
    EXPECT_EQ(Exchange(Get("/HTTPStart", OwnReferer())).Raw,
              H + "<HTML><HEAD><SCRIPT LANGUAGE=\"JavaScript\"> "
                  "function mv() {location.href=\"/Main\"} var timo = "
                  "0; onLoad = setTimeout(\"mv()\",timo)</SCRIPT>"
                  "</HEAD></HTML>\r\n");
    EXPECT_EQ(PostedActions().size(), 6U);
}

TEST_F(AdminThrd, OtherMethodsGetTheRootRedirectAndRunNoCommand) {
    MakeAdmin();
    const std::string credentials = Host() + Authorization("admin", "adminpw") + OwnReferer();
    // Other methods get the root redirect whatever the address, even a command sent with
    // credentials and the site's own Referer.
    for (const char* line :
         {"DELETE /MainFrame/Server HTTP/1.0", "OPTIONS /NavFrame/Server HTTP/1.0", "PROPFIND /Main HTTP/1.0",
          "DELETE /HTTPStop? HTTP/1.0", "PATCH /FTPRestart? HTTP/1.0"}) {
        EXPECT_EQ(Exchange(std::string(line) + "\r\n" + credentials + "\r\n").Raw,
                  RootRedirectPage() + "\r\n")
            << line;
    }
    EXPECT_TRUE(PostedActions().empty());
    // The methods the site knows are answered by their URL.
    EXPECT_EQ(Exchange("HEAD /MainFrame/HTTPServer/Alias HTTP/1.0\r\n" + credentials + "\r\n").Raw,
              H + "HTTP: /Alias\r\n");
}

TEST_F(AdminThrd, ARequestBodyIsNeverTakenForTheRequestLineOrAHeader) {
    MakeAdmin();
    // A form of another site, posted as text/plain by a browser that is logged in to the site:
    // its body holds a command's request line and the site's own Referer.
    const std::string body = "GET /HTTPStop? HTTP/1.0\r\n" + OwnReferer() + "x=\r\n";
    // The head's own Referer is foreign; only the body carries the site's Referer.
    const std::string head = "POST / HTTP/1.1\r\n" + Host() + Authorization("admin", "adminpw") +
                             "Content-Type: text/plain\r\nReferer: http://localhost:8000/forge.html\r\n"
                             "Content-Length: " +
                             std::to_string(body.size());
    // Whatever line ends separate head and body, the answer is the root redirect that "POST /"
    // gets, and the command line in the body posts nothing.
    const std::vector<std::string> forged = {
        head + "\r\n\r\n" + body,
        // The same with other line ends between head and body.
        head + "\n\n" + body,
        head + "\r\r" + body + "\r\n",
        head + "\n\r\n" + body + "\r\n",
    };
    for (const std::string& request : forged) {
        EXPECT_EQ(Exchange(request).Raw, RootRedirectPage() + "\r\n") << request;
    }
    EXPECT_TRUE(PostedActions().empty());
}

TEST_F(AdminThrd, StatusPageShowsTheOwnersRunningStates) {
    MakeAdmin();
    // Set after the thread exists, since the states are read at each request through the callback.
    FHTTPRunning = true;
    FFTPRunning = true;
    EXPECT_EQ(
        Exchange(Get("/MainFrame/Server")).Raw,
        H + "<P><P><B>HTTP Server: Running</B><FORM ACTION=\"/HTTPRestart\"><INPUT TYPE=submit "
            "VALUE=\"Restart "
            "HTTP Server\"></FORM><FORM ACTION=\"/HTTPStop\"><INPUT TYPE=submit VALUE=\"Stop HTTP "
            "Server\"></FORM><P><BR><BR><P><P><B>FTP Server: Running</B><FORM ACTION=\"/FTPRestart\"><INPUT "
            "TYPE=submit VALUE=\"Restart FTP Server\"></FORM><FORM ACTION=\"/FTPStop\"><INPUT TYPE=submit "
            "VALUE=\"Stop FTP Server\"></FORM><P></HTML>\r\n");
}

TEST_F(AdminThrd, RequestTextShownInAPageIsEscaped) {
    MakeAdmin();
    // Only < and > are escaped, and %20 is left as it came.
    EXPECT_EQ(Exchange(Get("/MainFrame/Server/<img%20src=x%20onerror=alert(1)>")).Raw,
              H + "SERVER: /&lt;img%20src=x%20onerror=alert(1)&gt;</HTML>\r\n");
}

TEST_F(AdminThrd, CurlLogsInFollowsNothingAndSeesEveryPage) {
    MakeAdmin();
    const std::string site = "http://127.0.0.1:" + std::to_string(FPort);
    // Without -u curl sends no credentials and, without -L, follows nothing, so the reply is the
    // bare 401.
    EXPECT_EQ(Curl({site + "/Main"}),
              "HTTP/1.0 401 Forbidden\r\nWWW-Authenticate: BASIC Realm=\"/\"\r\nExpires: 0\r\n\r\n\r\n\r\n");
    const std::string frames = Curl({"-u", "admin:adminpw", site + "/Main"});
    EXPECT_EQ(frames, FramesetPage() + "\r\n");
    EXPECT_NE(Curl({"-u", "admin:adminpw", site + "/HeadFrame"}).find("Current Time: "), std::string::npos);
    EXPECT_EQ(Curl({"-u", "admin:adminpw", site + "/NavFrame/Other"}).substr(0, 22),
              "HTTP/1.0 404 Not Found");

    // A form's button as a browser sends it, from the site's own status page.
    EXPECT_EQ(Curl({"-u", "bob:bobpw", site + "/HTTPStop?"}).substr(0, 15), "HTTP/1.0 401 Fo");
    // bob passes only once RemoteUser names the group it belongs to. -e sends the site's status
    // page as Referer, so exactly one StopHTTP (1) is posted.
    SetRemoteUser("Operators");
    EXPECT_EQ(Curl({"-u", "bob:bobpw", "-e", site + "/MainFrame/Server", site + "/HTTPStop?"}).substr(0, 15),
              "HTTP/1.0 200 OK");
    EXPECT_EQ(PostedActions(), (std::vector<std::intptr_t>{1}));
}

TEST_F(AdminThrd, PortTakenIsReportedAndTheSiteDoesNotListen) {
    TMessageLoop loop;
    // Port 0 lets the system choose a free port, which the taken socket then holds on all
    // addresses.
    TWSocket taken(loop);
    taken.SetAddr("0.0.0.0");
    taken.SetPort("0");
    ASSERT_TRUE(taken.Listen().Ok);
    FSettings.RemoteAdminPort = taken.LocalPort();
    TAdminThread& admin = MakeAdmin(false);
    // The thread takes its port from the settings when it is made.
    EXPECT_EQ(admin.Port(), std::to_string(taken.LocalPort()));
    admin.StartListening();
    ASSERT_TRUE(WaitFor([this] {
        std::scoped_lock lock(FLock);
        return !FListenFailures.empty();
    }));
    EXPECT_FALSE(admin.Listening());
    EXPECT_NE(FListenFailures.front().find("already in use"), std::string::npos) << FListenFailures.front();
}

TEST_F(AdminThrd, PortIsReadOnceAtCreationAndABadOneGivesTheDefault) {
    FSettings.RemoteAdminPort = 70000;
    TAdminThread& admin = MakeAdmin(false);
    // 70000 lies outside the port range, so the default 34010 is used, and the later change to 0
    // is not seen.
    EXPECT_EQ(admin.Port(), "34010");
    FSettings.RemoteAdminPort = 0;
    EXPECT_EQ(admin.Port(), "34010");
}

TEST_F(AdminThrd, ALoginWaitsForAReloadInProgressAndChecksWithTheReloadedUsers) {
    MakeAdmin();
    // Holds the reload lock as the owner does during a reload.
    std::unique_lock reload(FReloadLock);
    const std::string request =
        "GET /MainFrame/Server/Users HTTP/1.0\r\n" + Host() + Authorization("admin", "newpw") + "\r\n";
    auto reply = std::async(std::launch::async, [this, request] { return Exchange(request); });
    // Nothing is answered while the reload holds the lock (a check that ignored it would refuse
    // the new password at once).
    EXPECT_EQ(reply.wait_for(300ms), std::future_status::timeout);
    {
        std::scoped_lock lock(FLock);
        // The new users are written while the lock is still held, as a reload would write them;
        // the waiting login then checks "newpw" against them.
        FSettings.UsersList = {"admin=newpw"};
    }
    reload.unlock();
    EXPECT_EQ(reply.get().Raw, H + "SERVER: /Users</HTML>\r\n");
}

} // namespace
} // namespace Corvantis
