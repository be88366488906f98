/*
 * Drives the request pipeline end to end against a sandboxed document tree. Each test writes
 * files, sets fields of FSettings, then Serve parses raw request text into THTTPData, runs
 * PrepareRequestURL to split and decode the URL, and hands both to ProcessRequest with a fresh
 * fake connection. Assertions read the reply's status line, headers, body, and file or
 * shared-buffer sends back from the fake connection, and the access-log lines from TLogCapture.
 * Settings are copied into a new shared TSettings on every request, so a test may change FSettings
 * between requests. The HTML cache lives across requests within one test, which the caching tests
 * depend on.
 */
#include "http/RequestHandler.h"

#include "core/Globals.h"
#include "core/Misc.h"
#include "core/logStuff.h"
#include "http/HTMLCache.h"
#include "http/HTTPHeaders.h"
#include "http/Replies.h"
#include "tests/support/FakeHttpConnection.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SandboxDir.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace Corvantis {
namespace {

using Test::TFakeHttpConnection;
using Test::TLogCapture;
using Test::TSandboxDir;

/// A modification time on an even second (file dates carry two-second precision).
constexpr std::int64_t kFileTime = 1600000000;

// Converts Unix seconds to the filesystem clock through the system clock, so a test can pin a
// file's date and compare it with HTTPDate of the same value.
void SetModified(const std::string& path, std::int64_t unixSeconds) {
    using namespace std::chrono;
    std::filesystem::last_write_time(path, file_clock::from_sys(sys_seconds{seconds{unixSeconds}}));
}

// Builds the header text the server is expected to send for a Unix time, going through the same
// DateTime conversion the server uses, so exact string comparisons with Last-Modified hold.
std::string HTTPDate(std::int64_t unixSeconds) {
    return DateTimeToHTTPDate(UnixToDateTime(static_cast<double>(unixSeconds))) + " GMT";
}

/// The text of every href="..." of a page, in order.
std::vector<std::string> Links(const std::string& page) {
    std::vector<std::string> links;
    // Only the upper-case HREF spelling matches, because std::regex is case-sensitive by default;
    // listings use that spelling, while the lower-case href of redirect pages is not collected.
    const std::regex href("HREF=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), href); it != std::sregex_iterator(); ++it) {
        links.push_back((*it)[1]);
    }
    return links;
}

// Each test gets its own sandbox, settings, cache, log capture and request data, all discarded
// with the fixture.
class RequestHandler : public ::testing::Test {
protected:
    // Points every folder setting into the sandbox. The CGI, ISAPI and alias folders end in a
    // slash, but DocRoot does not. Only txt, html and gif have MIME types. The cache starts off,
    // so disk reads are exercised unless a test turns it on. Only docs is created here; other
    // folders appear when a test writes into them.
    RequestHandler() {
        FSettings.DocRoot = FSandbox.File("docs");
        FSettings.CGIDir = FSandbox.File("cgi") + "/";
        FSettings.ISAPIDir = FSandbox.File("isapi") + "/";
        FSettings.AliasList = {"/sysimages/=" + FSandbox.File("program/sysimages") + "/"};
        FSettings.MIMEList = {"txt=text/plain", "html=text/html", "gif=image/gif"};
        FSettings.DefaultDoc = "index.html, index.htm";
        FSettings.CacheEnabled = false;
        std::filesystem::create_directories(FSandbox.File("docs"));
    }

    // Stamps every written file with kFileTime, so Last-Modified and If-Modified-Since have a
    // known value. Returns the absolute path, for comparisons with FData.FileName or cache keys.
    std::string Write(const std::string& relative, const std::string& content) {
        std::string path = FSandbox.Write(relative, content);
        SetModified(path, kFileTime);
        return path;
    }

    /// Serves the request text (header lines) on a fresh connection from `address`.
    const TFakeHttpConnection& Serve(const std::string& request, const std::string& address = "127.0.0.1") {
        // A new connection on each call keeps earlier replies out of this one. A returned
        // reference stays valid only until the next Serve replaces FConnection.
        FConnection = std::make_unique<TFakeHttpConnection>(address);
        // FData is reused, so it is reset before parsing. Tests read it after a request to see
        // what the handler filled in, such as FileName, RemoteAddr and AuthenticatedUser.
        FData.Reset();
        FData.ParseRequest(request);
        PrepareRequestURL(FData);
        // The settings snapshot is taken here, so FSettings changes made after this line do not
        // reach the request in flight.
        const TServerContext context{std::make_shared<const TSettings>(FSettings), &FCache, &FLog.Log()};
        ProcessRequest(FData, *FConnection, context);
        return *FConnection;
    }

    const TFakeHttpConnection& Get(const std::string& url, const std::string& extraLines = "") {
        return Serve("GET " + url + " HTTP/1.0\r\n" + extraLines);
    }

    [[nodiscard]] std::vector<std::string> LogLines() const { return FLog.Lines(); }

