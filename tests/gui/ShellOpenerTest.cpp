/*
 * Tests ShellTargetToURL, ShellOpen and ShellOpenerProgram with a recording browser that the tests
 * set up in a sandbox. The recording browser notes the arguments it was run with, so the tests can
 * check exactly what was passed on. The tests check which targets get their backslashes turned
 * into slashes, that a target reaches the browser as one unchanged argument, and how the BROWSER
 * variable picks the program.
 */
#include "platform/qt/ShellOpener.h"

#include "tests/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace Corvantis {
namespace {

TEST(ShellOpener, TurnsBackslashAddressesIntoURLs) {
    // Backslashes become slashes only in http and https targets, with the scheme's case kept. A
    // mailto target, a plain path and a target with a leading space are returned exactly as given.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http:\\\\localhost\\syshelp\\index.html", "http://localhost/syshelp/index.html"},
        {"http:\\\\localhost:34010", "http://localhost:34010"},
        {"HTTPS:\\\\example.org\\a", "HTTPS://example.org/a"},
        {"http://example.org/a\\b", "http://example.org/a/b"},
        {"mailto:a@example.org?subject=a\\b", "mailto:a@example.org?subject=a\\b"},
        {"/home/u/a\\b.txt", "/home/u/a\\b.txt"},
        {" http:\\\\x", " http:\\\\x"},
    };
    for (const auto& [target, url] : cases) {
        EXPECT_EQ(ShellTargetToURL(target), url) << target;
    }
}

TEST(ShellOpener, RunsTheBrowserWithTheAddressAsItsOneArgument) {
    Corvantis::Test::TSandboxDir sandbox;
    Corvantis::Test::TRecordingBrowser browser(sandbox);
    // Spaces, semicolons and $( ) reach the browser untouched in one argument, so nothing in the
    // target is interpreted by a shell.
    EXPECT_EQ(ShellOpen("http:\\\\localhost\\a b;$(touch x)"), TShellResult::Ok);
    EXPECT_EQ(browser.Calls(1), (std::vector<std::string>{"http://localhost/a b;$(touch x)"}));
    // A target starting with a dash, or an empty one, fails without the browser being run.
    EXPECT_EQ(ShellOpen("-x"), TShellResult::Failed) << "a target that reads as an option";
    EXPECT_EQ(ShellOpen(""), TShellResult::Failed);
}

TEST(ShellOpener, TakesTheFirstBrowserOfTheListThatExists) {
    Corvantis::Test::TSandboxDir sandbox;
    Corvantis::Test::TRecordingBrowser browser(sandbox);
    const std::string script = ShellOpenerProgram();
    // BROWSER holds a colon-separated list; an entry that does not exist is passed over for the
    // next one.
    Corvantis::Test::SetEnv("BROWSER", sandbox.File("missing") + ":" + script);
    EXPECT_EQ(ShellOpenerProgram(), script);
    Corvantis::Test::SetEnv("BROWSER", sandbox.File("missing"));
    EXPECT_EQ(ShellOpenerProgram(), "");
    // When no listed program exists, ShellOpenerProgram returns an empty string and ShellOpen
    // reports NotFound rather than Failed.
    EXPECT_EQ(ShellOpen("http://localhost/"), TShellResult::NotFound);
}

} // namespace
} // namespace Corvantis
