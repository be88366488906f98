#include "gateways/DoISAPI.h"

#include "tests/gateways/GatewayTestSupport.h"

#include <future>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace Corvantis {
namespace {

using Test::TFakeHttpConnection;
using Test::TGatewayBench;

/// The "name=value" lines of a report page, by name.
std::map<std::string, std::string> Fields(const std::string& body) {
    std::map<std::string, std::string> fields;
    for (const std::string& line : Test::ReportLines(body)) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) {
            fields.emplace(line.substr(0, equals), line.substr(equals + 1));
        }
    }
    return fields;
}

/// A request of an extension library installed in the sandbox's ISAPI folder.
class TExtensionBench : public TGatewayBench {
public:
    explicit TExtensionBench(const std::string& library = CORVANTIS_TESTEXT) {
        Data.URL = "/scripts/ext.dll";
        Data.FileName = Install(library, "scripts/ext.dll");
    }

    /// Runs the request as the dispatch does and gives the status text of the log line.
    std::string Run(const std::string& query = "") {
        Data.QueryString = query;
        TISAPIServer isapi(Data, Connection, *Settings, Manager);
        std::string status = isapi.Execute();
        isapi.Terminate();
        return status;
    }

    TDLLManager Manager;
};

TEST(DoISAPI, KnowsLibrariesByTheirFinalNameInsideTheWholeISAPIFolder) {
    TSettings settings;
    struct Case {
        std::string isapiDir;
        std::string path;
        bool isapi;
    };
    const std::vector<Case> cases = {
        {"/srv/isapi/", "/srv/isapi/ext.dll", true},
        {"/srv/isapi", "/srv/isapi/sub/EXT.DLL", true},
        {"/srv/isapi/", "/srv/isapi/ext.dll.txt", false},
        {"/srv/isapi/", "/srv/isapi/ext.dll/index.html", false},
        {"/srv/isapi", "/srv/isapi2/ext.dll", false},
        {"/srv/isapi/", "/srv/docs/ext.dll", false},
        {"", "/srv/isapi/ext.dll", false},
    };
    for (const Case& c : cases) {
        settings.ISAPIDir = c.isapiDir;
        EXPECT_EQ(IsISAPIFile(settings, c.path), c.isapi)
            << "ISAPIDir '" << c.isapiDir << "', path " << c.path;
    }
}

TEST(DoISAPI, SplitsTheURLAtTheLibraryName) {
    struct Case {
        std::string url;
        std::string script;
        std::string pathInfo;
        std::string query;
    };
    const std::vector<Case> cases = {
        {"/scripts/ext.dll/path/info?x=1", "/scripts/ext.dll", "/path/info", "x=1"},
        {"/scripts/ext.dll?x=1?y", "/scripts/ext.dll", "", "x=1?y"},
        {"/scripts/EXT.DLL/p", "/scripts/EXT.DLL", "/p", ""},
        {"/scripts/ext.dll", "/scripts/ext.dll", "", ""},
        {"/scripts/ext.dllx/y", "/scripts/ext.dllx/y", "", ""},
        {"/scripts/a.dll/b.dll/c", "/scripts/a.dll", "/b.dll/c", ""},
        {"/docs/page.html?q", "/docs/page.html?q", "", "q"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtractISAPIScript(c.url), c.script) << c.url;
        EXPECT_EQ(ExtractISAPIPathInfo(c.url), c.pathInfo) << c.url;
        EXPECT_EQ(ExtractISAPIQuery(c.url), c.query) << c.url;
    }
}

