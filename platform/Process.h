#pragma once
/// Running a child program for one request: started from an argument vector (never through a
/// shell), its standard input and output on pipes, its standard error on a pipe read to a bound
/// (or on /dev/null), every other
/// descriptor closed, in a process group of its own with the default signal dispositions. The
/// input is written and the output read together under one poll loop; a program still running at
/// its time limit is killed with its group, and every program is reaped before the run returns.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Corvantis {

/// What one run of a child program gets.
struct TProcessRequest {
    std::string Program;                  ///< the file to execute, as a path (no search of PATH)
    std::vector<std::string> Arguments;   ///< the argument vector, the program's name first
    std::vector<std::string> Environment; ///< the whole environment, "NAME=value" each
    std::string Input;                    ///< written to standard input, which is closed after it
    /// Output beyond this is not read (unless OnOutput takes it).
    std::size_t OutputLimit = std::size_t{64} * 1024 * 1024;
    std::chrono::milliseconds TimeLimit{30000}; ///< from the start to the kill
    /// How much of standard error is kept in Errors; the rest is read and dropped. With 0 standard
    /// error is /dev/null.
    std::size_t ErrorLimit = 0;
    /// When set, takes each piece of the output as it is read, with the moment of the time limit,
    /// in place of Output (which stays empty; OutputLimit does not apply). The run waits while it
    /// works, so a program that writes faster waits at its pipe. False ends the run: the program
    /// is killed with its group.
    std::function<bool(std::string_view bytes, std::chrono::steady_clock::time_point deadline)> OnOutput;
};

/// How one run went.
struct TProcessResult {
    bool Started = false;        ///< false when the program could not be started at all
    int StartError = 0;          ///< the system's error number when it could not be started
    std::string Output;          ///< everything read from standard output, at most OutputLimit bytes
    bool OutputLimitHit = false; ///< the program wrote more than OutputLimit bytes
    std::string Errors;          ///< the start of standard error, at most ErrorLimit bytes
    bool TimedOut = false;       ///< killed with its group at the time limit
    int ExitCode = -1;           ///< the exit status; -1 when it ended by a signal or never started
    int TermSignal = 0;          ///< the signal that ended it, 0 when it exited
};

/// Runs the program to its end (or its time limit) and reports what it wrote. Safe to call from
/// several threads at once: no descriptor of one run reaches the program of another.
[[nodiscard]] TProcessResult RunProcess(const TProcessRequest& request);

/// The server process's own environment, "NAME=value" each, in the order the system keeps it.
[[nodiscard]] std::vector<std::string> ProcessEnvironment();

} // namespace Corvantis
