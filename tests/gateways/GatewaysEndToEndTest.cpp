// The gateways through the real HTTP server on 127.0.0.1: CGI programs, Perl and PHP scripts,
// the sample program, server-side includes and an ISAPI extension library, asked by a raw client
// and by curl.

#include "core/Globals.h"
#include "core/logStuff.h"
#include "gateways/CGI.h"
#include "gateways/DLLMgr.h"
#include "gateways/Gateways.h"
#include "http/HTTPServerThrd.h"
#include "http/Replies.h"
#include "http/httpThrd.h"
#include "platform/Messages.h"
#include "platform/Process.h"
#include "tests/gateways/GatewayTestSupport.h"
#include "tests/support/HttpServerFixture.h"
#include "tests/support/RawHttpClient.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/ResidentSize.h"
#include "tests/support/SandboxDir.h"
#include "tests/support/WaitFor.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace Corvantis {
namespace {

using namespace std::chrono_literals;
using Corvantis::Test::TRawHttpClient;
using Corvantis::Test::TRawReply;

class GatewaysEndToEnd : public Corvantis::Test::THttpServerFixture {
protected:
    void SetUp() override {
        THttpServerFixture::SetUp();
        FSandbox.Write("docs/index.html", "index");
        FSettings.ProgramDir = FSandbox.Path().string();
        FSettings.ServerName = "testhost";
        FSettings.DocRoot = FSandbox.File("docs") + "/";
        FSettings.CGIDir = FSandbox.File("scripts") + "/";
        FSettings.ISAPIDir = FSandbox.File("scripts") + "/";
        FSettings.SSIDirectoriesList = TStringList{FSandbox.File("docs") + "/"};
        FSettings.MaxThreads = 16;
        Install(CORVANTIS_QUENBY, "scripts/quenby.exe");
        Install(CORVANTIS_CGIECHO, "scripts/echo.exe");
        Install(CORVANTIS_CGIPATTERN, "scripts/pattern.exe");
        Install(CORVANTIS_TESTEXT, "scripts/ext.dll");
    }

    void Install(const std::string& from, const std::string& relative) {
        std::filesystem::create_directories(std::filesystem::path(FSandbox.File(relative)).parent_path());
        std::filesystem::copy_file(from, FSandbox.File(relative),
                                   std::filesystem::copy_options::overwrite_existing);
    }

    /// Starts the server with the settings on a free port.
    int Start() {
        Publish();
        return StartOnFreePort(MakeServer(MakeGateways(FLibraries)));
    }

    /// Starts the server as Start does, its programs killed at `timeLimit`.
    int StartWithTimeLimit(std::chrono::milliseconds timeLimit) {
        Publish();
        TGatewayTable gateways = MakeGateways(FLibraries);
        gateways.back().Serve = [timeLimit](TRequest& request) { DoCGI(request, timeLimit); };
        return StartOnFreePort(MakeServer(std::move(gateways)));
    }

    /// curl's output for `arguments` (the URL among them); empty when curl is not there.
    static std::string Curl(std::vector<std::string> arguments) {
        TProcessRequest run;
        run.Program = "/usr/bin/curl";
        run.Arguments = {"curl", "-s", "--max-time", "20"};
        run.Arguments.insert(run.Arguments.end(), arguments.begin(), arguments.end());
        run.Environment = {"PATH=/usr/bin:/bin"};
        return RunProcess(run).Output;
    }