    TSandboxDir FSandbox;
    TSettings FSettings;
    THTMLCache FCache;
    TLogCapture FLog;
    THTTPData FData;
    std::unique_ptr<TFakeHttpConnection> FConnection;
};

TEST_F(RequestHandler, ServesAnExistingFileWithItsHeadersAndOneLogLine) {
    Write("docs/a.txt", "hello");
    const auto& reply = Get("/a.txt");
    EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 200 OK");
    EXPECT_EQ(reply.Header("Server"), "ODY Corvantis/0.52 BETA");
    EXPECT_EQ(reply.Header("Content-Type"), "text/plain");
    EXPECT_EQ(reply.Header("Content-Length"), "5");
    EXPECT_EQ(reply.Header("Last-Modified"), HTTPDate(kFileTime));
    EXPECT_TRUE(
        std::regex_match(reply.Header("Date"),
                         std::regex("[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT")))
        << reply.Header("Date");
    EXPECT_EQ(reply.Body(), "hello");
    // Each served request adds exactly one access-log line. The line holds the address, two
    // dashes, the bracketed time, the quoted URL, the status and the byte count.
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_TRUE(std::regex_match(
        lines[0],
        std::regex(
            "127\\.0\\.0\\.1 - - \\[\\d\\d/[A-Z][a-z]{2}/\\d{4} \\d\\d:\\d\\d:\\d\\d\\] \"/a\\.txt\" 200 5")))
        << lines[0];
    EXPECT_EQ(FData.RemoteAddr, "127.0.0.1");
    // FileName is the absolute local path formed from DocRoot and the decoded URL.
    EXPECT_EQ(FData.FileName, FSandbox.File("docs/a.txt"));
}

TEST_F(RequestHandler, KeepsTheCaseOfLocalPaths) {
    Write("docs/Read Me.TXT", "case");
    // The lookup does not fold case, so the same name in other letters is a 404.
    EXPECT_EQ(Get("/Read%20Me.TXT").Body(), "case");
    EXPECT_EQ(Get("/read%20me.txt").StatusLine(), "HTTP/1.0 404 Not Found");
}

// In the path a plus stays a plus, and only %20 yields a blank. %2B reaches the same file as a
// literal plus. The log records the decoded path with the raw query after it.
TEST_F(RequestHandler, APlusInThePathIsAPlus) {
    Write("docs/odd/plus+sign.txt", "plus sign");
    Write("docs/odd/plus sign.txt", "blank");
    Write("docs/c++.txt", "c plus plus");
    FSettings.BrowseDirectories = true;
    struct Case {
        std::string url;
        std::string body;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"/odd/plus+sign.txt", "plus sign", "\"/odd/plus+sign.txt\" 200 9"},
        {"/odd/plus%2Bsign.txt", "plus sign", "\"/odd/plus+sign.txt\" 200 9"},
        {"/odd/plus%20sign.txt", "blank", "\"/odd/plus sign.txt\" 200 5"},
        {"/c++.txt?q=a+b", "c plus plus", "\"/c++.txt?q=a+b\" 200 11"},
    };
    for (const Case& c : cases) {
        const auto& reply = Get(c.url);
        EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 200 OK") << c.url;
        EXPECT_EQ(reply.Body(), c.body) << c.url;
        EXPECT_NE(LogLines().back().find(c.logged), std::string::npos) << LogLines().back();
    }
    // The root listing links to the file so that the link reaches it.
    const std::string page = Get("/").Body();
    const auto links = Links(page);
    // Whatever encoding the listing picks for the pluses, requesting the link verbatim must reach
    // c++.txt again.
    EXPECT_TRUE(std::any_of(links.begin(), links.end(), [this](const std::string& link) {
        return Get(link).Body() == "c plus plus";
    })) << page;
    // The not-found page shows the decoded path with its plus intact.
    EXPECT_NE(Get("/missing+file.txt").Body().find("The requested URL /missing+file.txt was not found"),
              std::string::npos);
}

// A folder reached without a final slash gets 301, with the slash inserted before any query. The
// blank stays percent-encoded in Location, and an alias such as /sysimages redirects like a folder
// under DocRoot. The logged byte count equals the redirect page's Content-Length.
TEST_F(RequestHandler, RedirectsAFolderURLWithoutItsFinalSlash) {
    std::filesystem::create_directories(FSandbox.File("docs/docs"));
    std::filesystem::create_directories(FSandbox.File("docs/my docs"));
    std::filesystem::create_directories(FSandbox.File("program/sysimages"));
    struct Case {
        std::string url;
        std::string location;
    };
    // The dot in name=a.b sits in the query, so unlike a dot in the path it does not stop the
    // redirect.
    const std::vector<Case> cases = {
        {"/docs", "/docs/"},           {"/docs?x=1", "/docs/?x=1"},   {"/docs?name=a.b", "/docs/?name=a.b"},
        {"/sysimages", "/sysimages/"}, {"/my%20docs", "/my%20docs/"},
    };
    for (const auto& c : cases) {
        const auto& reply = Get(c.url);
        EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 301 Moved") << "url: " << c.url;
        EXPECT_EQ(reply.Header("Location"), c.location) << "url: " << c.url;
        EXPECT_NE(reply.Body().find("<a href=\"" + c.location + "\">"), std::string::npos) << reply.Body();
        EXPECT_TRUE(LogLines().back().ends_with(" 301 " + reply.Header("Content-Length")))
            << LogLines().back();
    }
}

TEST_F(RequestHandler, RedirectsBeforeAnySecurityCheck) {
    std::filesystem::create_directories(FSandbox.File("docs/docs"));
    FSettings.UseAddressSecurity = true;
    FSettings.AddressSecurityList = {"/=10."};
    FSettings.UseRealmSecurity = true;
    FSettings.RealmsList = {"bob=/"};
    EXPECT_EQ(Get("/docs").StatusLine(), "HTTP/1.0 301 Moved");
    EXPECT_EQ(Get("/docs/").StatusLine(), "HTTP/1.0 403 Forbidden");
}

