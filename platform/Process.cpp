#include "platform/Process.h"

#include "platform/FileDescriptor.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Corvantis {

namespace {

using TClock = std::chrono::steady_clock;

/// Moves a descriptor to 3 or above: a server started with a standard descriptor closed must not
/// hand the program a pipe end in the place of another.
bool LiftAboveStandard(TFileDescriptor& fd) {
    if (fd.Get() > 2) {
        return true;
    }
    const int lifted = ::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 3);
    if (lifted < 0) {
        return false;
    }
    fd.Reset(lifted);
    return true;
}

/// A pipe whose two ends are close-on-exec and not among 0, 1 and 2.
bool MakePipe(TFileDescriptor& readEnd, TFileDescriptor& writeEnd) {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        return false;
    }
    readEnd.Reset(fds[0]);
    writeEnd.Reset(fds[1]);
    return LiftAboveStandard(readEnd) && LiftAboveStandard(writeEnd);
}

bool SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

/// The argument or environment vector as execve wants it: pointers into `texts`, then a null.
std::vector<char*> PointerVector(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const std::string& text : texts) {
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

/// Spawn attributes and file actions, destroyed with the object.
class TSpawnSetup {
public:
    TSpawnSetup() {
        FAttrOk = ::posix_spawnattr_init(&FAttr) == 0;
        FActionsOk = ::posix_spawn_file_actions_init(&FActions) == 0;
    }
    TSpawnSetup(const TSpawnSetup&) = delete;
    TSpawnSetup& operator=(const TSpawnSetup&) = delete;
    ~TSpawnSetup() {
        if (FAttrOk) {
            ::posix_spawnattr_destroy(&FAttr);
        }
        if (FActionsOk) {
            ::posix_spawn_file_actions_destroy(&FActions);
        }
    }

    /// Standard input and output from the pipe ends, standard error to `errorWrite` (/dev/null
    /// when it is -1), nothing else open; an own process group; default dispositions and an empty
    /// mask for every signal.
    int Prepare(int inputRead, int outputWrite, int errorWrite) {
        if (!FAttrOk || !FActionsOk) {
            return ENOMEM;
        }
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        int error = ::posix_spawnattr_setflags(&FAttr, flags);
        if (error == 0) {
            error = ::posix_spawnattr_setpgroup(&FAttr, 0);
        }
        if (error == 0) {
            error = ::posix_spawnattr_setsigdefault(&FAttr, &all);
        }
        if (error == 0) {
            error = ::posix_spawnattr_setsigmask(&FAttr, &none);
        }
        if (error == 0) {
            error = ::posix_spawn_file_actions_adddup2(&FActions, inputRead, STDIN_FILENO);
        }
        if (error == 0) {
            error = ::posix_spawn_file_actions_adddup2(&FActions, outputWrite, STDOUT_FILENO);
        }
        if (error == 0) {
            error = errorWrite >= 0 ? ::posix_spawn_file_actions_adddup2(&FActions, errorWrite, STDERR_FILENO)
                                    : ::posix_spawn_file_actions_addopen(&FActions, STDERR_FILENO,
                                                                         "/dev/null", O_WRONLY, 0);
        }
        if (error == 0) {
            error = ::posix_spawn_file_actions_addclosefrom_np(&FActions, 3);
        }
        return error;
    }

    [[nodiscard]] const posix_spawnattr_t* Attr() const { return &FAttr; }
    [[nodiscard]] const posix_spawn_file_actions_t* Actions() const { return &FActions; }

private:
    posix_spawnattr_t FAttr{};
    posix_spawn_file_actions_t FActions{};
    bool FAttrOk = false;
    bool FActionsOk = false;
};

/// Blocks SIGPIPE on this thread while the program's input is written, so that a program which
/// stops reading gives EPIPE instead of a signal; a SIGPIPE that became pending meanwhile is taken
/// before the old mask comes back.
class TSigPipeBlock {
public:
    TSigPipeBlock() {
        sigemptyset(&FPipe);
        sigaddset(&FPipe, SIGPIPE);
        FActive = ::pthread_sigmask(SIG_BLOCK, &FPipe, &FOld) == 0;
    }
    TSigPipeBlock(const TSigPipeBlock&) = delete;
    TSigPipeBlock& operator=(const TSigPipeBlock&) = delete;
    ~TSigPipeBlock() {
        if (!FActive) {
            return;
        }
        if (FPipeRaised && !sigismember(&FOld, SIGPIPE)) {
            const timespec zero{};
            while (::sigtimedwait(&FPipe, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
    }
    void PipeRaised() { FPipeRaised = true; }

private:
    sigset_t FPipe{};
    sigset_t FOld{};
    bool FActive = false;
    bool FPipeRaised = false;
};

/// The child's end as it looks from here: exited (not yet reaped) or still running.
class TChild {
public:
    explicit TChild(pid_t pid) : FPid(pid) {
        // Called by number: the C library's own declaration lacks C linkage for C++ on some releases.
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd >= 0) {
            FPidFd.Reset(fd);
        }
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;
    /// Never leaves a child behind: whatever happened before, the group is killed and reaped.
    ~TChild() {
        if (!FReaped) {
            KillGroup();
            Reap();
        }
    }

    [[nodiscard]] int PidFd() const { return FPidFd.Get(); }
    [[nodiscard]] bool HasPidFd() const { return FPidFd.Valid(); }

    /// True once the program has ended; it stays a zombie (its group id stays taken) until Reap.
    bool Exited() {
        if (FExited) {
            return true;
        }
        siginfo_t info{};
        const int result = ::waitid(P_PID, static_cast<id_t>(FPid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (result == 0 && info.si_pid == FPid) {
            FExited = true;
        } else if (result < 0 && errno == ECHILD) {
            // Reaped already (a process that ignores SIGCHLD has its children reaped for it): it
            // has ended, and its number may belong to another process by now.
            FExited = true;
            FReaped = true;
        }
        return FExited;
    }

    /// Kills the program's group, and the program itself should it have moved to another group:
    /// the wait for it must end.
    void KillGroup() const {
        if (FReaped) {
            return;
        }
        ::kill(-FPid, SIGKILL);
        ::kill(FPid, SIGKILL);
    }

    void Reap() {
        if (FReaped) {
            return;
        }
        int status = 0;
        pid_t result = 0;
        do {
            result = ::waitpid(FPid, &status, 0);
        } while (result < 0 && errno == EINTR);
        FReaped = true;
        FExited = true;
        if (result == FPid) {
            if (WIFEXITED(status)) {
                FExitCode = WEXITSTATUS(status);
            } else if (WIFSIGNALED(status)) {
                FTermSignal = WTERMSIG(status);
            }
        }
    }

    [[nodiscard]] int ExitCode() const { return FExitCode; }
    [[nodiscard]] int TermSignal() const { return FTermSignal; }

private:
    pid_t FPid;
    TFileDescriptor FPidFd;
    bool FExited = false;
    bool FReaped = false;
    int FExitCode = -1;
    int FTermSignal = 0;
};

int MillisecondsUntil(TClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

constexpr std::size_t kReadChunk = 256 * 1024;
/// The room of the output pipe where the system grants it: a program that writes much is woken,
/// and its output read, in fewer and larger pieces.
constexpr int kOutputPipeSize = 1024 * 1024;
// Without a process descriptor the loop looks for the program's end this often.
constexpr int kExitPollMs = 10;

} // namespace

TProcessResult RunProcess(const TProcessRequest& request) {
    TProcessResult result;
    const TClock::time_point deadline = TClock::now() + request.TimeLimit;

    TFileDescriptor inputRead;
    TFileDescriptor inputWrite;
    TFileDescriptor outputRead;
    TFileDescriptor outputWrite;
    TFileDescriptor errorRead;
    TFileDescriptor errorWrite;
    if (!MakePipe(inputRead, inputWrite) || !MakePipe(outputRead, outputWrite) ||
        (request.ErrorLimit > 0 && !MakePipe(errorRead, errorWrite))) {
        result.StartError = errno;
        return result;
    }
    TSpawnSetup setup;
    if (const int error =
            setup.Prepare(inputRead.Get(), outputWrite.Get(), errorWrite.Valid() ? errorWrite.Get() : -1);
        error != 0) {
        result.StartError = error;
        return result;
    }
    const std::vector<char*> argv = PointerVector(request.Arguments);
    const std::vector<char*> envp = PointerVector(request.Environment);
    pid_t pid = 0;
    if (const int error = ::posix_spawn(&pid, request.Program.c_str(), setup.Actions(), setup.Attr(),
                                        argv.data(), envp.data());
        error != 0) {
        result.StartError = error;
        return result;
    }
    result.Started = true;
    TChild child(pid);
    inputRead.Reset();
    outputWrite.Reset();
    errorWrite.Reset();

    TSigPipeBlock sigPipe;
    std::size_t written = 0;
    if (request.Input.empty() || !SetNonBlocking(inputWrite.Get())) {
        inputWrite.Reset();
    }
    ::fcntl(outputRead.Get(), F_SETPIPE_SZ, kOutputPipeSize); // the default room when refused
    if (!SetNonBlocking(outputRead.Get())) {
        outputRead.Reset();
    }
    // Left unfilled: only the part that reads fill becomes resident.
    const std::unique_ptr<char[]> chunk = std::make_unique_for_overwrite<char[]>(kReadChunk);
    if (errorRead.Valid() && !SetNonBlocking(errorRead.Get())) {
        errorRead.Reset();
    }
    // Standard error is kept to its bound and the rest read and dropped, so that a program that
    // writes much there never waits at a full pipe.
    const auto readErrors = [&] {
        const ssize_t n = ::read(errorRead.Get(), chunk.get(), kReadChunk);
        if (n > 0) {
            const std::size_t room = request.ErrorLimit - std::min(result.Errors.size(), request.ErrorLimit);
            result.Errors.append(chunk.get(), std::min(room, static_cast<std::size_t>(n)));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            errorRead.Reset();
        }
        return n > 0;
    };

    // One loop writes the input and reads the output, so neither side can wait for the other.
    // It ends when the program has closed its output and ended, or at the time limit.
    while (outputRead.Valid() || !child.Exited()) {
        const int timeout = MillisecondsUntil(deadline);
        if (timeout == 0) {
            result.TimedOut = true;
            break;
        }
        std::array<pollfd, 4> fds{};
        nfds_t count = 0;
        int inputSlot = -1;
        int outputSlot = -1;
        int errorSlot = -1;
        int childSlot = -1;
        if (inputWrite.Valid()) {
            inputSlot = static_cast<int>(count);
            fds[count++] = pollfd{inputWrite.Get(), POLLOUT, 0};
        }
        if (outputRead.Valid()) {
            outputSlot = static_cast<int>(count);
            fds[count++] = pollfd{outputRead.Get(), POLLIN, 0};
        }
        if (errorRead.Valid()) {
            errorSlot = static_cast<int>(count);
            fds[count++] = pollfd{errorRead.Get(), POLLIN, 0};
        }
        if (child.HasPidFd() && !child.Exited()) {
            childSlot = static_cast<int>(count);
            fds[count++] = pollfd{child.PidFd(), POLLIN, 0};
        }
        if (count == 0 && child.Exited()) {
            // It ended between the loop's test and here: nothing is left to wait for, and a poll
            // of nothing would sleep to the time limit.
            continue;
        }
        const int wait = child.HasPidFd() || child.Exited() ? timeout : std::min(timeout, kExitPollMs);
        const int ready = ::poll(fds.data(), count, wait);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (inputSlot >= 0 && fds[static_cast<std::size_t>(inputSlot)].revents != 0) {
            const std::size_t left = request.Input.size() - written;
            const ssize_t n = ::write(inputWrite.Get(), request.Input.data() + written, left);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
                if (written == request.Input.size()) {
                    inputWrite.Reset(); // the program sees the end of its input
                }
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                if (errno == EPIPE) {
                    sigPipe.PipeRaised();
                }
                inputWrite.Reset(); // the program stopped reading; the rest is dropped
            }
        }
        if (outputSlot >= 0 && fds[static_cast<std::size_t>(outputSlot)].revents != 0) {
            const ssize_t n = ::read(outputRead.Get(), chunk.get(), kReadChunk);
            if (n > 0) {
                const std::string_view piece(chunk.get(), static_cast<std::size_t>(n));
                if (request.OnOutput) {
                    if (!request.OnOutput(piece, deadline)) {
                        result.TimedOut = TClock::now() >= deadline;
                        break;
                    }
                } else {
                    const std::size_t room = request.OutputLimit - result.Output.size();
                    const std::size_t take = std::min(room, piece.size());
                    result.Output.append(piece.substr(0, take));
                    if (take < piece.size()) {
                        result.OutputLimitHit = true;
                        outputRead.Reset();
                    }
                }
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                outputRead.Reset();
            }
        }
        if (errorSlot >= 0 && fds[static_cast<std::size_t>(errorSlot)].revents != 0) {
            readErrors();
        }
        if (childSlot >= 0 && fds[static_cast<std::size_t>(childSlot)].revents != 0) {
            child.Exited();
        }
        if (child.Exited() && outputRead.Valid() && inputWrite.Valid()) {
            inputWrite.Reset();
        }
        if (child.Exited() && outputRead.Valid()) {
            // The program has ended; whatever it left running in its group (and holding its output
            // open) goes with it, and what is still in the pipe is read to its end.
            child.KillGroup();
        }
    }

    child.KillGroup();
    child.Reap();
    // What the program's group wrote to standard error before its end, without waiting for a
    // writer that is not in the group.
    while (errorRead.Valid() && readErrors()) {
    }
    result.ExitCode = child.ExitCode();
    result.TermSignal = child.TermSignal();
    return result;
}

std::vector<std::string> ProcessEnvironment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

} // namespace Corvantis
