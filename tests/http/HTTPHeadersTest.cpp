#include "http/HTTPHeaders.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace Corvantis {
namespace {

using namespace std::string_view_literals;

// 29 Oct 1994 19:43:31 as days since 30 Dec 1899.
constexpr TDateTime kOct29Of1994 = 34636.0 + 71011.0 / 86400.0;

std::string Printable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\0') {
            out += "\\0";
        } else {
            out += c;
        }
    }
    return out;
}

TEST(HTTPHeaders, RequestLineGivesMethodUrlAndVersion) {
    struct Case {
        std::string line;
        std::string method;
        std::string url;
        std::string version;
    };
    const std::vector<Case> cases = {
        {"GET /index.html HTTP/1.0", "GET", "/index.html", "HTTP/1.0"},
        {"GET /docs/a b.html?x=1 HTTP/1.0", "GET", "/docs/a b.html?x=1", "HTTP/1.0"},
        {"GET /a?q=one two&r=3 HTTP/1.1", "GET", "/a?q=one two&r=3", "HTTP/1.1"},
        {"get /x HTTP/1.0", "GET", "/x", "HTTP/1.0"},
        {"Post /cgi-bin/form.pl HTTP/1.0", "POST", "/cgi-bin/form.pl", "HTTP/1.0"},
        {"PUT /up.txt HTTP/1.0", "PUT", "/up.txt", "HTTP/1.0"},
        {"HEAD / HTTP/1.0", "HEAD", "/", "HTTP/1.0"},
        // Extra blanks after the method stay at the front of the URL; one blank goes before the version.
        {"GET  /x HTTP/1.0", "GET", " /x", "HTTP/1.0"},
        {"GET /x  HTTP/1.0", "GET", "/x ", "HTTP/1.0"},
        {"GET /x HTTP/1.0  ", "GET", "/x", "HTTP/1.0"},
        {"  GET /x HTTP/1.0", "GET", "/x", "HTTP/1.0"},
        {"GET HTTP/1.0", "GET", "", "HTTP/1.0"},
        {"GET", "GET", "", ""},
        // Without a version word (HTTP/0.9) the whole remainder is both URL and version.
        {"GET /index.html", "GET", "/index.html", "/index.html"},
        {"GET /x http/1.0", "GET", "/x http/1.0", "/x http/1.0"},
        // Another method token is a method when its line ends with a version word.
        {"DELETE /x HTTP/1.0", "DELETE", "/x", "HTTP/1.0"},
        {"OPTIONS * HTTP/1.0", "OPTIONS", "*", "HTTP/1.0"},
        {"patch /a?b=1 HTTP/1.1", "PATCH", "/a?b=1", "HTTP/1.1"},
        {"GETX /x HTTP/1.0", "GETX", "/x", "HTTP/1.0"},
        {"DELETE /x", "", "", ""},
        {"DELETE", "", "", ""},
        {"X(Y) /x HTTP/1.0", "", "", ""},
        {"DELETE HTTP/1.0", "", "", ""},
        {".pl HTTP/1.0", "", "", ""},
        {"Host: a HTTP/1.0", "", "", ""},
        {"GET\t/x HTTP/1.0", "", "", ""},
    };
    for (const auto& c : cases) {
        THTTPData data;
        data.ParseRequest(c.line + "\r\n");
        EXPECT_EQ(data.Method, c.method) << "line: " << c.line;
        EXPECT_EQ(data.URL, c.url) << "line: " << c.line;
        EXPECT_EQ(data.Version, c.version) << "line: " << c.line;
    }
}

TEST(HTTPHeaders, TheMethodIsParsedOnceIntoTheKindTheServerDecidesBy) {
    const std::vector<std::pair<std::string, THTTPMethod>> cases = {
        {"GET /x HTTP/1.0", THTTPMethod::Get},
        {"get /x", THTTPMethod::Get},
        {"Post /x HTTP/1.0", THTTPMethod::Post},
        {"PUT /x HTTP/1.0", THTTPMethod::Put},
        {"HEAD /x HTTP/1.0", THTTPMethod::Head},
        {"DELETE /x HTTP/1.0", THTTPMethod::Other},
        {"OPTIONS * HTTP/1.0", THTTPMethod::Other},
        {"DELETE /x", THTTPMethod::None},
        {"Host: a", THTTPMethod::None},
    };
    for (const auto& [line, kind] : cases) {
        THTTPData data;
        data.ParseRequest(line + "\r\n");
        EXPECT_EQ(data.MethodKind, kind) << line;
        EXPECT_EQ(MethodOf(data.Method), kind) << line;
        data.Reset();
        EXPECT_EQ(data.MethodKind, THTTPMethod::None) << line;
    }
}