TEST(DoISAPI, HandsTheRequestToTheLibraryInTheControlBlock) {
    TExtensionBench bench;
    THTTPData& data = bench.Data;
    data.Method = "POST";
    data.URL = "/scripts/ext.dll/path/info";
    data.RequestHeader.Body = std::string(50, 'a') + std::string("\0", 1) + std::string(49, 'z');
    data.RequestHeader.ContentLength = "100";
    data.RequestHeader.ContentType = "application/octet-stream";
    data.RequestHeader.Cookie = "k=v";
    data.RequestHeader.UserAgent = "agent";
    data.RequestHeader.AuthType = "Basic";
    data.RequestHeader.UserName = "mallory";
    data.RequestHeader.Password = "secret";
    EXPECT_EQ(bench.Run(), "200");

    const std::map<std::string, std::string> fields = Fields(bench.Connection.Body());
    const std::map<std::string, std::string> expected = {
        {"cbSize", std::to_string(sizeof(EXTENSION_CONTROL_BLOCK))},
        {"dwVersion", "131072"},
        {"dwHttpStatusCode", "200"},
        {"lpszMethod", "POST"},
        {"lpszQueryString", ""},
        {"lpszPathInfo", "/path/info"},
        {"lpszPathTranslated", data.FileName},
        {"lpszContentType", "application/octet-stream"},
        {"cbTotalBytes", "100"},
        {"cbAvailable", "100"},
        {"CONTENT_LENGTH", "100"},
        {"CONTENT_TYPE", "application/octet-stream"},
        {"GATEWAY_INTERFACE", "ISAPI"},
        {"PATH_INFO", "/path/info"},
        {"PATH_TRANSLATED", data.FileName},
        {"QUERY_STRING", ""},
        {"REMOTE_ADDR", "127.0.0.1"},
        {"REMOTE_HOST", ""},
        {"REMOTE_IDENT", ""},
        {"REQUEST_METHOD", "POST"},
        {"SCRIPT_NAME", data.FileName},
        {"SERVER_NAME", "testhost"},
        {"SERVER_PORT", "8080"},
        {"SERVER_PROTOCOL", "HTTP/1.0 "},
        {"SERVER_SOFTWARE", "ODY Corvantis/0.52 BETA"},
        {"HTTP_USER_AGENT", "agent"},
        {"HTTP_COOKIE", "k=v"},
        {"HTTP_REFERER", ""},
        {"REMOTE_USER", ""},
        {"AUTH_TYPE", ""},
        {"AUTH_PASS", ""},
        {"server_name", "(none)"},
        {"UNKNOWN", "(none)"},
        {"body", data.RequestHeader.Body},
    };
    EXPECT_EQ(fields, expected);
    EXPECT_EQ(bench.Connection.StatusLine(), "HTTP/1.0 200 OK");
    EXPECT_EQ(bench.Connection.Header("Content-Type"), "text/plain");
}

TEST(DoISAPI, NamesTheUserOnlyWhenRealmSecurityAdmittedTheRequest) {
    TExtensionBench bench;
    bench.Data.RequestHeader.AuthType = "Basic";
    bench.Data.RequestHeader.UserName = "alice";
    bench.Data.RequestHeader.Password = "secret";
    bench.Data.AuthenticatedUser = "alice";
    bench.Run();
    const std::map<std::string, std::string> fields = Fields(bench.Connection.Body());
    EXPECT_EQ(fields.at("REMOTE_USER"), "alice");
    EXPECT_EQ(fields.at("AUTH_TYPE"), "Basic");
    EXPECT_EQ(fields.at("AUTH_PASS"), "");
}

TEST(DoISAPI, ReadClientGivesTheBodyAfterWhatTheControlBlockHolds) {
    TExtensionBench bench;
    bench.Data.Method = "POST";
    for (std::size_t i = 0; i < 150000; ++i) {
        bench.Data.RequestHeader.Body += static_cast<char>('a' + i % 26);
    }
    bench.Run();
    const std::map<std::string, std::string> fields = Fields(bench.Connection.Body());
    EXPECT_EQ(fields.at("cbTotalBytes"), "150000");
    EXPECT_EQ(fields.at("cbAvailable"), std::to_string(kISAPIDataBufferSize));
    EXPECT_EQ(fields.at("body"), bench.Data.RequestHeader.Body);
}

TEST(DoISAPI, EndsTheLibrarysHeaderWithExactlyOneEmptyLine) {
    struct Case {
        std::string query;
        std::string wire;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"status", "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\n\r\ngone", "404"},
        {"nostatus", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nplain", "200"},
        {"redirect", "HTTP/1.0 302\r\nLocation: /moved.html\r\n\r\n", "200"},
    };
    for (const Case& c : cases) {
        TExtensionBench bench;
        EXPECT_EQ(bench.Run(c.query), c.status) << c.query;
        EXPECT_EQ(bench.Connection.Wire(), c.wire) << c.query;
    }
    // A client that asks to keep the connection is told, after the status line, that it closes.
    for (const Case& c : cases) {
        TExtensionBench bench;
        bench.Data.RequestHeader.Connection = "Keep-Alive";
        EXPECT_EQ(bench.Run(c.query), c.status) << c.query;
        const std::string wire = c.wire.substr(0, c.wire.find("\r\n") + 2) + "Connection: close\r\n" +
                                 c.wire.substr(c.wire.find("\r\n") + 2);
        EXPECT_EQ(bench.Connection.Wire(), wire) << c.query;
    }
    TExtensionBench failing(CORVANTIS_TESTEXT3);
    failing.Data.RequestHeader.Connection = "keep-alive";
    EXPECT_EQ(failing.Run(), "500");
    EXPECT_EQ(failing.Connection.Header("Connection"), "close");
}

