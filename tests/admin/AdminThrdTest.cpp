#include "admin/AdminThrd.h"

#include "core/Base64.h"
#include "core/Passwords.h"
#include "platform/Messages.h"
#include "platform/Process.h"
#include "platform/WSocket.h"
#include "tests/support/RawHttpClient.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/WaitFor.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Corvantis {
namespace {

using Corvantis::Test::TRawHttpClient;
using Corvantis::Test::TRawReply;
using Corvantis::Test::TRecordingSink;
using Corvantis::Test::WaitFor;
using namespace std::chrono_literals;

const std::string H = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nExpires: 0\r\n\r\n";
const std::string k401 =
    "HTTP/1.0 401 Forbidden\r\nWWW-Authenticate: BASIC Realm=\"/\"\r\nExpires: 0\r\n\r\n\r\n";

/// The Basic credentials line for `user` and `password`.
std::string Authorization(const std::string& user, const std::string& password) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string plain = user + ":" + password;
    std::string encoded;
    for (std::size_t i = 0; i < plain.size(); i += 3) {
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

class AdminThrd : public ::testing::Test {
protected:
    void SetUp() override {
        FSettings.RemoteAdminPort = 0;
        FSettings.RemoteUser = "admin";
        FSettings.UsersList = {"admin=adminpw", "bob=" + HashPassword("bobpw"), "ann=annpw"};
        FSettings.GroupsList = {TGroup{"Operators", {"ann", "bob"}}};
    }

    TAdminThread& MakeAdmin(bool listen = true) {
        TAdminThreadOptions options;
        options.Settings = [this] {
            std::scoped_lock lock(FLock);
            return std::make_shared<const TSettings>(FSettings);
        };
        options.MainWindow = &FWindow;
        options.ServerStates = [this] { return TServerStates{FHTTPRunning.load(), FFTPRunning.load()}; };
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
        return "GET " + url + " HTTP/1.0\r\n" + Host() + Authorization("admin", "adminpw") + extra + "\r\n";
    }
    [[nodiscard]] std::string OwnReferer() const {
        return "Referer: http://127.0.0.1:" + std::to_string(FPort) + "/MainFrame/Server\r\n";
    }
    [[nodiscard]] TRawReply Exchange(const std::string& request) const {
        return TRawHttpClient::Exchange(FPort, request, 10s);
    }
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
        request.Arguments = {"curl", "-s", "-S", "-i", "--max-time", "10"};
        request.Arguments.insert(request.Arguments.end(), arguments.begin(), arguments.end());
        request.Environment = ProcessEnvironment();
        request.TimeLimit = 20s;
        return RunProcess(request).Output;
    }

    TSettings FSettings;
    TRecordingSink FWindow;
    std::atomic<bool> FHTTPRunning{false};
    std::atomic<bool> FFTPRunning{false};
    std::vector<std::string> FListenFailures;
    int FPort = 0;
    std::mutex FLock; ///< guards Settings and ListenFailures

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
    admin.StartListening();
    FPort = port;
    EXPECT_EQ(Exchange(Get("/Main")).Raw, FramesetPage() + "\r\n");
    EXPECT_EQ(admin.ListeningPort(), port);
}

TEST_F(AdminThrd, RefusedLoginGets401WhosePauseDelaysOnlyThatClient) {
    MakeAdmin();
    TRawHttpClient refused;
    ASSERT_TRUE(refused.Connect("127.0.0.1", FPort));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(refused.Send("GET / HTTP/1.0\r\n" + Host() + "\r\n"));
    EXPECT_EQ(refused.ReadAtLeast(k401.size(), 5s), k401);

    // Served meanwhile: another client logs in and gets its page while the first one waits.
    const TRawReply other = Exchange(Get("/MainFrame/Server"));
    EXPECT_EQ(other.Raw,
              H + "<P><P><B>HTTP Server: Stopped</B><P><FORM ACTION=\"/HTTPStart\"><INPUT TYPE=submit "
                  "VALUE=\"Start HTTP Server\"></FORM><P><BR><HR><BR><BR><BR><P><P><B>FTP Server: "
                  "Stopped</B><P><FORM ACTION=\"/FTPStart\"><INPUT TYPE=submit VALUE=\"Start FTP "
                  "Server\"></FORM><P></HTML>\r\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);

    const TRawReply rest = refused.ReadAll(10s);
    EXPECT_EQ(rest.Raw, "\r\n");
    EXPECT_TRUE(rest.ClosedByServer);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
}

TEST_F(AdminThrd, WrongEmptyOrMissingCredentialsAreRefused) {
    MakeAdmin();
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
        ASSERT_TRUE(clients.back()->Connect("127.0.0.1", FPort));
        ASSERT_TRUE(clients.back()->Send(request));
    }
    // All pauses run side by side.
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < clients.size(); ++i) {
        EXPECT_EQ(clients[i]->ReadAll(10s).Raw, k401 + "\r\n") << requests[i];
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST_F(AdminThrd, LoginsByUserAndByGroupWithTypedAndHashedPasswords) {
    MakeAdmin();
    const auto page = [this](const std::string& user, const std::string& password) {
        return Exchange("GET /Main HTTP/1.0\r\n" + Authorization(user, password) + "\r\n").StatusLine;
    };
    EXPECT_EQ(page("admin", "adminpw"), "HTTP/1.0 200 OK");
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
    const std::string filler = "X-Filler: " + std::string(4096 - head.size() - 12, 'f') + "\r\n";
    ASSERT_EQ(head.size() + filler.size(), 4096U - 0U);
    // The credentials come after the first 4096 bytes: they are never seen.
    EXPECT_EQ(Exchange(head + filler + Authorization("admin", "adminpw") + "\r\n").StatusLine,
              "HTTP/1.0 401 Forbidden");
    // Within them, a head without its empty line is answered as it stands.
    const std::string shortHead = "GET /Main HTTP/1.0\r\n" + Authorization("admin", "adminpw");
    const std::string padded = shortHead + "X-Filler: " + std::string(4096 - shortHead.size() - 10, 'f');
    EXPECT_EQ(Exchange(padded + "more").StatusLine, "HTTP/1.0 200 OK");
}

TEST_F(AdminThrd, ConnectionWithoutACompleteRequestIsClosed) {
    TAdminThread& admin = MakeAdmin(false);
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

TEST_F(AdminThrd, CommandsPostTheirOperationOnlyWhenTheyComeFromTheSite) {
    MakeAdmin();
    const std::string waitStarted =
        H + "<HTML><HEAD><SCRIPT LANGUAGE=\"JavaScript\"> function mv() {parent.MAIN_FRAME."
            "location.href=\"/NavFrame/Server\"} var timo = 1500; onLoad = "
            "setTimeout(\"mv()\",timo)</SCRIPT></HEAD><B>Service is being started!</B><P>"
            "Please Wait...</HTML>\r\n";
    // Without a Referer, with a foreign one, or with a Host of another port: the page, no command.
    EXPECT_EQ(Exchange(Get("/HTTPStart?")).Raw, waitStarted);
    EXPECT_EQ(Exchange(Get("/HTTPStart?", "Referer: http://evil.example/attack.html\r\n")).Raw, waitStarted);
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
    EXPECT_EQ(PostedActions(), (std::vector<std::intptr_t>{0, 1, 2, 3, 4, 4}));
    EXPECT_EQ(Exchange(Get("/HTTPStart", OwnReferer())).Raw,
              H + "<HTML><HEAD><SCRIPT LANGUAGE=\"JavaScript\"> "
                  "function mv() {location.href=\"/Main\"} var timo = "
                  "0; onLoad = setTimeout(\"mv()\",timo)</SCRIPT>"
                  "</HEAD></HTML>\r\n");
    EXPECT_EQ(PostedActions().size(), 6U);
}

TEST_F(AdminThrd, ARequestBodyIsNeverTakenForTheRequestLineOrAHeader) {
    MakeAdmin();
    // A form of another site, posted as text/plain by a browser that is logged in to the site:
    // its body holds a command's request line and the site's own Referer.
    const std::string body = "GET /HTTPStop? HTTP/1.0\r\n" + OwnReferer() + "x=\r\n";
    const std::string head = "POST / HTTP/1.1\r\n" + Host() + Authorization("admin", "adminpw") +
                             "Content-Type: text/plain\r\nReferer: http://localhost:8000/forge.html\r\n"
                             "Content-Length: " +
                             std::to_string(body.size());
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
    EXPECT_EQ(Exchange(Get("/MainFrame/Server/<img%20src=x%20onerror=alert(1)>")).Raw,
              H + "SERVER: /&lt;img%20src=x%20onerror=alert(1)&gt;</HTML>\r\n");
}

TEST_F(AdminThrd, CurlLogsInFollowsNothingAndSeesEveryPage) {
    MakeAdmin();
    const std::string site = "http://127.0.0.1:" + std::to_string(FPort);
    EXPECT_EQ(Curl({site + "/Main"}),
              "HTTP/1.0 401 Forbidden\r\nWWW-Authenticate: BASIC Realm=\"/\"\r\nExpires: 0\r\n\r\n\r\n\r\n");
    const std::string frames = Curl({"-u", "admin:adminpw", site + "/Main"});
    EXPECT_EQ(frames, FramesetPage() + "\r\n");
    EXPECT_NE(Curl({"-u", "admin:adminpw", site + "/HeadFrame"}).find("Current Time: "), std::string::npos);
    EXPECT_EQ(Curl({"-u", "admin:adminpw", site + "/NavFrame/Other"}).substr(0, 22),
              "HTTP/1.0 404 Not Found");

    // A form's button as a browser sends it, from the site's own status page.
    EXPECT_EQ(Curl({"-u", "bob:bobpw", site + "/HTTPStop?"}).substr(0, 15), "HTTP/1.0 401 Fo");
    SetRemoteUser("Operators");
    EXPECT_EQ(Curl({"-u", "bob:bobpw", "-e", site + "/MainFrame/Server", site + "/HTTPStop?"}).substr(0, 15),
              "HTTP/1.0 200 OK");
    EXPECT_EQ(PostedActions(), (std::vector<std::intptr_t>{1}));
}

TEST_F(AdminThrd, PortTakenIsReportedAndTheSiteDoesNotListen) {
    TMessageLoop loop;
    TWSocket taken(loop);
    taken.SetAddr("0.0.0.0");
    taken.SetPort("0");
    ASSERT_TRUE(taken.Listen().Ok);
    FSettings.RemoteAdminPort = taken.LocalPort();
    TAdminThread& admin = MakeAdmin(false);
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
    EXPECT_EQ(admin.Port(), "34010");
    FSettings.RemoteAdminPort = 0;
    EXPECT_EQ(admin.Port(), "34010");
}

} // namespace
} // namespace Corvantis