// A dot anywhere in the path keeps a folder from being redirected, so it is listed directly. The
// listing's title still shows the final slash.
TEST_F(RequestHandler, DoesNotRedirectAPathWithADotAnywhere) {
    std::filesystem::create_directories(FSandbox.File("docs/release-1.2/readme"));
    FSettings.BrowseDirectories = true;
    const auto& reply = Get("/release-1.2/readme");
    EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 200 OK");
    EXPECT_NE(reply.Body().find("Index of /release-1.2/readme/"), std::string::npos) << reply.Body();
}

// DefaultDoc is a comma-and-blank separated list tried from left to right. The first existing file
// wins and becomes FData.FileName. A folder with no default document is listed only while
// BrowseDirectories is on; otherwise it is a 404.
TEST_F(RequestHandler, TriesDefaultDocumentsInTheirOrder) {
    Write("docs/both/index.html", "html");
    Write("docs/both/index.htm", "htm");
    Write("docs/htm/index.htm", "htm only");
    std::filesystem::create_directories(FSandbox.File("docs/none"));
    FSettings.BrowseDirectories = true;
    EXPECT_EQ(Get("/both/").Body(), "html");
    EXPECT_EQ(Get("/htm/").Body(), "htm only");
    EXPECT_EQ(FData.FileName, FSandbox.File("docs/htm/index.htm"));
    EXPECT_NE(Get("/none/").Body().find("Index of /none/"), std::string::npos);
    FSettings.BrowseDirectories = false;
    EXPECT_EQ(Get("/none/").StatusLine(), "HTTP/1.0 404 Not Found");
}

// Both listing layouts must produce the same links. The parent link comes first, folders end in a
// slash and dot files are listed, so four entries give five links.
TEST_F(RequestHandler, ListsAFolderInBothLayoutsWithThePageLength) {
    Write("docs/list/a.txt", "12345");
    Write("docs/list/b.bin", "x");
    std::filesystem::create_directories(FSandbox.File("docs/list/img"));
    Write("docs/list/.hidden", "");
    FSettings.BrowseDirectories = true;
    for (const bool table : {true, false}) {
        FSettings.TableLayout = table;
        const auto& reply = Get("/list/");
        const std::string body = reply.Body();
        ASSERT_TRUE(body.ends_with("</BODY></HTML>\r\n")) << body;
        // The wire carries a CR LF after the page that Content-Length leaves out, hence the size
        // minus two.
        EXPECT_EQ(reply.Header("Content-Length"), std::to_string(body.size() - 2)) << "table: " << table;
        EXPECT_EQ(reply.Header("Content-Type"), "text/html");
        EXPECT_TRUE(body.starts_with("<HTML><HEAD><TITLE>Index of /list/</TITLE></HEAD>")) << body;
        const auto links = Links(body);
        EXPECT_EQ(links.front(), "../");
        for (const std::string expected : {"/list/a.txt", "/list/b.bin", "/list/img/", "/list/.hidden"}) {
            EXPECT_NE(std::find(links.begin(), links.end(), expected), links.end())
                << expected << " missing, table: " << table << "\n"
                << body;
        }
        EXPECT_EQ(links.size(), 5U) << body;
        if (table) {
            EXPECT_NE(body.find("text.gif\" ALT=\"[FILE]\"></TD><TD><A HREF=\"/list/a.txt\">a.txt</A>"),
                      std::string::npos);
            EXPECT_NE(body.find("<TD ALIGN=RIGHT>5</TD>"), std::string::npos);
        } else {
            // The plain layout follows the link with a run of blanks; this checks the exact run
            // after a.txt.
            EXPECT_NE(body.find("<A HREF=\"/list/a.txt\">a.txt</A>" + std::string(33, ' ')),
                      std::string::npos);
        }
        EXPECT_TRUE(LogLines().back().ends_with("\"/list/\" 200 " + reply.Header("Content-Length")))
            << LogLines().back();
    }
}

// These names contain %, +, #, ?, &, <, > and a non-ASCII letter. The listing must escape them so
// that the raw <z> never appears as markup and each link, requested as given, reaches its file.
TEST_F(RequestHandler, ListingLinksReachFilesWithSpecialCharactersInTheirNames) {
    const std::vector<std::string> names = {"100%.txt",  "c++.html",    "a#b",
                                            "what?.txt", "x&y <z>.txt", "ümlaut.txt"};
    for (const auto& name : names) {
        Write("docs/odd/" + name, "content of " + name);
    }
    FSettings.BrowseDirectories = true;
    const std::string page = Get("/odd/").Body();
    EXPECT_EQ(page.find("<z>"), std::string::npos) << page;
    auto links = Links(page);
    // Drops the leading ../ link, leaving one link per written file.
    links.erase(links.begin());
    ASSERT_EQ(links.size(), names.size()) << page;
    for (const auto& link : links) {
        const auto& reply = Get(link);
        EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 200 OK") << "link: " << link;
        EXPECT_TRUE(reply.Body().starts_with("content of ")) << "link: " << link;
    }
}