TEST(HTTPHeaders, ClientsContentLengthIsStrictAndProgramsLenient) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> client;
        std::optional<std::int64_t> program;
    };
    const std::vector<Case> cases = {
        {"5", 5, 5},
        {"007", 7, 7},
        {"+5", std::nullopt, 5},
        {"-5", std::nullopt, -5},
        {"", std::nullopt, std::nullopt},
        {"5 ", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"99999999999999999999999", ~std::uint64_t{0}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseClientContentLength(c.text), c.client) << "'" << c.text << "'";
        EXPECT_EQ(ParseProgramContentLength(c.text), c.program) << "'" << c.text << "'";
    }
}

TEST(HTTPHeaders, QueryHoldingHttpSlashStaysInUrl) {
    struct Case {
        std::string line;
        std::string url;
        std::string version;
    };
    const std::vector<Case> cases = {
        {"GET /a?x=HTTP/1 HTTP/1.0", "/a?x=HTTP/1", "HTTP/1.0"},
        {"GET /HTTP/docs/HTTP/x.html HTTP/1.0", "/HTTP/docs/HTTP/x.html", "HTTP/1.0"},
        {"POST /f?a=b HTTP/2&c HTTP/1.0", "/f?a=b HTTP/2&c", "HTTP/1.0"},
        // No version word: nothing is cut, even though "HTTP/" stands inside the URL.
        {"GET /a?x=HTTP/1", "/a?x=HTTP/1", "/a?x=HTTP/1"},
    };
    for (const auto& c : cases) {
        THTTPData data;
        data.ParseRequest(c.line);
        EXPECT_EQ(data.URL, c.url) << "line: " << c.line;
        EXPECT_EQ(data.Version, c.version) << "line: " << c.line;
    }
}

TEST(HTTPHeaders, LastRecognisedRequestLineWins) {
    THTTPData data;
    data.ParseRequest("GET /a HTTP/1.0\r\nPOST /b HTTP/1.0\r\nDELETE /c HTTP/1.0\r\nOPTIONS /d\r\n");
    EXPECT_EQ(data.Method, "DELETE");
    EXPECT_EQ(data.URL, "/c");
}

