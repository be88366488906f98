/*
 * Checks how the gateway table decides what handles a requested file. CutGatewayPathInfo trims
 * trailing path info off a file path, and ServeByGateway hands a request to the first gateway that
 * accepts the file. Each test builds the table with MakeGateways over a TDLLManager. Folders come
 * either from hand-set TSettings or from a sandbox bench, whose real files can change the outcome.
 * When no gateway accepts a file, the expected result is false and nothing is written to the
 * connection.
 */
#include "gateways/Gateways.h"

#include "gateways/DLLMgr.h"
#include "tests/gateways/GatewayTestSupport.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace Corvantis {
namespace {

using Test::TGatewayBench;

// The cases expect a cut right after an .exe or .bat (in any letter case) in the CGI folder, or a
// .dll in the ISAPI folder. Nothing is cut for a .pl, an .exe in the ISAPI folder, a .dll in the
// CGI folder, a program in another folder, or "cgi-old", which only starts with the CGI folder's
// name. A path that has no info is returned as it is.
TEST(Gateways, CutsPathInfoOnlyAfterAProgramOfItsFolder) {
    TDLLManager libraries;
    const TGatewayTable gateways = MakeGateways(libraries);
    TSettings settings;
    // One folder is written with a trailing slash and the other without, so the cases cover both
    // spellings.
    settings.CGIDir = "/srv/cgi/";
    settings.ISAPIDir = "/srv/isapi";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/srv/cgi/test.exe/path/info", "/srv/cgi/test.exe"},
        {"/srv/cgi/run.BAT/x", "/srv/cgi/run.BAT"},
        {"/srv/cgi/script.pl/x", "/srv/cgi/script.pl/x"},
        {"/srv/isapi/ext.dll/a/b", "/srv/isapi/ext.dll"},
        {"/srv/isapi/ext.exe/a", "/srv/isapi/ext.exe/a"},
        {"/srv/cgi/ext.dll/a", "/srv/cgi/ext.dll/a"},
        {"/srv/docs/test.exe/path", "/srv/docs/test.exe/path"},
        {"/srv/cgi-old/test.exe/path", "/srv/cgi-old/test.exe/path"},
        {"/srv/cgi/test.exe", "/srv/cgi/test.exe"},
    };
    for (const auto& [path, cut] : cases) {
        EXPECT_EQ(CutGatewayPathInfo(gateways, settings, path), cut) << path;
    }
}

// Here the existing file decides the cut. git.pl in scripts and the .php and .php3 pages in docs
// are cut after the script name. missing.pl does not exist, x.php is a folder and x.pl lies
// outside scripts, so these paths stay whole. The same goes for a .php under the aliased folder.
TEST(Gateways, CutsPathInfoAfterAnExistingPerlOrPHPScript) {
    TDLLManager libraries;
    const TGatewayTable gateways = MakeGateways(libraries);
    TGatewayBench bench;
    bench.Settings->AliasList = TStringList{"/other/=" + bench.Sandbox.File("other") + "/"};
    bench.Sandbox.Write("scripts/git.pl", "print 1;");
    bench.Sandbox.Write("docs/wiki/index.php", "<?php");
    bench.Sandbox.Write("docs/old.php3", "<?php");
    bench.Sandbox.Write("docs/x.php/index.html", "a folder named like a script");
    bench.Sandbox.Write("docs/x.pl", "not run outside the CGI folder");
    bench.Sandbox.Write("other/a.php", "<?php");
    const std::string scripts = bench.Sandbox.File("scripts");
    const std::string docs = bench.Sandbox.File("docs");
    const std::string other = bench.Sandbox.File("other");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {scripts + "/git.pl/repo/log/", scripts + "/git.pl"},
        {scripts + "/git.pl", scripts + "/git.pl"},
        {scripts + "/missing.pl/x", scripts + "/missing.pl/x"},
        {docs + "/wiki/index.php/Main_Page", docs + "/wiki/index.php"},
        {docs + "/old.php3/a/b", docs + "/old.php3"},
        {docs + "/x.php/index.html", docs + "/x.php/index.html"},
        {docs + "/x.php/", docs + "/x.php/"},
        {docs + "/x.pl/info", docs + "/x.pl/info"},
        {other + "/a.php/info", other + "/a.php/info"},
    };
    for (const auto& [path, cut] : cases) {
        EXPECT_EQ(CutGatewayPathInfo(gateways, *bench.Settings, path), cut) << path;
    }
}

TEST(Gateways, HandsAFileToTheFirstGatewayThatTakesIt) {
    struct Case {
        std::string file;
        bool enableSSI;
        bool served;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"scripts/run.bat", true, true, "cgi"},  {"docs/page.shtml", true, true, "ssi\r\n"},
        {"docs/page.shtml", false, false, ""},   {"docs/plain.html", true, false, ""},
        {"docs/x.pl", true, false, ""},          {"docs/notes.php.txt", true, false, ""},
        {"scripts/page.shtml", true, false, ""},
    };
    TDLLManager libraries;
    const TGatewayTable gateways = MakeGateways(libraries);
    for (const Case& c : cases) {
        // A fresh bench for each case keeps one case's output out of the next case's Wire check.
        TGatewayBench bench;
        bench.Settings->EnableSSI = c.enableSSI;
        bench.WriteProgram("scripts/run.bat", "printf 'Content-Type: text/plain\\r\\n\\r\\ncgi'\n");
        bench.Sandbox.Write("docs/page.shtml", "<!--#echo var=\"NOPE\" -->\nssi");
        bench.Sandbox.Write("scripts/page.shtml", "never processed");
        bench.Sandbox.Write("docs/plain.html", "static");
        bench.Sandbox.Write("docs/x.pl", "print 'no';");
        bench.Sandbox.Write("docs/notes.php.txt", "<?php echo 'no';");
        bench.Data.FileName = bench.Sandbox.File(c.file);
        TServerContext context = bench.Context();
        // The request reaches the gateways only through this pointer, so the table must outlive
        // the request.
        context.Gateways = &gateways;
        TRequest request(bench.Data, bench.Connection, context);
        EXPECT_EQ(ServeByGateway(request), c.served) << c.file;
        if (c.served) {
            EXPECT_TRUE(bench.Connection.Body().ends_with(c.body))
                << c.file << ": " << bench.Connection.Body();
        } else {
            // An empty Wire means not even a status line was sent.
            EXPECT_EQ(bench.Connection.Wire(), "") << c.file;
        }
    }
}

} // namespace
} // namespace Corvantis
