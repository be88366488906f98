/*
 * Tests server-side includes: splitting a page into lines, scanning directives, recognizing SSI
 * pages by folder and extension, and processing pages. Most tests use TPageBench. It fixes the
 * request's address, agent, referer and dates, writes docs/page.shtml, and runs ProcessSSIFile,
 * which gives one TStringList entry per source line. Settings made by a config directive live in
 * TSSIRequest and affect later lines of the same run, as do the counts of includes and output
 * bytes. DoSSI wraps the same processing with a status line, headers and a log line.
 */
#include "gateways/SSI.h"

#include "gateways/SSIDate.h"
#include "tests/gateways/GatewayTestSupport.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace Corvantis {
namespace {

using Test::TGatewayBench;

// Copies the output into a vector so that EXPECT_EQ can compare it with a list written inline.
std::vector<std::string> Lines(const TStringList& list) {
    return {list.begin(), list.end()};
}

/// A page in the sandbox's document root, processed for a request of it.
class TPageBench : public TGatewayBench {
public:
    // Fixed values let the echo cases compare exactly. The agent string holds markup so that
    // escaping can be seen.
    TPageBench() {
        Data.URL = "/page.shtml";
        Data.RemoteAddr = "10.0.0.9";
        Data.RequestHeader.UserAgent = "Agent <b>&</b>";
        Data.RequestHeader.Referer = "http://from/";
        Data.ResponseHeader.Date = "Mon, 14 Dec 2026 15:30:07 GMT";
        Data.ResponseHeader.LastModified = "Sun, 13 Dec 2026 10:00:00 GMT";
    }

    /// The processed lines of `page` written as docs/page.shtml.
    std::vector<std::string> Process(const std::string& page) {
        // Each call rewrites the same page and builds a new TSSIRequest, so a config line in one
        // call does not reach the next. FileName points at the page so that DOCUMENT_NAME and
        // empty file arguments refer to it.
        Data.FileName = Sandbox.Write("docs/page.shtml", page);
        TSSIRequest request(Data, *Settings);
        TStringList output;
        // EXPECT rather than ASSERT, so the caller still gets the lines to compare when processing
        // fails.
        EXPECT_TRUE(ProcessSSIFile(request, Data.FileName, output));
        return Lines(output);
    }
};

// CRLF counts as one line end, while a lone CR or LF each end a line. A final line end adds no
// empty line. The byte 0x1A ends the text, so whatever follows it is dropped.
TEST(SSI, SplitsPageLinesAtEveryLineEnd) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"a\r\nb", {"a", "b"}},
        {"a\rb\nc", {"a", "b", "c"}},
        {"a\r\n", {"a"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"", {}},
        {"a\x1A"
         "b\r\nc",
         {"a"}},
    };
    for (const auto& [text, lines] : cases) {
        EXPECT_EQ(SplitSSILines(text), lines) << "text: " << text;
    }
}

// The expected directive holds the offset of "<!--#" (2 in the first case), the rest of the line
// from there, the command in upper case up to the first blank, and the quoted value. Only the
// first directive of a line is scanned. A plain comment without '#' gives nullopt.
TEST(SSI, ScansTheFirstDirectiveOfALine) {
    struct Case {
        std::string line;
        std::optional<TSSIDirective> directive;
    };
    const std::vector<Case> cases = {
        {"x <!--#echo var=\"Date_Local\" --> y",
         TSSIDirective{2, "<!--#echo var=\"Date_Local\" --> y", "ECHO", "Date_Local"}},
        {"<!--#  include file=\"Sub/Part.HTML\"-->",
         TSSIDirective{0, "<!--#  include file=\"Sub/Part.HTML\"-->", "INCLUDE", "Sub/Part.HTML"}},
        {"<!--#fsize-->", TSSIDirective{0, "<!--#fsize-->", "FSIZE-->", ""}},
        {"<!--#echo var=\"\"-->", TSSIDirective{0, "<!--#echo var=\"\"-->", "ECHO", "-->"}},
        {"<!--#a--><!--#b-->", TSSIDirective{0, "<!--#a--><!--#b-->", "A--><!--", ""}},
        {"plain <!-- comment -->", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScanSSIDirective(c.line), c.directive) << "line: " << c.line;
    }
}