// If-Modified-Since is compared in whole seconds: an equal or later date gives 304 and an earlier
// one gives 200. A date after the current time, a date the parser cannot read, a missing header,
// and a file dated at the epoch all give a full 200. Every case runs with the cache off and then
// on, so both paths must agree.
TEST_F(RequestHandler, AnswersIfModifiedSinceInWholeSeconds) {
    Write("docs/a.txt", "hello");
    Write("docs/undated.txt", "no date");
    // A modification time of zero Unix seconds counts as no date, which also drops the
    // Last-Modified header.
    SetModified(FSandbox.File("docs/undated.txt"), 0);
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    struct Case {
        std::string what;
        std::string url;
        std::string ifModifiedSince;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"equal date", "/a.txt", HTTPDate(kFileTime), "HTTP/1.0 304 Not Modified"},
        {"one second earlier", "/a.txt", HTTPDate(kFileTime - 1), "HTTP/1.0 200 OK"},
        {"later date", "/a.txt", HTTPDate(kFileTime + 3600), "HTTP/1.0 304 Not Modified"},
        {"date later than now", "/a.txt", HTTPDate(now + 86400), "HTTP/1.0 200 OK"},
        {"unreadable date", "/a.txt", "Sunday, 06-Nov-94 08:49:37 GMT", "HTTP/1.0 200 OK"},
        {"no header", "/a.txt", "", "HTTP/1.0 200 OK"},
        {"file without a date", "/undated.txt", HTTPDate(now - 60), "HTTP/1.0 200 OK"},
    };
    for (const bool cache : {false, true}) {
        FSettings.CacheEnabled = cache;
        for (const auto& c : cases) {
            const std::string line =
                c.ifModifiedSince.empty() ? "" : "If-Modified-Since: " + c.ifModifiedSince + "\r\n";
            const auto& reply = Get(c.url, line);
            EXPECT_EQ(reply.StatusLine(), c.status) << c.what << ", cache " << cache;
            // A 304 carries no body and no Content-Length, its type is text/html whatever the
            // file's own type, and the logged byte field is empty.
            if (c.status.ends_with("304 Not Modified")) {
                EXPECT_EQ(reply.Header("Content-Length"), "") << c.what;
                EXPECT_EQ(reply.Header("Content-Type"), "text/html") << c.what;
                EXPECT_EQ(reply.Body(), "") << c.what;
                EXPECT_TRUE(LogLines().back().ends_with("\" 304 ")) << LogLines().back();
            }
        }
    }
    EXPECT_EQ(Get("/undated.txt").Header("Last-Modified"), "");
}

// Built-in error pages are followed by CR LF, and both Content-Length and the logged size count
// only the page. Turning browsing on does not make a missing path without a slash into a listing.
TEST_F(RequestHandler, SendsTheNotFoundPageWithItsLength) {
    const auto& reply = Get("/missing.html");
    EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 404 Not Found");
    const std::string page = NotFoundPage("/missing.html");
    EXPECT_EQ(reply.Body(), page + "\r\n");
    EXPECT_EQ(reply.Header("Content-Length"), std::to_string(page.size()));
    EXPECT_TRUE(LogLines().back().ends_with("\"/missing.html\" 404 " + std::to_string(page.size())));
    FSettings.BrowseDirectories = true;
    EXPECT_EQ(Get("/missing").Body(), NotFoundPage("/missing") + "\r\n");
    EXPECT_TRUE(
        LogLines().back().ends_with("\"/missing\" 404 " + std::to_string(NotFoundPage("/missing").size())));
}

// With Redirect404Enable, the configured file replaces the 404 page and is sent with 200 and its
// own length: 13 bytes for <p>custom</p>. The file may lie outside DocRoot. If it is missing as
// well, the built-in 404 comes back.
TEST_F(RequestHandler, SendsTheConfiguredNotFoundFileWithStatus200) {
    const std::string custom = Write("errors/404.html", "<p>custom</p>");
    FSettings.Redirect404Enable = true;
    FSettings.Redirect404File = custom;
    const auto& reply = Get("/missing.html");
    EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 200 OK");
    EXPECT_EQ(reply.Body(), "<p>custom</p>");
    EXPECT_EQ(reply.Header("Content-Length"), "13");
    EXPECT_TRUE(LogLines().back().ends_with("\"/missing.html\" 200 13"));
    FSettings.Redirect404File = FSandbox.File("errors/none.html");
    EXPECT_EQ(Get("/missing.html").StatusLine(), "HTTP/1.0 404 Not Found");
}

// A literal two-dot run inside a name is refused with 403 even though the file exists.
TEST_F(RequestHandler, RefusesFileNamesWithTwoDotsInARow) {
    Write("docs/a..b.html", "x");
    const auto& reply = Get("/a..b.html");
    EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(reply.Body(), ForbiddenPage("/a..b.html") + "\r\n");
    EXPECT_TRUE(LogLines().back().ends_with(" 403 " + reply.Header("Content-Length")));
    Write("docs/b.html", "b");
    // The dot segments here are resolved by the time the check runs, with the one that would climb
    // above the root going nowhere, so the request reaches b.html.
    EXPECT_EQ(Get("/a/../../b.html").Body(), "b");
}

