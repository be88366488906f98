/*
 * Tests TErrorLines. It turns a report, made of what was being served and its error text, into a
 * single line on a log page and still hands the report to an optional onward callback. Lines are
 * rationed: a burst of up to kBurst lines, then one line per kLinePause. The first line shown
 * after a quiet stretch tells how many reports were held back.
 */
#include "core/ErrorLines.h"

#include "core/logStuff.h"
#include "platform/Messages.h"
#include "tests/support/ManualTimer.h"
#include "tests/support/RecordingSink.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Corvantis {
namespace {

using namespace std::chrono_literals;
using TClock = TErrorLines::TClock;

TEST(ErrorLines, AReportBecomesOneLineOfThePageAndStillGoesOn) {
    std::vector<std::string> passedOn;
    TErrorLines lines([&passedOn](std::string_view serving, std::string_view error) {
        passedOn.push_back(std::string(serving) + ": " + std::string(error));
    });
    Corvantis::Test::TRecordingSink window;
    // The unique_ptr is moved into the log, so a plain reference to the timer is taken first so
    // the test can fire it by hand.
    auto timer = std::make_unique<Corvantis::Test::TManualTimer>();
    Corvantis::Test::TManualTimer& tick = *timer;
    TLogClass log("", &window, WM_HTTPLOG, false, true, 1000, std::move(timer));
    lines.SetLog(&log);

    lines.Sink()("an HTTP request GET /a from 10.0.0.1", "the program wrote:\r\nno such file");
    // The page is read only after the manual timer fires, which is when the log is expected to
    // pass the line to the window.
    tick.Fire();
    const std::string page = window.AllText();
    EXPECT_EQ(page.rfind("Error serving an HTTP request GET /a from 10.0.0.1 - ", 0), 0U) << page;
    // Each CR and LF inside the error text becomes '?', which keeps the report on one line.
    EXPECT_NE(page.find(" - the program wrote:??no such file\r\n"), std::string::npos) << page;
    // The only CRLF left on the page must be the line ending.
    EXPECT_EQ(page.find("\r\n"), page.size() - 2) << "one line: " << page;
    // The onward callback gets the error text unchanged, line break and all.
    EXPECT_EQ(passedOn, (std::vector<std::string>{"an HTTP request GET /a from 10.0.0.1: the program "
                                                  "wrote:\r\nno such file"}));

    // With no log, the page must stay as it was, while the callback still runs.
    lines.SetLog(nullptr);
    lines.Sink()("an FTP command", "later");
    tick.Fire();
    EXPECT_EQ(window.AllText(), page) << "without a log the report only goes on";
    EXPECT_EQ(passedOn.size(), 2U);
}

TEST(ErrorLines, AStormOfOneErrorShowsOneLineAMinuteAndCountsTheRest) {
    TErrorLines lines;
    const TClock::time_point start{};
    // The first report is shown at once.
    ASSERT_TRUE(lines.LineFor("a request from 10.0.0.1", "disk full", start));
    // The 1000 reports come from changing addresses and arrive 50ms apart, spanning 50s. They are
    // all held back, because the same error text counts as one error.
    for (int i = 1; i <= 1000; ++i) {
        EXPECT_FALSE(
            lines.LineFor("a request from 10.0.0." + std::to_string(i % 250), "disk full", start + i * 50ms))
            << i;
    }
    const std::optional<std::string> again =
        lines.LineFor("a request from 10.0.0.9", "disk full", start + 60s);
    ASSERT_TRUE(again);
    EXPECT_NE(again->find(" - disk full (1000 more reports not shown)"), std::string::npos) << *again;
    // This line carries no count, so the held-back count is reported once and then cleared.
    const std::optional<std::string> other = lines.LineFor("a request", "out of memory", start + 61s);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->find("not shown"), std::string::npos) << "the count was told once: " << *other;
}

TEST(ErrorLines, ManyDifferentErrorsShowABurstThenOneLineInEachPause) {
    TErrorLines lines;
    const TClock::time_point start{};
    int shown = 0;
    for (int i = 0; i < 50; ++i) {
        // 50 distinct errors arrive 1ms apart, faster than any pause.
        shown += lines.LineFor("a request", "error " + std::to_string(i), start + i * 1ms) ? 1 : 0;
    }
    EXPECT_EQ(shown, TErrorLines::kBurst);
    EXPECT_FALSE(lines.LineFor("a request", "error 50", start + TErrorLines::kLinePause - 1ms));
    const std::optional<std::string> next =
        lines.LineFor("a request", "error 51", start + TErrorLines::kLinePause);
    ASSERT_TRUE(next);
    // 41 is the 50 - kBurst held in the loop plus "error 50", which holds for a kBurst of 10.
    EXPECT_NE(next->find("(41 more reports not shown)"), std::string::npos) << *next;
    // One second after a shown line, the pause has begun again.
    EXPECT_FALSE(lines.LineFor("a request", "error 52", start + TErrorLines::kLinePause + 1s));

    // A quiet spell gives the whole burst back, no more.
    shown = 0;
    for (int i = 0; i < 50; ++i) {
        // All 50 reports arrive at the same instant after an hour of quiet, yet only kBurst show,
        // so the allowance never grows beyond one burst.
        shown += lines.LineFor("a request", "late error " + std::to_string(i), start + 1h) ? 1 : 0;
    }
    EXPECT_EQ(shown, TErrorLines::kBurst);
}

} // namespace
} // namespace Corvantis
