#include "gateways/CGI.h"

#include "gateways/DLLMgr.h"
#include "gateways/Gateways.h"
#include "http/RequestHandler.h"
#include "tests/gateways/GatewayTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace Corvantis {
namespace {

using Test::TGatewayBench;

/// The values a program reported for `prefix` ("arg=", "env=NAME="), in order.
std::vector<std::string> Reported(const std::string& page, const std::string& prefix) {
    std::vector<std::string> values;
    for (const std::string& line : Test::ReportLines(page)) {
        if (line.starts_with(prefix)) {
            values.push_back(line.substr(prefix.size()));
        }
    }
    return values;
}

TEST(CGI, KnowsProgramsByTheirFinalNameInsideTheWholeCGIFolder) {
    TSettings settings;
    struct Case {
        std::string cgiDir;
        std::string path;
        bool cgi;
    };
    const std::vector<Case> cases = {
        {"/srv/cgi/", "/srv/cgi/a.exe", true},
        {"/srv/cgi/", "/srv/cgi/A.EXE", true},
        {"/srv/cgi/", "/srv/cgi/sub/b.bat", true},
        {"/srv/cgi/", "/srv/cgi/c.Pl", true},
        {"/srv/cgi", "/srv/cgi/a.exe", true},
        {"/srv/cgi/", "/srv/cgi/x.pl.bak", false},
        {"/srv/cgi/", "/srv/cgi/a.exe.txt", false},
        {"/srv/cgi/", "/srv/cgi/a.exe/index.html", false},
        {"/srv/cgi/", "/srv/cgi/.exe", false},
        {"/srv/cgi/", "/srv/cgi/page.php", false},
        {"/srv/cgi", "/srv/cgi-old/a.exe", false},
        {"/srv/cgi/", "/srv/docs/a.exe", false},
        {"/srv/cgi/", "/srv/CGI/a.exe", false},
        {"", "/srv/cgi/a.exe", false},
        {"", "a.exe", false},
    };
    for (const Case& c : cases) {
        settings.CGIDir = c.cgiDir;
        EXPECT_EQ(IsCGIFile(settings, c.path), c.cgi) << "CGIDir '" << c.cgiDir << "', path " << c.path;
    }
}

TEST(CGI, KnowsPHPScriptsByTheirFinalNameInAnyFolder) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/srv/docs/a.php", true},
        {"/srv/docs/B.PHP3", true},
        {"/home/x/forms/c.Php", true},
        {"/srv/docs/notes.php.txt", false},
        {"/srv/docs/a.php/index.html", false},
        {"/srv/docs/a.phps", false},
        {"/srv/docs/php", false},
    };
    for (const auto& [path, php] : cases) {
        EXPECT_EQ(IsPHPFile(path), php) << path;
    }
}

TEST(CGI, CutsPathInfoAfterTheFirstProgramName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/srv/cgi/test.exe/path/info", "/srv/cgi/test.exe"},
        {"/srv/cgi/test.exe", "/srv/cgi/test.exe"},
        {"/srv/cgi/a.bat/x.exe/y", "/srv/cgi/a.bat"},
        {"/srv/cgi/T.EXE/p", "/srv/cgi/T.EXE"},
        {"/srv/cgi/my.exefile/x", "/srv/cgi/my.exefile/x"},
        {"/srv/cgi/script.pl/info", "/srv/cgi/script.pl/info"},
        {"/srv/docs/page.html", "/srv/docs/page.html"},
    };
    for (const auto& [path, cut] : cases) {
        EXPECT_EQ(ExtractCGIScript(path), cut) << path;
    }
}

TEST(CGI, TakesTheQueryAfterTheFirstQuestionMark) {
    EXPECT_EQ(CGIQueryString("/cgi/a.exe?x=1?y=2"), "x=1?y=2");
    EXPECT_EQ(CGIQueryString("/cgi/a.exe?"), "");
    EXPECT_EQ(CGIQueryString("/cgi/a.exe"), "");
}

