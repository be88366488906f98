#include "platform/Process.h"

#include "tests/support/WaitFor.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace Corvantis {
namespace {

TProcessRequest Shell(const std::string& script) {
    TProcessRequest request;
    request.Program = "/bin/sh";
    request.Arguments = {"sh", "-c", script};
    request.Environment = {"PATH=/usr/bin:/bin"};
    return request;
}

/// True when the process is gone or only a zombie waiting for its parent, within a deadline.
bool ProcessEnds(const std::string& pid) {
    return Test::WaitFor([&pid] {
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string text;
        if (!stat || !std::getline(stat, text)) {
            return true;
        }
        const std::size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
    });
}

TEST(Process, WritesLargeInputWhileReadingLargeOutput) {
    TProcessRequest request;
    request.Program = "/bin/cat";
    request.Arguments = {"cat"};
    request.Input.reserve(4 << 20);
    for (int i = 0; request.Input.size() < (4u << 20); ++i) {
        request.Input += "line " + std::to_string(i) + "\n";
    }
    const TProcessResult result = RunProcess(request);
    ASSERT_TRUE(result.Started);
    EXPECT_EQ(result.Output, request.Input);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_FALSE(result.TimedOut);
}

TEST(Process, GivesTheProgramExactlyItsArgumentsAndEnvironment) {
    TProcessRequest request;
    request.Program = "/usr/bin/env";
    request.Arguments = {"env"};
    request.Environment = {"ONE=1", "TWO=a b;c", "EMPTY="};
    const TProcessResult result = RunProcess(request);
    EXPECT_EQ(result.Output, "ONE=1\nTWO=a b;c\nEMPTY=\n");

    TProcessRequest args = Shell("for a in \"$@\"; do printf '[%s]' \"$a\"; done");
    args.Arguments.insert(args.Arguments.end(), {"sh", "a b", "$(id)", "*", ";"});
    EXPECT_EQ(RunProcess(args).Output, "[a b][$(id)][*][;]");
}

TEST(Process, SendsStandardErrorToNullAndClosesOtherDescriptors) {
    const TProcessResult result = RunProcess(Shell("echo noise >&2; ls /proc/$$/fd"));
    EXPECT_EQ(result.Output, "0\n1\n2\n");
    const TProcessResult target = RunProcess(Shell("readlink /proc/$$/fd/2"));
    EXPECT_EQ(target.Output, "/dev/null\n");
}

TEST(Process, StartsTheProgramInItsOwnGroupWithDefaultSignals) {
    const TProcessResult group =
        RunProcess(Shell("set -- $(cat /proc/$$/stat); [ \"$5\" = \"$$\" ] && echo own"));
    EXPECT_EQ(group.Output, "own\n");

    // The server ignores signals a program must still get (SIGPIPE above all).
    const auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
    const auto oldUser = std::signal(SIGUSR1, SIG_IGN);
    // Read by the program itself, with what it got from the shell: the shell's own status, read
    // by a child of its own, may show every signal blocked while the shell forks that child.
    const TProcessResult signals = RunProcess(Shell("exec grep -E '^Sig(Ign|Blk)' /proc/self/status"));
    std::signal(SIGPIPE, oldPipe);
    std::signal(SIGUSR1, oldUser);
    const std::size_t blocked = signals.Output.find("SigBlk:\t");
    const std::size_t ignored = signals.Output.find("SigIgn:\t");
    ASSERT_NE(blocked, std::string::npos) << signals.Output;
    ASSERT_NE(ignored, std::string::npos) << signals.Output;
    EXPECT_EQ(std::stoull(signals.Output.substr(blocked + 8, 16), nullptr, 16), 0u) << signals.Output;
    // Signals 32 and 33 belong to the C library's threads; it sets them up itself in every program.
    const unsigned long long libraryOwn = 0x180000000ull;
    EXPECT_EQ(std::stoull(signals.Output.substr(ignored + 8, 16), nullptr, 16) & ~libraryOwn, 0u)
        << signals.Output;
}

TEST(Process, EndsTheRunOfAProgramReapedByTheSystem) {
    // A server that ignores SIGCHLD has its children reaped for it; the run must still end with
    // the program, not at its time limit.
    const auto oldChild = std::signal(SIGCHLD, SIG_IGN);
    TProcessRequest request = Shell("echo done");
    request.TimeLimit = std::chrono::seconds(20);
    const auto start = std::chrono::steady_clock::now();
    const TProcessResult result = RunProcess(request);
    const auto took = std::chrono::steady_clock::now() - start;
    std::signal(SIGCHLD, oldChild);
    EXPECT_EQ(result.Output, "done\n");
    EXPECT_FALSE(result.TimedOut);
    EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(Process, ReportsAProgramThatCannotStart) {
    TProcessRequest request;
    request.Program = "/nonexistent/program.exe";
    request.Arguments = {request.Program};
    const TProcessResult result = RunProcess(request);
    EXPECT_FALSE(result.Started);
    EXPECT_NE(result.StartError, 0);

    TProcessRequest notExecutable;
    notExecutable.Program = "/etc/hostname";
    notExecutable.Arguments = {notExecutable.Program};
    EXPECT_FALSE(RunProcess(notExecutable).Started);
}

TEST(Process, KillsAndReapsAProgramPastItsTimeLimitWithItsGroup) {
    TProcessRequest request = Shell("sleep 60 & echo $!; exec sleep 60");
    request.TimeLimit = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    const TProcessResult result = RunProcess(request);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(result.TimedOut);
    EXPECT_EQ(result.TermSignal, 9);
    ASSERT_FALSE(result.Output.empty());
    EXPECT_TRUE(ProcessEnds(result.Output.substr(0, result.Output.size() - 1)));
}

TEST(Process, KillsAProgramThatLeftItsOwnGroupAtItsTimeLimit) {
    if (!std::filesystem::exists("/usr/bin/python3")) {
        GTEST_SKIP() << "python3 is not installed";
    }
    // The program joins the group of the server (its parent's, in the same session) and stays.
    TProcessRequest request;
    request.Program = "/usr/bin/python3";
    request.Arguments = {"python3", "-c",
                         "import os, sys, time\n"
                         "os.setpgid(0, os.getpgid(os.getppid()))\n"
                         "print(os.getpid(), flush=True)\n"
                         "time.sleep(60)\n"};
    request.TimeLimit = std::chrono::milliseconds(500);
    TProcessResult result;
    Corvantis::Test::RunWithin(
        std::chrono::seconds(20), [&] { result = RunProcess(request); },
        "the run of a program that left its group");
    EXPECT_TRUE(result.TimedOut);
    EXPECT_EQ(result.TermSignal, 9);
}

TEST(Process, EndsWhatAProgramLeftRunningHoldingItsOutput) {
    TProcessRequest request = Shell("sleep 60 & echo $!");
    const auto start = std::chrono::steady_clock::now();
    const TProcessResult result = RunProcess(request);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(result.TimedOut);
    EXPECT_EQ(result.ExitCode, 0);
    ASSERT_FALSE(result.Output.empty());
    EXPECT_TRUE(ProcessEnds(result.Output.substr(0, result.Output.size() - 1)));
}

TEST(Process, SurvivesAProgramThatDoesNotReadItsInput) {
    TProcessRequest request = Shell("echo done");
    request.Input.assign(8 << 20, 'x');
    const TProcessResult result = RunProcess(request);
    EXPECT_EQ(result.Output, "done\n");
    EXPECT_EQ(result.ExitCode, 0);
}

TEST(Process, StopsReadingAtTheOutputLimit) {
    TProcessRequest request;
    request.Program = "/usr/bin/yes";
    request.Arguments = {"yes"};
    request.OutputLimit = 1000;
    const TProcessResult result = RunProcess(request);
    EXPECT_EQ(result.Output.size(), 1000u);
    EXPECT_TRUE(result.OutputLimitHit);
    EXPECT_FALSE(result.TimedOut);
}

TEST(Process, KeepsTheDescriptorsOfConcurrentRunsApart) {
    std::vector<std::future<TProcessResult>> runs;
    for (int i = 0; i < 16; ++i) {
        runs.push_back(std::async(std::launch::async, [i] {
            TProcessRequest request = Shell("cat >/dev/null; ls /proc/$$/fd; echo " + std::to_string(i));
            request.Input.assign(256 * 1024, 'y');
            return RunProcess(request);
        }));
    }
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(runs[static_cast<std::size_t>(i)].get().Output, "0\n1\n2\n" + std::to_string(i) + "\n");
    }
}

TEST(Process, EndsTheRunOfAProgramThatEndsRightAfterItsOutput) {
    // Regression: a program that ended between two looks at it, after its output had been read
    // to the end, left the run waiting for nothing until its time limit. Many short runs side by
    // side make that moment likely.
    using TClock = std::chrono::steady_clock;
    std::vector<std::future<TClock::duration>> runs;
    for (int i = 0; i < 16; ++i) {
        runs.push_back(std::async(std::launch::async, [] {
            TClock::duration longest{};
            for (int n = 0; n < 100; ++n) {
                TProcessRequest request = Shell("echo x");
                request.TimeLimit = std::chrono::seconds(30);
                const auto started = TClock::now();
                const TProcessResult result = RunProcess(request);
                longest = std::max(longest, TClock::now() - started);
                EXPECT_EQ(result.Output, "x\n");
                EXPECT_FALSE(result.TimedOut);
            }
            return longest;
        }));
    }
    for (auto& run : runs) {
        // A run takes milliseconds; the fault made one take its whole time limit.
        EXPECT_LT(run.get(), std::chrono::seconds(15));
    }
}

TEST(Process, ListsTheServerEnvironment) {
    const std::vector<std::string> environment = ProcessEnvironment();
    EXPECT_FALSE(environment.empty());
    for (const std::string& entry : environment) {
        EXPECT_NE(entry.find('='), std::string::npos) << entry;
    }
}

} // namespace
} // namespace Corvantis