TEST(HTTPHeaders, HeaderLinesFillTheirFields) {
    struct Case {
        std::string line;
        std::string TRequestHeader::*field;
        std::string value;
    };
    const std::vector<Case> cases = {
        {"From: a@b.example (Ann B)", &TRequestHeader::From, "a@b.example (Ann B)"},
        {"User-Agent: Mozilla/4.0 (compatible; MSIE 5.0)", &TRequestHeader::UserAgent,
         "Mozilla/4.0 (compatible; MSIE 5.0)"},
        {"User-Agent:   spaced", &TRequestHeader::UserAgent, "  spaced"},
        {"user-agent: lower key", &TRequestHeader::UserAgent, "lower key"},
        {"Referer: http://x.example/y.html extra", &TRequestHeader::Referer, "http://x.example/y.html"},
        {"Allow: GET, HEAD", &TRequestHeader::Allow, "GET, HEAD"},
        {"Content-Encoding: x-gzip", &TRequestHeader::ContentEncoding, "x-gzip"},
        {"Content-Type: application/x-www-form-urlencoded", &TRequestHeader::ContentType,
         "application/x-www-form-urlencoded"},
        {"Content-Length: 42 bytes", &TRequestHeader::ContentLength, "42 bytes"},
        {"Content-Length:", &TRequestHeader::ContentLength, ""},
        {"CONTENT-LENGTH: 7", &TRequestHeader::ContentLength, "7"},
        {"Content-Length: \t 7 \t", &TRequestHeader::ContentLength, "7"},
        {"Content-Length: 5, 5", &TRequestHeader::ContentLength, "5, 5"},
        {"Transfer-Encoding:  chunked ", &TRequestHeader::TransferEncoding, "chunked"},
        {"Pragma: no-cache", &TRequestHeader::Pragma, "no-cache"},
        {"Cookie: a=%41+b", &TRequestHeader::Cookie, "a=%41+b"},
        {"Cookie:", &TRequestHeader::Cookie, ""},
        // A name ends at its colon: a blank before it makes no Cookie line, the blank after it is optional.
        {"Cookie : a=1", &TRequestHeader::Cookie, ""},
        {"Cookie:a=1", &TRequestHeader::Cookie, "a=1"},
        {"Content-Length:5", &TRequestHeader::ContentLength, "5"},
        {"Content-Length:\t5", &TRequestHeader::ContentLength, "5"},
        {"Referer:http://x.example/y.html", &TRequestHeader::Referer, "http://x.example/y.html"},
        {"User-Agent:curl/8.5", &TRequestHeader::UserAgent, "curl/8.5"},
        {"Transfer-Encoding:chunked", &TRequestHeader::TransferEncoding, "chunked"},
        {"Content-Type:text/plain", &TRequestHeader::ContentType, "text/plain"},
        {"Last-Modified:Sat, 29 Oct 1994 19:43:31 GMT", &TRequestHeader::LastModified, "10/29/1994 19:43:31"},
        {"Expires:\tThu, 01 Dec 1994 16:00:00 GMT", &TRequestHeader::Expires, "12/01/1994 16:00:00"},
        {"Authorization:Basic YWxpY2U6c2VjcmV0", &TRequestHeader::UserName, "alice"},
        {"Authorization:\tBasic YWxpY2U6c2VjcmV0", &TRequestHeader::AuthType, "Basic"},
        {"Expires: Thu, 01 Dec 1994 16:00:00 GMT", &TRequestHeader::Expires, "12/01/1994 16:00:00"},
        {"Expires: 0", &TRequestHeader::Expires, "// "},
        {"Last-Modified: Sat, 29 Oct 1994 19:43:31 GMT", &TRequestHeader::LastModified,
         "10/29/1994 19:43:31"},
        {"Host: www.example", &TRequestHeader::From, ""},
    };
    for (const auto& c : cases) {
        THTTPData data;
        data.ParseRequest("GET / HTTP/1.0\r\n" + c.line + "\r\n");
        EXPECT_EQ(data.RequestHeader.*c.field, c.value) << "line: " << c.line;
    }
}

TEST(HTTPHeaders, CookieAndPragmaLinesAreJoinedWithNothingBetween) {
    THTTPData data;
    data.ParseRequest("GET / HTTP/1.0\r\nCookie: a=1\r\nPragma: no-cache\r\nCookie: b=2\r\n"
                      "Pragma: x\r\nFrom: first\r\nFrom: second\r\n");
    EXPECT_EQ(data.RequestHeader.Cookie, "a=1b=2");
    EXPECT_EQ(data.RequestHeader.Pragma, "no-cachex");
    EXPECT_EQ(data.RequestHeader.From, "second");
}

TEST(HTTPHeaders, ContentLengthLinesThatDisagreeLeaveNoNumber) {
    struct Case {
        std::string lines;
        std::string contentLength;
    };
    const std::vector<Case> cases = {
        {"Content-Length: 5\r\nContent-Length: 5\r\n", "5"},
        {"Content-Length: 5\r\nContent-Length: 100\r\n", "5, 100"},
        {"Content-Length: 5\r\nContent-Length: 05\r\n", "5, 05"},
        {"Content-Length: 5\r\nContent-Length:\r\n", "5, "},
    };
    for (const auto& c : cases) {
        THTTPData data;
        data.ParseRequest("POST / HTTP/1.0\r\n" + c.lines);
        EXPECT_EQ(data.RequestHeader.ContentLength, c.contentLength) << c.lines;
    }
}

