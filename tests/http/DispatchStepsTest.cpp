#include "http/DispatchSteps.h"

#include "core/Globals.h"
#include "http/HTMLCache.h"
#include "http/HTTPHeaders.h"
#include "http/RequestHandler.h"
#include "tests/support/FakeHttpConnection.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SandboxDir.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Corvantis {
namespace {

using Test::TFakeHttpConnection;
using Test::TLogCapture;
using Test::TSandboxDir;

/// A gateway that owns the files named "*.fake" and answers them with its own status.
TGateway FakeGateway() {
    TGateway gateway;
    gateway.Owns = [](const TSettings&, std::string_view fileName) { return fileName.ends_with(".fake"); };
    gateway.Serve = [](TRequest& request) {
        request.Reply.SetStatus("HTTP/1.0 299 Fake");
        request.Reply.SendHeaderAndBody("fake", "299");
    };
    return gateway;
}

/// One request brought to a dispatch step the way the dispatch brings it there: prepared, mapped,
/// and declined by every step before it.
class DispatchSteps : public ::testing::Test {
protected:
    DispatchSteps() {
        FSettings.DocRoot = FSandbox.File("docs");
        FSettings.CGIDir = FSandbox.File("cgi") + "/";
        FSettings.ISAPIDir = FSandbox.File("isapi") + "/";
        FSettings.DefaultDoc = "index.html, index.htm";
        FSettings.UsersList = {"bob=pw"};
        FSettings.RealmsList = {"bob=/secret"};
        FSandbox.Write("docs/a.txt", "hello");
        FSandbox.Write("docs/a..b.html", "two dots");
        FSandbox.Write("docs/page.fake", "owned by the gateway");
        FSandbox.Write("docs/secret/x.html", "secret");
        FSandbox.Write("docs/home/index.htm", "home page");
        std::filesystem::create_directories(FSandbox.File("docs/folder"));
        std::filesystem::create_directories(FSandbox.File("docs/release-1.2/readme"));
    }

    /// The request of `text` (request line and header lines) from `address`, brought to `step`;
    /// fails the test when a step before it answers.
    TRequest& Reach(TDispatchStep step, const std::string& text, const std::string& address = "127.0.0.1") {
        FConnection = std::make_unique<TFakeHttpConnection>(address);
        FData.Reset();
        FData.ParseRequest(text);
        PrepareRequestURL(FData);
        FContext =
            TServerContext{std::make_shared<const TSettings>(FSettings), &FCache, &FLog.Log(), &FGateways};
        FRequest.emplace(FData, *FConnection, FContext);
        MapRequest(*FRequest);
        for (const TDispatchStep earlier : kDispatchSteps) {
            if (earlier == step) {
                break;
            }
            EXPECT_FALSE(earlier(*FRequest)) << text << ": a step before the one under test answered";
        }
        return *FRequest;
    }

