// Quenby, the sample CGI program, run as the gateway runs it and through the gateway.

#include "gateways/CGI.h"
#include "platform/Process.h"
#include "tests/gateways/GatewayTestSupport.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace Corvantis {
namespace {

// The program's exact output: a header line, a blank line, then seven lines of HTML, each ending
// in CRLF.
constexpr std::string_view kQuenbyOutput = "Content-type: text/html\r\n"
                                           "\r\n"
                                           "<HTML><HEAD>\r\n"
                                           "<TITLE>ODY Corvantis CGI Example</TITLE>\r\n"
                                           "</HEAD><BODY>\r\n"
                                           "<H1>CGI executed by ODY Corvantis!</H1><BR>\r\n"
                                           "It looks like it all works.<BR>Not much to it.\r\n"
                                           "</BODY>\r\n"
                                           "</HTML>\r\n";

// The program is run directly, with an extra argument and some standard input. It must still write
// exactly the page and exit with 0.
TEST(Quenby, WritesItsNineLinesAndLeavesItsInputUnread) {
    TProcessRequest run;
    run.Program = CORVANTIS_QUENBY;
    run.Arguments = {run.Program, "ignored"};
    run.Input = "name=value&more=data";
    const TProcessResult result = RunProcess(run);
    EXPECT_EQ(result.Output, kQuenbyOutput);
    EXPECT_EQ(result.ExitCode, 0);
}

// The redirect applies only to the program, so the shell's own echo still reaches the captured
// output. It reports the exit status, which must equal the error number of the failed write: 28
// for a full device, 9 for a closed descriptor.
TEST(Quenby, EndsWithTheErrorNumberWhenAWriteFails) {
    // The shell reports the program's exit code; the program's own output goes where it fails.
    struct Case {
        std::string what;
        std::string redirect;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"a full device (ENOSPC)", ">/dev/full", "28"},
        {"a closed output (EBADF)", ">&-", "9"},
    };
    for (const Case& c : cases) {
        TProcessRequest run;
        run.Program = "/bin/sh";
        // The word after the -c script becomes "$0", so the script runs the program at that path.
        run.Arguments = {"sh", "-c", "\"$0\" " + c.redirect + "; echo \"code=$?\"", CORVANTIS_QUENBY};
        EXPECT_EQ(RunProcess(run).Output, "code=" + c.code + "\n") << c.what;
    }
}

// Running through DoCGI, the gateway sends its own status line and turns the program's
// Content-type line into a response header. A POST body the program never reads must not stop the
// response.
TEST(Quenby, ShowsItsPageThroughTheGateway) {
    Corvantis::Test::TGatewayBench bench;
    bench.Data.URL = "/scripts/quenby.exe";
    bench.Data.FileName = bench.Install(CORVANTIS_QUENBY, "scripts/quenby.exe");
    bench.Data.Method = "POST";
    bench.Data.RequestHeader.Body = "unread=body";
    const TServerContext context = bench.Context();
    TRequest request(bench.Data, bench.Connection, context);
    DoCGI(request);
    EXPECT_EQ(bench.Connection.StatusLine(), "HTTP/1.0 200 OK");
    EXPECT_EQ(bench.Connection.Header("Content-Type"), "text/html");
    // Cutting at "<HTML>" drops the header line and the blank line, leaving the body the client
    // should see.
    EXPECT_EQ(bench.Connection.Body(), kQuenbyOutput.substr(kQuenbyOutput.find("<HTML>")));
}

} // namespace
} // namespace Corvantis