TEST(DoISAPI, LogsTheFailureOfALibraryThatDidNotSucceed) {
    TExtensionBench bench;
    EXPECT_EQ(bench.Run("error"), "500");
    EXPECT_EQ(bench.Connection.Wire(), "");
    EXPECT_EQ(bench.Run("setcode"), "200");
}

TEST(DoISAPI, AnswersAServerVariableBufferThatIsTooSmall) {
    TExtensionBench bench;
    bench.Run("small");
    const std::map<std::string, std::string> fields = Fields(bench.Connection.Body());
    EXPECT_EQ(fields.at("result"), "0");
    EXPECT_EQ(fields.at("size"), "9");
    EXPECT_EQ(fields.at("insufficient"), "1");
}

TEST(DoISAPI, RefusesCallbacksOfARequestThatHasEnded) {
    TExtensionBench bench;
    EXPECT_EQ(bench.Run("pending"), "500");
    TFakeHttpConnection other;
    bench.Data.QueryString = "late";
    TISAPIServer late(bench.Data, other, *bench.Settings, bench.Manager);
    EXPECT_EQ(late.Execute(), "200");
    late.Terminate();
    const std::map<std::string, std::string> fields = Fields(other.Body());
    EXPECT_EQ(fields.at("GetServerVariable"), "0");
    EXPECT_EQ(fields.at("WriteClient"), "0");
    EXPECT_EQ(fields.at("ReadClient"), "0");
    EXPECT_EQ(fields.at("ServerSupportFunction"), "0");
    EXPECT_EQ(bench.Connection.Wire(), "");
}

TEST(DoISAPI, SendsServerErrorForALibraryThatCannotServe) {
    Corvantis::Test::TSandboxDir sandbox;
    const std::vector<std::pair<std::string, std::string>> libraries = {
        {"version 3.0", CORVANTIS_TESTEXT3},
        {"refuses", CORVANTIS_TESTEXTREFUSE},
        {"no HttpExtensionProc", CORVANTIS_TESTEXTNOPROC},
        {"not a library", sandbox.Write("fake.dll", "MZ")},
    };
    for (const auto& [what, library] : libraries) {
        TExtensionBench bench(library);
        EXPECT_EQ(bench.Run(), "500") << what;
        EXPECT_EQ(bench.Connection.StatusLine(), "HTTP/1.0 500 Internal Server Error") << what;
    }
}

TEST(DoISAPI, CallsTheLibraryAgainForEveryRequestWhileLoadingItOnce) {
    TExtensionBench bench;
    bench.Run();
    bench.Run();
    TFakeHttpConnection counts;
    bench.Data.QueryString = "counts";
    TISAPIServer isapi(bench.Data, counts, *bench.Settings, bench.Manager);
    EXPECT_EQ(isapi.Execute(), "200");
    const std::map<std::string, std::string> fields = Fields(counts.Body());
    EXPECT_EQ(fields.at("GetExtensionVersion"), "3");
    EXPECT_EQ(fields.at("TerminateExtension"), "2");
    EXPECT_EQ(bench.Manager.LoadCount(), 1u);
}

TEST(DoISAPI, EndsTheRequestWhenTheClientIsGone) {
    TExtensionBench bench;
    bench.Connection.LoseAfter(0);
    const TServerContext context = bench.Context();
    TRequest request(bench.Data, bench.Connection, context);
    EXPECT_THROW(DoISAPI(request, bench.Manager), EConnectionLost);
    EXPECT_TRUE(bench.Log.Lines().empty());
}

TEST(DoISAPI, LogsTheStatusTheLibraryGives) {
    TExtensionBench bench;
    bench.Data.QueryString = "status";
    const TServerContext context = bench.Context();
    TRequest request(bench.Data, bench.Connection, context);
    DoISAPI(request, bench.Manager);
    const std::vector<std::string> log = bench.Log.Lines();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("\"/scripts/ext.dll?status\" 404"), std::string::npos) << log[0];
}

TEST(DoISAPI, ServesSimultaneousRequestsOfOneLibrary) {
    TExtensionBench bench;
    std::vector<std::future<std::string>> requests;
    for (int i = 0; i < 16; ++i) {
        requests.push_back(std::async(std::launch::async, [&bench, i] {
            THTTPData data;
            data.Method = "POST";
            data.FileName = bench.Data.FileName;
            data.RequestHeader.Body.assign(60000, static_cast<char>('a' + i));
            TFakeHttpConnection connection;
            TISAPIServer isapi(data, connection, *bench.Settings, bench.Manager);
            EXPECT_EQ(isapi.Execute(), "200");
            isapi.Terminate();
            return Fields(connection.Body()).at("body");
        }));
    }
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(requests[static_cast<std::size_t>(i)].get(),
                  std::string(60000, static_cast<char>('a' + i)));
    }
}

} // namespace
} // namespace Corvantis