    TSandboxDir FSandbox;
    TSettings FSettings;
    TGatewayTable FGateways{FakeGateway()};
    THTMLCache FCache;
    TLogCapture FLog;
    THTTPData FData;
    std::unique_ptr<TFakeHttpConnection> FConnection;
    TServerContext FContext;
    std::optional<TRequest> FRequest;
};

// A step answers with one reply and one log line and ends the dispatch; a step that declines
// has sent nothing, so the step after it still makes the only reply.
TEST_F(DispatchSteps, EachStepAnswersAloneOrDeclinesWithNothingSent) {
    struct TCase {
        std::string Name;
        TDispatchStep Step;
        std::string Request;
        std::function<void(TSettings&)> Configure;
        std::string StatusLine; ///< the reply the step sends; empty when it declines
        std::string Address = "127.0.0.1";
    };
    const auto none = [](TSettings&) {};
    const auto addressRules = [](TSettings& settings) {
        settings.UseAddressSecurity = true;
        settings.AddressSecurityList = {"/secret/=10.0.0.", "/=127.0.0.1"};
    };
    const auto realms = [](TSettings& settings) { settings.UseRealmSecurity = true; };
    const auto browsing = [](TSettings& settings) { settings.BrowseDirectories = true; };
    const std::string bob = "Authorization: Basic Ym9iOnB3\r\n"; // bob:pw
    const std::vector<TCase> cases = {
        {"a folder without its slash", RedirectFolder, "GET /folder HTTP/1.0\r\n", none,
         "HTTP/1.0 301 Moved"},
        {"a folder with its slash", RedirectFolder, "GET /folder/ HTTP/1.0\r\n", none, ""},
        {"a dot in a folder name", RedirectFolder, "GET /release-1.2/readme HTTP/1.0\r\n", none, ""},
        {"no such folder", RedirectFolder, "GET /missing HTTP/1.0\r\n", none, ""},
        {"address refused", RefuseByAddress, "GET /secret/x.html HTTP/1.0\r\n", addressRules,
         "HTTP/1.0 403 Forbidden"},
        {"address admitted", RefuseByAddress, "GET /a.txt HTTP/1.0\r\n", addressRules, ""},
        {"address security off", RefuseByAddress, "GET /secret/x.html HTTP/1.0\r\n", none, "", "10.9.9.9"},
        {"realm without credentials", RefuseByRealm, "GET /secret/x.html HTTP/1.0\r\n", realms,
         "HTTP/1.0 401 Unauthorized"},
        {"realm with credentials", RefuseByRealm, "GET /secret/x.html HTTP/1.0\r\n" + bob, realms, ""},
        {"no realm", RefuseByRealm, "GET /a.txt HTTP/1.0\r\n", realms, ""},
        {"realm security off", RefuseByRealm, "GET /secret/x.html HTTP/1.0\r\n", none, ""},
        {"two dots in a row", RefuseParentReference, "GET /a..b.html HTTP/1.0\r\n", none,
         "HTTP/1.0 403 Forbidden"},
        {"one dot", RefuseParentReference, "GET /a.txt HTTP/1.0\r\n", none, ""},
        {"a missing file", AnswerMissingFile, "GET /missing.html HTTP/1.0\r\n", none,
         "HTTP/1.0 404 Not Found"},
        {"PUT of a missing file", AnswerMissingFile, "PUT /missing.html HTTP/1.0\r\n", none,
         "HTTP/1.0 501 Not Implemented"},
        {"a folder without a default document", AnswerMissingFile, "GET /folder/ HTTP/1.0\r\n", browsing,
         "HTTP/1.0 200 OK"},
        {"an existing file", AnswerMissingFile, "GET /a.txt HTTP/1.0\r\n", none, ""},
        {"a default document", AnswerMissingFile, "GET /home/ HTTP/1.0\r\n", none, ""},
        {"a file the gateway owns", ServeGateway, "GET /page.fake HTTP/1.0\r\n", none, "HTTP/1.0 299 Fake"},
        {"a file no gateway owns", ServeGateway, "GET /a.txt HTTP/1.0\r\n", none, ""},
        {"GET", ServeStaticFile, "GET /a.txt HTTP/1.0\r\n", none, "HTTP/1.0 200 OK"},
        {"HEAD", ServeStaticFile, "HEAD /a.txt HTTP/1.0\r\n", none, "HTTP/1.0 200 OK"},
        {"PUT", ServeStaticFile, "PUT /a.txt HTTP/1.0\r\n", none, "HTTP/1.0 501 Not Implemented"},
    };
    for (const TCase& c : cases) {
        const TSettings defaults = FSettings;
        c.Configure(FSettings);
        TRequest& request = Reach(c.Step, c.Request, c.Address);
        FSettings = defaults;
        const std::size_t logged = FLog.Lines().size();
        const bool answered = c.Step(request);
        EXPECT_EQ(answered, !c.StatusLine.empty()) << c.Name;
        EXPECT_FALSE(FConnection->Aborted()) << c.Name;
        if (c.StatusLine.empty()) {
            EXPECT_EQ(FConnection->Wire(), "") << c.Name;
            EXPECT_EQ(FLog.Lines().size(), logged) << c.Name;
        } else {
            EXPECT_EQ(FConnection->StatusLine(), c.StatusLine) << c.Name;
            EXPECT_EQ(FLog.Lines().size(), logged + 1) << c.Name;
        }
    }
}

// What the static replies send by is the file chosen: a default document's own size and date,
// not the folder's.
TEST_F(DispatchSteps, AnswerMissingFileTakesTheFactsOfTheFileItChooses) {
    for (const std::string url : {"/a.txt", "/home/"}) {
        TRequest& request = Reach(AnswerMissingFile, "GET " + url + " HTTP/1.0\r\n");
        ASSERT_FALSE(AnswerMissingFile(request)) << url;
        ASSERT_TRUE(request.Facts.has_value()) << url;
        const auto expected = RegularFileFacts(FData.FileName);
        ASSERT_TRUE(expected.has_value()) << FData.FileName;
        EXPECT_EQ(request.Facts->Size, expected->Size) << url;
        EXPECT_EQ(request.Facts->Date, expected->Date) << url;
    }
    EXPECT_EQ(FData.FileName, FSandbox.File("docs/home/index.htm"));
}

// A POST to a static file ends the dispatch with nothing sent and nothing logged.
TEST_F(DispatchSteps, ServeStaticFileEndsAPostWithoutAReply) {
    TRequest& request = Reach(ServeStaticFile, "POST /a.txt HTTP/1.0\r\nContent-Length: 0\r\n");
    EXPECT_TRUE(ServeStaticFile(request));
    EXPECT_EQ(FConnection->Wire(), "");
    EXPECT_TRUE(FLog.Lines().empty());
}

// The user a gateway is told of (REMOTE_USER) is one whose password the realm check tested.
TEST_F(DispatchSteps, RefuseByRealmRecordsOnlyAUserItAdmitted) {
    struct TCase {
        std::string Name;
        bool RealmSecurity;
        std::string Request;
        std::string User;
    };
    const std::vector<TCase> cases = {
        {"admitted to a realm", true, "GET /secret/x.html HTTP/1.0\r\nAuthorization: Basic Ym9iOnB3\r\n",
         "bob"},
        {"wrong password", true, "GET /secret/x.html HTTP/1.0\r\nAuthorization: Basic Ym9iOnd4\r\n", ""},
        {"no realm protects the URL", true, "GET /a.txt HTTP/1.0\r\nAuthorization: Basic Ym9iOnd4\r\n", ""},
        {"realm security off", false, "GET /secret/x.html HTTP/1.0\r\nAuthorization: Basic Ym9iOnd4\r\n", ""},
    };
    for (const TCase& c : cases) {
        FSettings.UseRealmSecurity = c.RealmSecurity;
        TRequest& request = Reach(RefuseByRealm, c.Request);
        RefuseByRealm(request);
        EXPECT_EQ(FData.RequestHeader.UserName, "bob") << c.Name;
        EXPECT_EQ(FData.AuthenticatedUser, c.User) << c.Name;
    }
}

} // namespace
} // namespace Corvantis