// A page matches when it lies under a listed folder, whether or not that folder is written with a
// slash, and its final name ends with an extension from the list. The list may be split by blanks
// or semicolons, and letter case is ignored. "docs-old" does not count as docs, and an empty list
// matches nothing.
TEST(SSI, KnowsPagesByTheirFinalNameInsideTheSSIFolders) {
    TSettings settings;
    settings.SSIDirectoriesList = TStringList{"/srv/other/", "/srv/docs"};
    struct Case {
        std::string extensions;
        std::string path;
        bool ssi;
    };
    const std::vector<Case> cases = {
        {".shtml .shtm", "/srv/docs/a.shtml", true},         {".shtml .shtm", "/srv/docs/sub/B.SHTM", true},
        {".shtml;.inc", "/srv/other/c.inc", true},           {".shtml .shtm", "/srv/docs/a.shtml.bak", false},
        {".shtml .shtm", "/srv/docs/x.shtml/a.html", false}, {".shtml .shtm", "/srv/docs-old/a.shtml", false},
        {".shtml .shtm", "/srv/elsewhere/a.shtml", false},   {"", "/srv/docs/a.shtml", false},
    };
    for (const Case& c : cases) {
        settings.SSIExtentions = c.extensions;
        EXPECT_EQ(IsSSIFile(settings, c.path), c.ssi)
            << "extensions '" << c.extensions << "', path " << c.path;
    }
}

// Commands and variable names are matched without regard to case. Text after a directive is
// dropped, and so is a second directive on the same line. The agent's markup comes out escaped. An
// unknown variable gives "[Directive not supported.]", and exec gives a single space. REMOTE_HOST
// leaves a lone directive's line unchanged but keeps only the text before it when text surrounds
// it.
TEST(SSI, EchoesVariablesEscaped) {
    TPageBench bench;
    struct Case {
        std::string line;
        std::string processed;
    };
    const std::vector<Case> cases = {
        {"<!--#echo var=\"DOCUMENT_NAME\" -->", "page.shtml"},
        {"<!--#echo var=\"DOCUMENT_URI\" -->", "/page.shtml"},
        {"<!--#echo var=\"DATE_GMT\" -->", "Mon, 14 Dec 2026 15:30:07 GMT"},
        {"<!--#echo var=\"LAST_MODIFIED\" -->", "Sun, 13 Dec 2026 10:00:00 GMT"},
        {"<!--#echo var=\"SERVER_SOFTWARE\" -->", "ODY Corvantis/0.52 BETA"},
        {"<!--#echo var=\"SERVER_NAME\" -->", "testhost"},
        {"<!--#ECHO var=\"remote_addr\" -->", "10.0.0.9"},
        {"ref: <!--#echo var=\"HTTP_REFERER\" --> gone", "ref: http://from/"},
        {"<!--#echo var=\"HTTP_USER_AGENT\" -->", "Agent &lt;b&gt;&amp;&lt;/b&gt;"},
        {"<!--#echo var=\"PATH\" -->", "[Directive not supported.]"},
        {"<!--#echo var=\"REMOTE_HOST\" -->", "<!--#echo var=\"REMOTE_HOST\" -->"},
        {"a <!--#echo var=\"REMOTE_HOST\" --> b", "a "},
        {"<!--#exec cmd=\"id\" -->", " "},
        {"<!--#echo var=\"SERVER_NAME\" --><!--#echo var=\"REMOTE_ADDR\" -->", "testhost"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bench.Process(c.line), std::vector<std::string>{c.processed}) << "line: " << c.line;
    }
    const std::vector<std::string> local = bench.Process("now <!--#echo var=\"date_local\" --> rest");
    ASSERT_EQ(local.size(), 1u);
    // "now " and a date such as "Mon, 14 Dec 2026 15:30:07"; the text after the directive is gone.
    EXPECT_TRUE(local[0].starts_with("now ")) << local[0];
    // Local time differs between machines, so only the length is checked: 4 for "now " and 25 for
    // the weekday through the seconds, with no zone.
    EXPECT_EQ(local[0].size(), 4u + 25u) << local[0];
    EXPECT_EQ(local[0].find("rest"), std::string::npos) << local[0];
}

// In the default abbreviated form, sizes are written in whole kilobytes rounded down, with a floor
// of 1K. So 100 and 1536 bytes, and even the missing file, give 1K. A config line on its own
// yields no output line, while one after text yields that text and kSSIReplacedMarker.
TEST(SSI, WritesFileSizesAbbreviatedOrInBytes) {
    TPageBench bench;
    bench.Sandbox.Write("docs/small.txt", std::string(100, 's'));
    bench.Sandbox.Write("docs/mid.txt", std::string(1536, 'm'));
    bench.Sandbox.Write("docs/Two.txt", std::string(2048, 't'));
    EXPECT_EQ(bench.Process("<!--#fsize file=\"small.txt\" -->\r\n"
                            "<!--#fsize file=\"mid.txt\" -->\r\n"
                            "<!--#fsize file=\"Two.txt\" -->\r\n"
                            "<!--#fsize file=\"missing.txt\" -->\r\n"
                            "<!--#config sizefmt=\"bytes\" -->\r\n"
                            "<!--#fsize file=\"mid.txt\" -->\r\n"
                            "size <!--#config sizefmt=\"abbrev\" -->\r\n"
                            "<!--#fsize file=\"mid.txt\" -->"),
              (std::vector<std::string>{"1K", "1K", "2K", "1K", "1536",
                                        std::string("size ") + std::string(kSSIReplacedMarker), "1K"}));
}

