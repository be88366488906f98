/*
 * Runs the FTP server on a thread of its own, around that thread's message loop. The constructor
 * makes the log and starts the thread, then waits until Execute has made the server and wired its
 * callbacks to the Handle methods. StartServer and Stop hold FControlLock and run their work on
 * the thread through FCalls, then update FActive, FListeningPort and FHeld from the answer. The
 * login and path callbacks read a fresh settings snapshot and confine each user with IsPathInHome.
 * End sets Terminated, and TerminatedSet quits the loop so that Execute can finish.
 */
#include "ftp/FTPServerThrd.h"

#include "core/Misc.h"
#include "core/Passwords.h"
#include "core/logStuff.h"
#include "platform/FileDescriptor.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/Messages.h"
#include "platform/StringList.h"
#include "platform/Text.h"

#include <algorithm>
#include <utility>

namespace Corvantis {

namespace {

/// The refusal of a path outside the home.
constexpr const char* kAccessProhibited = "Access prohibed!";

// Gives "/" for "/a", for "/" and for a text without a slash; "/a/b" gives "/a".
std::string ParentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

} // namespace

TFTPServerThread::TFTPServerThread(TSettingsProvider settings, TMessageSink* wnd,
                                   std::unique_ptr<TTimer> logTimer, TFtpServerLimits limits,
                                   TErrorSink errors)
    : FSettings(std::move(settings)), FLimits(limits), FErrors(std::move(errors)) {
    // Read once, so the log keeps the log settings of this moment for its whole life.
    const TSettingsSnapshot current = FSettings();
    FLog = std::make_unique<TLogClass>(current->FTPLogFileName, wnd, WM_FTPLOG, current->FTPLogToFile,
                                       current->FTPLogToWindow, current->FTPRefreshInterval,
                                       std::move(logTimer));
    TThread::Start();
    // Execute signals even when making the server failed, so this wait always returns; FFtpServer
    // is then empty and StartServer reports the thread as ended.
    FServerMade.Wait();
}

TFTPServerThread::~TFTPServerThread() {
    // The thread is joined first, so no server callback adds lines while the log is flushed.
    End();
    if (FLog) {
        // What the last moments logged reaches the file; the window may be gone already.
        FLog->Flush();
    }
}

void TFTPServerThread::End() {
    Terminate();
    Join();
}

// Without the posted quit, FLoop.Run would not return and Execute would never see Terminated.
void TFTPServerThread::TerminatedSet() {
    FLoop.PostQuit();
}

void TFTPServerThread::AddLogLine(std::string_view text) {
    if (FLog) {
        FLog->Add(DateTimeToLogDate(NowLocal()) + " - " + LogSafe(text));
    }
}

TListenResult TFTPServerThread::StartServer(const std::string& port) {
    std::scoped_lock control(FControlLock);
    if (FActive) {
        // A second start while listening succeeds with an empty error and ignores `port`, even
        // when it differs.
        return {true, {}};
    }
    struct TOutcome {
        TListenResult Result;
        int Port = 0;
    } outcome;
    // The lambda runs on the thread and its result lands in `outcome`; `ran` is false when the
    // call could not run there, and that is reported as the thread having ended.
    const bool ran = FCalls.Call(
        [this, &port]() {
            TOutcome result;
            if (!FFtpServer) {
                result.Result = {false, "The FTP server thread has ended"};
                return result;
            }
            FFtpServer->Port = port;
            // With a descriptor limit of 1024 this allows 256 sessions; a limit below 8 still
            // allows 1.
            FFtpServer->MaxClients =
                FLimits.MaxClients > 0 ? FLimits.MaxClients : std::max(1, OpenDescriptorLimit() / 4);
            result.Result = FFtpServer->Start();
            // Read after the start, so port "0" records the port the system chose.
            result.Port = FFtpServer->ListeningPort();
            return result;
        },
        outcome);
    // A kept socket is taken again or closed by the start, whatever its outcome.
    FHeld = false;
    if (!ran) {
        return {false, "The FTP server thread has ended"};
    }
    if (outcome.Result.Ok) {
        FListeningPort = outcome.Port;
        FActive = true;
        AddLogLine("FTP Server Started.");
    }
    return outcome.Result;
}

void TFTPServerThread::StopServer() {
    Stop(false);
}

void TFTPServerThread::HoldServer() {
    Stop(true);
}

void TFTPServerThread::Stop(bool hold) {
    std::scoped_lock control(FControlLock);
    if (!FActive && !FHeld) {
        return;
    }
    // `done` stays false when the call cannot run, so FHeld below is then cleared.
    bool done = false;
    (void)FCalls.Call(
        [this, hold]() {
            if (FFtpServer) {
                if (hold) {
                    FFtpServer->Hold();
                } else {
                    FFtpServer->Stop();
                }
                FFtpServer->DisconnectAll();
            }
            return true;
        },
        done);
    // A socket counts as held only when the hold really ran on the thread.
    FHeld = hold && done;
    FListeningPort = 0;
    // The exchange lets only a stop of an active server log; stopping a socket that is only held
    // logs nothing.
    if (FActive.exchange(false)) {
        AddLogLine("FTP Server Stopped.");
    }
}

void TFTPServerThread::Execute() {
    try {
        // Made on the thread, so the server and its sockets belong to this thread's loop.
        FFtpServer = std::make_unique<TFtpServer>(FLoop);
        TFtpServer& server = *FFtpServer;
        server.Banner = "220 ODY Corvantis FTP Server ready.";
        server.Errors = FErrors;
        server.Timeouts = FLimits.Timeouts;
        server.OnAuthenticate = [this](const TFtpLoginRequest& request) {
            return HandleAuthenticate(request);
        };
        server.OnClientDisconnect = [this](TFtpCtrlSocket& client) { HandleClientDisconnect(client); };
        server.OnStoreCutShort = [this](TFtpCtrlSocket& client, const std::string& path,
                                        std::int64_t stored) {
            AddLogLine(client.PeerAddr() + " - User: " + FtpLogField(client.UserName) +
                       " - Upload cut short: " + FtpLogField(path) + ", " + std::to_string(stored) +
                       " bytes stored");
        };
        server.OnChangeDirectory = [this](TFtpCtrlSocket& client, const std::string& path, bool& allowed) {
            HandleChangeDirectory(client, path, allowed);
        };
        server.OnMakeDirectory = [this](TFtpCtrlSocket& client, const std::string& path, bool& allowed) {
            HandleMakeDirectory(client, path, allowed);
        };
        // One check serves uploads, downloads, deletes and both halves of a rename.
        const auto validate = [this](TFtpCtrlSocket& client, const std::string& path, bool& allowed) {
            HandleValidateTransfer(client, path, allowed);
        };
        server.OnValidatePut = validate;
        server.OnValidateGet = validate;
        server.OnValidateDele = validate;
        server.OnValidateRnFr = validate;
        server.OnValidateRnTo = validate;
        server.OnBuildDirectory = [this](TFtpCtrlSocket& client, const std::string& path, bool detailed) {
            HandleBuildDirectory(client, path, detailed);
        };
    } catch (...) {
        FFtpServer.reset();
        ReportCaughtError(FErrors, "the making of the FTP server");
    }
    // Signalled outside the try, so the constructor is released on failure as well.
    FServerMade.Signal();
    // Every notification is handled as it arrives; Terminate ends the run (TerminatedSet).
    while (!Terminated()) {
        try {
            FLoop.Run();
        } catch (...) {
            // A failing notification ends only itself.
            ReportCaughtError(FErrors, "a notification of the FTP server thread");
        }
    }
    // Closed before the last poll, so no new call can be queued after the final answers are given.
    FCalls.Close();
    try {
        // Start or stop requests queued meanwhile get their answer.
        FLoop.Poll();
    } catch (...) {
        // Nothing more can be done for them.
        ReportCaughtError(FErrors, "the end of the FTP server thread");
    }
    FFtpServer.reset();
    FActive = false;
    FListeningPort = 0;
}

TFtpLoginVerdict TFTPServerThread::HandleAuthenticate(const TFtpLoginRequest& request) {
    const TSettingsSnapshot settings = FSettings();
    TFtpLoginVerdict verdict;
    // A user in FTPUsersList must also be in UsersList with a matching password; a listed user who
    // fails is never tried as anonymous.
    if (const auto listed = settings->FTPUsersList.IndexOfName(request.UserName)) {
        const auto user = settings->UsersList.IndexOfName(request.UserName);
        if (user && PasswordMatches(settings->UsersList.ValueFromIndex(*user), request.PassWord)) {
            verdict.Accepted = true;
            verdict.HomeDirectory = settings->FTPUsersList.ValueFromIndex(*listed);
        }
    } else if (settings->AnonymousLogin &&
               (UpperCase(request.UserName) == "ANONYMOUS" || UpperCase(request.UserName) == "FTP")) {
        verdict.Accepted = true;
        verdict.HomeDirectory = settings->AnonymousHomeDirectory;
    }
    if (verdict.Accepted) {
        // A home that cannot be the current folder refuses the login.
        const auto home = NormaliseHome(verdict.HomeDirectory);
        // An empty normalised home is accepted without being examined; a home that cannot be
        // normalised refuses the login.
        const auto facts = home && !home->empty() ? StatPath(*home) : std::nullopt;
        verdict.Accepted = home && (home->empty() || (facts && facts->IsDirectory));
    }
    if (verdict.Accepted && !settings->RemoteUser.empty() && request.UserName == settings->RemoteUser) {
        // The administrator may change to any folder, so sees the whole machine from "/".
        verdict.RootDirectory = "/";
    }
    AddLogLine(request.PeerAddr + " - User: " + FtpLogField(request.UserName) +
               (verdict.Accepted ? " - Authenticated" : " - Failed Authentication"));
    return verdict;
}

void TFTPServerThread::HandleClientDisconnect(TFtpCtrlSocket& client) {
    AddLogLine(client.PeerAddr() + " - User: " + FtpLogField(client.UserName) + " - Disconnected");
}

void TFTPServerThread::HandleChangeDirectory(TFtpCtrlSocket& client, const std::string& path, bool& allowed) {
    const TSettingsSnapshot settings = FSettings();
    // Only the change of folder is free for RemoteUser; making folders and transfers still require
    // the home.
    allowed = (!settings->RemoteUser.empty() && client.UserName == settings->RemoteUser) ||
              IsPathInHome(client, path);
}

void TFTPServerThread::HandleMakeDirectory(TFtpCtrlSocket& client, const std::string& path, bool& allowed) {
    allowed = IsPathInHome(client, path);
}

void TFTPServerThread::HandleValidateTransfer(TFtpCtrlSocket& client, const std::string& path,
                                              bool& allowed) {
    if (!IsPathInHome(client, path)) {
        // The refusal is carried by the exception, and `allowed` is left as it was.
        throw TFtpError(kAccessProhibited);
    }
    allowed = true;
}

void TFTPServerThread::HandleBuildDirectory(TFtpCtrlSocket& client, const std::string& path,
                                            bool /*detailed*/) {
    if (!IsPathInHome(client, path)) {
        throw TFtpError(kAccessProhibited);
    }
}

bool TFTPServerThread::IsPathInHome(const TFtpCtrlSocket& client, const std::string& path) {
    // Relative paths, paths with control characters and connections without a home are refused at
    // once.
    if (client.HomeDirectory.empty() || path.empty() || path[0] != '/' || HasControlCharacters(path)) {
        return false;
    }
    const auto home = RealPath(client.HomeDirectory);
    const auto lexical = NormaliseHome(path);
    if (!home || !lexical) {
        return false;
    }
    // The deepest part that exists is resolved by the system (links included); what follows it
    // does not exist yet, so no link can lead elsewhere from there.
    std::string existing = lexical->size() > 1 ? lexical->substr(0, lexical->size() - 1) : *lexical;
    std::string rest;
    std::optional<std::string> real;
    for (;;) {
        real = RealPath(existing);
        if (real) {
            break;
        }
        // A path that exists but cannot be resolved, or an unresolved "/", refuses the path.
        if (PathExists(existing) || existing == "/") {
            return false; // a dangling link, or a part that cannot be examined
        }
        const std::string parent = ParentOf(existing);
        // For "/home/u/new/f" with only "/home/u" existing, the first pass gives rest "f" and the
        // second "new/f", leaving existing at "/home/u".
        rest = existing.substr(parent == "/" ? 1 : parent.size() + 1) + (rest.empty() ? "" : "/" + rest);
        existing = parent;
    }
    // A resolved "/" takes no extra slash, so "/" with rest "x" gives "/x".
    const std::string full = rest.empty() ? *real : (*real == "/" ? "/" : *real + "/") + rest;
    // The home is compared with "/" appended, so "/home/user2" is not taken to be inside home
    // "/home/user"; a home of "/" takes every absolute path.
    return full == *home || full.starts_with(*home == "/" ? *home : *home + "/");
}

} // namespace Corvantis
