/*
 * Tests the reply helpers: the content type chosen by extension from a MIME list, the
 * If-Modified-Since comparison, the access-log line with its quote escaping, and the fixed HTML
 * error and redirect pages with their URL escaping.
 */
#include "http/Replies.h"

#include "core/Misc.h"
#include "http/SettingsLookups.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace Corvantis {
namespace {

// One second expressed in days, the unit in which the dates below are offset.
constexpr double kSecond = 1.0 / 86400.0;

TEST(Replies, NamesContentTypesByExtensionIgnoringCase) {
    // The first line of a name counts, whatever the case of a later one.
    const TStringList mime{"txt=text/plain", "GIF=image/gif",           "tar.gz=application/x-never",
                           "html=text/html", "TXT=application/x-later", "gif=image/x-later"};
    struct Case {
        std::string fileName;
        std::string type;
    };
    // x.tar.gz gets the default although tar.gz is listed, so a multi-dot suffix is not matched. A
    // dot in a folder name or a trailing dot gives no extension, and anything unmatched falls back
    // to text/html.
    const std::vector<Case> cases = {
        {"/srv/docs/a.txt", "text/plain"},       {"/srv/docs/A.TXT", "text/plain"},
        {"/srv/docs/pic.gif", "image/gif"},      {"/srv/docs/x.tar.gz", "text/html"},
        {"/srv/docs/unknown.xyz", "text/html"},  {"/srv/docs/Makefile", "text/html"},
        {"/srv/docs.txt/Makefile", "text/html"}, {"/srv/docs/trailing.", "text/html"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TMIMETypes(mime).TypeOf(c.fileName), c.type) << "file: " << c.fileName;
    }
}

// The reply is not modified when the file date, compared in whole seconds, is not after the since
// date. A since of zero, a negative since, or one later than now is ignored, and so is a file
// without a date.
TEST(Replies, ComparesIfModifiedSinceInWholeSecondsAndIgnoresFutureDates) {
    const TDateTime fileDate = EncodeDateTime(2020, 5, 6, 7, 8, 10);
    const TDateTime now = EncodeDateTime(2024, 1, 1, 0, 0, 0);
    struct Case {
        std::string what;
        TDateTime file;
        TDateTime since;
        bool notModified;
    };
    const std::vector<Case> cases = {
        {"equal", fileDate, fileDate, true},
        {"one second earlier", fileDate, fileDate - kSecond, false},
        {"one second later", fileDate, fileDate + kSecond, true},
        {"equal within rounding of the day count", fileDate, fileDate + kSecond / 1000, true},
        {"absent", fileDate, 0, false},
        {"negative (two-digit year)", fileDate, -5000, false},
        {"later than now", fileDate, now + 60 * kSecond, false},
        {"exactly now", fileDate, now, true},
        {"file without a date", 0, fileDate, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsNotModified(c.file, c.since, now), c.notModified) << c.what;
    }
}

// The line holds the client address, two dashes, the bracketed time, the quoted URL, the status
// and the size. An empty size leaves a trailing space, and a status with text is written as given.
TEST(Replies, WritesTheAccessLogLine) {
    const TDateTime when = EncodeDateTime(2001, 2, 4, 9, 5, 3);
    EXPECT_EQ(AccessLogLine("10.0.0.5", when, "/a b.html?x=1", "200", "1234"),
              "10.0.0.5 - - [04/Feb/2001 09:05:03] \"/a b.html?x=1\" 200 1234");
    EXPECT_EQ(AccessLogLine("10.0.0.5", when, "/", "304", ""),
              "10.0.0.5 - - [04/Feb/2001 09:05:03] \"/\" 304 ");
    EXPECT_EQ(AccessLogLine("10.0.0.5", when, "/cgi", "200 OK", ""),
              "10.0.0.5 - - [04/Feb/2001 09:05:03] \"/cgi\" 200 OK ");
}

TEST(Replies, QuoteInTheLoggedURLCannotEndItsField) {
    const TDateTime when = EncodeDateTime(2001, 2, 4, 9, 5, 3);
    // The decoded path of GET /nope%22%20200%2099999%20%22x, and a raw quote in a query.
    EXPECT_EQ(AccessLogLine("10.0.0.5", when, "/nope\" 200 99999 \"x", "404", "155"),
              "10.0.0.5 - - [04/Feb/2001 09:05:03] \"/nope%22 200 99999 %22x\" 404 155");
    EXPECT_EQ(AccessLogLine("10.0.0.5", when, "/a?q=\"\"", "200", "1"),
              "10.0.0.5 - - [04/Feb/2001 09:05:03] \"/a?q=%22%22\" 200 1");
}

TEST(Replies, BuildsTheErrorPages) {
    EXPECT_EQ(NotFoundPage("/missing.html"),
              "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD><BODY><H1>404 Not Found</H1>The requested URL "
              "/missing.html was not found on this server.<P>");
    EXPECT_EQ(
        ForbiddenPage("/a..b.html"),
        "<HTML><HEAD><TITLE>403 Forbidden</TITLE></HEAD><BODY><H1>403 Forbidden</H1>Access to the requested "
        "URL /a..b.html is forbidden.<P>");
    EXPECT_EQ(
        AccessDeniedPage(),
        "<HTML><HEAD><TITLE>403 Access Denied</TITLE></HEAD><BODY><H1>403 Access Denied</H1>You has been "
        "denied access the requested URL.<P>");
    // MovedPage takes the old URL for the text, then the new URL shown in the link, then the href
    // target, as the escaping test below also shows.
    EXPECT_EQ(MovedPage("/docs", "/docs/", "/docs/"),
              "<HTML><HEAD><TITLE>301 Moved</TITLE></HEAD><BODY><H1>301 Moved</H1> /docs has moved to "
              "<a href=\"/docs/\">/docs/</a>.<P>");
    EXPECT_EQ(NotImplementedPage(), "<HTML><H1>501 Not Implemented</H1></HTML>");
}

TEST(Replies, EscapesURLsPutIntoPages) {
    const std::string url = "/<script>alert(\"x\")</script>&";
    const std::string escaped = "/&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&amp;";
    EXPECT_NE(NotFoundPage(url).find("URL " + escaped + " was"), std::string::npos);
    EXPECT_NE(ForbiddenPage(url).find("URL " + escaped + " is"), std::string::npos);
    // The href keeps the third argument's percent-encoding and only turns '&' into &amp;; the
    // shown second argument is fully HTML-escaped.
    const std::string moved = MovedPage(url, url + "/", "/%3Cscript%3E/?a=1&b=2");
    EXPECT_EQ(moved.find("<script>"), std::string::npos) << moved;
    EXPECT_NE(moved.find("<a href=\"/%3Cscript%3E/?a=1&amp;b=2\">" + escaped + "/</a>"), std::string::npos)
        << moved;
}

} // namespace
} // namespace Corvantis