TEST_F(RequestHandler, AppliesAddressRulesBeforeRealms) {
    Write("docs/private/a.html", "private");
    Write("docs/index.html", "index");
    FSettings.UseAddressSecurity = true;
    FSettings.AddressSecurityList = {"/private/=10.0.0.", "/=127.0.0.1"};
    EXPECT_EQ(Serve("GET /private/a.html HTTP/1.0\r\n", "10.0.0.5").Body(), "private");
    EXPECT_EQ(Serve("GET / HTTP/1.0\r\n", "10.0.0.5").StatusLine(), "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(FConnection->Body(), AccessDeniedPage() + "\r\n");
    EXPECT_EQ(Serve("GET /private/a.html HTTP/1.0\r\n", "127.0.0.1").StatusLine(), "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(Serve("GET /index.html HTTP/1.0\r\n", "127.0.0.1").Body(), "index");

    // An address refusal wins over a realm. The reply is a plain 403 with no challenge, and the
    // log shows no user.
    FSettings.UseRealmSecurity = true;
    FSettings.RealmsList = {"bob=/private"};
    const auto& refused = Serve("GET /private/a.html HTTP/1.0\r\n", "127.0.0.1");
    EXPECT_EQ(refused.StatusLine(), "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(refused.Header("WWW-Authenticate"), "");
    EXPECT_TRUE(LogLines().back().starts_with("127.0.0.1 - - ["));
}

TEST_F(RequestHandler, ChallengesRequestsForRealmsWithoutValidCredentials) {
    Write("docs/secret/x.html", "secret");
    Write("docs/intranet/index.html", "intranet");
    FSettings.UseRealmSecurity = true;
    FSettings.UsersList = {"bob=pw", "alice=apw", "carol=cpw"};
    FSettings.RealmsList = {"bob=/secret", "staff=/intranet"};
    FSettings.GroupsList.push_back({"staff", {"alice"}});
    struct Case {
        std::string url;
        std::string authorization;
        std::string status;
        std::string user;
    };
    // /Secret still meets the /secret realm, so realm paths match regardless of case, and the
    // challenge comes before any file lookup. carol's credentials are valid, but she is neither
    // bob nor in staff, so she is challenged too.
    const std::vector<Case> cases = {
        {"/Secret/x.html", "", "HTTP/1.0 401 Unauthorized", ""},
        {"/secret/x.html", "Basic Ym9iOnB3", "HTTP/1.0 200 OK", "bob"},        // bob:pw
        {"/secret/x.html", "Basic Ym9iOnd4", "HTTP/1.0 401 Unauthorized", ""}, // bob:wx
        {"/intranet/", "Basic YWxpY2U6YXB3", "HTTP/1.0 200 OK", "alice"},      // alice:apw
        {"/intranet/", "Basic Y2Fyb2w6Y3B3", "HTTP/1.0 401 Unauthorized", ""}, // carol:cpw
    };
    for (const auto& c : cases) {
        const std::string line = c.authorization.empty() ? "" : "Authorization: " + c.authorization + "\r\n";
        const auto& reply = Get(c.url, line);
        EXPECT_EQ(reply.StatusLine(), c.status) << "url: " << c.url << " " << c.authorization;
        EXPECT_EQ(FData.AuthenticatedUser, c.user) << "url: " << c.url;
        if (c.status.ends_with("401 Unauthorized")) {
            // The challenge names the requested URL, not the configured realm prefix.
            EXPECT_EQ(reply.Header("WWW-Authenticate"), "BASIC Realm=\"" + FData.URL + "\"");
            EXPECT_EQ(reply.Header("Content-Length"), "");
            EXPECT_EQ(reply.Body(), "");
            EXPECT_TRUE(LogLines().back().ends_with("\" 401 ")) << LogLines().back();
        }
    }
    // Every test password contains pw, so this shows that no credentials reach the log.
    for (const auto& line : LogLines()) {
        EXPECT_EQ(line.find("pw"), std::string::npos) << line;
    }
    Write("docs/public.html", "public");
    EXPECT_EQ(Get("/public.html").Body(), "public");
    EXPECT_EQ(FData.AuthenticatedUser, "");
}

// The slash is added first, with the query carried along. The realm check then uses the path
// /secret/, whatever the query holds.
TEST_F(RequestHandler, QueryDoesNotHideAPathFromTheRealmCheck) {
    Write("docs/secret/index.html", "secret index");
    FSettings.UseRealmSecurity = true;
    FSettings.UsersList = {"bob=pw"};
    FSettings.RealmsList = {"bob=/secret/"};
    const auto& redirected = Get("/secret?/");
    EXPECT_EQ(redirected.StatusLine(), "HTTP/1.0 301 Moved");
    EXPECT_EQ(redirected.Header("Location"), "/secret/?/");
    const auto& challenged = Get("/secret/?/");
    EXPECT_EQ(challenged.StatusLine(), "HTTP/1.0 401 Unauthorized");
    // The query stays part of the realm text sent back.
    EXPECT_EQ(challenged.Header("WWW-Authenticate"), "BASIC Realm=\"/secret/?/\"");
    EXPECT_TRUE(LogLines().back().ends_with("\"/secret/?/\" 401 ")) << LogLines().back();
    EXPECT_EQ(Get("/secret/?/", "Authorization: Basic Ym9iOnB3\r\n").Body(), "secret index");
}

// Address rules look at the decoded path only. A query holding a path or dot segments neither lets
// a request escape the /private/ rule nor pulls /a.html under it.
TEST_F(RequestHandler, QueryNeitherHidesNorAddsAPathForTheAddressCheck) {
    Write("docs/private/a.html", "private");
    Write("docs/a.html", "public");
    FSettings.UseAddressSecurity = true;
    FSettings.AddressSecurityList = {"/private/=10.0.0."};
    struct Case {
        std::string url;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"/private/a.html?x=1", "HTTP/1.0 403 Forbidden"},
        {"/private/a.html?/../a.html", "HTTP/1.0 403 Forbidden"},
        {"/a.html?/private/", "HTTP/1.0 200 OK"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Get(c.url).StatusLine(), c.status) << "url: " << c.url;
    }
}

// PrepareRequestURL splits at the first ? of the raw text and keeps the query undecoded. Only then
// does it percent-decode the path, so %3F becomes part of a file name and a literal + stays. A
// trailing ? leaves an empty query.
TEST_F(RequestHandler, SplitsTheRawQueryOffBeforeDecodingThePath) {
    struct Case {
        std::string uri;
        std::string url;
        std::string query;
    };
    const std::vector<Case> cases = {
        {"/a.txt?x=%41+b&c=/../d", "/a.txt", "x=%41+b&c=/../d"},
        {"/a+b%2Bc%20d.txt", "/a+b+c d.txt", ""},
        {"/c++.txt?a+b", "/c++.txt", "a+b"},
        {"/what%3F.txt?q", "/what?.txt", "q"},
        {"/a?b?c", "/a", "b?c"},
        {"/a?", "/a", ""},
    };
    for (const auto& c : cases) {
        THTTPData data;
        data.ParseRequest("GET " + c.uri + " HTTP/1.0\r\n");
        PrepareRequestURL(data);
        EXPECT_EQ(data.URL, c.url) << "uri: " << c.uri;
        EXPECT_EQ(data.QueryString, c.query) << "uri: " << c.uri;
    }
    Write("docs/what?.txt", "question");
    EXPECT_EQ(Get("/what%3F.txt?x=1").Body(), "question");
    // The log joins the decoded path and the raw query.
    EXPECT_TRUE(LogLines().back().find("\"/what?.txt?x=1\" 200 8") != std::string::npos) << LogLines().back();
    Write("docs/a.txt", "a");
    // Dot segments in the query never take part in mapping the file.
    EXPECT_EQ(Get("/a.txt?p=/../../../etc/passwd").Body(), "a");
}

// Decoded control characters (NUL, CR, LF, tab, ESC, DEL) and malformed escapes (bad hex digits, a
// truncated escape, a lone %) make PrepareRequestURL throw EConvertError. Raw control bytes in the
// query are refused too.
TEST_F(RequestHandler, RefusesControlCharactersInTheDecodedPath) {
    const std::vector<std::string> uris = {
        "/a%00.txt", "/a%0d%0aSet-Cookie:%20x",
        "/a%09b",    "/a%1b[31m",
        "/a%7F",     "/%zz",
        "/a%4",      "/a%",
        "/a?x=\x01", "/a?x=\x7f",
    };
    for (const auto& uri : uris) {
        THTTPData data;
        data.ParseRequest("GET " + uri + " HTTP/1.0\r\n");
        EXPECT_THROW(PrepareRequestURL(data), EConvertError) << "uri: " << uri;
    }
    THTTPData data;
    data.ParseRequest("GET /a%0d%0ab HTTP/1.0\r\n");
    // Setting the URL directly skips PrepareRequestURL, which shows that ProcessRequest itself
    // refuses the CR LF before writing or logging anything.
    data.URL = "/a\r\nb";
    TFakeHttpConnection connection;
    const TServerContext context{std::make_shared<const TSettings>(FSettings), &FCache, &FLog.Log()};
    // The connection thread's boundary ends the connection on the error.
    EXPECT_THROW(ProcessRequest(data, connection, context), EConvertError);
    EXPECT_EQ(connection.Wire(), "");
    EXPECT_TRUE(LogLines().empty());
}

// The /img/ alias ends its prefix in a slash but not its target, and it serves neither a.gif nor
// imagesa.gif. Stripping /img/ from /img/a.gif leaves a.gif, and plain joining onto images would
// give imagesa.gif. The /pic alias reaches a.gif. A URL that would land beside its target folder
// is refused.
TEST_F(RequestHandler, MapsNothingOutsideTheChosenFolder) {
    Write("docs/index.html", "index");
    Write("images/a.gif", "GIF");
    Write("imagesa.gif", "sibling");
    FSettings.BrowseDirectories = true;
    FSettings.AliasList = {"/img/=" + FSandbox.File("images"), "/pic=" + FSandbox.File("images")};
    EXPECT_EQ(Get("/img/a.gif").StatusLine(), "HTTP/1.0 404 Not Found");
    EXPECT_EQ(Get("/pic/a.gif").Body(), "GIF");
    EXPECT_EQ(Get("/pic../imagesa.gif").StatusLine(), "HTTP/1.0 404 Not Found");
    // With an empty DocRoot nothing maps at all, and no listing appears even with browsing on.
    FSettings.DocRoot = "";
    for (const std::string url : {"/", "/index.html", "/etc/passwd", "/tmp/"}) {
        const auto& reply = Get(url);
        EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 404 Not Found") << "url: " << url;
        EXPECT_EQ(reply.Body().find("Index of"), std::string::npos) << "url: " << url;
    }
}

// At 300000 bytes the file exceeds the 100 KiB cache limit. It is sent as one file send from
// offset 0 for its full length, with no shared buffer.
TEST_F(RequestHandler, StreamsFilesFromTheDiskWithTheLengthSent) {
    const std::string big(300000, 'b');
    const std::string path = Write("docs/big.bin", big);
    FSettings.CacheEnabled = true;
    FCache.SetMaxSize(100 * 1024); // the file never fits
    const auto& reply = Get("/big.bin");
    EXPECT_EQ(reply.Header("Content-Length"), std::to_string(big.size()));
    EXPECT_EQ(reply.Body(), big);
    ASSERT_EQ(reply.FileSends().size(), 1U);
    EXPECT_EQ(reply.FileSends()[0].Path, path);
    EXPECT_EQ(reply.FileSends()[0].Offset, 0);
    EXPECT_EQ(reply.FileSends()[0].Length, static_cast<std::int64_t>(big.size()));
    EXPECT_TRUE(reply.SharedSends().empty());
}

TEST_F(RequestHandler, ServesCachedFilesFromTheSharedEntry) {
    const std::string path = Write("docs/page.html", "version one");
    FSettings.CacheEnabled = true;
    const auto& first = Get("/page.html");
    EXPECT_EQ(first.Body(), "version one");
    // With the cache on, the first request fills an entry keyed by the absolute path. The second
    // sends that entry's own content buffer, checked by pointer identity, and reads no file. The
    // cached path also answers If-Modified-Since.
    ASSERT_EQ(first.SharedSends().size(), 1U);
    const auto entry = FCache.Find(path);
    ASSERT_NE(entry, nullptr);
    const auto& second = Get("/page.html");
    EXPECT_EQ(second.Body(), "version one");
    ASSERT_EQ(second.SharedSends().size(), 1U);
    EXPECT_EQ(second.SharedSends()[0].get(), entry->Content.get());
    EXPECT_TRUE(second.FileSends().empty());
    EXPECT_EQ(Get("/page.html", "If-Modified-Since: " + HTTPDate(kFileTime) + "\r\n").StatusLine(),
              "HTTP/1.0 304 Not Modified");

    // Changed on the disk: sent in full even to a client that claims a later copy.
    FSandbox.Write("docs/page.html", "version two!");
    // Moving the date forward by an even ten seconds keeps it exact under two-second precision.
    // The client's date, kFileTime + 20, is later than both the old and the new file date, yet the
    // reply carries the twelve new bytes.
    SetModified(path, kFileTime + 10);
    const auto& changed = Get("/page.html", "If-Modified-Since: " + HTTPDate(kFileTime + 20) + "\r\n");
    EXPECT_EQ(changed.StatusLine(), "HTTP/1.0 200 OK");
    EXPECT_EQ(changed.Body(), "version two!");
    EXPECT_EQ(changed.Header("Content-Length"), "12");
    EXPECT_EQ(changed.Header("Last-Modified"), HTTPDate(kFileTime + 10));
}

// HEAD sends the same status and headers GET would, with no body and no file send, and logs the
// length GET would send.
TEST_F(RequestHandler, AnswersHeadWithTheFileHeadersOnly) {
    Write("docs/a.txt", "hello");
    const auto& reply = Serve("HEAD /a.txt HTTP/1.0\r\n");
    EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 200 OK");
    EXPECT_EQ(reply.Header("Content-Length"), "5");
    EXPECT_EQ(reply.Header("Last-Modified"), HTTPDate(kFileTime));
    EXPECT_EQ(reply.Body(), "");
    EXPECT_TRUE(reply.FileSends().empty());
    EXPECT_TRUE(LogLines().back().ends_with("\"/a.txt\" 200 5"));
}

// For a missing file, a listing, a redirect and a 403, HEAD sends and logs the Content-Length GET
// would, without the body. With a configured not-found file, the header carries that file's 29
// bytes without a file send.
TEST_F(RequestHandler, AnswersHeadToPagesAndListingsWithTheHeaderGetWouldGet) {
    Write("docs/dir/a.txt", "hello");
    Write("docs/other.txt", "the configured not-found file");
    FSettings.BrowseDirectories = true;
    for (const std::string url : {"/missing.txt", "/dir/", "/dir", "/a..b.txt"}) {
        const std::string get = Get(url).Header("Content-Length");
        const auto& head = Serve("HEAD " + url + " HTTP/1.0\r\n");
        EXPECT_EQ(head.Header("Content-Length"), get) << url;
        EXPECT_FALSE(get.empty()) << url;
        EXPECT_EQ(head.Body(), "") << url;
        EXPECT_TRUE(LogLines().back().ends_with(" " + get)) << LogLines().back();
    }
    FSettings.Redirect404Enable = true;
    FSettings.Redirect404File = FSandbox.File("docs/other.txt");
    const auto& head = Serve("HEAD /missing.txt HTTP/1.0\r\n");
    EXPECT_EQ(head.Header("Content-Length"), "29");
    EXPECT_EQ(head.Body(), "");
    EXPECT_TRUE(head.FileSends().empty());
}

// PUT is refused with 501 whether or not the file exists. A POST to a static file writes nothing,
// leaves the connection open and adds no log line.
TEST_F(RequestHandler, AnswersPutWith501AndPostToAStaticFileWithNothing) {
    Write("docs/a.txt", "hello");
    for (const std::string url : {"/a.txt", "/missing.txt"}) {
        const auto& reply = Serve("PUT " + url + " HTTP/1.0\r\n");
        EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 501 Not Implemented") << url;
        EXPECT_EQ(reply.Body(), NotImplementedPage() + "\r\n");
        EXPECT_TRUE(LogLines().back().ends_with(" 501 " + std::to_string(NotImplementedPage().size())));
    }
    const std::size_t logged = LogLines().size();
    const auto& post = Serve("POST /a.txt HTTP/1.0\r\n");
    EXPECT_EQ(post.Wire(), "");
    EXPECT_FALSE(post.Aborted());
    EXPECT_EQ(LogLines().size(), logged);
}

// Any other method, including an unknown one such as BREW, gets a 501 page that names the method
// and URL. The page's length matches the header, and the URL is logged with its query.
TEST_F(RequestHandler, AnswersOtherMethodsToAnythingButAProgramWith501AndItsPage) {
    FSettings.BrowseDirectories = true;
    Write("docs/a.txt", "hello");
    Write("docs/folder/index.html", "index");
    std::filesystem::create_directories(FSandbox.File("docs/empty"));
    struct Case {
        std::string method;
        std::string url;
    };
    const std::vector<Case> cases = {
        {"DELETE", "/a.txt"},    {"OPTIONS", "/a.txt"},   {"PATCH", "/a.txt?x=1"}, {"DELETE", "/missing.txt"},
        {"OPTIONS", "/folder/"}, {"PROPFIND", "/empty/"}, {"BREW", "/a.txt"},
    };
    for (const Case& c : cases) {
        const auto& reply = Serve(c.method + " " + c.url + " HTTP/1.0\r\nContent-Length: 0\r\n");
        const std::string page = MethodNotImplementedPage(c.method, c.url);
        EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 501 Not Implemented") << c.method << " " << c.url;
        EXPECT_EQ(reply.Header("Content-Length"), std::to_string(page.size())) << c.method << " " << c.url;
        EXPECT_EQ(reply.Body(), page + "\r\n") << c.method << " " << c.url;
        EXPECT_TRUE(LogLines().back().ends_with("\"" + c.url + "\" 501 " + std::to_string(page.size())))
            << LogLines().back();
    }
    // The URL, query included, is entity-escaped in the page.
    EXPECT_EQ(MethodNotImplementedPage("DELETE", "/a.txt?x=<1>"),
              "<HTML><HEAD><TITLE>501 Not Implemented</TITLE></HEAD><BODY><H1>501 Not Implemented</H1>The "
              "method DELETE is not implemented for the requested URL /a.txt?x=&lt;1&gt;.<P>");
}

// With browsing on, such a line yields the root listing. Once index.html exists, nothing at all is
// written.
TEST_F(RequestHandler, TreatsALineOfAnUnknownMethodWithoutAVersionAsARequestForTheRootWithoutAMethod) {
    FSettings.BrowseDirectories = true;
    const auto& listing = Serve("DELETE /a.txt\r\n");
    EXPECT_NE(listing.Body().find("Index of /"), std::string::npos);
    Write("docs/index.html", "index");
    const auto& nothing = Serve("DELETE /a.txt\r\n");
    EXPECT_EQ(nothing.Wire(), "");
}

TEST_F(RequestHandler, EndsTheConnectionWithoutALogLineWhenThePeerIsGone) {
    Write("docs/a.txt", std::string(1000, 'a'));
    FConnection = std::make_unique<TFakeHttpConnection>();
    // The fake connection fails after 20 bytes. EConnectionLost escapes from ProcessRequest, the
    // wire holds exactly those bytes, and the cut-off request is never logged.
    FConnection->LoseAfter(20);
    FData.Reset();
    FData.ParseRequest("GET /a.txt HTTP/1.0\r\n");
    PrepareRequestURL(FData);
    const TServerContext context{std::make_shared<const TSettings>(FSettings), &FCache, &FLog.Log()};
    // The connection thread's boundary ends the connection without a further reply.
    EXPECT_THROW(ProcessRequest(FData, *FConnection, context), EConnectionLost);
    EXPECT_EQ(FConnection->Wire().size(), 20U);
    EXPECT_TRUE(LogLines().empty());
}

// In Location, the path is percent-encoded again while the query goes back raw. In HTML pages,
// both path and query are entity-escaped, so neither <b>, <i> nor <script> appears as markup.
TEST_F(RequestHandler, EscapesTheURLInPagesAndEncodesItInTheLocation) {
    std::filesystem::create_directories(FSandbox.File("docs/a <b>"));
    const auto& moved = Get("/a%20%3Cb%3E?q=<i>");
    EXPECT_EQ(moved.StatusLine(), "HTTP/1.0 301 Moved");
    EXPECT_EQ(moved.Header("Location"), "/a%20%3Cb%3E/?q=<i>");
    EXPECT_EQ(moved.Body().find("<b>"), std::string::npos) << moved.Body();
    EXPECT_EQ(moved.Body().find("<i>"), std::string::npos) << moved.Body();
    const auto& missing = Get("/%3Cscript%3Ex.html?<b>");
    EXPECT_EQ(missing.Body().find("<script>"), std::string::npos) << missing.Body();
    EXPECT_NE(missing.Body().find("/&lt;script&gt;x.html?&lt;b&gt;"), std::string::npos) << missing.Body();
}

} // namespace
} // namespace Corvantis