// An empty file argument means the page itself: fsize gives the page's own byte count, and
// flastmod gives the response's Last-Modified value, not the file's time.
TEST(SSI, TakesAnEmptyFileArgumentForThePageItself) {
    TPageBench bench;
    const std::string page = "<!--#config sizefmt=\"bytes\" -->\r\n"
                             "<!--#fsize file=\"\" -->\r\n"
                             "<!--#flastmod file=\"\" -->";
    EXPECT_EQ(bench.Process(page),
              (std::vector<std::string>{std::to_string(page.size()), "Sun, 13 Dec 2026 10:00:00 GMT"}));
}

// The file's time is set to a known UTC moment. The translated timefmt applies to the next
// flastmod but not to DATE_GMT. After the include, flastmod is back to the default form. flastmod
// with no file argument gives the response's Last-Modified value.
TEST(SSI, WritesFileDatesInTheConfiguredFormat) {
    TPageBench bench;
    const std::string dated = bench.Sandbox.Write("docs/dated.txt", "x");
    using namespace std::chrono;
    const sys_seconds when = sys_days(year{2025} / 7 / 4) + hours(13) + minutes(14) + seconds(16);
    std::filesystem::last_write_time(dated, file_clock::from_sys(when));
    bench.Sandbox.Write("docs/inc.txt", "included");
    EXPECT_EQ(bench.Process("<!--#flastmod file=\"dated.txt\" -->\r\n"
                            "<!--#config timefmt=\"%d.%m.%Y %H:%M\" -->\r\n"
                            "<!--#flastmod file=\"dated.txt\" -->\r\n"
                            "<!--#echo var=\"DATE_GMT\" -->\r\n"
                            "<!--#include file=\"inc.txt\" -->\r\n"
                            "<!--#flastmod file=\"dated.txt\" -->\r\n"
                            "<!--#flastmod -->"),
              (std::vector<std::string>{"Fri, 04 Jul 2025 13:14:16 GMT", "04.07.2025 13:14",
                                        "Mon, 14 Dec 2026 15:30:07 GMT", "included\r\n",
                                        "Fri, 04 Jul 2025 13:14:16 GMT", "Sun, 13 Dec 2026 10:00:00 GMT"}));
}

// An included file is looked up relative to the page. Its own directives run with the page's
// variables, so DOCUMENT_NAME stays page.shtml. All its lines form one output entry, each ending
// in CRLF, even where the file used a bare LF. The name is matched with its letter case, so the
// lower-case include is not found and the line stays as written.
TEST(SSI, IncludesFilesWithTheirOwnDirectives) {
    TPageBench bench;
    bench.Sandbox.Write("docs/Sub/Part.HTML", "part one\r\n<!--#echo var=\"DOCUMENT_NAME\" -->\n");
    EXPECT_EQ(bench.Process("top\r\n<!--#include virtual=\"Sub/Part.HTML\" -->\r\nbottom"),
              (std::vector<std::string>{"top", "part one\r\npage.shtml\r\n", "bottom"}));
    EXPECT_EQ(bench.Process("<!--#include file=\"sub/part.html\" -->"),
              (std::vector<std::string>{"<!--#include file=\"sub/part.html\" -->"}));
}

// Each level writes one 'x' before including the page again, so the count of 'x' is the top level
// plus one for each nested level up to kSSIMaxIncludeDepth.
TEST(SSI, StopsAnIncludeOfItselfAtTheDepthBound) {
    TPageBench bench;
    const std::vector<std::string> lines = bench.Process("x<!--#include file=\"page.shtml\" -->");
    ASSERT_EQ(lines.size(), 1u);
    std::size_t count = 0;
    for (std::size_t at = lines[0].find('x'); at != std::string::npos; at = lines[0].find('x', at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, static_cast<std::size_t>(kSSIMaxIncludeDepth) + 1);
}

// The include count must stop at kSSIMaxIncludes, and the page still yields one entry per source
// line. OutputBytes must match the length of the joined text.
TEST(SSI, BoundsTheIncludesOfAPageInAll) {
    TPageBench bench;
    // Three includes of itself on every level: 3^16 includes without a bound on the total.
    bench.Data.FileName = bench.Sandbox.Write("docs/page.shtml", "<!--#include file=\"page.shtml\" -->\r\n"
                                                                 "<!--#include file=\"page.shtml\" -->\r\n"
                                                                 "<!--#include file=\"page.shtml\" -->");
    TSSIRequest request(bench.Data, *bench.Settings);
    TStringList output;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(ProcessSSIFile(request, bench.Data.FileName, output));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(request.Includes, kSSIMaxIncludes);
    EXPECT_EQ(output.Count(), 3u);
    EXPECT_EQ(output.Text().size(), request.OutputBytes);

    // A large file included again and again stops once the page has reached its size bound.
    bench.Sandbox.Write("docs/big.txt", std::string(std::size_t{1} << 20, 'b'));
    std::string page;
    for (int i = 0; i < 40; ++i) {
        page += "<!--#include file=\"big.txt\" -->\r\n";
    }
    const std::vector<std::string> lines = bench.Process(page);
    ASSERT_EQ(lines.size(), 40u);
    const auto included = static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [](const std::string& line) { return line.front() == 'b'; }));
    // Each big include adds 2^20 + 4 bytes to the total. The expected count is how many of those
    // fit under kSSIMaxOutputBytes, plus one, the include that reaches the bound and is still
    // written.
    EXPECT_EQ(included, kSSIMaxOutputBytes / ((std::size_t{1} << 20) + 4) + 1);
}

