/*
 * Checks the admin site's page builders and request helpers byte for byte. It covers the fixed
 * pages, the navigation tree, the status page and the dispatch of addresses. It also covers the
 * check that a command comes from the site's own pages, the cut of a request's head, the reading
 * of header lines and the admission of a login by RemoteUser. The expected texts are built from
 * the helpers below, so that each case shows only what differs.
 */
#include "admin/AdminPages.h"

#include "core/Passwords.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace Corvantis {
namespace {

// The head every 200 page starts with, the same bytes as AdminPageHeader.
const std::string H = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nExpires: 0\r\n\r\n";

// The redirect script of the pages. `target` is empty for the window itself or
// "parent.MAIN_FRAME." for the main frame, and `delay` is the setTimeout wait in milliseconds (0
// at once, 1500 on a wait page).
std::string Script(const std::string& target, const std::string& address, int delay) {
    return "<SCRIPT LANGUAGE=\"JavaScript\"> function mv() {" + target + "location.href=\"" + address +
           "\"} var timo = " + std::to_string(delay) + "; onLoad = setTimeout(\"mv()\",timo)</SCRIPT>";
}

// The status page's part for each state of each server: a running server offers Restart and Stop,
// a stopped one Start. The parts are joined in HTTP then FTP order.
const std::string kHTTPRunning =
    "<P><P><B>HTTP Server: Running</B><FORM ACTION=\"/HTTPRestart\"><INPUT TYPE=submit VALUE=\"Restart HTTP "
    "Server\"></FORM><FORM ACTION=\"/HTTPStop\"><INPUT TYPE=submit VALUE=\"Stop HTTP Server\"></FORM><P>";
const std::string kHTTPStopped = "<P><P><B>HTTP Server: Stopped</B><P><FORM ACTION=\"/HTTPStart\"><INPUT "
                                 "TYPE=submit VALUE=\"Start HTTP Server\"></FORM><P><BR><HR><BR>";
const std::string kFTPRunning =
    "<BR><BR><P><P><B>FTP Server: Running</B><FORM ACTION=\"/FTPRestart\"><INPUT "
    "TYPE=submit VALUE=\"Restart FTP Server\"></FORM><FORM ACTION=\"/FTPStop\"><INPUT "
    "TYPE=submit VALUE=\"Stop FTP Server\"></FORM><P>";
const std::string kFTPStopped =
    "<BR><BR><P><P><B>FTP Server: Stopped</B><P><FORM ACTION=\"/FTPStart\"><INPUT "
    "TYPE=submit VALUE=\"Start FTP Server\"></FORM><P>";

// The tree with every section closed, as NavFramePage("") and the bare /NavFrame address give it.
const std::string kClosedTree = H + "<HTML><BR><BR><PRE>"
                                    "+ <A HREF=\"/NavFrame/Server\">Server</A><BR>"
                                    "+ <A HREF=\"/NavFrame/HTTPServer\">HTTP Server</A><BR>"
                                    "+ <A HREF=\"/NavFrame/FTPServer\">FTP Server</A><BR>"
                                    "</PRE></HTML>";

// The 404 answer, given for any rest of a /NavFrame address that is not exactly a section.
const std::string kNotFound =
    "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\nExpires: 0\r\n\r\n"
    "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD><BODY><H1>404 Not Found</H1>The "
    "requested URL was not found on this server.<P>";

// One page link of an open section, indented five blanks, that loads into MAIN_FRAME.
std::string PageLine(const std::string& section, const std::string& key, const std::string& label) {
    return "     <A HREF=\"/MainFrame/" + section + "/" + key + "\" TARGET=\"MAIN_FRAME\">" + label +
           "</A><BR>";
}

// An opened section's tree also loads that section's page into the main frame at once (delay 0).
std::string OpenTreeTail(const std::string& section) {
    return "</PRE><HTML><HEAD>" + Script("parent.MAIN_FRAME.", "/MainFrame/" + section, 0) +
           "</HEAD></HTML></HTML>";
}

TEST(AdminPages, FixedPagesAreTheSitesTextsByteForByte) {
    EXPECT_EQ(AdminPageHeader(), H);
    EXPECT_EQ(AuthRequiredText(),
              "HTTP/1.0 401 Forbidden\r\nWWW-Authenticate: BASIC Realm=\"/\"\r\nExpires: 0\r\n\r\n");
    EXPECT_EQ(RootRedirectPage(),
              H + "<HTML><HEAD>" +
                  "<SCRIPT LANGUAGE=\"JavaScript\"> function mv() {location.href=\"/Main\"} var "
                  "timo = 0; onLoad = setTimeout(\"mv()\",timo)</SCRIPT>" +
                  "</HEAD></HTML>");
    EXPECT_EQ(FramesetPage(),
              H + "<HTML>  <FRAMESET rows=\"100, *\" BORDER=0>     <FRAME NAME=HEAD_FRAME\" "
                  "src=\"/HeadFrame\" NORESIZE SCROLLING=\"NO\">     <FRAMESET cols=\"200, *\"  "
                  "BORDER=0>       <FRAME  NAME=\"NAV_FRAME\" src=\"/NavFrame\" NORESIZE "
                  "SCROLLING=\"no\">       <FRAME NAME=\"MAIN_FRAME\" src=\"/MainFrame\" NORESIZE "
                  "SCROLLING=\"no\">     </FRAMESET>  </FRAMESET></HTML>\r\n");
    // HeadFramePage puts the given time text after "Current Time: " unchanged.
    EXPECT_EQ(
        HeadFramePage("Wed, 16 Dec 2026 01:02:03"),
        H + "<HTML><HEAD><META HTTP-EQUIV=\"Pragma\" CONTENT=\"no-cache\">"
            "<TITLE>ODY Corvantis System Administration</TITLE></HEAD>"
            "<BODY bgcolor=#ffffff><TABLE width=* border=0 cellspacing=2 ALIGN=CENTER><TR ALIGN=LEFT><TD>"
            "<FONT SIZE=6 face=\"verdana,arial\"><B>ODY Corvantis</B></FONT><BR>"
            "<FONT SIZE=5 face=\"verdana,arial\"><I><B>System Administration</B></I></FONT><BR>"
            "<FONT face=\"verdana,arial\">Current Time: Wed, 16 Dec 2026 01:02:03</FONT></TD><TR>"
            "</TABLE><BR><BR>");
}

// The address goes into the script as it is, and the message text follows the head, with nothing
// escaped.
TEST(AdminPages, WaitPageLoadsTheAddressIntoTheMainFrameAfterTheDelay) {
    EXPECT_EQ(
        BuildWaitPage("/NavFrame/Server", "<B>Hi</B>", 1500),
        H + "<HTML><HEAD><SCRIPT LANGUAGE=\"JavaScript\"> function mv() {parent.MAIN_FRAME.location.href=\""
            "/NavFrame/Server\"} var timo = 1500; onLoad = setTimeout(\"mv()\",timo)</SCRIPT></HEAD>"
            "<B>Hi</B></HTML>");
}

// Only the section whose name follows exactly opens: its sign turns from + to - and its page links
// follow it, while the other two stay closed.
TEST(AdminPages, NavigationTreeOpensOneSectionAndLoadsItsPage) {
    EXPECT_EQ(NavFramePage(""), kClosedTree);
    EXPECT_EQ(NavFramePage("/Server"),
              H + "<HTML><BR><BR><PRE>- <A HREF=\"/NavFrame/Server\">Server</A><BR>" +
                  PageLine("Server", "Users", "Users") + PageLine("Server", "Groups", "Groups") +
                  PageLine("Server", "RemoteAdmin", "Remote Admin") +
                  "+ <A HREF=\"/NavFrame/HTTPServer\">HTTP Server</A><BR>"
                  "+ <A HREF=\"/NavFrame/FTPServer\">FTP Server</A><BR>" +
                  OpenTreeTail("Server"));
    EXPECT_EQ(
        NavFramePage("/HTTPServer"),
        H +
            "<HTML><BR><BR><PRE>+ <A HREF=\"/NavFrame/Server\">Server</A><BR>"
            "- <A HREF=\"/NavFrame/HTTPServer\">HTTP Server</A><BR>" +
            PageLine("HTTPServer", "Alias", "Alias") + PageLine("HTTPServer", "Cache", "Cache") +
            PageLine("HTTPServer", "Errors", "Error Redirection") +
            PageLine("HTTPServer", "IPSecurity", "IP Security") +
            PageLine("HTTPServer", "ISAPI-CGI", "ISAPI/CGI") + PageLine("HTTPServer", "Logging", "Logging") +
            PageLine("HTTPServer", "Mime", "MIME") + PageLine("HTTPServer", "Network", "Network") +
            PageLine("HTTPServer", "RealmSecurity", "Realm Security") + PageLine("HTTPServer", "SSI", "SSI") +
            PageLine("HTTPServer", "Startup-Misc", "Startup/Misc") +
            "+ <A HREF=\"/NavFrame/FTPServer\">FTP Server</A><BR>" + OpenTreeTail("HTTPServer"));
    EXPECT_EQ(NavFramePage("/FTPServer"),
              H +
                  "<HTML><BR><BR><PRE>+ <A HREF=\"/NavFrame/Server\">Server</A><BR>"
                  "+ <A HREF=\"/NavFrame/HTTPServer\">HTTP Server</A><BR>"
                  "- <A HREF=\"/NavFrame/FTPServer\">FTP Server</A><BR>" +
                  PageLine("FTPServer", "FTPLogging", "FTP Logging") +
                  PageLine("FTPServer", "FTPUsers", "FTP Users") + OpenTreeTail("FTPServer"));
    // Section names compare exactly, so other case, a trailing slash or query, a missing slash or
    // no name each give 404.
    for (const char* rest : {"/Other", "/server", "/Server/", "/Server?", "Server", "/"}) {
        EXPECT_EQ(NavFramePage(rest), kNotFound) << rest;
    }
}

TEST(AdminPages, StatusPageOffersTheButtonsOfEachServersState) {
    struct Case {
        TServerStates states;
        std::string parts;
    };
    // The states are {HTTPRunning, FTPRunning} in that order, as each failure's message prints
    // them.
    const std::vector<Case> cases = {
        {{false, false}, kHTTPStopped + kFTPStopped},
        {{true, false}, kHTTPRunning + kFTPStopped},
        {{false, true}, kHTTPStopped + kFTPRunning},
        {{true, true}, kHTTPRunning + kFTPRunning},
    };
    for (const auto& c : cases) {
        // With an empty rest, ServerPage gives the two server parts and then </HTML>.
        EXPECT_EQ(ServerPage("", c.states), H + c.parts + "</HTML>")
            << c.states.HTTPRunning << " " << c.states.FTPRunning;
    }
}

TEST(AdminPages, DispatchChoosesThePageByTheAddressAsSent) {
    // Only HTTP is running, so the /MainFrame/Server case below shows the HTTP Running and FTP
    // Stopped parts.
    const TServerStates running{true, false};
    const std::string time = "Wed, 16 Dec 2026 01:02:03";
    struct Case {
        std::string url;
        std::string page;
    };
    // Read from the cases: the root redirect answers "/", an empty address, unknown ones such as
    // /index.html and /main, and any command address other than exactly "/HTTPStart?" (no "?", a
    // query after it, other case). "/Main" and "/HeadFrame" match as prefixes ("/MainPage",
    // "/HeadFrameX"), yet /MainFrame addresses get their own pages. /MainFrame with no known
    // section gives "UNKNOWN: ", and a section's rest is shown after SERVER:, HTTP: or FTP:, with
    // only the SERVER line closed by </HTML>.
    const std::vector<Case> cases = {
        {"/", RootRedirectPage()},
        {"/index.html", RootRedirectPage()},
        {"/HTTPStart", RootRedirectPage()},
        {"/HTTPStart?go=1", RootRedirectPage()},
        {"/httpstart?", RootRedirectPage()},
        {"/main", RootRedirectPage()},
        {"", RootRedirectPage()},
        {"/Main", FramesetPage()},
        {"/MainPage", FramesetPage()},
        {"/HeadFrame", HeadFramePage(time)},
        {"/HeadFrameX", HeadFramePage(time)},
        {"/NavFrame", kClosedTree},
        {"/NavFrame/Server", NavFramePage("/Server")},
        {"/NavFrame/Other", kNotFound},
        {"/MainFrame", H + "UNKNOWN: "},
        {"/MainFrame/", H + "UNKNOWN: "},
        {"/MainFrame/Users", H + "UNKNOWN: "},
        {"/MainFrame/Server", H + kHTTPRunning + kFTPStopped + "</HTML>"},
        {"/MainFrame/Server/Users", H + "SERVER: /Users</HTML>"},
        {"/MainFrame/HTTPServer/Alias", H + "HTTP: /Alias"},
        {"/MainFrame/FTPServer/FTPUsers", H + "FTP: /FTPUsers"},
        {"/MainFrame/HTTPServer", H + "HTTP: "},
        // Text of the request shown in a page is escaped.
        {"/MainFrame/Server/<script>alert('x')</script>",
         H + "SERVER: /&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;</HTML>"},
        {"/MainFrame/HTTPServer/\"&", H + "HTTP: /&quot;&amp;"},
        {"/MainFrame/FTPServer/a<b", H + "FTP: /a&lt;b"},
    };
    for (const auto& c : cases) {
        const TAdminAnswer answer = AnswerAdminRequest(c.url, running, time);
        EXPECT_EQ(answer.Text, c.page) << c.url;
        // None of these addresses is a command, so no answer carries an action.
        EXPECT_FALSE(answer.Action.has_value()) << c.url;
    }
}

TEST(AdminPages, RestOfAnAddressIsCutAt255Characters) {
    const std::string long300(300, 'x');
    // The rest after "/MainFrame" is cut to 255 characters. "/Server/" plus 300 x keeps 8 + 247
    // characters, and "/HTTPServer" plus 300 x keeps 11 + 244.
    EXPECT_EQ(AnswerAdminRequest("/MainFrame/Server/" + long300, {}, "").Text,
              H + "SERVER: /" + std::string(247, 'x') + "</HTML>");
    EXPECT_EQ(AnswerAdminRequest("/MainFrame/HTTPServer" + long300, {}, "").Text,
              H + "HTTP: " + std::string(244, 'x'));
}

TEST(AdminPages, CommandsAnswerWithTheirWaitPageAndNameTheirOperation) {
    const std::string started = "<B>Service is being started!</B><P>Please Wait...";
    const std::string stopped = "<B>Service is being stopped!</B><P>Please Wait...";
    const std::string restarted = "<B>Service is being restarted!</B><P>Please Wait...";
    struct Case {
        std::string url;
        std::string message;
        TAdminAction action;
    };
    // Each command answers with a 1500 ms wait page that sends the main frame back to
    // /NavFrame/Server, and both restarts name the one RestartServers action.
    const std::vector<Case> cases = {
        {"/HTTPStart?", started, TAdminAction::StartHTTP},
        {"/HTTPStop?", stopped, TAdminAction::StopHTTP},
        {"/HTTPRestart?", restarted, TAdminAction::RestartServers},
        {"/FTPStart?", started, TAdminAction::StartFTP},
        {"/FTPStop?", stopped, TAdminAction::StopFTP},
        {"/FTPRestart?", restarted, TAdminAction::RestartServers},
    };
    for (const auto& c : cases) {
        const TAdminAnswer answer = AnswerAdminRequest(c.url, {}, "");
        EXPECT_EQ(answer.Text, H + "<HTML><HEAD>" + Script("parent.MAIN_FRAME.", "/NavFrame/Server", 1500) +
                                   "</HEAD>" + c.message + "</HTML>")
            << c.url;
        ASSERT_TRUE(answer.Action.has_value()) << c.url;
        EXPECT_EQ(*answer.Action, c.action) << c.url;
    }
    // The numbers are fixed because they travel as the WParam of the posted message, which the
    // thread's tests read as 0 to 4.
    EXPECT_EQ(static_cast<int>(TAdminAction::StartHTTP), 0);
    EXPECT_EQ(static_cast<int>(TAdminAction::StopHTTP), 1);
    EXPECT_EQ(static_cast<int>(TAdminAction::StartFTP), 2);
    EXPECT_EQ(static_cast<int>(TAdminAction::StopFTP), 3);
    EXPECT_EQ(static_cast<int>(TAdminAction::RestartServers), 4);
}

TEST(AdminPages, CommandsCountOnlyFromTheSitesOwnPages) {
    struct Case {
        std::string host;
        std::string referer;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1:34010", "http://127.0.0.1:34010/MainFrame/Server", true},
        {"127.0.0.1:34010", "http://127.0.0.1:34010", true},
        {"localhost:34010", "http://localhost:34010/NavFrame/Server", true},
        {"[::1]:34010", "http://[::1]:34010/MainFrame/Server", true},
        {"127.0.0.1:34010", "", false},
        {"127.0.0.1:34010", "http://evil.example/page.html", false},
        {"127.0.0.1:34010", "http://127.0.0.1:34010.evil.example/", false},
        {"127.0.0.1:34010", "http://127.0.0.1:340100/MainFrame/Server", false},
        {"127.0.0.1:34010", "https://127.0.0.1:34010/MainFrame/Server", false},
        {"127.0.0.1:8080", "http://127.0.0.1:8080/MainFrame/Server", false},
        {"127.0.0.1", "http://127.0.0.1/MainFrame/Server", false},
        {"127.0.0.1:x", "http://127.0.0.1:x/", false},
        {"", "http:///MainFrame/Server", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommandFromOwnSite(c.host, c.referer, 34010), c.passes) << c.host << " " << c.referer;
    }
    EXPECT_TRUE(CommandFromOwnSite("example.org", "http://example.org/MainFrame/Server", 80));
}

TEST(AdminPages, RequestHeadEndsAtTheFirstEmptyLine) {
    struct TCase {
        std::string received;
        std::string head;
    };
    // The head ends at the first empty line, whatever mix of CR LF, LF or CR ends the lines, so a
    // second request behind it is never part of the head. Each kept line ends in CR LF, and a last
    // line without an ending gets one. Empty lines before the request line are skipped, and a NUL
    // byte ends the head as an empty line would. The length 30 keeps the NUL and cuts the text
    // just after "X: ".
    const std::vector<TCase> cases = {
        {"GET /a HTTP/1.0\r\nHost: h\r\n\r\nGET /HTTPStop? HTTP/1.0\r\nReferer: r\r\n",
         "GET /a HTTP/1.0\r\nHost: h\r\n"},
        {"GET /a HTTP/1.0\nHost: h\n\nGET /b HTTP/1.0\n", "GET /a HTTP/1.0\r\nHost: h\r\n"},
        {"GET /a HTTP/1.0\rHost: h\r\rGET /b HTTP/1.0\r\n\r\n", "GET /a HTTP/1.0\r\nHost: h\r\n"},
        {"GET /a HTTP/1.0\r\nHost: h\n\r\nGET /b HTTP/1.0\r\n", "GET /a HTTP/1.0\r\nHost: h\r\n"},
        {"\r\n\r\nGET /a HTTP/1.0\r\n\r\nbody", "GET /a HTTP/1.0\r\n"},
        {"GET /a HTTP/1.0\r\nHost: h", "GET /a HTTP/1.0\r\nHost: h\r\n"},
        {std::string("GET /a HTTP/1.0\r\nHost: h\0\r\nX: y\r\n", 30), "GET /a HTTP/1.0\r\nHost: h\r\n"},
        {"", ""},
        {"\r\n", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RequestHead(c.received), c.head) << c.received;
    }
}

TEST(AdminPages, CredentialsArePresentedByAnAuthorizationLineAsTheParserReadsIt) {
    // A line counts when, after leading blanks, it starts with Authorization in any case directly
    // followed by a colon, even with an empty value. A blank before the colon, or a longer name
    // such as Proxy-Authorization, does not count.
    EXPECT_TRUE(PresentsCredentials({"GET / HTTP/1.0", "Authorization: Basic YTpi"}));
    EXPECT_TRUE(PresentsCredentials({"GET / HTTP/1.0", "  authorization:"})) << "empty credentials";
    EXPECT_FALSE(PresentsCredentials({"GET / HTTP/1.0", "Host: h"}));
    EXPECT_TRUE(PresentsCredentials({"GET / HTTP/1.0", "Authorization:Basic YTpi"}))
        << "no blank after the colon";
    EXPECT_FALSE(PresentsCredentials({"GET / HTTP/1.0", "Authorization : Basic YTpi"}))
        << "ignored by the parser";
    EXPECT_FALSE(PresentsCredentials({"GET / HTTP/1.0", "Proxy-Authorization: Basic YTpi"}));
}

TEST(AdminPages, HeaderValueIsFoundWithoutRegardToCase) {
    // The first line with the name, in any case, gives its value without the blanks around it. A
    // later Host is not read, and a missing header gives an empty text.
    const TStringList lines = {"GET / HTTP/1.0", "host:  127.0.0.1:9  ", "Host: second"};
    EXPECT_EQ(RequestHeaderValue(lines, "Host"), "127.0.0.1:9");
    EXPECT_EQ(RequestHeaderValue(lines, "Referer"), "");
}

// RemoteUser names either a user of UsersList, who logs in with that user's own password, or a
// group of GroupsList, whose members log in with theirs. Admin is stored as "Admin", bob as a hash
// and the others as typed, and "Operators" is both a user line and a group.
class AdminCredentials : public ::testing::Test {
protected:
    void SetUp() override {
        FSettings.UsersList = {"Admin=secret", "ann=annpw", "bob=" + HashPassword("bobpw"), "carl=carlpw",
                               "Operators=oppw"};
        FSettings.GroupsList = {TGroup{"Operators", {"ann", "bob"}}, TGroup{"Others", {"carl"}},
                                TGroup{"Empty", {}}};
    }
    // Sets RemoteUser in the fixture's settings and checks one login against them.
    [[nodiscard]] bool Pass(const std::string& remoteUser, const std::string& user,
                            const std::string& password) {
        FSettings.RemoteUser = remoteUser;
        return AdminCredentialsPass(FSettings, user, password);
    }
    TSettings FSettings;
};

TEST_F(AdminCredentials, UserNamedByRemoteUserWithItsPassword) {
    EXPECT_TRUE(Pass("admin", "admin", "secret")) << "the user lookup ignores case";
    EXPECT_FALSE(Pass("admin", "Admin", "secret")) << "user and RemoteUser differ in case";
    EXPECT_FALSE(Pass("admin", "admin", "Secret"));
    EXPECT_FALSE(Pass("admin", "admin", ""));
    EXPECT_FALSE(Pass("nobody", "nobody", "")) << "no line in UsersList";
    EXPECT_FALSE(Pass("nobody", "nobody", "x"));
    EXPECT_FALSE(Pass("ann", "bob", "bobpw")) << "another user";
}

TEST_F(AdminCredentials, MembersOfTheGroupNamedByRemoteUser) {
    EXPECT_TRUE(Pass("Operators", "bob", "bobpw")) << "a stored Argon2id hash";
    EXPECT_TRUE(Pass("Operators", "ann", "annpw")) << "a password as typed";
    EXPECT_FALSE(Pass("Operators", "Bob", "bobpw")) << "members compare exactly";
    EXPECT_FALSE(Pass("Operators", "bob", "annpw"));
    EXPECT_FALSE(Pass("Operators", "carl", "carlpw")) << "a user of another group";
    EXPECT_FALSE(Pass("operators", "bob", "bobpw")) << "the group's name compares exactly";
    EXPECT_TRUE(Pass("Operators", "Operators", "oppw")) << "a user with the name of a group with members";
}

TEST_F(AdminCredentials, EmptyNamesAndGroupsAdmitNobody) {
    EXPECT_FALSE(Pass("", "", ""));
    EXPECT_FALSE(Pass("", "admin", "secret"));
    EXPECT_FALSE(Pass("admin", "", "secret"));
    FSettings.UsersList.Add("Empty=emptypw");
    // Unlike Operators above, a group without members keeps out even the user line of the same
    // name.
    EXPECT_FALSE(Pass("Empty", "Empty", "emptypw")) << "a group without members";
    FSettings.UsersList.Add("=blank");
    // A line with an empty name admits no empty user either.
    EXPECT_FALSE(Pass("admin", "", "blank"));
}

} // namespace
} // namespace Corvantis