    TDLLManager FLibraries;
};

TEST_F(GatewaysEndToEnd, ShowsTheSampleProgramsPage) {
    const int port = Start();
    const TRawReply reply = TRawHttpClient::Exchange(port, Get("/scripts/quenby.exe"));
    EXPECT_EQ(reply.StatusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(reply.HeaderValue("Content-Type"), "text/html");
    EXPECT_EQ(reply.Body,
              "<HTML><HEAD>\r\n<TITLE>ODY Corvantis CGI Example</TITLE>\r\n</HEAD><BODY>\r\n"
              "<H1>CGI executed by ODY Corvantis!</H1><BR>\r\nIt looks like it all works.<BR>Not much "
              "to it.\r\n</BODY>\r\n</HTML>\r\n");
    EXPECT_NE(LogText().find("\"/scripts/quenby.exe\" 200 OK"), std::string::npos) << LogText();
}

TEST_F(GatewaysEndToEnd, RunsAPHPFormWithGetPostAndCookies) {
    if (!std::filesystem::exists(std::string(kPHPInterpreter)) || !std::filesystem::exists("/usr/bin/curl")) {
        GTEST_SKIP() << "php-cgi or curl is not installed";
    }
    FSandbox.Write("docs/forms/form.php",
                   "<?php setcookie('seen', 'yes'); echo htmlspecialchars($_SERVER['REQUEST_METHOD'] . '|' . "
                   "($_GET['q'] ?? '') . '|' . ($_POST['name'] ?? '') . '|' . ($_COOKIE['c'] ?? '') . '|' . "
                   "$_SERVER['SCRIPT_NAME'] . '|' . $_SERVER['QUERY_STRING']);");
    const int port = Start();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/forms/form.php?q=a%20b";
    EXPECT_EQ(Curl({"-b", "c=chip", url}), "GET|a b||chip|/forms/form.php|q=a%20b");
    EXPECT_EQ(Curl({"-b", "c=chip", "--data", "name=Ada+Lovelace&x=%26", url}),
              "POST|a b|Ada Lovelace|chip|/forms/form.php|q=a%20b");
    const std::string head = Curl({"-D", "-", "-o", "/dev/null", url});
    EXPECT_NE(head.find("Set-Cookie: seen=yes"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Type: text/html; charset=UTF-8"), std::string::npos) << head;
}

TEST_F(GatewaysEndToEnd, RunsAPerlCGIScript) {
    if (!std::filesystem::exists("/usr/bin/perl") || !std::filesystem::exists("/usr/bin/curl")) {
        GTEST_SKIP() << "perl or curl is not installed";
    }
    FSandbox.Write("scripts/hello.pl", "read(STDIN, my $body, $ENV{CONTENT_LENGTH} || 0);\n"
                                       "print \"Status: 201 Created\\nContent-Type: text/plain\\n\\n\";\n"
                                       "print \"$ENV{REQUEST_METHOD} $ENV{QUERY_STRING} $body\";\n");
    const int port = Start();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/scripts/hello.pl?x=1";
    EXPECT_EQ(Curl({url}), "GET x=1 ");
    EXPECT_EQ(Curl({"--data", "posted", url}), "POST x=1 posted");
    EXPECT_NE(Curl({"-D", "-", "-o", "/dev/null", url}).find("HTTP/1.0 201 Created"), std::string::npos);
}

TEST_F(GatewaysEndToEnd, RefusesALengthAProgramCouldNotTrustBeforeAnyProgramRuns) {
    if (!std::filesystem::exists("/usr/bin/perl")) {
        GTEST_SKIP() << "perl is not installed";
    }
    // A program that trusts CONTENT_LENGTH, as CGI programs do, and notes each run.
    const std::string runs = FSandbox.File("runs");
    FSandbox.Write("scripts/length.pl",
                   "open(my $f, '>>', '" + runs +
                       "'); print $f \"ran\\n\"; close($f);\n"
                       "my $n = read(STDIN, my $body, $ENV{CONTENT_LENGTH} || 0);\n"
                       "print \"Content-Type: text/plain\\n\\n\";\n"
                       "print \"CONTENT_LENGTH=[$ENV{CONTENT_LENGTH}] read=[$body]\";\n");
    const int port = Start();
    struct Case {
        std::string lines;
        std::string body;
        /// The program's page; empty when the request is refused before the program runs.
        std::string page;
    };
    const std::string chunked = "5\r\nhello\r\n0\r\n\r\n";
    const std::vector<Case> cases = {
        {"Content-Length: -1\r\n", "hello", ""},
        {"Content-Length: abc\r\n", "hello", ""},
        {"Content-Length: +5\r\n", "hello", ""},
        {"Content-Length: 0x5\r\n", "hello", ""},
        {"Content-Length: 5, 5\r\n", "hello", ""},
        {"Content-Length: 12345678901234567890\r\n", "hello", ""},
        {"Content-Length: 5\r\nContent-Length: 100\r\n", "hello", ""},
        {"Content-Length: 100\r\nContent-Length: 5\r\n", "hello", ""},
        {"Transfer-Encoding: chunked\r\n", chunked, "CONTENT_LENGTH=[5] read=[hello]"},
        {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "hello", ""},
        {"Content-Length: 5\r\n", "hello", "CONTENT_LENGTH=[5] read=[hello]"},
        {"Content-Length: 5\r\nContent-Length: 5\r\n", "hello", "CONTENT_LENGTH=[5] read=[hello]"},
        {"Content-Length: 005\r\n", "hello", "CONTENT_LENGTH=[5] read=[hello]"},
        {"Transfer-Encoding: identity\r\nContent-Length: 5\r\n", "hello", "CONTENT_LENGTH=[5] read=[hello]"},
        {"Content-Length: 0\r\n", "", "CONTENT_LENGTH=[0] read=[]"},
        {"", "", "CONTENT_LENGTH=[] read=[]"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(runs);
        const TRawReply reply = TRawHttpClient::Exchange(port, "POST /scripts/length.pl HTTP/1.0\r\n" +
                                                                   c.lines + "\r\n" + c.body);
        if (c.page.empty()) {
            EXPECT_EQ(reply.Raw, kReadFailureReply) << c.lines;
            EXPECT_FALSE(std::filesystem::exists(runs)) << c.lines;
        } else {
            EXPECT_EQ(reply.StatusLine, "HTTP/1.0 200 OK") << c.lines;
            EXPECT_EQ(reply.Body, c.page) << c.lines;
        }
    }
    // Without a length the program is told how many bytes came with the header, however many did.
    const TRawReply unannounced =
        TRawHttpClient::Exchange(port, "POST /scripts/length.pl HTTP/1.0\r\n\r\nhello");
    std::smatch told;
    ASSERT_TRUE(
        std::regex_match(unannounced.Body, told, std::regex(R"(CONTENT_LENGTH=\[(\d*)\] read=\[(.*)\])")))
        << unannounced.Body;
    EXPECT_EQ(told[1].str(), told[2].length() == 0 ? "" : std::to_string(told[2].length()))
        << unannounced.Body;
}

TEST_F(GatewaysEndToEnd, GivesOtherMethodsToProgramsAndScriptsAnd501ToEverythingElse) {
    if (!std::filesystem::exists("/usr/bin/curl")) {
        GTEST_SKIP() << "curl is not installed";
    }
    const bool perl = std::filesystem::exists("/usr/bin/perl");
    const bool php = std::filesystem::exists(std::string(kPHPInterpreter));
    FSandbox.Write("scripts/method.bat",
                   "printf 'Content-Type: text/plain\\n\\n%s ' \"$REQUEST_METHOD\"\ncat\n");
    FSandbox.Write("scripts/method.pl",
                   "read(STDIN, my $body, $ENV{CONTENT_LENGTH} || 0);\n"
                   "print \"Content-Type: text/plain\\n\\n$ENV{REQUEST_METHOD} $body\";\n");
    FSandbox.Write("docs/method.php",
                   "<?php header('Content-Type: text/plain');\n"
                   "echo $_SERVER['REQUEST_METHOD'], ' ', file_get_contents('php://input');");
    FSandbox.Write("docs/page.txt", "static");
    FSandbox.Write("docs/page.shtml", "<!--#echo var=\"DOCUMENT_URI\" -->");
    const int port = Start();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    for (const std::string method : {"OPTIONS", "DELETE", "PATCH"}) {
        for (const auto& [url, runs] : std::vector<std::pair<std::string, bool>>{
                 {"/scripts/method.bat", true}, {"/scripts/method.pl", perl}, {"/method.php", php}}) {
            if (!runs) {
                continue;
            }
            EXPECT_EQ(Curl({"-X", method, "--data-binary", "body of " + method, base + url}),
                      method + " body of " + method)
                << method << " " << url;
        }
        for (const std::string url : {"/page.txt", "/page.shtml", "/missing.txt", "/", "/scripts/ext.dll"}) {
            const std::string reply = Curl({"-i", "-X", method, base + url});
            const std::string page = MethodNotImplementedPage(method, url);
            EXPECT_TRUE(reply.starts_with("HTTP/1.0 501 Not Implemented\r\n")) << method << " " << url << "\n"
                                                                               << reply;
            // curl takes the body to its announced length: the page's line end stays unread.
            EXPECT_TRUE(reply.ends_with("\r\n\r\n" + page)) << method << " " << url << "\n" << reply;
            // The line is written once the reply is out, so it may come after curl has ended.
            const std::string line = "\"" + url + "\" 501 " + std::to_string(page.size());
            EXPECT_TRUE(Corvantis::Test::WaitFor([&] { return LogText().find(line) != std::string::npos; }))
                << method << " " << url << "\n"
                << LogText();
        }
    }
}

TEST_F(GatewaysEndToEnd, PassesPathInfoAndTheWholeBodyToAProgram) {
    const int port = Start();
    const std::string body(1 << 20, 'p');
    const TRawReply reply = TRawHttpClient::Exchange(
        port,
        "POST /scripts/echo.exe/extra/path?a=1 HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nCookie: id=7\r\nAuthorization: Basic bWFsbG9yeTpzZWNyZXQ=\r\n\r\n" + body);
    EXPECT_EQ(reply.StatusLine, "HTTP/1.0 200 OK");
    EXPECT_NE(reply.Body.find("env=SCRIPT_NAME=/scripts/echo.exe\n"), std::string::npos);
    EXPECT_NE(reply.Body.find("env=PATH_INFO=/extra/path\n"), std::string::npos);
    EXPECT_NE(reply.Body.find("env=SCRIPT_FILENAME=" + FSandbox.File("scripts/echo.exe") + "\n"),
              std::string::npos);
    EXPECT_NE(reply.Body.find("env=QUERY_STRING=a=1\n"), std::string::npos);
    EXPECT_NE(reply.Body.find("env=HTTP_COOKIE=id=7\n"), std::string::npos);
    EXPECT_NE(reply.Body.find("env=REMOTE_USER=\n"), std::string::npos);
    EXPECT_EQ(reply.Body.substr(reply.Body.find("stdin=") + 6), body);
}

/// The variables of a page whose lines read "env=NAME=VALUE".
std::map<std::string, std::string> ReportedEnvironment(const std::string& page) {
    std::map<std::string, std::string> variables;
    for (const std::string& line : Corvantis::Test::ReportLines(page)) {
        if (line.starts_with("env=")) {
            const std::size_t equals = line.find('=', 4);
            variables.emplace(line.substr(4, equals - 4),
                              equals == std::string::npos ? "" : line.substr(equals + 1));
        }
    }
    return variables;
}

TEST_F(GatewaysEndToEnd, DecodesAChunkedBodyForAProgramAndRefusesOneItCannotFrame) {
    const int port = Start();
    const std::string refused = "HTTP/1.0 500 Internal Error";
    struct Case {
        std::string name;
        std::string lines; // header lines after Transfer-Encoding
        std::string chunks;
        std::string statusLine;
        std::string input; // CONTENT_LENGTH is its length
    };
    const std::vector<Case> cases = {
        {"one chunk", "", "5\r\nhello\r\n0\r\n\r\n", "HTTP/1.0 200 OK", "hello"},
        {"many chunks", "", "3\r\nabc\r\n2\r\nde\r\n1a\r\n" + std::string(26, 'z') + "\r\n0\r\n\r\n",
         "HTTP/1.0 200 OK", "abcde" + std::string(26, 'z')},
        {"extensions", "", "5;name=\"v\"\r\nhello\r\n0;end\r\n\r\n", "HTTP/1.0 200 OK", "hello"},
        {"a trailer", "", "5\r\nhello\r\n0\r\nX-Checksum: 1\r\n\r\n", "HTTP/1.0 200 OK", "hello"},
        {"no data", "", "0\r\n\r\n", "HTTP/1.0 200 OK", ""},
        {"bad hex", "", "5g\r\nhello\r\n0\r\n\r\n", refused, ""},
        {"a missing CR LF", "", "5\r\nhello0\r\n\r\n", refused, ""},
        {"over the bound", "", "4000001\r\nhello", refused, ""},
        {"a length as well", "Content-Length: 5\r\n", "5\r\nhello\r\n0\r\n\r\n", refused, ""},
    };
    for (const Case& c : cases) {
        const TRawReply reply = TRawHttpClient::Exchange(
            port, "POST /scripts/echo.exe HTTP/1.1\r\nTransfer-Encoding: chunked\r\n" + c.lines + "\r\n" +
                      c.chunks);
        EXPECT_EQ(reply.StatusLine, c.statusLine) << c.name;
        if (c.statusLine != refused) {
            const std::map<std::string, std::string> environment = ReportedEnvironment(reply.Body);
            EXPECT_EQ(environment.at("CONTENT_LENGTH"), std::to_string(c.input.size())) << c.name;
            // The program reads the body decoded: no transfer coding is left on it.
            EXPECT_EQ(environment.count("HTTP_TRANSFER_ENCODING"), 0u) << c.name;
            EXPECT_EQ(reply.Body.substr(reply.Body.find("stdin=") + 6), c.input) << c.name;
        }
    }
}

TEST_F(GatewaysEndToEnd, AnswersAProgramThatFailsWithoutOutputWithServerErrorAndReportsItsStandardError) {
    const bool perl = std::filesystem::exists("/usr/bin/perl");
    FSandbox.Write("scripts/status.bat", "echo 'no such table' >&2\nexit 3\n");
    FSandbox.Write("scripts/signal.bat", "echo 'about to crash' >&2\nkill -SEGV $$\n");
    FSandbox.Write("scripts/die.pl", "die \"cannot open the repository\\n\";\n");
    FSandbox.Write("scripts/taint.pl", "#!/usr/bin/perl -T\nprint \"Content-Type: text/plain\\n\\nran\";\n");
    FSandbox.Write("scripts/warns.bat",
                   "echo 'deprecated call' >&2\nprintf 'Content-Type: text/plain\\r\\n\\r\\nfine'\n");
    FSandbox.Write("scripts/partial.bat", "printf 'Content-Type: text/plain\\r\\n\\r\\nhalf'\nexit 1\n");
    // Far more on standard error than is kept: the program must not wait at a full pipe for it.
    FSandbox.Write("scripts/noisy.bat", "head -c 3000000 /dev/zero | tr '\\0' e >&2\n"
                                        "printf 'Content-Type: text/plain\\r\\n\\r\\nloud'\n");
    FSandbox.Write("scripts/quiet.bat", "exit 0\n");
    std::mutex lock;
    std::vector<std::string> reports;
    Publish();
    const int port = StartOnFreePort(
        MakeServer(MakeGateways(FLibraries), {}, [&](std::string_view serving, std::string_view error) {
            const std::lock_guard<std::mutex> hold(lock);
            reports.push_back(std::string(serving) + " | " + std::string(error));
        }));
    const std::string failed = "HTTP/1.0 500 Internal Server Error";
    const std::string errorPage =
        "<HTML><HEAD><TITLE>500 Internal Server Error</TITLE></HEAD><H2>500 Internal "
        "Server Error.<br>Not a valid CGI application.</H2></HTML>";
    struct Case {
        std::string name; // in scripts/
        bool runs;
        std::string statusLine;
        std::string body;
        std::string report; // after "CGI program <path>"; empty for none
    };
    const std::vector<Case> cases = {
        {"status.bat", true, failed, errorPage, " exited with status 3: no such table"},
        {"signal.bat", true, failed, errorPage, " ended by signal 11: about to crash"},
        {"die.pl", perl, failed, errorPage, " exited with status 255: cannot open the repository"},
        {"taint.pl", perl, failed, errorPage,
         " exited with status 255: \"-T\" is on the #! line, it must also be used on the command line at " +
             FSandbox.File("scripts/taint.pl") + " line 1."},
        // Output, whatever the ending, is the reply.
        {"warns.bat", true, "HTTP/1.0 200 OK", "fine", ": deprecated call"},
        {"partial.bat", true, "HTTP/1.0 200 OK", "half", " exited with status 1"},
        {"noisy.bat", true, "HTTP/1.0 200 OK", "loud", ": " + std::string(kCGIErrorBytes, 'e')},
        {"quiet.bat", true, "HTTP/1.0 200 OK", "", ""},
    };
    for (const Case& c : cases) {
        if (!c.runs) {
            continue;
        }
        {
            const std::lock_guard<std::mutex> hold(lock);
            reports.clear();
        }
        const TRawReply reply = TRawHttpClient::Exchange(port, Get("/scripts/" + c.name));
        EXPECT_EQ(reply.StatusLine, c.statusLine) << c.name;
        EXPECT_EQ(reply.Body, c.body) << c.name;
        // The report comes once the reply is out.
        ASSERT_TRUE(Corvantis::Test::WaitFor([this] { return FServer->ActiveThreadCount() == 0; }, 10s));
        const std::lock_guard<std::mutex> hold(lock);
        if (c.report.empty()) {
            EXPECT_TRUE(reports.empty()) << c.name << ": " << (reports.empty() ? "" : reports[0]);
        } else {
            ASSERT_EQ(reports.size(), 1u) << c.name;
            EXPECT_EQ(reports[0], "HTTP request GET /scripts/" + c.name + " from 127.0.0.1 | CGI program " +
                                      FSandbox.File("scripts/" + c.name) + c.report)
                << c.name;
        }
    }
    const std::string log = LogText();
    EXPECT_NE(log.find("\"/scripts/status.bat\" 500 Internal Server Error "), std::string::npos) << log;
}

TEST_F(GatewaysEndToEnd, TakesAGitPushOfThreeMegabytesThroughGitHttpBackend) {
    const std::string backend = "/usr/lib/git-core/git-http-backend";
    if (!std::filesystem::exists("/usr/bin/git") || !std::filesystem::exists(backend)) {
        GTEST_SKIP() << "git is not installed";
    }
    const std::string repos = FSandbox.File("repos");
    const std::string work = FSandbox.File("work");
    // The wrapper the README shows: variables set, then the backend run in the wrapper's place.
    FSandbox.Write("scripts/git.bat",
                   "GIT_PROJECT_ROOT='" + repos + "' GIT_HTTP_EXPORT_ALL=1 exec " + backend + "\n");
    const int port = Start();
    const auto shell = [this](const std::string& script) {
        TProcessRequest run;
        run.Program = "/bin/sh";
        run.Arguments = {"sh", "-c", "exec 2>&1; set -e; " + script};
        run.Environment = {"PATH=/usr/bin:/bin", "HOME=" + FSandbox.Path().string(), "GIT_CONFIG_NOSYSTEM=1",
                           "GIT_TERMINAL_PROMPT=0"};
        run.TimeLimit = 60s;
        const TProcessResult result = RunProcess(run);
        return std::make_pair(result.ExitCode, result.Output);
    };
    const auto [made, madeOutput] = shell(
        "git init -q --bare '" + repos + "/project.git' && git -C '" + repos +
        "/project.git' config http.receivepack true && git init -q -b main '" + work + "' && cd '" + work +
        "' && head -c 3000000 /dev/urandom > data.bin && git add data.bin && git -c user.name=T -c "
        "user.email=t@example.org commit -q -m data");
    ASSERT_EQ(made, 0) << madeOutput;
    // git's defaults: a pack over its post buffer (1 MiB) goes out in chunks.
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/scripts/git.bat/project.git";
    const auto [pushed, pushOutput] = shell("cd '" + work + "' && git push -q '" + url + "' main");
    EXPECT_EQ(pushed, 0) << pushOutput << "\n" << LogText();
    const auto [compared, heads] =
        shell("git -C '" + work + "' rev-parse main && git -C '" + repos + "/project.git' rev-parse main");
    ASSERT_EQ(compared, 0) << heads;
    const std::vector<std::string> lines = Corvantis::Test::ReportLines(heads);
    ASSERT_GE(lines.size(), 2u) << heads;
    EXPECT_EQ(lines[0], lines[1]);
    EXPECT_NE(LogText().find("\"/scripts/git.bat/project.git/git-receive-pack\" 200 OK"), std::string::npos)
        << LogText();
}

TEST_F(GatewaysEndToEnd, GivesProgramsPerlAndPHPScriptsTheirNamePathInfoAndHeaderLines) {
    const bool perl = std::filesystem::exists("/usr/bin/perl");
    const bool php = std::filesystem::exists(std::string(kPHPInterpreter));
    FSandbox.Write("scripts/env.pl", "print \"Content-Type: text/plain\\n\\n\";\n"
                                     "print \"env=$_=$ENV{$_}\\n\" for sort keys %ENV;\n");
    FSandbox.Write("docs/wiki/env.php", "<?php header('Content-Type: text/plain');\n"
                                        "foreach (getenv() as $k => $v) echo \"env=$k=$v\\n\";\n"
                                        "echo 'env=PHP_SELF_SEEN=', $_SERVER['PHP_SELF'], \"\\n\";\n");
    FSettings.DefaultDoc = "index.html env.php";
    const int port = Start();
    struct Case {
        std::string target;
        std::string scriptName;
        std::string pathInfo;
        std::string query;
        bool runs;
    };
    const std::vector<Case> cases = {
        {"/scripts/echo.exe", "/scripts/echo.exe", "", "", true},
        {"/scripts/echo.exe/repo/log/?a=1&b=2", "/scripts/echo.exe", "/repo/log/", "a=1&b=2", true},
        {"/scripts/env.pl", "/scripts/env.pl", "", "", perl},
        {"/scripts/env.pl/project/tree?h=main", "/scripts/env.pl", "/project/tree", "h=main", perl},
        {"/wiki/env.php?title=Main", "/wiki/env.php", "", "title=Main", php},
        {"/wiki/env.php/Main_Page", "/wiki/env.php", "/Main_Page", "", php},
        {"/wiki/", "/wiki/env.php", "", "", php},
    };
    const std::string body = "abc";
    for (const Case& c : cases) {
        if (!c.runs) {
            continue;
        }
        const TRawReply reply = TRawHttpClient::Exchange(
            port,
            "POST " + c.target +
                " HTTP/1.0\r\nHost: wiki.example:8080\r\nAccept: text/html\r\n"
                "X-Requested-With: test\r\nBad(Name): odd\r\nAuthorization: Basic bWFsbG9yeTpzZWNyZXQ=\r\n"
                "Proxy-Authorization: Basic cHJveHk6cGFzcw==\r\nContent-Type: text/plain\r\n"
                "Content-Length: 3\r\n\r\n" +
                body);
        EXPECT_EQ(reply.StatusLine, "HTTP/1.0 200 OK") << c.target;
        const std::map<std::string, std::string> env = ReportedEnvironment(reply.Body);
        const auto value = [&env](const std::string& name) {
            const auto found = env.find(name);
            return found == env.end() ? std::string("(none)") : found->second;
        };
        EXPECT_EQ(value("SCRIPT_NAME"), c.scriptName) << c.target;
        EXPECT_EQ(value("PATH_INFO"), c.pathInfo) << c.target;
        EXPECT_EQ(value("QUERY_STRING"), c.query) << c.target;
        EXPECT_EQ(value("HTTP_HOST"), "wiki.example:8080") << c.target;
        EXPECT_EQ(value("HTTP_ACCEPT"), "text/html") << c.target;
        EXPECT_EQ(value("HTTP_X_REQUESTED_WITH"), "test") << c.target;
        EXPECT_EQ(value("CONTENT_TYPE"), "text/plain") << c.target;
        EXPECT_EQ(value("CONTENT_LENGTH"), "3") << c.target;
        for (const auto& [name, text] : env) {
            EXPECT_FALSE(name.find("AUTHORIZATION") != std::string::npos || name == "HTTP_CONTENT_TYPE" ||
                         name == "HTTP_CONTENT_LENGTH" || name.find("BAD") != std::string::npos)
                << c.target << ": " << name << "=" << text;
            EXPECT_EQ(text.find("bWFsbG9yeTpzZWNyZXQ"), std::string::npos) << c.target << ": " << name;
        }
        if (c.target.find(".php") != std::string::npos) {
            // What PHP applications build their links from.
            EXPECT_EQ(value("PHP_SELF_SEEN"), c.scriptName + c.pathInfo) << c.target;
        }
    }
}

TEST_F(GatewaysEndToEnd, GivesProgramsPagesAndLibrariesAPlusInThePathAsAPlus) {
    Install(CORVANTIS_CGIECHO, "scripts/c++echo.exe");
    FSandbox.Write("docs/a+b.shtml", "<!--#echo var=\"DOCUMENT_URI\" -->\r\n<!--#fsize file=\"c++.txt\" -->");
    FSandbox.Write("docs/c++.txt", "abc");
    const int port = Start();
    const TRawReply program = TRawHttpClient::Exchange(port, Get("/scripts/c++echo.exe/tree/c++.txt?q=a+b"));
    EXPECT_EQ(program.StatusLine, "HTTP/1.0 200 OK");
    const std::map<std::string, std::string> env = ReportedEnvironment(program.Body);
    EXPECT_EQ(env.at("SCRIPT_NAME"), "/scripts/c++echo.exe");
    EXPECT_EQ(env.at("PATH_INFO"), "/tree/c++.txt");
    EXPECT_EQ(env.at("PATH_TRANSLATED"), FSandbox.File("scripts/c++echo.exe"));
    EXPECT_EQ(env.at("QUERY_STRING"), "q=a+b");
    EXPECT_EQ(TRawHttpClient::Exchange(port, Get("/a+b.shtml")).Body, "/a+b.shtml\r\n1K\r\n");
    const TRawReply library = TRawHttpClient::Exchange(port, Get("/scripts/ext.dll/p+q"));
    EXPECT_NE(library.Body.find("lpszPathInfo=/p+q\n"), std::string::npos) << library.Body;
    EXPECT_NE(LogText().find("\"/scripts/c++echo.exe/tree/c++.txt?q=a+b\" 200 OK"), std::string::npos)
        << LogText();
}

TEST_F(GatewaysEndToEnd, AnswersHeadToProgramsScriptsAndPagesWithTheHeaderAlone) {
    const bool perl = std::filesystem::exists("/usr/bin/perl");
    const bool php = std::filesystem::exists(std::string(kPHPInterpreter));
    const std::string seen = FSandbox.File("seen");
    // Each program notes the method it was run with, and writes its page whatever the method.
    FSandbox.Write("scripts/page.bat", "echo \"$REQUEST_METHOD\" >> '" + seen +
                                           "'\nprintf 'Content-Type: text/plain\\n\\nshell page\\n'\n");
    FSandbox.Write("scripts/nph.bat", "echo \"$REQUEST_METHOD\" >> '" + seen +
                                          "'\nprintf 'HTTP/1.0 200 OK\\r\\nContent-Type: text/plain\\r\\n"
                                          "X-Own: yes\\r\\n\\r\\ncomplete reply\\n'\n");
    FSandbox.Write("scripts/page.pl", "open(my $f, '>>', '" + seen +
                                          "'); print $f \"$ENV{REQUEST_METHOD}\\n\"; close($f);\n"
                                          "print \"Content-Type: text/plain\\n\\nperl page\\n\";\n");
    FSandbox.Write("docs/page.php",
                   "<?php file_put_contents('" + seen +
                       "', getenv('REQUEST_METHOD') . \"\\n\", FILE_APPEND); echo 'php page';");
    FSandbox.Write("docs/page.shtml", "<p><!--#echo var=\"DOCUMENT_URI\" --></p>\r\nend");
    const int port = Start();
    struct Case {
        std::string url;
        bool runs;
        bool notes;
    };
    const std::vector<Case> cases = {
        {"/scripts/echo.exe?x", true, false},
        {"/scripts/page.bat", true, true},
        {"/scripts/nph.bat", true, true},
        {"/scripts/page.pl", perl, true},
        {"/page.php", php, true},
        {"/page.shtml", true, false},
    };
    for (const Case& c : cases) {
        if (!c.runs) {
            continue;
        }
        std::filesystem::remove(seen);
        const TRawReply get = TRawHttpClient::Exchange(port, Get(c.url));
        const TRawReply head = TRawHttpClient::Exchange(port, "HEAD " + c.url + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(head.StatusLine, get.StatusLine) << c.url;
        EXPECT_FALSE(get.Body.empty()) << c.url;
        EXPECT_EQ(head.Body, "") << c.url;
        EXPECT_EQ(head.Raw, head.Header + "\r\n") << c.url;
        EXPECT_TRUE(head.ClosedByServer) << c.url;
        EXPECT_EQ(head.HeaderValue("Content-Type"), get.HeaderValue("Content-Type")) << c.url;
        if (c.url.find("nph") != std::string::npos) {
            EXPECT_EQ(head.Raw, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nX-Own: yes\r\n\r\n");
        } else if (c.url.find("php") == std::string::npos && c.url.find("echo") == std::string::npos) {
            // The same page for both methods: the same length announced.
            EXPECT_EQ(head.HeaderValue("Content-Length"), get.HeaderValue("Content-Length")) << c.url;
        }
        if (c.notes) {
            std::ifstream file(seen);
            const std::string methods{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
            EXPECT_EQ(methods, "GET\nHEAD\n") << c.url;
        }
    }
    EXPECT_NE(LogText().find("\"/page.shtml\" 200 " +
                             std::to_string(std::string("<p>/page.shtml\r\nend\r\n").size())),
              std::string::npos)
        << LogText();
}

TEST_F(GatewaysEndToEnd, AnnouncesToHeadTheLengthOnlyWhereTheProgramGaveOne) {
    const bool php = std::filesystem::exists(std::string(kPHPInterpreter));
    FSandbox.Write("docs/long.php", "<?php echo str_repeat('x', 5000);");
    FSandbox.Write("docs/sized.php", "<?php header('Content-Length: 5'); echo 'hello';");
    // Each writes its body only when the method is not HEAD, as php-cgi does.
    FSandbox.Write("scripts/sized.bat",
                   "printf 'Content-Type: text/plain\\r\\nContent-Length: 11\\r\\n\\r\\n'\n"
                   "[ \"$REQUEST_METHOD\" = HEAD ] || printf 'hello world'\n");
    FSandbox.Write("scripts/unsized.bat", "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                                          "[ \"$REQUEST_METHOD\" = HEAD ] || printf 'hello world'\n");
    const int port = Start();
    struct Case {
        std::string url;
        std::string headLength; // empty: no Content-Length line
        bool runs;
    };
    const std::vector<Case> cases = {
        {"/long.php", "", php},
        {"/sized.php", "5", php},
        {"/scripts/sized.bat", "11", true},
        {"/scripts/unsized.bat", "", true},
    };
    for (const Case& c : cases) {
        if (!c.runs) {
            continue;
        }
        const TRawReply get = TRawHttpClient::Exchange(port, Get(c.url));
        const TRawReply head = TRawHttpClient::Exchange(port, "HEAD " + c.url + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(get.HeaderValue("Content-Length"), std::to_string(get.Body.size())) << c.url;
        EXPECT_EQ(head.StatusLine, "HTTP/1.0 200 OK") << c.url;
        EXPECT_EQ(head.Body, "") << c.url;
        EXPECT_EQ(head.HeaderValue("Content-Length"), c.headLength) << c.url << "\n" << head.Header;
        EXPECT_EQ(head.Header.find("Content-Length") != std::string::npos, !c.headLength.empty()) << c.url;
    }
    // A static file still announces its length to HEAD.
    const TRawReply file = TRawHttpClient::Exchange(port, "HEAD /index.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(file.HeaderValue("Content-Length"), "5");
}

/// What the pattern program writes when asked for `size` bytes.
std::string PatternBytes(std::size_t size) {
    const std::string_view line = "Corvantis passes on the output of a program while it runs.\n";
    std::string bytes;
    while (bytes.size() < size) {
        bytes += line;
    }
    bytes.resize(size);
    return bytes;
}

TEST_F(GatewaysEndToEnd, SendsOutputBeyondWhatItKeepsInMemoryAsTheProgramWritesIt) {
    constexpr std::size_t kSize = 3 * kCGIMemoryBound + 123;
    const std::string size = std::to_string(kSize);
    const std::string ownHead = "HTTP/1.0 203 Mine\r\nX-Own: yes\r\n\r\n";
    const std::string zeros = "head -c " + size + " /dev/zero\n";
    FSandbox.Write("scripts/sized.bat", "printf 'Content-Length: 1500000\\r\\n\\r\\n'\n" + zeros);
    FSandbox.Write("scripts/nph.bat", "printf 'HTTP/1.0 203 Mine\\r\\nX-Own: yes\\r\\n\\r\\n'\n" + zeros);
    FSandbox.Write("scripts/nolength.bat", "printf 'Content-Length: many\\r\\n\\r\\n'\n" + zeros);
    const int port = Start();
    struct Case {
        std::string request;
        std::string reply; // all of it, header and body
        std::string logged;
    };
    const std::string head = "\r\nServer: ODY Corvantis/0.52 BETA\r\n";
    const std::vector<Case> cases = {
        {Get("/scripts/pattern.exe?" + size),
         "HTTP/1.0 200 OK\r\nDate: *" + head +
             "Content-Type: application/octet-stream\r\nCache-Control: max-age=0\r\n\r\n" +
             PatternBytes(kSize),
         "\"/scripts/pattern.exe?" + size + "\" 200 OK " + size},
        {"HEAD /scripts/pattern.exe?" + size + " HTTP/1.0\r\n\r\n",
         "HTTP/1.0 200 OK\r\nDate: *" + head +
             "Content-Type: application/octet-stream\r\nCache-Control: max-age=0\r\n\r\n",
         "\"/scripts/pattern.exe?" + size + "\" 200 OK \r\n"},
        // The program's own length holds: what it writes beyond is dropped.
        {Get("/scripts/sized.bat"),
         "HTTP/1.0 200 OK\r\nDate: *" + head +
             "Content-Length: 1500000\r\nContent-Type: text/html\r\nCache-Control: max-age=0\r\n\r\n" +
             std::string(1500000, '\0'),
         "\"/scripts/sized.bat\" 200 OK 1500000"},
        {Get("/scripts/nolength.bat"),
         "HTTP/1.0 200 OK\r\nDate: *" + head +
             "Content-Length: 0\r\nContent-Type: text/html\r\nCache-Control: max-age=0\r\n\r\n",
         "\"/scripts/nolength.bat\" 200 OK 0"},
        {Get("/scripts/nph.bat"), ownHead + std::string(kSize, '\0'),
         "\"/scripts/nph.bat\" 203 Mine " + std::to_string(ownHead.size() + kSize)},
    };
    for (const Case& c : cases) {
        const TRawReply reply = TRawHttpClient::Exchange(port, c.request);
        EXPECT_TRUE(reply.ClosedByServer) << c.request;
        // The Date line is the one part that varies.
        std::string raw = reply.Raw;
        if (const std::size_t date = raw.find("Date: ");
            date != std::string::npos && c.reply.find("Date: *") != std::string::npos) {
            raw.replace(date + 6, raw.find('\r', date) - date - 6, "*");
        }
        EXPECT_EQ(raw.size(), c.reply.size()) << c.request;
        EXPECT_TRUE(raw == c.reply) << c.request << "\n" << reply.Header;
    }
    ASSERT_TRUE(Corvantis::Test::WaitFor([this] { return FServer->ActiveThreadCount() == 0; }, 10s));
    const std::string log = LogText();
    for (const Case& c : cases) {
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.logged << "\n" << log;
    }
}

TEST_F(GatewaysEndToEnd, EndsTheReplyOfAProgramKilledAtItsTimeLimitShortAndLogsTheCut) {
    const std::string more = "head -c " + std::to_string(2 * kCGIMemoryBound) + " /dev/zero\nexec sleep 60\n";
    FSandbox.Write("scripts/sized.bat", "printf 'Content-Length: 10000000\\r\\n\\r\\n'\n" + more);
    FSandbox.Write("scripts/unsized.bat", "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n" + more);
    FSandbox.Write("scripts/small.bat", "printf 'Content-Type: text/plain\\r\\n\\r\\nsome'\nexec sleep 60\n");
    // Far more than the client below ever reads.
    FSandbox.Write("scripts/endless.bat", "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                                          "exec head -c 1000000000 /dev/zero\n");
    const int port = StartWithTimeLimit(1500ms);
    struct Case {
        std::string url;
        std::string length; // of the header; empty for none
        std::size_t body;
    };
    const std::vector<Case> cases = {
        {"/scripts/sized.bat", "10000000", 2 * kCGIMemoryBound},
        {"/scripts/unsized.bat", "", 2 * kCGIMemoryBound},
        // Within memory, the reply stays what it was: what the program wrote, with its length.
        {"/scripts/small.bat", "4", 4},
    };
    for (const Case& c : cases) {
        const TRawReply reply = TRawHttpClient::Exchange(port, Get(c.url), 20s);
        EXPECT_TRUE(reply.ClosedByServer) << c.url;
        EXPECT_EQ(reply.StatusLine, "HTTP/1.0 200 OK") << c.url;
        EXPECT_EQ(reply.HeaderValue("Content-Length"), c.length) << c.url;
        EXPECT_EQ(reply.Body.size(), c.body) << c.url;
    }
    // A client that takes nothing: the program is still ended at its time limit, long before the
    // send would give up on the client.
    TRawHttpClient idle;
    ASSERT_TRUE(idle.Connect("127.0.0.1", port));
    ASSERT_TRUE(idle.Send(Get("/scripts/endless.bat")));
    EXPECT_TRUE(Corvantis::Test::WaitFor(
        [this] {
            return LogText().find("\"/scripts/endless.bat\" 200 OK (cut at the time limit) ") !=
                   std::string::npos;
        },
        20s))
        << LogText();
    idle.Close();
    ASSERT_TRUE(Corvantis::Test::WaitFor([this] { return FServer->ActiveThreadCount() == 0; }, 10s));
    const std::string log = LogText();
    for (const Case& c : cases) {
        EXPECT_NE(
            log.find("\"" + c.url + "\" 200 OK (cut at the time limit) " + std::to_string(c.body) + "\r\n"),
            std::string::npos)
            << c.url << "\n"
            << log;
    }
}

TEST_F(GatewaysEndToEnd, MapsAFolderNamedLikeAScriptAsAFolder) {
    FSandbox.Write("docs/x.php/index.html", "inside the folder x.php");
    FSandbox.Write("docs/x.php/page.html", "a page in x.php");
    FSandbox.Write("scripts/tools.pl/readme.txt", "inside the folder tools.pl");
    const int port = Start();
    EXPECT_EQ(TRawHttpClient::Exchange(port, Get("/x.php/")).Body, "inside the folder x.php");
    EXPECT_EQ(TRawHttpClient::Exchange(port, Get("/x.php/page.html?q=1")).Body, "a page in x.php");
    EXPECT_EQ(TRawHttpClient::Exchange(port, Get("/scripts/tools.pl/readme.txt")).Body,
              "inside the folder tools.pl");
}

TEST_F(GatewaysEndToEnd, ServesFilesWithGatewayMarkersInsideTheirNamesAsStaticFiles) {
    FSandbox.Write("docs/notes.php.txt", "<?php echo 'ran';");
    FSandbox.Write("docs/a.php/index.html", "inside a.php");
    FSandbox.Write("scripts/x.pl.bak", "print 'ran';");
    const int port = Start();
    EXPECT_EQ(TRawHttpClient::Exchange(port, Get("/notes.php.txt")).Body, "<?php echo 'ran';");
    EXPECT_EQ(TRawHttpClient::Exchange(port, Get("/a.php/index.html")).Body, "inside a.php");
    EXPECT_EQ(TRawHttpClient::Exchange(port, Get("/scripts/x.pl.bak")).Body, "print 'ran';");
}

TEST_F(GatewaysEndToEnd, ProcessesPagesWithServerSideIncludes) {
    FSandbox.Write("docs/part.html", "included <b>part</b>");
    FSandbox.Write("docs/page.shtml",
                   "<p><!--#echo var=\"DOCUMENT_URI\" --></p>\r\n<!--#include file=\"part.html\" -->\r\n"
                   "<!--#config sizefmt=\"bytes\" -->\r\n<!--#fsize file=\"part.html\" -->");
    const int port = Start();
    const TRawReply reply = TRawHttpClient::Exchange(port, Get("/page.shtml"));
    EXPECT_EQ(reply.StatusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(reply.Body, "<p>/page.shtml\r\nincluded <b>part</b>\r\n\r\n20\r\n");
    EXPECT_EQ(reply.HeaderValue("Content-Length"), std::to_string(reply.Body.size()));
}

TEST_F(GatewaysEndToEnd, AnswersAPageThatIncludesItselfThreeTimesAndStopsPromptly) {
    FSandbox.Write("docs/self.shtml",
                   "<!--#include file=\"self.shtml\" -->\r\n<!--#include file=\"self.shtml\" -->\r\n"
                   "<!--#include file=\"self.shtml\" -->\r\n");
    const int port = Start();
    const auto started = std::chrono::steady_clock::now();
    const TRawReply reply = TRawHttpClient::Exchange(port, Get("/self.shtml"), 10s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(reply.StatusLine, "HTTP/1.0 200 OK");
    EXPECT_TRUE(reply.ClosedByServer);
    EXPECT_EQ(reply.HeaderValue("Content-Length"), std::to_string(reply.Body.size()));
    // Expanded up to the bound: a thousand includes, each leaving the lines it could not expand.
    EXPECT_GT(reply.Body.size(), 50000U);
    EXPECT_LT(reply.Body.size(), 200000U);

    // Several workers inside such pages: the server stops and ends within a bound.
    std::vector<std::future<TRawReply>> pending;
    for (int i = 0; i < 4; ++i) {
        pending.push_back(std::async(
            std::launch::async, [port] { return TRawHttpClient::Exchange(port, Get("/self.shtml"), 10s); }));
    }
    ASSERT_TRUE(Corvantis::Test::WaitFor([this] { return FServer->ActiveThreadCount() > 0; }, 5s));
    Corvantis::Test::RunWithin(
        5s, [this] { FServer->Stop(); }, "stopping the server");
    Corvantis::Test::RunWithin(
        5s, [this] { FServer.reset(); }, "ending the server");
    for (auto& one : pending) {
        (void)one.get();
    }
}

TEST_F(GatewaysEndToEnd, RunsAnExtensionLibraryAndUnloadsItWhenTheServerStops) {
    const int port = Start();
    const TRawReply reply = TRawHttpClient::Exchange(port, Get("/scripts/ext.dll/path/info?tail"));
    EXPECT_EQ(reply.StatusLine, "HTTP/1.0 200 OK");
    EXPECT_NE(reply.Body.find("lpszPathInfo=/path/info\n"), std::string::npos) << reply.Body;
    EXPECT_NE(reply.Body.find("lpszQueryString=tail\n"), std::string::npos) << reply.Body;
    EXPECT_NE(reply.Body.find("lpszPathTranslated=" + FSandbox.File("scripts/ext.dll") + "\n"),
              std::string::npos);
    EXPECT_EQ(TRawHttpClient::Exchange(port, Get("/scripts/ext.dll?status")).StatusLine,
              "HTTP/1.0 404 Not Found");
    EXPECT_GE(FLibraries.Count(), 1u);
    FServer->Stop();
    EXPECT_EQ(FLibraries.Count(), 0u);
    const std::string log = LogText();
    EXPECT_NE(log.find("\"/scripts/ext.dll/path/info?tail\" 200"), std::string::npos) << log;
    EXPECT_NE(log.find("\"/scripts/ext.dll?status\" 404"), std::string::npos) << log;
}

TEST_F(GatewaysEndToEnd, AnswersAnExtensionLibraryThatCannotLoadWithServerError) {
    FSandbox.Write("scripts/broken.dll", "not a library");
    const int port = Start();
    EXPECT_EQ(TRawHttpClient::Exchange(port, Get("/scripts/broken.dll")).StatusLine,
              "HTTP/1.0 500 Internal Server Error");
    EXPECT_NE(LogText().find("\"/scripts/broken.dll\" 500"), std::string::npos) << LogText();
}

TEST_F(GatewaysEndToEnd, MemoryComesBackAfterLargeProgramOutputsAndPages) {
    if (!Corvantis::Test::kResidentSizeTellsMemoryGivenBack) {
        GTEST_SKIP() << "the sanitizer's allocator keeps freed memory";
    }
    if (!std::filesystem::exists("/usr/bin/curl")) {
        GTEST_SKIP() << "curl is not installed";
    }
    constexpr int kClients = 2;
    constexpr long long kBoundKiB = 16 * 1024;
    constexpr std::size_t kSize = 8 * 1024 * 1024;
    FSandbox.Write("docs/part.txt", std::string(kSize, 'i'));
    FSandbox.Write("docs/large.shtml", "<!--#include file=\"part.txt\" -->\r\n");
    const std::string bodyFile = FSandbox.Write("body.bin", std::string(kSize, 'c'));
    const int port = Start();
    EXPECT_EQ(TRawHttpClient::Exchange(port, Get("/index.html")).Body, "index");
    // The clients run in processes of their own: only the server's memory counts here.
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const std::vector<std::vector<std::string>> requests = {
        {"--data-binary", "@" + bodyFile, base + "/scripts/echo.exe"},
        {base + "/large.shtml"},
    };
    const long long before = Corvantis::Test::ProcessStatusKiB("VmRSS");
    std::vector<std::future<std::string>> replies;
    for (int i = 0; i < kClients; ++i) {
        for (const auto& request : requests) {
            replies.push_back(std::async(std::launch::async, [request] {
                std::vector<std::string> arguments = {"-o", "/dev/null", "-w", "%{size_download}"};
                arguments.insert(arguments.end(), request.begin(), request.end());
                return Curl(arguments);
            }));
        }
    }
    for (auto& reply : replies) {
        const std::string size = reply.get();
        EXPECT_GT(std::stoull("0" + size), kSize) << size;
    }
    ASSERT_TRUE(Corvantis::Test::WaitFor([this] { return FServer->ActiveThreadCount() == 0; }));
    long long after = 0;
    const bool back = Corvantis::Test::WaitFor(
        [&] { return (after = Corvantis::Test::ProcessStatusKiB("VmRSS")) - before < kBoundKiB; }, 3s);
    std::cout << "resident " << before / 1024 << " MiB before, peak "
              << Corvantis::Test::ProcessStatusKiB("VmHWM") / 1024 << " MiB, " << after / 1024
              << " MiB after\n";
    EXPECT_TRUE(back) << "resident " << before << " KiB before, " << after << " KiB after";
}

TEST_F(GatewaysEndToEnd, WgetCrawlsPagesOverKeptConnectionsWithoutAFailedRequest) {
    // wget asks to keep its connections alive and, told nothing else, sends its next request into
    // one the server has closed after the reply.
    if (!std::filesystem::exists("/usr/bin/wget")) {
        GTEST_SKIP() << "wget is not installed";
    }
    FSandbox.Write("scripts/page.bat",
                   "n=${QUERY_STRING#n=}\n"
                   "printf 'Content-Type: text/html\\n\\n<html><body>\\n'\n"
                   "for i in 1 2 3; do\n"
                   "  printf '<a href=\"/scripts/page.bat?n=%s\">page</a>\\n' $(( (n * 3 + i) % 40 ))\n"
                   "  printf '<a href=\"/files/f%s.txt\">file</a>\\n' $i\n"
                   "done\n"
                   "printf '<a href=\"/files/\">folder</a> <a href=\"/missing.html\">gone</a>\\n'\n"
                   "printf '<a href=\"/page.shtml\">include</a></body></html>\\n'\n");
    for (int i = 1; i <= 3; ++i) {
        FSandbox.Write("docs/files/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
    }
    FSandbox.Write("docs/page.shtml", "<html><!--#echo var=\"DOCUMENT_URI\" --></html>");
    FSettings.BrowseDirectories = true;
    const int port = Start();
    const std::string log = FSandbox.File("wget.log");
    TProcessRequest run;
    run.Program = "/usr/bin/wget";
    run.Arguments = {"wget",
                     "--spider",
                     "-r",
                     "-l",
                     "inf",
                     "-nv",
                     "--tries=1",
                     "-e",
                     "robots=off",
                     "-P",
                     FSandbox.File("crawl"),
                     "-o",
                     log,
                     "http://127.0.0.1:" + std::to_string(port) + "/scripts/page.bat?n=0"};
    run.Environment = {"PATH=/usr/bin:/bin", "HOME=" + FSandbox.Path().string()};
    run.TimeLimit = 120s;
    const TProcessResult result = RunProcess(run);
    ASSERT_TRUE(result.Started);
    std::ifstream file(log);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    for (const std::string failure :
         {"No data received", "Read error", "Connection reset", "Connection closed"}) {
        EXPECT_EQ(text.find(failure), std::string::npos) << failure << "\n" << text;
    }
    // Every page was asked for: 40 pages, 3 files, the folder, the included page, the missing one.
    for (const std::string url :
         {"/scripts/page.bat?n=39", "/files/f3.txt", "/files/", "/page.shtml", "/missing.html"}) {
        EXPECT_NE(text.find(url), std::string::npos) << url << "\n" << text;
    }
}

TEST_F(GatewaysEndToEnd, ServesOtherClientsWhileALoneClientsScriptRuns) {
    // The script tells when it has started and then runs until the test lets it end.
    const std::string started = FSandbox.File("started");
    const std::string go = FSandbox.File("go");
    FSandbox.Write("scripts/slow.pl", "open(my $mark, '>', '" + started +
                                          "'); close($mark);\n"
                                          "select(undef, undef, undef, 0.02) until -e '" +
                                          go + "';\nprint \"Content-Type: text/plain\\r\\n\\r\\ndone\";\n");
    const int port = Start();
    std::future<TRawReply> slow = std::async(std::launch::async, [port] {
        return TRawHttpClient::Exchange(port, "GET /scripts/slow.pl HTTP/1.0\r\n\r\n", 20s);
    });
    ASSERT_TRUE(Corvantis::Test::WaitFor([&] { return std::filesystem::exists(started); }, 10s));
    EXPECT_EQ(TRawHttpClient::Exchange(port, "GET /index.html HTTP/1.0\r\n\r\n", 10s).Body, "index");
    FSandbox.Write("go", "");
    EXPECT_EQ(slow.get().Body, "done");
}

TEST_F(GatewaysEndToEnd, AnswersSixteenSimultaneousCGIRequestsWhole) {
    const int port = Start();
    std::vector<std::future<TRawReply>> replies;
    for (int i = 0; i < 16; ++i) {
        replies.push_back(std::async(std::launch::async, [port, i] {
            const std::string body(100000 + static_cast<std::size_t>(i), static_cast<char>('a' + i));
            return TRawHttpClient::Exchange(
                port, "POST /scripts/echo.exe?n" + std::to_string(i) +
                          " HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        }));
    }
    for (int i = 0; i < 16; ++i) {
        const TRawReply reply = replies[static_cast<std::size_t>(i)].get();
        EXPECT_EQ(reply.StatusLine, "HTTP/1.0 200 OK") << i;
        EXPECT_NE(reply.Body.find("arg=n" + std::to_string(i) + "\n"), std::string::npos) << i;
        const std::size_t input = reply.Body.find("stdin=");
        ASSERT_NE(input, std::string::npos) << i;
        EXPECT_EQ(reply.Body.substr(input + 6),
                  std::string(100000 + static_cast<std::size_t>(i), static_cast<char>('a' + i)))
            << i;
        EXPECT_EQ(reply.HeaderValue("Content-Length"), std::to_string(reply.Body.size())) << i;
    }
}

} // namespace
} // namespace Corvantis