TEST(HTTPHeaders, TellsATransferCodingOtherThanIdentity) {
    struct Case {
        std::string lines;
        bool coded;
    };
    const std::vector<Case> cases = {
        {"", false},
        {"Transfer-Encoding: identity\r\n", false},
        {"Transfer-Encoding: Identity , IDENTITY\r\n", false},
        {"Transfer-Encoding: chunked\r\n", true},
        {"Transfer-Encoding: identity\r\ntransfer-encoding: gzip\r\n", true},
        {"Transfer-Encoding: gzip, chunked\r\n", true},
    };
    for (const auto& c : cases) {
        THTTPData data;
        data.ParseRequest("POST / HTTP/1.0\r\n" + c.lines);
        EXPECT_EQ(data.RequestHeader.HasTransferCoding(), c.coded) << c.lines;
    }
}

TEST(HTTPHeaders, SettingTheSameTextTwiceParsesTwice) {
    const std::string text = "GET /x HTTP/1.0\r\nCookie: a=1\r\nPragma: p\r\nFrom: f\r\n"
                             "If-Modified-Since: Sat, 29 Oct 1994 19:43:31 GMT\r\n";
    THTTPData data;
    data.ParseRequest(text);
    data.ParseRequest(text);
    EXPECT_EQ(data.RequestHeader.Cookie, "a=1a=1");
    EXPECT_EQ(data.RequestHeader.Pragma, "pp");
    EXPECT_EQ(data.RequestHeader.From, "f");
    EXPECT_EQ(data.URL, "/x");
    EXPECT_DOUBLE_EQ(data.IfModifiedSince, kOct29Of1994);
}

TEST(HTTPHeaders, SetTextSplitsTheLinesAndParsesOnlyWhenAsked) {
    THTTPData data;
    data.RequestHeader.SetText("GET /x HTTP/1.0\r\nCookie: a\rFrom: f\nd");
    EXPECT_EQ(data.RequestHeader.Lines().Count(), 4U);
    EXPECT_EQ(data.URL, "");
    EXPECT_EQ(data.RequestHeader.Cookie, "");
    data.ParseRequest("GET /y HTTP/1.0\r\nCookie: b\r\n");
    EXPECT_EQ(data.RequestHeader.Lines().Count(), 2U);
    EXPECT_EQ(data.URL, "/y");
    EXPECT_EQ(data.RequestHeader.Cookie, "b");
}

TEST(HTTPHeaders, ParserTakesLinesAtAnyLineEndAndStopsAtNul) {
    THTTPData data;
    data.ParseRequest("GET /x HTTP/1.0\rCookie: a\nPragma: p\r\nFrom: z\0\r\nReferer: r"sv);
    EXPECT_EQ(data.URL, "/x");
    EXPECT_EQ(data.RequestHeader.Cookie, "a");
    EXPECT_EQ(data.RequestHeader.Pragma, "p");
    EXPECT_EQ(data.RequestHeader.From, "z");
    EXPECT_EQ(data.RequestHeader.Referer, "");
}