// A path that climbs out of docs and a symlink inside docs that points outside are both refused.
// An include leaves its line unchanged, while fsize and flastmod write kSSIErrorText. A target
// inside an alias folder is allowed even when reached with "../".
TEST(SSI, RefusesTargetsOutsideTheServedFolders) {
    TPageBench bench;
    const std::string outside = bench.Sandbox.Write("private/secret.txt", "secret");
    std::filesystem::create_symlink(outside, bench.Sandbox.File("docs/link.txt"));
    bench.Sandbox.Write("aliased/shared.txt", "shared");
    bench.Settings->AliasList = TStringList{"/shared/=" + bench.Sandbox.File("aliased") + "/"};
    EXPECT_EQ(bench.Process("<!--#include file=\"../private/secret.txt\" -->\r\n"
                            "<!--#include file=\"link.txt\" -->\r\n"
                            "<!--#fsize file=\"../private/secret.txt\" -->\r\n"
                            "<!--#flastmod file=\"link.txt\" -->\r\n"
                            "<!--#include file=\"../aliased/shared.txt\" -->"),
              (std::vector<std::string>{"<!--#include file=\"../private/secret.txt\" -->",
                                        "<!--#include file=\"link.txt\" -->", std::string(kSSIErrorText),
                                        std::string(kSSIErrorText), "shared\r\n"}));
}

// A missing page gives false and leaves the output empty, with the stale entry removed. A folder
// given as the page also gives false.
TEST(SSI, ReportsAPageThatCannotBeRead) {
    TPageBench bench;
    TSSIRequest request(bench.Data, *bench.Settings);
    TStringList output{"stale"};
    EXPECT_FALSE(ProcessSSIFile(request, bench.Sandbox.File("docs/missing.shtml"), output));
    EXPECT_TRUE(output.Empty());
    EXPECT_FALSE(ProcessSSIFile(request, bench.Sandbox.File("docs"), output));
}

TEST(SSI, SendsTheProcessedPageWithItsLength) {
    TPageBench bench;
    bench.Data.FileName = bench.Sandbox.Write("docs/page.shtml", "<b><!--#echo var=\"SERVER_NAME\" --></b>\n"
                                                                 "<!--#config sizefmt=\"bytes\" -->\nend");
    const TServerContext context = bench.Context();
    TRequest request(bench.Data, bench.Connection, context);
    // The config line yields nothing and "</b>" after the directive is dropped. Each remaining
    // line ends in CRLF: 11 + 2 + 3 + 2 = 18 bytes, the value Content-Length must carry.
    DoSSI(request);
    EXPECT_EQ(bench.Connection.StatusLine(), "HTTP/1.0 200 OK");
    EXPECT_EQ(bench.Connection.Body(), "<b>testhost\r\nend\r\n");
    EXPECT_EQ(bench.Connection.Header("Content-Length"), "18");
    EXPECT_FALSE(bench.Connection.Header("Last-Modified").empty());
    const std::vector<std::string> log = bench.Log.Lines();
    ASSERT_EQ(log.size(), 1u);
    // The log line ends with the quoted URL, the status and the byte count.
    EXPECT_TRUE(log[0].ends_with("\"/page.shtml\" 200 18")) << log[0];
}

TEST(SSI, SendsNotFoundForAPageThatCannotBeRead) {
    TPageBench bench;
    bench.Data.FileName = bench.Sandbox.File("docs/gone.shtml");
    const TServerContext context = bench.Context();
    TRequest request(bench.Data, bench.Connection, context);
    DoSSI(request);
    // A page that cannot be read is answered with 404, and the log line records that status.
    EXPECT_EQ(bench.Connection.StatusLine(), "HTTP/1.0 404 Not Found");
    const std::vector<std::string> log = bench.Log.Lines();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(" 404 "), std::string::npos) << log[0];
}

} // namespace
} // namespace Corvantis
