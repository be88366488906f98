/*
 * Exercises TLogClass, which gathers lines from Add, AddToFile and AddToWindow, and on each timer
 * tick writes the file's share and then sends the window's share as one message. The tests replace
 * the real timer with TManualTimer, so a tick happens only when Fire is called, and record window
 * messages with TRecordingSink; TLogRig assembles the three. The cases cover opening, creating or
 * failing the file, what one tick writes and sends, interval clamping, flushing on destruction,
 * and adding from other threads while ticks run.
 */
#include "core/logStuff.h"

#include "platform/Messages.h"
#include "tests/support/ManualTimer.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/SandboxDir.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Corvantis {
namespace {

using Test::TManualTimer;
using Test::TRecordingSink;
using Test::TSandboxDir;

/// A log under test with its manual timer and its recording window.
struct TLogRig {
    // Declared before Log, so it is destroyed after it and stays valid while the log's destructor
    // runs.
    TRecordingSink Window;
    // The raw handle is taken before the unique_ptr is moved into the log, so tests can still fire
    // ticks and read the interval.
    TManualTimer* Timer = nullptr; // owned by Log
    std::unique_ptr<TLogClass> Log;

    TLogRig(const std::string& fileName, bool toFile, bool toWindow, int intervalMs = 1000) {
        auto timer = std::make_unique<TManualTimer>();
        Timer = timer.get();
        Log = std::make_unique<TLogClass>(fileName, &Window, WM_HTTPLOG, toFile, toWindow, intervalMs,
                                          std::move(timer));
    }
};

// Splits on CRLF; allEnded turns false when text after the last CRLF has no ending of its own, and
// that tail is still returned as a line. Empty text gives no lines, with allEnded true.
std::vector<std::string> SplitCrLfLines(const std::string& text, bool& allEnded) {
    std::vector<std::string> lines;
    allEnded = true;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            allEnded = false;
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

TEST(logStuff, OpensCreatesOrFailsTheLogFileAsTheSwitchesSay) {
    struct Case {
        std::string Label;
        std::optional<std::string> Existing; ///< content of the file before the log is made
        bool MissingFolder = false;
        bool ToFile = false;
        bool ToWindow = false;
        std::optional<std::string> FileAfter; ///< none: the file must not exist
        std::string WindowAfter;
    };
    // With to-file off, an existing file is left as is and a missing one is still created empty;
    // the file is opened even then, as the Fail line for a missing folder shows.
    const std::vector<Case> cases = {
        {"new file, both switches", std::nullopt, false, true, true, "one\r\n", "one\r\n"},
        {"existing file keeps its content", "old\r\n", false, true, false, "old\r\none\r\n", ""},
        {"existing file, to-file off, stays unchanged", "old", false, false, true, "old", "one\r\n"},
        {"missing file, to-file off, is created empty", std::nullopt, false, false, true, "", "one\r\n"},
        {"missing folder shows Fail first", std::nullopt, true, true, true, std::nullopt, "Fail\r\none\r\n"},
        {"missing folder, to-file off, Fail in the window", std::nullopt, true, false, true, std::nullopt,
         "Fail\r\none\r\n"},
        {"missing folder, window off, fails silently", std::nullopt, true, true, false, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        TSandboxDir sandbox;
        // The missing-folder path lies folders below the sandbox that do not exist, so its file
        // cannot be created.
        const std::string fileName = sandbox.File(c.MissingFolder ? "no/such/folder/http.log" : "http.log");
        if (c.Existing) {
            // Writes under the same name the log uses when the folder is present.
            sandbox.Write("http.log", *c.Existing);
        }
        TLogRig rig(fileName, c.ToFile, c.ToWindow);
        rig.Log->Add("one");
        EXPECT_TRUE(rig.Timer->Fire());
        if (c.FileAfter) {
            ASSERT_TRUE(std::filesystem::exists(fileName));
            // Reads http.log at the sandbox's top, which is fileName here, since FileAfter is set
            // only in cases where the folder exists.
            EXPECT_EQ(sandbox.Read("http.log"), *c.FileAfter);
        } else {
            EXPECT_FALSE(std::filesystem::exists(fileName));
        }
        EXPECT_EQ(rig.Window.AllText(), c.WindowAfter);
    }
}

TEST(logStuff, EmptyFileNameNeverTouchesAFile) {
    TSandboxDir sandbox;
    const auto cwdBefore = std::filesystem::current_path();
    // Working inside the sandbox makes any file created under a relative or empty name show up
    // there.
    std::filesystem::current_path(sandbox.Path());
    {
        TLogRig rig("", true, true);
        // An empty name turns to-file off even though true was passed.
        EXPECT_FALSE(rig.Log->ToFile());
        rig.Log->Add("one");
        rig.Timer->Fire();
        EXPECT_EQ(rig.Window.AllText(), "one\r\n");
    }
    // The rig's block closes first, so its destructor also runs inside the sandbox, before the
    // folder is restored and checked.
    std::filesystem::current_path(cwdBefore);
    EXPECT_TRUE(std::filesystem::is_empty(sandbox.Path()));
}

TEST(logStuff, SecondLogOnTheSameFileFails) {
    TSandboxDir sandbox;
    const std::string fileName = sandbox.File("shared.log");
    TLogRig first(fileName, true, false);
    // The second log is made while the first still holds the file, and its window shows only Fail.
    TLogRig second(fileName, true, true);
    second.Timer->Fire();
    EXPECT_EQ(second.Window.AllText(), "Fail\r\n");
    first.Log->Add("first");
    first.Timer->Fire();
    // The file holds only the first log's line.
    EXPECT_EQ(sandbox.Read("shared.log"), "first\r\n");
}

TEST(logStuff, SendsEverythingOfATickInOneMessageAndNothingWithoutLines) {
    TSandboxDir sandbox;
    TLogRig rig(sandbox.File("http.log"), true, true);
    rig.Log->Add("a");
    rig.Log->AddToFile("file only");
    rig.Log->AddToWindow("window only");
    rig.Log->Add("b");
    // One tick joins every window line in the order added; AddToFile lines go only to the file and
    // AddToWindow lines only to the window.
    rig.Timer->Fire();
    auto messages = rig.Window.Messages();
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0].Number, WM_HTTPLOG);
    EXPECT_EQ(messages[0].Text, "a\r\nwindow only\r\nb\r\n");
    EXPECT_EQ(sandbox.Read("http.log"), "a\r\nfile only\r\nb\r\n");

    // A tick with nothing gathered sends no message and writes nothing.
    const auto writtenAt = std::filesystem::last_write_time(sandbox.File("http.log"));
    rig.Timer->Fire();
    EXPECT_EQ(rig.Window.Messages().size(), 1U);
    EXPECT_EQ(sandbox.Read("http.log"), "a\r\nfile only\r\nb\r\n");
    // An unchanged modification time shows that the empty tick did not even rewrite the file.
    EXPECT_EQ(std::filesystem::last_write_time(sandbox.File("http.log")), writtenAt);

    rig.Log->Add("c");
    rig.Timer->Fire();
    messages = rig.Window.Messages();
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_EQ(messages[1].Text, "c\r\n");
}

TEST(logStuff, WritesTheFileBeforeTheWindowHearsOfTheLines) {
    TSandboxDir sandbox;
    TLogRig rig(sandbox.File("http.log"), true, true);
    std::string fileWhenSent;
    // OnSend runs when the message arrives, so reading the file there shows what was on disk at
    // that moment.
    rig.Window.OnSend([&] { fileWhenSent = sandbox.Read("http.log"); });
    rig.Log->Add("line");
    rig.Timer->Fire();
    EXPECT_EQ(fileWhenSent, "line\r\n");
}

TEST(logStuff, IntervalsOfZeroOrLessCountAsOneSecond) {
    struct Case {
        int Given;
        int Used;
    };
    // 0 and any negative interval become 1000 ms; 1 and 2500 are kept.
    for (const Case c : {Case{0, 1000}, Case{-1, 1000}, Case{-30000, 1000}, Case{1, 1}, Case{2500, 2500}}) {
        TLogRig rig("", false, true, c.Given);
        // The timer runs after construction even with no file.
        EXPECT_TRUE(rig.Timer->Running()) << "interval " << c.Given;
        EXPECT_EQ(rig.Timer->IntervalMs(), c.Used) << "interval " << c.Given;
    }
}

TEST(logStuff, DestructorWritesLinesStillWaitingForTheFile) {
    TSandboxDir sandbox;
    TRecordingSink window;
    {
        TLogClass log(sandbox.File("http.log"), &window, WM_FTPLOG, true, true, 1000,
                      std::make_unique<TManualTimer>());
        // The timer never fires here.
        log.Add("last words");
    }
    // Lines still waiting at destruction are written to the file, but no window message is sent.
    EXPECT_EQ(sandbox.Read("http.log"), "last words\r\n");
    EXPECT_TRUE(window.Messages().empty());
}

TEST(logStuff, AddDuringWindowDeliveryDoesNotWait) {
    TLogRig rig("", false, true);
    bool addedWhileDelivering = false;
    bool started = false;
    std::thread adder;
    // Only the first send does this: it starts a thread that calls Add and waits up to ten seconds
    // for it; if Add waited on the delivery in progress, the wait would time out. started keeps
    // the second send from repeating it.
    rig.Window.OnSend([&] {
        if (std::exchange(started, true)) {
            return;
        }
        std::promise<void> added;
        auto done = added.get_future();
        adder = std::thread([&rig, added = std::move(added)]() mutable {
            rig.Log->Add("from a server thread");
            added.set_value();
        });
        addedWhileDelivering = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    });
    rig.Log->Add("first");
    rig.Timer->Fire();
    // The adder thread refers to the rig and to locals, so it is joined before they go out of
    // scope.
    adder.join();
    EXPECT_TRUE(addedWhileDelivering);
    // The line added during delivery goes out on the next tick, as its own message.
    rig.Timer->Fire();
    const auto messages = rig.Window.Messages();
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_EQ(messages[0].Text, "first\r\n");
    EXPECT_EQ(messages[1].Text, "from a server thread\r\n");
}

TEST(logStuff, TwoThreadsAddingLinesLoseNoneAndMixNone) {
    constexpr int kLinesEach = 1000;
    TSandboxDir sandbox;
    TLogRig rig(sandbox.File("http.log"), true, true);
    std::atomic<int> running{2};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < kLinesEach; ++n) {
                rig.Log->Add("thread " + std::to_string(t) + " line " + std::to_string(n) + " of a log");
            }
            --running;
        });
    }
    // Ticks run while the threads add, as the user-interface thread's would.
    while (running.load() > 0) {
        // Ticks run at the same time as the threads' Add calls.
        rig.Timer->Fire();
        std::this_thread::yield();
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // A last tick after both threads end flushes whatever remains.
    rig.Timer->Fire();

    for (const auto& [where, text] :
         {std::pair{"file", sandbox.Read("http.log")}, std::pair{"window", rig.Window.AllText()}}) {
        SCOPED_TRACE(where);
        bool allEnded = false;
        const auto lines = SplitCrLfLines(text, allEnded);
        EXPECT_TRUE(allEnded);
        // Exactly 2000 lines in each output means none was lost or doubled.
        ASSERT_EQ(lines.size(), 2U * kLinesEach);
        int next[2] = {0, 0};
        for (const auto& line : lines) {
            std::istringstream words(line);
            std::string threadWord, lineWord, tail;
            int t = -1;
            int n = -1;
            // Each line must parse back whole; two lines mixed into one would fail the word check.
            words >> threadWord >> t >> lineWord >> n;
            std::getline(words, tail);
            ASSERT_TRUE(threadWord == "thread" && lineWord == "line" && tail == " of a log" &&
                        (t == 0 || t == 1))
                << "broken line: " << line;
            // Each thread's numbers must run 0, 1, 2 and so on in order.
            EXPECT_EQ(n, next[t]) << "out of order: " << line;
            next[t] = n + 1;
        }
    }
    for (const auto& message : rig.Window.Messages()) {
        // No tick sent an empty message.
        EXPECT_FALSE(message.Text.empty());
    }
}

} // namespace
} // namespace Corvantis