TEST(HTTPHeaders, IfModifiedSinceReadsOnlyTheRfc1123Form) {
    struct Case {
        std::string line;
        std::string text;
        std::optional<TDateTime> value; ///< nullopt: a value of 0 or below (absent)
    };
    const std::vector<Case> cases = {
        {"If-Modified-Since: Sat, 29 Oct 1994 19:43:31 GMT", "10/29/1994 19:43:31", kOct29Of1994},
        {"if-modified-since: sat, 29 oct 1994 19:43:31 gmt", "10/29/1994 19:43:31", kOct29Of1994},
        {"If-Modified-Since: Sat, 29 Oct 1994 19:43:31", "10/29/1994 19:43:31", kOct29Of1994},
        {"If-Modified-Since: Mon, 01 Jan 1900 00:00:00 GMT", "1/01/1900 00:00:00", 2.0},
        {"If-Modified-Since: Sat, 29 Oct 94 19:43:31 GMT", "10/29/94 19:43:31", std::nullopt},
        {"If-Modified-Since: Sat,", "// ", std::nullopt},
        {"If-Modified-Since:", "// ", std::nullopt},
        {"If-Modified-Since: Sat, 29 Foo 1994 19:43:31 GMT", "FOO/29/1994 19:43:31", std::nullopt},
        {"If-Modified-Since: Sunday, 06-Nov-94 08:49:37 GMT", "08:49:37/06-Nov-94/GMT ", std::nullopt},
        {"If-Modified-Since: Sun Nov  6 08:49:37 1994", "6/Nov/08:49:37 1994", std::nullopt},
        {"If-Modified-Since: Tue, 31 Feb 1994 19:43:31 GMT", "2/31/1994 19:43:31", std::nullopt},
        {"If-Modified-Since: Sat, 29 Oct 1994 24:00:00 GMT", "10/29/1994 24:00:00", std::nullopt},
        {"If-Modified-Since: Sat, 29 Oct 1994 19:43 GMT", "10/29/1994 19:43", std::nullopt},
        {"If-Modified-Since: Sat, 29 Oct 99999999999 19:43:31 GMT", "10/29/99999999999 19:43:31",
         std::nullopt},
        {"If-Modified-Since: Sat, -3 Oct 1994 19:43:31 GMT", "10/-3/1994 19:43:31", std::nullopt},
    };
    for (const auto& c : cases) {
        THTTPData data;
        data.ParseRequest(c.line);
        EXPECT_EQ(data.RequestHeader.IfModifiedSince, c.text) << "line: " << c.line;
        if (c.value) {
            EXPECT_DOUBLE_EQ(data.IfModifiedSince, *c.value) << "line: " << c.line;
        } else {
            EXPECT_LE(data.IfModifiedSince, 0.0) << "line: " << c.line;
        }
    }
}

TEST(HTTPHeaders, TwoDigitYearIsTheYear94) {
    const TDateTime value = THTTPData::StrToHTTPDateTime("10/29/94 19:43:31");
    EXPECT_LT(value, 0.0);
    EXPECT_DOUBLE_EQ(value, EncodeDateTime(94, 10, 29, 19, 43, 31));
}

TEST(HTTPHeaders, StrToHTTPDateTimeGivesZeroForUnreadableText) {
    for (const std::string text :
         {"", "no slash here", "10/29/1994", "10/29/1994 ", "10/29 1994 19:43:31", "x/29/1994 19:43:31",
          "10/29/1994 1:43:31", "10/29/1994 19:43:", "+10/29/1994 19:43:31", "0/29/1994 19:43:31",
          "13/29/1994 19:43:31", "10/29/0 19:43:31", "10/29/1994 19:60:00", "10/29/1994 19:43:60"}) {
        EXPECT_EQ(THTTPData::StrToHTTPDateTime(text), 0.0) << "text: " << text;
    }
    // Text after the seconds is not read.
    EXPECT_DOUBLE_EQ(THTTPData::StrToHTTPDateTime("10/29/1994 19:43:31 GMT"), kOct29Of1994);
}

TEST(HTTPHeaders, AuthorizationGivesSchemeUserAndPassword) {
    struct Case {
        std::string line;
        std::string authType;
        std::string userName;
        std::string password;
    };
    const std::vector<Case> cases = {
        // alice:OpenSesame
        {"Authorization: Basic YWxpY2U6T3BlblNlc2FtZQ==", "Basic", "alice", "OpenSesame"},
        // bob:pa:ss — the password is cut at a colon of its own.
        {"Authorization: Basic Ym9iOnBhOnNz", "Basic", "bob", "pa"},
        {"authorization: basic YWxpY2U6T3BlblNlc2FtZQ== extra", "basic", "alice", "OpenSesame"},
        // The scheme is not looked at when the credentials are decoded.
        {"Authorization: Other YWxpY2U6T3BlblNlc2FtZQ==", "Other", "alice", "OpenSesame"},
        {"Authorization: Basic", "Basic", "", ""},
        {"Authorization:", "", "", ""},
        // QQ: no colon in the credentials.
        {"Authorization: Basic UVE=", "Basic", "QQ", ""},
        // An upper-case key and scheme leave the password's letter case alone.
        {"AUTHORIZATION: BASIC YWxpY2U6T3BlblNlc2FtZQ==", "BASIC", "alice", "OpenSesame"},
        // carol:~~>?>? encodes to a text holding both "+" and "/".
        {"Authorization: Basic Y2Fyb2w6fn4+Pz4/", "Basic", "carol", "~~>?>?"},
    };
    for (const auto& c : cases) {
        THTTPData data;
        data.ParseRequest("GET / HTTP/1.0\r\n" + c.line + "\r\n");
        EXPECT_EQ(data.RequestHeader.AuthType, c.authType) << "line: " << c.line;
        EXPECT_EQ(data.RequestHeader.UserName, c.userName) << "line: " << c.line;
        EXPECT_EQ(data.RequestHeader.Password, c.password) << "line: " << c.line;
    }
}