TEST(CGI, ParsesProgramOutput) {
    struct Case {
        std::string what;
        std::string output;
        TCGIOutput parsed;
    };
    auto parsed = [](bool complete, std::string status, std::string type, std::string length,
                     std::string extra, std::size_t bodyStart, std::string programLength = {}) {
        TCGIOutput out;
        out.ProgramLength = std::move(programLength);
        out.CompleteReply = complete;
        out.Status = std::move(status);
        out.ContentType = std::move(type);
        out.ContentLength = std::move(length);
        out.ExtraHeaders = std::move(extra);
        out.BodyStart = bodyStart;
        return out;
    };
    const std::vector<Case> cases = {
        {"status and a four-byte body", "Status: 404 Not Found\r\n\r\nbody",
         parsed(false, "404 Not Found", "", "4", "", 25)},
        {"location makes 302 and stays", "Location: http://x/y\r\n\r\n",
         parsed(false, "302 Moved http://x/y", "", "0", "Location: http://x/y", 24)},
        {"status above location wins", "Status: 301 Gone\r\nLocation: /z\r\n\r\n",
         parsed(false, "301 Gone", "", "0", "Location: /z", 34)},
        {"location above status wins", "Location: /z\r\nStatus: 301 Gone\r\n\r\n",
         parsed(false, "302 Moved /z", "", "0", "Location: /z", 34)},
        {"other headers pass, content type is taken",
         "X-One: 1\r\nContent-Type: image/png \r\nx-two:2\r\n\r\nPNG",
         parsed(false, "200 OK", "image/png", "3", "X-One: 1\r\nx-two:2", 47)},
        {"content lines are dropped", "Content: nothing\r\nA: b\r\n\r\n",
         parsed(false, "200 OK", "", "0", "A: b", 26)},
        {"a complete reply is sent unchanged", "HTTP/1.0 200 OK\r\nA: b\r\n\r\nhello",
         parsed(true, "200 OK", "", "30", "", 0)},
        {"a complete reply logs the status of its status line",
         "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\nStatus: 201 Made\r\n\r\ngone",
         parsed(true, "404 Not Found", "", "74", "", 0)},
        {"a line naming HTTP/1 elsewhere keeps the status read so far",
         "Status: 201 Made\r\nX-Via: HTTP/1.1 proxy\r\nLocation: /a\r\n\r\n",
         parsed(true, "302 Moved /a", "", "57", "", 0)},
        {"a complete reply without blank line is a body", "HTTP/1.0 200 OK\r\nhello",
         parsed(false, "200 OK", "", "22", "", 0)},
        {"leading blank line: everything is the body", "\r\n\r\nabc",
         parsed(false, "200 OK", "", "7", "", 0)},
        {"no blank line: everything is the body", "just text", parsed(false, "200 OK", "", "9", "", 0)},
        {"content length shorter than the body", "Content-Length: 5\r\n\r\n01234567890123456789",
         parsed(false, "200 OK", "", "5", "", 21, "5")},
        {"content length longer than the body", "Content-Length: 500\r\n\r\n01234567890123456789",
         parsed(false, "200 OK", "", "20", "", 23, "500")},
        {"negative content length", "Content-Length: -3\r\n\r\nabc",
         parsed(false, "200 OK", "", "0", "", 22, "-3")},
        {"content length that is no number", "Content-Length: many\r\n\r\nabc",
         parsed(false, "200 OK", "", "many", "", 24, "many")},
        {"header ends at LF LF", "Content-type: text/plain\nStatus: 201 Made\n\nok",
         parsed(false, "201 Made", "text/plain", "2", "", 43)},
        {"the earlier of LF LF and CR LF CR LF counts", "A: 1\n\nB: 2\r\n\r\nrest",
         parsed(false, "200 OK", "", "12", "A: 1", 6)},
        {"a zero byte before the blank line: all body", std::string("A: 1\0\r\n\r\nx", 10),
         parsed(false, "200 OK", "", "10", "", 0)},
        {"error output of a program that cannot start", std::string(kCGIErrorOutput),
         parsed(false, "500 Internal Server Error", "", "133", "Content-Type = text/html", 63)},
        {"empty output", "", parsed(false, "200 OK", "", "0", "", 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseCGIOutput(c.output), c.parsed) << c.what;
    }
}

TEST(CGI, BuildsTheArgumentVectorByScriptKindAndQueryWords) {
    TSettings settings;
    settings.PathToPerl = "/opt/perl/bin/perl";
    struct Case {
        std::string fileName;
        std::string query;
        std::vector<std::string> arguments;
    };
    const std::vector<Case> cases = {
        {"/cgi/a.exe", "", {"/cgi/a.exe"}},
        {"/cgi/a.exe", "word", {"/cgi/a.exe", "word"}},
        {"/cgi/a.exe", "two words  \t", {"/cgi/a.exe", "two", "words"}},
        {"/cgi/a.exe", "a=1&b=2", {"/cgi/a.exe"}},
        {"/cgi/a.exe", "50%25", {"/cgi/a.exe"}},
        {"/cgi/a.exe", "x|y", {"/cgi/a.exe"}},
        {"/cgi/a.exe", "$(id);`id`", {"/cgi/a.exe", "$(id);`id`"}},
        {"/cgi/s.bat", "q", {"/bin/sh", "/cgi/s.bat", "q"}},
        {"/cgi/s.pl", "", {"/opt/perl/bin/perl", "/cgi/s.pl"}},
        {"/docs/p.php", "-s", {"/usr/bin/php-cgi", "/docs/p.php", "-s"}},
        {"/docs/p.PHP3", "", {"/usr/bin/php-cgi", "/docs/p.PHP3"}},
        {"/cgi/a.exe", "x.pl", {"/cgi/a.exe", "x.pl"}},
        {"/cgi/a.exe", "x.php", {"/cgi/a.exe", "x.php"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CGICommandLine(settings, c.fileName, c.query), c.arguments)
            << c.fileName << " query '" << c.query << "'";
    }
}

TEST(CGI, BuildsTheEnvironmentOfTheRequest) {
    TGatewayBench bench;
    THTTPData& data = bench.Data;
    data.Method = "POST";
    data.URL = "/scripts/echo.exe/info";
    data.PathInfo = "/info";
    data.QueryString = "a=1&b=%20";
    data.FileName = "/srv/scripts/echo.exe";
    data.RemoteAddr = "10.1.2.3";
    data.RequestURI = "/scripts/echo.exe/info?a=1&b=%20";
    data.RequestHeader.ContentLength = "7";
    data.RequestHeader.Body = "a=1&b=2";
    data.RequestHeader.ContentType = "application/x-www-form-urlencoded";
    data.RequestHeader.UserAgent = "curl/8";
    data.RequestHeader.Referer = "http://ref/";
    data.RequestHeader.Cookie = "session=abc; theme=dark";
    data.RequestHeader.AuthType = "Basic";
    data.RequestHeader.UserName = "mallory";
    data.RequestHeader.Password = "secret";
    bench.Settings->ProgramDir = "/opt/corvantis";

    const std::vector<std::string> server = {"PATH=/usr/bin", "LAST=kept=intact"};
    const std::vector<std::string> expected = {
        "PATH=/usr/bin",
        "LAST=kept=intact",
        "SERVER_PORT=8080",
        "SERVER_NAME=testhost",
        "SERVER_SOFTWARE=ODY Corvantis/0.52 BETA",
        "SERVER_PROTOCOL=HTTP/1.0",
        "GATEWAY_INTERFACE=CGI/1.1",
        "REQUEST_METHOD=POST",
        "QUERY_STRING=a=1&b=%20",
        "CONTENT_LENGTH=7",
        "CONTENT_TYPE=application/x-www-form-urlencoded",
        "SCRIPT_NAME=/scripts/echo.exe",
        "PATH_INFO=/info",
        "PATH_TRANSLATED=/srv/scripts/echo.exe",
        "HTTP_ACCEPT=",
        "HTTP_USER_AGENT=curl/8",
        "HTTP_REFERER=http://ref/",
        "REMOTE_HOST=",
        "REMOTE_ADDR=10.1.2.3",
        "REMOTE_IDENT=",
        "REMOTE_USER=",
        "AUTH_TYPE=",
        "SCRIPT_FILENAME=/srv/scripts/echo.exe",
        "DOCUMENT_ROOT=/opt/corvantis",
        "REQUEST_URI=/scripts/echo.exe/info?a=1&b=%20",
        "REDIRECT_STATUS=200",
        "HTTP_COOKIE=session=abc; theme=dark",
    };
    // An Authorization header that realm security did not check names nobody.
    EXPECT_EQ(BuildCGIEnvironment(data, *bench.Settings, server), expected);

    data.AuthenticatedUser = "alice";
    const std::vector<std::string> admitted = BuildCGIEnvironment(data, *bench.Settings, {});
    EXPECT_NE(std::find(admitted.begin(), admitted.end(), "REMOTE_USER=alice"), admitted.end());
    EXPECT_NE(std::find(admitted.begin(), admitted.end(), "AUTH_TYPE=Basic"), admitted.end());
    for (const std::string& entry : admitted) {
        EXPECT_EQ(entry.find("secret"), std::string::npos) << entry;
    }
}

TEST(CGI, GivesProgramsTheURLAsTheClientWroteItInRequestURI) {
    TGatewayBench bench;
    bench.Install(CORVANTIS_CGIECHO, "scripts/echo.exe");
    bench.Install(CORVANTIS_CGIECHO, "scripts/tools/echo.exe");
    bench.Settings->DefaultDoc = "index.html echo.exe";
    TDLLManager libraries;
    const TGatewayTable gateways = MakeGateways(libraries);
    struct Case {
        std::string target;
        std::string scriptName;
        std::string pathInfo;
    };
    const std::vector<Case> cases = {
        {"/scripts/tools/", "/scripts/tools/echo.exe", ""},
        {"/scripts/echo.exe/a%20b/c+d%2Fe", "/scripts/echo.exe", "/a b/c+d/e"},
        {"/scripts/echo.exe?q=a%26b&r=%20", "/scripts/echo.exe", ""},
        {"/scripts/tools/?page=2", "/scripts/tools/echo.exe", ""},
        {"/scripts/./x/../echo.exe/p?", "/scripts/echo.exe", "/p"},
    };
    for (const Case& c : cases) {
        Corvantis::Test::TFakeHttpConnection connection;
        THTTPData data;
        data.ParseRequest("GET " + c.target + " HTTP/1.0\r\n");
        PrepareRequestURL(data);
        ProcessRequest(data, connection,
                       TServerContext{bench.Settings, nullptr, &bench.Log.Log(), &gateways});
        EXPECT_EQ(connection.StatusLine(), "HTTP/1.0 200 OK") << c.target;
        EXPECT_EQ(Reported(connection.Body(), "env=REQUEST_URI="), std::vector<std::string>{c.target})
            << c.target;
        EXPECT_EQ(Reported(connection.Body(), "env=SCRIPT_NAME="), std::vector<std::string>{c.scriptName})
            << c.target;
        EXPECT_EQ(Reported(connection.Body(), "env=PATH_INFO="), std::vector<std::string>{c.pathInfo})
            << c.target;
    }
}

TEST(CGI, PassesTheRequestHeaderLinesAsHTTPVariables) {
    TGatewayBench bench;
    THTTPData& data = bench.Data;
    data.ParseRequest("POST /scripts/echo.exe HTTP/1.0\r\n"
                      "Host: example.test:8080\r\n"
                      "Accept: text/html, */*\r\n"
                      "X-Forwarded-Proto:   https  \r\n"
                      "Accept-Language: de\r\n"
                      "X-B: 1\r\n"
                      "accept-language: en\r\n"
                      "X-A: 2\r\n"
                      "x-b: 3\r\n"
                      "Bad(Name): dropped\r\n"
                      " Folded: dropped\r\n"
                      "Authorization: Basic bWFsbG9yeTpzZWNyZXQ=\r\n"
                      "Proxy-Authorization: Basic cHJveHk6cGFzcw==\r\n"
                      "Proxy: http://evil.example:3128\r\n"
                      "Content-Length: 3\r\n"
                      "Content-Type: text/plain\r\n"
                      "User-Agent: curl/8\r\n"
                      "Cookie: a=1\r\n");
    data.RequestHeader.Body = "abc";
    const std::vector<std::string> environment =
        BuildCGIEnvironment(data, *bench.Settings, {"HTTP_HOST=forged.example", "HTTP_AUTHORIZATION=server"});
    std::vector<std::string> http;
    for (const std::string& entry : environment) {
        if (entry.starts_with("HTTP_") || entry.starts_with("CONTENT_")) {
            http.push_back(entry);
        }
    }
    // The server's own HTTP_AUTHORIZATION is the server's; the request's never reaches the program.
    EXPECT_EQ(http, (std::vector<std::string>{
                        "HTTP_AUTHORIZATION=server",
                        "CONTENT_LENGTH=3",
                        "CONTENT_TYPE=text/plain",
                        "HTTP_ACCEPT=text/html, */*",
                        "HTTP_USER_AGENT=curl/8",
                        "HTTP_REFERER=",
                        "HTTP_COOKIE=a=1",
                        "HTTP_HOST=example.test:8080",
                        "HTTP_X_FORWARDED_PROTO=https",
                        "HTTP_ACCEPT_LANGUAGE=de, en",
                        "HTTP_X_B=1, 3",
                        "HTTP_X_A=2",
                    }));
}

TEST(CGI, ServerVariableOfTheSameNameDoesNotShadowTheRequests) {
    // A program reads the first of two equal names; the server's own must not be that one.
    TGatewayBench bench;
    bench.Data.QueryString = "real";
    const std::vector<std::string> environment = BuildCGIEnvironment(
        bench.Data, *bench.Settings, {"QUERY_STRING=forged", "REMOTE_USER=admin", "HOME=/root"});
    std::vector<std::string> named;
    for (const std::string& entry : environment) {
        if (entry.starts_with("QUERY_STRING=") || entry.starts_with("REMOTE_USER=") ||
            entry.starts_with("HOME=")) {
            named.push_back(entry);
        }
    }
    EXPECT_EQ(named, (std::vector<std::string>{"HOME=/root", "QUERY_STRING=real", "REMOTE_USER="}));
}

TEST(CGI, KeepsOutputWrittenAfterTheFirstPiece) {
    TGatewayBench bench;
    bench.Data.FileName =
        bench.WriteProgram("scripts/slow.bat",
                           "printf 'Content-Type: text/plain\\r\\n\\r\\nfirst '\nsleep 0.3\nprintf second\n");
    TCGIServer cgi(bench.Data, *bench.Settings);
    cgi.Execute();
    EXPECT_EQ(cgi.Body(), "first second");
}

TEST(CGI, RunsAProgramWithItsEnvironmentArgumentsAndInput) {
    TGatewayBench bench;
    const std::string program = bench.Install(CORVANTIS_CGIECHO, "scripts/echo.exe");
    THTTPData& data = bench.Data;
    data.Method = "POST";
    data.URL = "/scripts/echo.exe";
    data.QueryString = "first second";
    data.FileName = program;
    data.RequestHeader.Body = std::string("a=1&b=2\0\xff\0", 10);
    data.RequestHeader.ContentLength = "10";

    TCGIServer cgi(data, *bench.Settings);
    EXPECT_FALSE(cgi.Execute());
    EXPECT_EQ(cgi.Status(), "200 OK");
    EXPECT_EQ(cgi.ContentType(), "text/plain");
    const std::string page(cgi.Body());
    EXPECT_EQ(Reported(page, "arg="), (std::vector<std::string>{program, "first", "second"}));
    EXPECT_EQ(Reported(page, "env=SCRIPT_FILENAME="), std::vector<std::string>{program});
    EXPECT_EQ(Reported(page, "env=QUERY_STRING="), std::vector<std::string>{"first second"});
    EXPECT_EQ(Reported(page, "env=REQUEST_METHOD="), std::vector<std::string>{"POST"});
    EXPECT_EQ(Reported(page, "env=REDIRECT_STATUS="), std::vector<std::string>{"200"});
    EXPECT_EQ(page.substr(page.find("stdin=")), "stdin=" + data.RequestHeader.Body);
}

TEST(CGI, ReadsOutputFarBeyondOnePipeBufferWhileWritingALargeBody) {
    TGatewayBench bench;
    bench.Data.FileName =
        bench.WriteProgram("scripts/big.bat", "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                                              "cat\n");
    bench.Data.RequestHeader.Body.assign(3 * 1024 * 1024, 'b');
    TCGIServer cgi(bench.Data, *bench.Settings);
    cgi.Execute();
    EXPECT_EQ(cgi.Body().size(), bench.Data.RequestHeader.Body.size());
    EXPECT_EQ(cgi.Body(), bench.Data.RequestHeader.Body);
}

TEST(CGI, GivesTheErrorOutputForAProgramThatCannotStart) {
    TGatewayBench bench;
    bench.Data.FileName = bench.Sandbox.Write("scripts/broken.exe", "not a program");
    TCGIServer cgi(bench.Data, *bench.Settings);
    EXPECT_FALSE(cgi.Execute());
    EXPECT_EQ(cgi.Status(), "500 Internal Server Error");
    EXPECT_EQ(cgi.ExtraHeaders(), "Content-Type = text/html");
    EXPECT_EQ(cgi.Body(),
              "<HTML><HEAD><TITLE>500 Internal Server Error</TITLE></HEAD><H2>500 Internal Server "
              "Error.<br>Not a valid CGI application.</H2></HTML>");
}

TEST(CGI, KillsAProgramThatDoesNotEndAndAnswersWithWhatItWrote) {
    TGatewayBench bench;
    bench.Data.FileName =
        bench.WriteProgram("scripts/hang.bat", "printf 'Status: 202 Partial\\r\\n\\r\\nsome'\n"
                                               "exec sleep 60\n");
    TCGIServer cgi(bench.Data, *bench.Settings);
    cgi.SetTimeLimit(std::chrono::milliseconds(300));
    cgi.Execute();
    EXPECT_TRUE(cgi.TimedOut());
    EXPECT_EQ(cgi.Status(), "202 Partial");
    EXPECT_EQ(cgi.Body(), "some");
}

TEST(CGI, RunsPerlScripts) {
    if (!std::filesystem::exists("/usr/bin/perl")) {
        GTEST_SKIP() << "perl is not installed";
    }
    TGatewayBench bench;
    bench.Data.FileName = bench.Sandbox.Write(
        "scripts/hello.pl", "print \"Content-type: text/html\\n\\n<p>$ENV{QUERY_STRING} @ARGV</p>\";\n");
    bench.Data.QueryString = "perl";
    TCGIServer cgi(bench.Data, *bench.Settings);
    cgi.Execute();
    EXPECT_EQ(cgi.ContentType(), "text/html");
    EXPECT_EQ(cgi.Body(), "<p>perl perl</p>");
}

TEST(CGI, RunsPHPScriptsWithTheirFormAndCookies) {
    if (!std::filesystem::exists(std::string(kPHPInterpreter))) {
        GTEST_SKIP() << "php-cgi is not installed";
    }
    TGatewayBench bench;
    bench.Data.FileName = bench.Sandbox.Write(
        "docs/form.php",
        "<?php header('X-Made: php'); echo $_SERVER['REQUEST_METHOD'], '|', $_GET['q'] ?? '', '|',"
        " $_POST['name'] ?? '', '|', $_COOKIE['c'] ?? '', '|', $_SERVER['SCRIPT_FILENAME'];");
    bench.Data.Method = "POST";
    bench.Data.URL = "/form.php";
    bench.Data.QueryString = "q=search";
    bench.Data.RequestHeader.Body = "name=Ada+L";
    bench.Data.RequestHeader.ContentLength = "10";
    bench.Data.RequestHeader.ContentType = "application/x-www-form-urlencoded";
    bench.Data.RequestHeader.Cookie = "c=chip";
    TCGIServer cgi(bench.Data, *bench.Settings);
    cgi.Execute();
    EXPECT_EQ(cgi.Status(), "200 OK");
    EXPECT_EQ(cgi.ContentType(), "text/html; charset=UTF-8");
    EXPECT_NE(cgi.ExtraHeaders().find("X-Made: php"), std::string::npos) << cgi.ExtraHeaders();
    EXPECT_EQ(cgi.Body(), "POST|search|Ada L|chip|" + bench.Data.FileName);
}

TEST(CGI, KeepsQueryWordsFromBecomingInterpreterOptions) {
    if (!std::filesystem::exists(std::string(kPHPInterpreter))) {
        GTEST_SKIP() << "php-cgi is not installed";
    }
    TGatewayBench bench;
    bench.Data.FileName = bench.Sandbox.Write("docs/secret.php", "<?php $hidden = 'source'; echo 'ran';");
    for (const std::string query : {"-s", "-dauto_prepend_file=/etc/passwd", "-n"}) {
        bench.Data.QueryString = query;
        TCGIServer cgi(bench.Data, *bench.Settings);
        cgi.Execute();
        EXPECT_EQ(cgi.Body(), "ran") << "query " << query;
    }
}

TEST(CGI, AnswersSixteenSimultaneousRequestsWhole) {
    TGatewayBench bench;
    const std::string program = bench.Install(CORVANTIS_CGIECHO, "scripts/echo.exe");
    std::vector<std::future<std::string>> runs;
    for (int i = 0; i < 16; ++i) {
        runs.push_back(std::async(std::launch::async, [&bench, &program, i] {
            THTTPData data;
            data.Method = "POST";
            data.FileName = program;
            data.QueryString = "n" + std::to_string(i);
            data.RequestHeader.Body.assign(200000, static_cast<char>('a' + i));
            TCGIServer cgi(data, *bench.Settings);
            cgi.Execute();
            return std::string(cgi.Body());
        }));
    }
    for (int i = 0; i < 16; ++i) {
        const std::string page = runs[static_cast<std::size_t>(i)].get();
        EXPECT_EQ(Reported(page, "arg=").back(), "n" + std::to_string(i));
        EXPECT_EQ(page.substr(page.find("stdin=") + 6), std::string(200000, static_cast<char>('a' + i)));
    }
}

TEST(CGI, SendsTheProgramsHeaderLinesAndBody) {
    TGatewayBench bench;
    bench.Data.URL = "/scripts/page.bat";
    bench.Data.FileName = bench.WriteProgram(
        "scripts/page.bat",
        "printf 'Content-type: text/plain\\r\\nX-Extra: yes\\r\\nStatus: 201 Made\\r\\n\\r\\nabc'\n");
    const TServerContext context = bench.Context();
    TRequest request(bench.Data, bench.Connection, context);
    DoCGI(request);
    EXPECT_EQ(bench.Connection.StatusLine(), "HTTP/1.0 201 Made");
    EXPECT_EQ(bench.Connection.Header("Content-Type"), "text/plain");
    EXPECT_EQ(bench.Connection.Header("X-Extra"), "yes");
    EXPECT_EQ(bench.Connection.Header("Cache-Control"), "max-age=0");
    EXPECT_EQ(bench.Connection.Header("Content-Length"), "3");
    EXPECT_EQ(bench.Connection.Body(), "abc");
    const std::vector<std::string> log = bench.Log.Lines();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("\"/scripts/page.bat\" 201 Made"), std::string::npos) << log[0];
    // The header is held for the body, so both go out in one write.
    ASSERT_EQ(bench.Connection.HeldHeads().size(), 1u);
    EXPECT_EQ(bench.Connection.HeldHeads()[0], bench.Connection.Head() + "\r\n\r\n");
}

TEST(CGI, SendsACompleteReplyExactlyAsWritten) {
    TGatewayBench bench;
    const std::string raw = "HTTP/1.0 299 Mine\r\nX: y\r\n\r\nbody";
    bench.Data.FileName = bench.WriteProgram(
        "scripts/raw.bat", "printf '" + std::string("HTTP/1.0 299 Mine\\r\\nX: y\\r\\n\\r\\nbody") + "'\n");
    const TServerContext context = bench.Context();
    TRequest request(bench.Data, bench.Connection, context);
    DoCGI(request);
    EXPECT_EQ(bench.Connection.Wire(), raw);
}

TEST(CGI, SendsNoBodyWhenTheContentLengthIsNoNumber) {
    TGatewayBench bench;
    bench.Data.FileName =
        bench.WriteProgram("scripts/len.bat", "printf 'Content-Length: lots\\r\\n\\r\\nabc'\n");
    const TServerContext context = bench.Context();
    TRequest request(bench.Data, bench.Connection, context);
    DoCGI(request);
    EXPECT_EQ(bench.Connection.StatusLine(), "HTTP/1.0 200 OK");
    EXPECT_EQ(bench.Connection.Header("Content-Type"), "text/html");
    EXPECT_EQ(bench.Connection.Body(), "");
}

TEST(CGIReplyWriter, HoldsTheOutputUntilItsLengthIsKnownAndDecidesHeadOnce) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const std::string head = "Content-Type: text/plain\r\n\r\n";
    struct Case {
        std::string what;
        std::string method;
        THTTPMethod kind;
        std::size_t bodyBytes; // written in two pieces
        bool sentBeforeTheEnd; // the reply started while the program still wrote
        std::string length;    // of the header
        std::size_t bodySent;
    };
    const std::size_t within = kCGIMemoryBound - head.size() - 1;
    const std::size_t beyond = kCGIMemoryBound - head.size();
    const std::vector<Case> cases = {
        {"within memory: sent at the end with its length", "GET", THTTPMethod::Get, within, false,
         std::to_string(within), within},
        {"reaching the memory bound: sent while written, no length", "GET", THTTPMethod::Get, beyond, true,
         "", beyond},
        {"HEAD within memory: the length, no body", "HEAD", THTTPMethod::Head, within, false,
         std::to_string(within), 0},
        {"HEAD beyond: the header alone", "HEAD", THTTPMethod::Head, beyond, true, "", 0},
    };
    for (const Case& c : cases) {
        TGatewayBench bench;
        bench.Data.Method = c.method;
        bench.Data.MethodKind = c.kind;
        const TServerContext context = bench.Context();
        TRequest request(bench.Data, bench.Connection, context);
        TCGIReplyWriter writer(request);
        const std::string body(c.bodyBytes, 'b');
        EXPECT_TRUE(writer.Take(head + body.substr(0, 10), deadline)) << c.what;
        EXPECT_TRUE(writer.Take(std::string_view(body).substr(10), deadline)) << c.what;
        EXPECT_EQ(!bench.Connection.Wire().empty(), c.sentBeforeTheEnd) << c.what;
        writer.Finish(false);
        EXPECT_EQ(bench.Connection.StatusLine(), "HTTP/1.0 200 OK") << c.what;
        EXPECT_EQ(bench.Connection.Header("Content-Length"), c.length) << c.what;
        EXPECT_EQ(bench.Connection.Body().size(), c.bodySent) << c.what;
        const std::vector<std::string> log = bench.Log.Lines();
        ASSERT_EQ(log.size(), 1u) << c.what;
        EXPECT_TRUE(log[0].ends_with(" 200 OK " +
                                     (c.kind == THTTPMethod::Head ? c.length : std::to_string(c.bodySent))))
            << c.what << ": " << log[0];
    }
}

} // namespace
} // namespace Corvantis