TEST(HTTPHeaders, FieldsOfHeadersThatDidNotComeStayEmpty) {
    THTTPData data;
    data.ParseRequest("GET / HTTP/1.0\r\nHost: x\r\nAccept: */*\r\n");
    const TRequestHeader& h = data.RequestHeader;
    for (const std::string* field :
         {&h.Cookie, &h.Body, &h.Pragma, &h.AuthType, &h.UserName, &h.Password, &h.From, &h.IfModifiedSince,
          &h.Referer, &h.UserAgent, &h.Allow, &h.ContentEncoding, &h.ContentLength, &h.ContentType,
          &h.Expires, &h.LastModified, &h.Connection, &h.TransferEncoding}) {
        EXPECT_EQ(*field, "");
    }
    EXPECT_EQ(data.IfModifiedSince, 0.0);
    EXPECT_EQ(data.RemoteHost, "");
}

TEST(HTTPHeaders, ResetForgetsThePreviousRequestButKeepsStatusLineFileNameAndLines) {
    THTTPData data;
    data.ParseRequest("POST /a HTTP/1.0\r\nCookie: c=1\r\nAuthorization: Basic Ym9iOnBhOnNz\r\n"
                      "If-Modified-Since: Sat, 29 Oct 1994 19:43:31 GMT\r\nContent-Length: 3\r\n"
                      "Transfer-Encoding: chunked\r\n");
    data.RequestHeader.Body = "abc";
    data.RequestURI = "/a?x=1";
    data.FileName = "/srv/docs/a";
    data.RemoteAddr = "10.0.0.1";
    data.ResponseHeader.StatusLine = "HTTP/1.0 404 Not Found";
    data.ResponseHeader.Location = "/b";
    data.ResponseHeader.ContentLength = "10";

    data.Reset();

    EXPECT_EQ(data.Method, "");
    EXPECT_EQ(data.URL, "");
    EXPECT_EQ(data.RequestURI, "");
    EXPECT_EQ(data.Version, "");
    EXPECT_EQ(data.RemoteAddr, "");
    EXPECT_EQ(data.IfModifiedSince, 0.0);
    EXPECT_EQ(data.RequestHeader.TransferEncoding, "");
    EXPECT_EQ(data.RequestHeader.Cookie, "");
    EXPECT_EQ(data.RequestHeader.Body, "");
    EXPECT_EQ(data.RequestHeader.UserName, "");
    EXPECT_EQ(data.RequestHeader.Password, "");
    EXPECT_EQ(data.RequestHeader.IfModifiedSince, "");
    EXPECT_EQ(data.RequestHeader.ContentLength, "");
    EXPECT_EQ(data.ResponseHeader.Location, "");
    EXPECT_EQ(data.ResponseHeader.ContentLength, "");
    EXPECT_EQ(data.ResponseHeader.StatusLine, "HTTP/1.0 404 Not Found");
    EXPECT_EQ(data.FileName, "/srv/docs/a");
    EXPECT_EQ(data.RequestHeader.Lines().Count(), 6U);
}

TEST(HTTPHeaders, ParseClearsTheRequestLineButNotFileName) {
    THTTPData data;
    data.ParseRequest("GET /a HTTP/1.0\r\n");
    data.FileName = "/srv/docs/a";
    data.RemoteAddr = "10.0.0.1";
    data.ParseRequest("Cookie: x\r\n");
    EXPECT_EQ(data.Method, "");
    EXPECT_EQ(data.URL, "");
    EXPECT_EQ(data.RemoteAddr, "");
    EXPECT_EQ(data.FileName, "/srv/docs/a");
}

TEST(HTTPHeaders, NotModifiedReplyHeaderHasFourLines) {
    THTTPData data;
    data.ResponseHeader.StatusLine = "HTTP/1.0 304 Not Modified";
    data.ResponseHeader.Date = "Mon, 14 Dec 2026 15:43:27 GMT";
    EXPECT_EQ(data.BuildResponseHeader(), "HTTP/1.0 304 Not Modified\r\n"
                                          "Date: Mon, 14 Dec 2026 15:43:27 GMT\r\n"
                                          "Server: ODY Corvantis/0.52 BETA\r\n"
                                          "Content-Type: text/html");
}

TEST(HTTPHeaders, ReplyHeaderListsSetFieldsInFixedOrderAndKeepsDefaults) {
    THTTPData data;
    TResponseHeader& r = data.ResponseHeader;
    r.LastModified = "LM";
    r.Expires = "EX";
    r.ContentType = "image/gif";
    r.ContentLength = "12";
    r.ContentEncoding = "CE";
    r.Allow = "AL";
    r.WWWAuthenticate = "Basic realm=\"Private\"";
    r.Server = "SV";
    r.Location = "/new/";
    r.Pragma = "no-cache";
    r.Date = "DT";
    EXPECT_EQ(data.BuildResponseHeader(),
              "HTTP/1.0 200 OK\r\nDate: DT\r\nPragma: no-cache\r\nLocation: /new/\r\n"
              "Server: SV\r\nWWW-Authenticate: Basic realm=\"Private\"\r\nAllow: AL\r\n"
              "Content-Encoding: CE\r\nContent-Length: 12\r\nContent-Type: image/gif\r\n"
              "Expires: EX\r\nLast-Modified: LM");

    THTTPData empty;
    EXPECT_EQ(empty.BuildResponseHeader(),
              "HTTP/1.0 200 OK\r\nServer: ODY Corvantis/0.52 BETA\r\nContent-Type: text/html");
    EXPECT_EQ(empty.ResponseHeader.StatusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(empty.ResponseHeader.Server, "ODY Corvantis/0.52 BETA");
    EXPECT_EQ(empty.ResponseHeader.ContentType, "text/html");
}

TEST(HTTPHeaders, ReplyToARequestAskingToKeepTheConnectionSaysItCloses) {
    struct Case {
        std::string lines;
        bool asks;
    };
    const std::vector<Case> cases = {
        {"Connection: Keep-Alive\r\n", true},
        {"connection: keep-alive\r\n", true},
        {"Connection: TE, keep-alive\r\n", true},
        {"Connection: close\r\n", false},
        {"Connection: keep-alive-not\r\n", false},
        {"Keep-Alive: 300\r\n", false},
        {"Connection: TE\r\nConnection: Keep-Alive\r\n", true},
        {"", false},
    };
    constexpr std::string_view kPlain =
        "HTTP/1.0 404 Not Found\r\nDate: DT\r\nServer: ODY Corvantis/0.52 BETA\r\n"
        "Content-Length: 3\r\nContent-Type: text/html";
    constexpr std::string_view kFixed = "HTTP/1.0 500 Internal Error\r\n\r\n<HTML>x</HTML>";
    for (const Case& c : cases) {
        THTTPData data;
        data.ParseRequest("GET /a HTTP/1.1\r\nHost: h\r\n" + c.lines);
        EXPECT_EQ(data.RequestHeader.AsksToKeepAlive(), c.asks) << c.lines;
        data.ResponseHeader.StatusLine = "HTTP/1.0 404 Not Found";
        data.ResponseHeader.Date = "DT";
        data.ResponseHeader.ContentLength = "3";
        // A request that does not ask gets the reply byte for byte as before.
        EXPECT_EQ(data.BuildResponseHeader(), std::string(kPlain) + (c.asks ? "\r\nConnection: close" : ""))
            << c.lines;
        EXPECT_EQ(data.AnnounceClose(kFixed),
                  c.asks ? "HTTP/1.0 500 Internal Error\r\nConnection: close\r\n\r\n<HTML>x</HTML>" : kFixed)
            << c.lines;
    }
    THTTPData reused;
    reused.ParseRequest("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n");
    reused.Reset();
    EXPECT_FALSE(reused.RequestHeader.AsksToKeepAlive());
}

TEST(HTTPHeaders, LineBreakInFieldCannotAddHeaderLine) {
    THTTPData data;
    data.ResponseHeader.StatusLine = "HTTP/1.0 301 Moved";
    data.ResponseHeader.Location = "/a\r\nSet-Cookie: x=1\n\0/"sv;
    EXPECT_EQ(data.BuildResponseHeader(), "HTTP/1.0 301 Moved\r\n"
                                          "Location: /a%0D%0ASet-Cookie: x=1%0A%00/\r\n"
                                          "Server: ODY Corvantis/0.52 BETA\r\n"
                                          "Content-Type: text/html");
    // The field itself keeps its text.
    EXPECT_EQ(data.ResponseHeader.Location, "/a\r\nSet-Cookie: x=1\n\0/"sv);
}

TEST(HTTPHeaders, SplitRequestFindsTheFirstEmptyLine) {
    struct Case {
        std::string bytes;
        std::optional<TRequestSplit> split;
    };
    const std::vector<Case> cases = {
        {"GET / HTTP/1.0\r\nHost: a\r\n\r\n", TRequestSplit{"GET / HTTP/1.0\r\nHost: a\r\n", 27}},
        {"POST / HTTP/1.0\r\n\r\nx=1", TRequestSplit{"POST / HTTP/1.0\r\n", 19}},
        {"GET / HTTP/1.0\n\nbody", TRequestSplit{"GET / HTTP/1.0\n", 16}},
        {"GET / HTTP/1.0\r\n\nbody", TRequestSplit{"GET / HTTP/1.0\r\n", 17}},
        {"A\n\nB\r\n\r\nC", TRequestSplit{"A\n", 3}},
        {"A\r\n\r\nB\n\nC", TRequestSplit{"A\r\n", 5}},
        {"\r\n\r\n", TRequestSplit{"\r\n", 4}},
        {"\n\n", TRequestSplit{"\n", 2}},
        {std::string("GET /\0 HTTP/1.0\r\n\r\n"sv), TRequestSplit{std::string("GET /\0 HTTP/1.0\r\n"sv), 19}},
        {"GET / HTTP/1.0\r\nHost: a\r\n", std::nullopt},
        {"GET / HTTP/1.0\r\n\r", std::nullopt},
        {"GET / HTTP/1.0\n\r\n", std::nullopt},
        {"GET / HTTP/1.0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitRequest(c.bytes), c.split) << "bytes: " << Printable(c.bytes);
    }
}

TEST(HTTPHeaders, HeaderBlockEndedByLfLfIsAccepted) {
    const std::string bytes = "GET /x HTTP/1.0\nCookie: a=1\nUser-Agent: nc\n\nrest";
    const auto split = SplitRequest(bytes);
    ASSERT_TRUE(split.has_value());
    THTTPData data;
    data.ParseRequest(split->HeaderText);
    EXPECT_EQ(data.URL, "/x");
    EXPECT_EQ(data.RequestHeader.Cookie, "a=1");
    EXPECT_EQ(data.RequestHeader.UserAgent, "nc");
    EXPECT_EQ(bytes.substr(split->BodyOffset), "rest");
}

TEST(HTTPHeaders, BodyKeepsEveryByteAfterTheHeaderBlock) {
    const std::string body("a\0b\r\n\r\nc\n\n\0"sv);
    const std::string bytes = "POST /cgi-bin/x.pl HTTP/1.0\r\nContent-Length: 11\r\n\r\n" + body;
    const auto split = SplitRequest(bytes);
    ASSERT_TRUE(split.has_value());
    THTTPData data;
    data.ParseRequest(split->HeaderText);
    data.RequestHeader.Body = bytes.substr(split->BodyOffset);
    EXPECT_EQ(data.RequestHeader.Body, body);
    EXPECT_EQ(data.RequestHeader.ContentLength, "11");
    EXPECT_EQ(data.Method, "POST");
}

} // namespace
} // namespace Corvantis
