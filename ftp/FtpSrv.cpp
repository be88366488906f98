/*
 * Runs an FTP server on a message loop. The listener accepts connections into FClients, keyed by a
 * growing number, and each control connection hands its lines to DispatchCommandLine. That method
 * finds the keyword in FCmdTable and sends back the string its handler returns. A connection being
 * shut down by DisconnectAll moves to FClosing, and ClientSessionClosed frees it once its close is
 * posted back. A periodic sweep times out silent sessions and stalled transfers, and posted tasks
 * check FAlive and look their connection up again by number before touching it.
 */
#include "ftp/FtpSrv.h"

#include "platform/Memory.h"
#include "platform/StringList.h"
#include "platform/Text.h"

#include <utility>

namespace Corvantis {

namespace {

/// How long the close after QUIT may read what a client still sends before it closes anyway.
constexpr std::chrono::milliseconds kCloseDrain{100};
/// The transfer error of a transfer that the server's stop ends.
constexpr const char* kServerStopped = "Server stopped";
/// The transfer error of a data connection that moved nothing for too long.
constexpr const char* kDataTimeout = "Timeout";
/// From this many connections at once on, memory is given back once half of them have closed.
constexpr int kTrimAfterClients = 64;
/// How many logins are decided at once.
constexpr std::size_t kLoginWorkers = 2;

std::string Quote(const std::string& text) {
    // Wraps the text as it is, with no escaping of quotes inside it.
    return "'" + text + "'";
}

/// True while a transfer has its data connection, or is about to (not waiting for the client).
bool TransferUnderWay(const TFtpCtrlSocket& client) {
    // A PASV transfer still waiting for the client to connect does not count, so QUIT and a close
    // are not held back by it.
    return client.Transfer.Kind != TFtpTransferKind::None && !client.Transfer.PassiveWaiting;
}

/// True when the real `path` is the connection's home or its root, whatever spelling named it:
/// a folder that no command removes or renames.
bool IsHomeItself(const TFtpCtrlSocket& client, const std::string& path) {
    // An empty path, or one RealPath cannot resolve, is never the home; an empty home or root
    // folder is skipped.
    const auto real = path.empty() ? std::nullopt : RealPath(path);
    if (!real) {
        return false;
    }
    for (const std::string* folder : {&client.HomeDirectory, &client.RootDirectory}) {
        if (!folder->empty() && RealPath(*folder) == real) {
            return true;
        }
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The component

TFtpServer::TFtpServer(TMessageLoop& loop) : FLoop(loop), FServerSocket(std::make_unique<TWSocket>(loop)) {
    IgnoreSigPipe();
    FServerSocket->OnSessionAvailable = [this] { ListenerSessionAvailable(); };
    // The third argument is needsLogin and the fourth is wholeReply, which sends the reply exactly
    // as the handler wrote it. XPWD, XMKD and XRMD share the handlers of PWD, MKD and RMD.
    AddCommand("PORT", &TFtpServer::CommandPORT);
    AddCommand("STOR", &TFtpServer::CommandSTOR);
    AddCommand("RETR", &TFtpServer::CommandRETR);
    AddCommand("CWD", &TFtpServer::CommandCWD, true, true);
    AddCommand("XPWD", &TFtpServer::CommandPWD, true, true);
    AddCommand("PWD", &TFtpServer::CommandPWD, true, true);
    AddCommand("USER", &TFtpServer::CommandUSER, false);
    AddCommand("PASS", &TFtpServer::CommandPASS, false);
    AddCommand("LIST", &TFtpServer::CommandLIST);
    AddCommand("NLST", &TFtpServer::CommandNLST);
    AddCommand("TYPE", &TFtpServer::CommandTYPE);
    AddCommand("SYST", &TFtpServer::CommandSYST);
    AddCommand("QUIT", &TFtpServer::CommandQUIT, false);
    AddCommand("DELE", &TFtpServer::CommandDELE);
    AddCommand("SIZE", &TFtpServer::CommandSIZE);
    AddCommand("REST", &TFtpServer::CommandREST);
    AddCommand("RNFR", &TFtpServer::CommandRNFR);
    AddCommand("RNTO", &TFtpServer::CommandRNTO);
    AddCommand("MKD", &TFtpServer::CommandMKD);
    AddCommand("RMD", &TFtpServer::CommandRMD);
    AddCommand("ABOR", &TFtpServer::CommandABOR, false);
    AddCommand("PASV", &TFtpServer::CommandPASV);
    AddCommand("NOOP", &TFtpServer::CommandNOOP, false);
    AddCommand("CDUP", &TFtpServer::CommandCDUP, true, true);
    AddCommand("APPE", &TFtpServer::CommandAPPE);
    AddCommand("STRU", &TFtpServer::CommandSTRU, false);
    AddCommand("XMKD", &TFtpServer::CommandMKD);
    AddCommand("XRMD", &TFtpServer::CommandRMD);
}

TFtpServer::~TFtpServer() {
    // The login workers go first, before the clients their callbacks look up are freed, and the
    // listener's callback is cleared before it closes.
    FLoginWorkers.reset();
    FServerSocket->OnSessionAvailable = nullptr;
    FServerSocket->Close();
    FClients.clear();
    FClosing.clear();
}

void TFtpServer::AddCommand(const std::string& keyword, TFtpSrvCommandProc proc, bool needsLogin,
                            bool wholeReply) {
    // Keywords are stored upper-cased; passing kMaxCommands entries throws.
    if (FCmdTable.size() >= kMaxCommands) {
        throw TFtpError("Too many command");
    }
    FCmdTable.push_back({UpperCase(keyword), proc, needsLogin, wholeReply});
}

TListenResult TFtpServer::Start() {
    if (FServerSocket->Listening()) {
        // When already listening and not held, nothing changes. When held on the same port and
        // address, accepting simply resumes. Otherwise the listener is closed and reopened with
        // the current Port and Addr. The exchange clears FHeld in both held cases.
        if (!std::exchange(FHeld, false)) {
            return {true, {}};
        }
        if (FServerSocket->Port() == Port && FServerSocket->Addr() == Addr) {
            FServerSocket->SetAcceptPaused(false);
            return {true, {}};
        }
        FServerSocket->Close();
    }
    FServerSocket->SetPort(Port);
    FServerSocket->SetProto("tcp");
    FServerSocket->SetAddr(Addr);
    return FServerSocket->Listen();
}

void TFtpServer::Hold() {
    // Hold only pauses accepting and keeps the bound socket, so Start can resume it without
    // rebinding; it does nothing when not listening.
    if (FServerSocket->Listening()) {
        FServerSocket->SetAcceptPaused(true);
        FHeld = true;
    }
}

void TFtpServer::Stop() {
    FHeld = false;
    FServerSocket->Close();
}

bool TFtpServer::Active() const {
    return FServerSocket->Listening() && !FHeld;
}

int TFtpServer::ListeningPort() const {
    return FServerSocket->Listening() ? FServerSocket->LocalPort() : 0;
}

void TFtpServer::DisconnectAll() {
    while (!FClients.empty()) {
        // A transfer under way ends first with its closing reply (so an upload cut short is
        // named); one whose control connection had closed already is freed through that end.
        InterruptTransfer(*FClients.begin()->second, kServerStopped);
        // Each client is extracted, so the loop ends. It moves into FClosing so that
        // ClientSessionClosed still finds it when its closed notification arrives.
        auto node = FClients.extract(FClients.begin());
        node.mapped()->Socket().Close();
        FClosing.insert(std::move(node));
    }
}

TFtpCtrlSocket* TFtpServer::FindClient(int number) {
    const auto found = FClients.find(number);
    return found == FClients.end() ? nullptr : found->second.get();
}

void TFtpServer::PostToClient(int number, std::function<void(TFtpCtrlSocket&)> task) {
    // The weak pointer makes the task a no-op once the server is gone, and FindClient drops it
    // when the number has left FClients, including a connection moved to FClosing.
    FLoop.Post([this, alive = std::weak_ptr<bool>(FAlive), number, task = std::move(task)] {
        if (alive.expired()) {
            return;
        }
        if (TFtpCtrlSocket* client = FindClient(number)) {
            task(*client);
        }
    });
}

void TFtpServer::PostToTransfer(TFtpCtrlSocket& client, std::function<void(TFtpCtrlSocket&)> task) {
    // The serial is captured now, so a task posted for one transfer is dropped if that transfer
    // has ended or another has begun before it runs.
    PostToClient(client.Number, [serial = client.TransferSerial, task = std::move(task)](TFtpCtrlSocket& c) {
        if (c.TransferSerial == serial && c.Transfer.Kind != TFtpTransferKind::None) {
            task(c);
        }
    });
}

void TFtpServer::ListenerSessionAvailable() {
    // Every waiting connection is taken now: the notification comes again only for new ones.
    for (;;) {
        const TAcceptResult accepted = FServerSocket->AcceptNext();
        if (accepted.Handle == kInvalidSocket) {
            return;
        }
        // Numbers only grow, even for a handle that SetHSocket refuses, so a task posted for a
        // closed connection never reaches a later one.
        ++FClientNum;
        auto owned = std::make_unique<TFtpCtrlSocket>(FLoop, FClientNum);
        TFtpCtrlSocket& client = *owned;
        client.Banner = Banner;
        // When the handle is refused, the new connection object is freed at continue and never
        // enters FClients.
        if (!client.SetHSocket(accepted.Handle)) {
            continue;
        }
        FClients.emplace(client.Number, std::move(owned));
        const int number = client.Number;
        // Capturing the reference is possible because the object lives behind a unique_ptr, so its
        // address stays fixed while the pointer moves between FClients and FClosing.
        client.OnCommand = [this, &client](std::string_view line) { DispatchCommandLine(client, line); };
        client.Socket().OnSessionClosed = [this, number] {
            // Freeing runs later from the loop, not inside the socket's own notification, and is
            // skipped once the server is gone.
            FLoop.Post([this, alive = std::weak_ptr<bool>(FAlive), number] {
                if (!alive.expired()) {
                    ClientSessionClosed(number);
                }
            });
        };
        client.OnDataSent = [this, &client] { ClientDataSent(client); };
        FPeakClients = std::max(FPeakClients, ClientCount());
        ArmSweep();
        // An extra connection is still accepted and counted, but it gets a 421 banner and closes
        // once that is sent. For example, with MaxClients 10, the eleventh concurrent client is
        // turned away.
        if (MaxClients > 0 && ClientCount() > MaxClients) {
            client.Banner = "421 Too many users connected.";
            client.StartSession();
            client.CloseRequest = true;
            CloseRequest(number);
        } else {
            client.StartSession();
        }
    }
}

void TFtpServer::ClientSessionClosed(int number) {
    std::unique_ptr<TFtpCtrlSocket> client;
    if (const auto found = FClients.find(number); found != FClients.end()) {
        if (TransferUnderWay(*found->second)) {
            // The transfer goes on to its end on its data connection; the connection is freed
            // then.
            found->second->ControlClosed = true;
            return;
        }
        client = std::move(found->second);
        FClients.erase(found);
    } else if (const auto closing = FClosing.find(number); closing != FClosing.end()) {
        client = std::move(closing->second);
        FClosing.erase(closing);
    }
    // A number found in neither map, such as one already freed, is ignored.
    if (!client) {
        return;
    }
    try {
        if (OnClientDisconnect) {
            OnClientDisconnect(*client);
        }
    } catch (...) {
        // The connection is freed all the same.
        ReportUnexpectedError(*client, "the end of the FTP session");
    }
    client.reset();
    // For example, with a peak of 100 clients, memory is handed back once 50 or fewer remain, and
    // the peak resets to the current count. Another trim then needs a new peak of at least 64.
    if (FPeakClients >= kTrimAfterClients && ClientCount() <= FPeakClients / 2) {
        // What the many sessions held goes back to the system, not only when the allocator next
        // finds it worth while.
        ReturnFreedMemory();
        FPeakClients = ClientCount();
    }
}

void TFtpServer::ArmSweep() {
    // Only one timer is armed at a time, and none while there are no clients. Accepting a client
    // arms it again, and each sweep re-arms it until FClients is empty.
    if (FSweepArmed || FClients.empty()) {
        return;
    }
    using std::chrono::milliseconds;
    // A time-out is noticed within a quarter of the shortest one (at most a second late).
    const milliseconds shortest = std::min({Timeouts.Login, Timeouts.Idle, Timeouts.Data});
    // For example, a shortest time-out of 30 s gives 7.5 s, clamped to 1000 ms; one of 20 ms gives
    // 5 ms, raised to 10 ms.
    const milliseconds period = std::clamp(shortest / 4, milliseconds(10), milliseconds(1000));
    FSweepArmed = true;
    FSweepTimer.Start(period, [this] {
        FSweepArmed = false;
        SweepIdle();
        ArmSweep();
    });
}

void TFtpServer::SweepIdle() {
    const auto now = std::chrono::steady_clock::now();
    // Numbers are gathered first and acted on after the loop, so the map is not walked while
    // transfers end and sockets close. FindClient checks that each one is still there.
    std::vector<int> silent;
    std::vector<int> stalled;
    for (const auto& [number, client] : FClients) {
        // A client with a transfer is judged only by its data movement, never by control silence;
        // one whose control socket is not connected is not timed out here.
        if (client->Transfer.Kind != TFtpTransferKind::None) {
            if (now - client->Transfer.LastMoved >= Timeouts.Data) {
                stalled.push_back(number);
            }
        } else if (client->Socket().Connected() &&
                   now - client->LastHeard() >=
                       (client->FtpState == TFtpCtrlState::ftpcReady ? Timeouts.Idle : Timeouts.Login)) {
            silent.push_back(number);
        }
    }
    for (const int number : stalled) {
        if (TFtpCtrlSocket* client = FindClient(number)) {
            // The transfer is marked aborted with the error "Timeout" before EndTransfer is
            // called.
            client->Transfer.Aborting = true;
            client->Transfer.TransferError = kDataTimeout;
            EndTransfer(*client, 0);
        }
    }
    for (const int number : silent) {
        if (TFtpCtrlSocket* client = FindClient(number)) {
            SendAnswer(*client, "421 Timeout.");
            TWSocket& socket = client->Socket();
            if (socket.AllSent()) {
                socket.CloseAfterReplyAsync(kCloseDrain);
            } else {
                socket.Close(); // a client that reads nothing gets nothing more
            }
        }
    }
}

void TFtpServer::ClientDataSent(TFtpCtrlSocket& client) {
    if (client.CloseRequest) {
        // The flag is cleared first, because CloseRequest sets it again if data is still queued;
        // the next ClientDataSent then retries.
        client.CloseRequest = false;
        CloseRequest(client.Number);
    }
}

void TFtpServer::CloseRequest(int number) {
    TFtpCtrlSocket* client = FindClient(number);
    if (client == nullptr) {
        return;
    }
    // Once everything is sent, the socket may still read for kCloseDrain (100 ms) before it
    // closes.
    if (client->Socket().AllSent()) {
        client->Socket().CloseAfterReplyAsync(kCloseDrain);
    } else {
        client->CloseRequest = true;
    }
}

void TFtpServer::SendAnswer(TFtpCtrlSocket& client, const std::string& reply, bool whole) {
    try {
        // Replies that are not whole go through FtpString before sending.
        client.SendAnswer(whole ? reply : FtpString(reply));
    } catch (...) {
        // A reply that cannot be made or sent is dropped.
        ReportUnexpectedError(client, "an FTP reply");
    }
}

void TFtpServer::DispatchCommandLine(TFtpCtrlSocket& client, std::string_view line) {
    std::string answer;
    bool whole = false;
    try {
        TFtpCommandLine command = SplitCommandLine(line);
        if (command.TooLong || HasControlCharacters(command.Params)) {
            // Parameters cut short or holding control characters would name another file than
            // the client meant: nothing is touched.
            SendAnswer(client, "501 Syntax error in parameter.");
            return;
        }
        // Any command that passes the parameter check, even an unknown or refused one, forgets the
        // RNFR source, so RNTO works only straight after RNFR.
        if (command.Keyword != "RNTO") {
            client.RenameFrom.clear();
        }
        if (command.Keyword.empty()) {
            answer = "500 '" + command.Params + "': command not understood.";
        } else {
            const TFtpSrvCommandTableItem* row = nullptr;
            // This is a linear search, and the first row with the keyword wins.
            for (const auto& item : FCmdTable) {
                if (item.KeyWord == command.Keyword) {
                    row = &item;
                    break;
                }
            }
            if (row == nullptr) {
                answer = "500 '" + command.Keyword + "': command not understood.";
            } else if (row->NeedsLogin && client.FtpState != TFtpCtrlState::ftpcReady) {
                answer = "530 Please login with USER and PASS.";
            } else {
                // The handler is called through a member-function pointer on this server; an empty
                // string means it answers later itself.
                answer = (this->*(row->Proc))(client, command.Params);
                whole = row->WholeReply;
            }
        }
    } catch (const std::exception& error) {
        // The boundary of the command: its error becomes the reply.
        answer = std::string("501 ") + error.what();
        // Only the first word of the line, upper-cased, is logged, so parameters such as a PASS
        // password never reach the report.
        ReportUnexpectedError(client, "the FTP command " + UpperCase(line.substr(0, line.find(' '))));
    }
    // A handler that answers later (PASS) leaves the answer empty.
    if (!answer.empty()) {
        SendAnswer(client, answer, whole);
    }
}

void TFtpServer::ReportUnexpectedError(const TFtpCtrlSocket& client, std::string_view serving) const {
    try {
        // This rethrows the exception being handled, so the method must only be called from inside
        // a catch block; TFtpError is never reported.
        throw;
    } catch (const TFtpError&) {
        // A refusal the commands make themselves, told to the client alone.
    } catch (...) {
        ReportCaughtError(Errors, std::string(serving) + " of " +
                                      (client.UserName.empty() ? "a client" : client.UserName) + " from " +
                                      client.PeerAddr());
    }
}

std::string TFtpServer::RealPathOf(const TFtpCtrlSocket& client, const TFtpPath& path) {
    // A path on another drive, or any path before login (no root yet), yields an empty real path.
    if (path.OtherDrive || client.RootDirectory.empty()) {
        return {};
    }
    return RealPathBelow(client.RootDirectory, path.Virtual);
}

bool TFtpServer::Allows(const TValidateEvent& check, TFtpCtrlSocket& client, const std::string& path) {
    bool allowed = true;
    // With no handler set, everything is allowed; a handler may set allowed to false.
    if (check) {
        check(client, path, allowed);
    }
    return allowed;
}

TFtpServer::TResolvedPath TFtpServer::ResolvePath(TFtpCtrlSocket& client, std::string_view name,
                                                  const TValidateEvent& check) {
    // Shown is the virtual path used in replies, while the check sees the real one, which may be
    // empty.
    const TFtpPath path = MakeFilePath(client.CurrentDirectory, name);
    TResolvedPath resolved{path.Virtual, RealPathOf(client, path)};
    resolved.Allowed = Allows(check, client, resolved.Real);
    return resolved;
}

// ---------------------------------------------------------------------------------------------
// Session commands

std::string TFtpServer::CommandUSER(TFtpCtrlSocket& client, std::string_view params) {
    // USER is allowed at any time and restarts the login, even for a session that is already
    // logged in.
    client.UserName = Trim(params, IsSpaceOrBelow);
    client.FtpState = TFtpCtrlState::ftpcWaitingPassword;
    return "331 Password required for " + client.UserName + ".";
}

std::string TFtpServer::CommandPASS(TFtpCtrlSocket& client, std::string_view params) {
    if (client.FtpState != TFtpCtrlState::ftpcWaitingPassword) {
        return "503 Login with USER first.";
    }
    // The password goes to the decision only; the connection keeps no copy of it.
    TFtpLoginRequest request{client.UserName, std::string(Trim(params, IsSpaceOrBelow)), client.PeerAddr()};
    // With no OnAuthenticate, every login is accepted with empty folders, and LoginDecided decides
    // from what NormaliseHome makes of them.
    if (!OnAuthenticate) {
        LoginDecided(client, {true, {}, {}});
        return {};
    }
    if (!FLoginWorkers) {
        // The workers are created on the first PASS that needs them, and shared by all
        // connections.
        FLoginWorkers = std::make_unique<TWorkQueue>(kLoginWorkers, Errors, "an FTP login decision");
    }
    // The commands that follow wait for the decision, in order.
    client.SetCommandsPaused(true);
    FLoginWorkers->Post(
        LoopPoster(FLoop),
        [decide = OnAuthenticate, request = std::move(request)] { return decide(request); },
        [this, number = client.Number](std::optional<TFtpLoginVerdict> verdict) {
            TFtpCtrlSocket* c = FindClient(number);
            // The connection may have closed while the decision was made.
            if (c == nullptr) {
                return;
            }
            if (!verdict) {
                // No decision (the error is reported): the session cannot go on.
                SendAnswer(*c, "421 Service not available");
                CloseRequest(number);
                return;
            }
            LoginDecided(*c, *verdict);
            c->SetCommandsPaused(false);
        });
    return {};
}

void TFtpServer::LoginDecided(TFtpCtrlSocket& client, const TFtpLoginVerdict& verdict) {
    const auto home = NormaliseHome(verdict.HomeDirectory);
    // An empty root means the root is the home.
    const auto root = verdict.RootDirectory.empty() ? home : NormaliseHome(verdict.RootDirectory);
    if (!verdict.Accepted || !home || !root) {
        client.FtpState = TFtpCtrlState::ftpcWaitingUserCode;
        SendAnswer(client, "530 Login incorrect.");
        return;
    }
    client.FtpState = TFtpCtrlState::ftpcReady;
    client.HomeDirectory = *home;
    client.RootDirectory = *root;
    client.CurrentDirectory = "/";
    // For example, a root of "/srv/" and a home of "/srv/a/" give a current directory of "/a/". A
    // home outside the root keeps "/".
    if (!root->empty() && home->starts_with(*root)) {
        client.CurrentDirectory = "/" + home->substr(root->size());
    }
    SendAnswer(client, "230 User " + client.UserName + " logged in.");
}

std::string TFtpServer::CommandQUIT(TFtpCtrlSocket& client, std::string_view) {
    if (TransferUnderWay(client)) {
        // The transfer runs to its end and gives its closing reply first; nothing after QUIT is
        // read.
        client.QuitPending = true;
        client.SetCommandsPaused(true);
        return {};
    }
    Goodbye(client);
    return {};
}

void TFtpServer::Goodbye(TFtpCtrlSocket& client) {
    // Nothing after QUIT is run: the connection only waits for its close.
    client.SetCommandsPaused(true);
    SendAnswer(client, "221 Goodbye.");
    const int number = client.Number;
    // The close is posted, so the 221 reply is queued first; CloseRequest then waits until
    // everything is sent.
    FLoop.Post([this, alive = std::weak_ptr<bool>(FAlive), number] {
        if (!alive.expired()) {
            CloseRequest(number);
        }
    });
}

std::string TFtpServer::CommandNOOP(TFtpCtrlSocket&, std::string_view params) {
    return "200 Ok. Parameter was '" + std::string(params) + "'.";
}

std::string TFtpServer::CommandSTRU(TFtpCtrlSocket&, std::string_view params) {
    return "200 Ok. STRU parameter '" + std::string(params) + "' ignored.";
}

std::string TFtpServer::CommandSYST(TFtpCtrlSocket&, std::string_view) {
    return "215 UNIX Type: L8";
}

std::string TFtpServer::CommandTYPE(TFtpCtrlSocket& client, std::string_view params) {
    const std::string type = UpperCase(Trim(params, IsSpaceOrBelow));
    if (type != "A" && type != "I") {
        return "500 'TYPE " + std::string(params) + "': command not understood.";
    }
    client.TypeImage = type == "I";
    return "200 Type set to " + std::string(params) + ".";
}

// ---------------------------------------------------------------------------------------------
// Folder and file commands

std::string TFtpServer::CommandPWD(TFtpCtrlSocket& client, std::string_view) {
    return "257 \"" + client.CurrentDirectory + "\" is current directory.";
}

std::string TFtpServer::CommandCWD(TFtpCtrlSocket& client, std::string_view params) {
    try {
        const TFtpPath target = ChangeDirectoryTarget(client.CurrentDirectory, Trim(params, IsSpaceOrBelow));
        const std::string real = RealPathOf(client, target);
        // Permission is checked before existence, so a refused path does not reveal whether it
        // exists.
        if (!Allows(OnChangeDirectory, client, real)) {
            return "501 CWD failed. No permission";
        }
        const auto facts = StatPath(real);
        if (!facts || !facts->IsDirectory) {
            return "501 CWD failed. No such directory";
        }
        client.CurrentDirectory = target.Virtual;
        return "250 CWD command successful. \"" + client.CurrentDirectory + "\" is current directory.";
    } catch (const std::exception& error) {
        ReportUnexpectedError(client, "the FTP command CWD");
        return std::string("501 CWD failed. ") + error.what();
    }
}

std::string TFtpServer::CommandCDUP(TFtpCtrlSocket& client, std::string_view) {
    // CDUP is CWD to "..", with the same checks and replies.
    return CommandCWD(client, "..");
}

std::string TFtpServer::CommandMKD(TFtpCtrlSocket& client, std::string_view params) {
    try {
        const TResolvedPath path = ResolvePath(client, params, OnMakeDirectory);
        const std::string shown = Quote(path.Shown);
        // The check runs before the empty-name test, so a refused MKD with no name gets 550, not
        // 501.
        if (!path.Allowed) {
            return "550 " + shown + ": can't create directory.";
        }
        if (params.empty()) {
            return "501 Syntax error in parameter.";
        }
        // A path that RegularFileSize gives a size for is refused as existing; every other failure
        // is left to MakeFolder.
        if (RegularFileSize(path.Real)) {
            return "550 " + shown + ": file or directory already exists.";
        }
        return MakeFolder(path.Real) ? "257 " + shown + ": directory created."
                                     : "550 " + shown + ": can't create directory.";
    } catch (const std::exception& error) {
        ReportUnexpectedError(client, "the FTP command MKD");
        return "550 '" + std::string(error.what()) + "': can't create directory.";
    }
}

std::string TFtpServer::CommandRMD(TFtpCtrlSocket& client, std::string_view params) {
    const TResolvedPath path = ResolvePath(client, params, OnValidateDele);
    const std::string shown = Quote(path.Shown);
    if (!path.Allowed) {
        return "550 " + shown + ": no such directory.";
    }
    if (params.empty()) {
        return "501 Syntax error in parameter.";
    }
    if (!PathExists(path.Real)) {
        return "550 " + shown + ": no such directory.";
    }
    // The connection's home and root are never removed, even when spelled through another path.
    if (IsHomeItself(client, path.Real)) {
        return "550 " + shown + ": can't remove directory.";
    }
    return RemoveFolder(path.Real) ? "250 " + shown + ": directory removed."
                                   : "550 " + shown + ": can't remove directory.";
}

std::string TFtpServer::CommandDELE(TFtpCtrlSocket& client, std::string_view params) {
    const TResolvedPath path = ResolvePath(client, params, OnValidateDele);
    if (!path.Allowed) {
        return "500 Cannot DELE.";
    }
    if (params.empty()) {
        return "501 Syntax error in parameter.";
    }
    // DELE removes only regular files; folders are for RMD.
    if (const auto facts = StatPath(path.Real); !facts || !facts->IsRegular) {
        return "550 " + Quote(path.Shown) + ": no such file or directory.";
    }
    return RemoveFile(path.Real) ? "250 File " + Quote(path.Shown) + " deleted."
                                 : "450 File " + Quote(path.Shown) + " can't be deleted.";
}

std::string TFtpServer::CommandSIZE(TFtpCtrlSocket& client, std::string_view params) {
    const TResolvedPath path = ResolvePath(client, params, OnValidateGet);
    if (!path.Allowed) {
        return "550 Command failed: File not found.";
    }
    if (params.empty()) {
        return "501 Syntax error in parameter.";
    }
    const auto size = RegularFileSize(path.Real);
    // The size is sent as a plain decimal number after 213.
    return size ? "213 " + std::to_string(*size) : std::string("550 Command failed: File not found.");
}

std::string TFtpServer::CommandRNFR(TFtpCtrlSocket& client, std::string_view params) {
    const TResolvedPath path = ResolvePath(client, params, OnValidateRnFr);
    if (!path.Allowed) {
        return "500 Cannot RNFR.";
    }
    if (params.empty()) {
        return "501 Syntax error is parameter.";
    }
    if (const auto facts = StatPath(path.Real); !facts || !facts->IsRegular) {
        return "550 " + Quote(path.Shown) + ": no such file or directory.";
    }
    // The virtual path is kept; RNTO resolves it again against the root.
    client.RenameFrom = path.Shown;
    return "350 File exists, ready for destination name.";
}

std::string TFtpServer::CommandRNTO(TFtpCtrlSocket& client, std::string_view params) {
    const TResolvedPath path = ResolvePath(client, params, OnValidateRnTo);
    const std::string from =
        client.RenameFrom.empty() ? std::string() : RealPathOf(client, {client.RenameFrom, false});
    if (!path.Allowed) {
        return "500 Cannot RNTO.";
    }
    if (params.empty()) {
        return "501 Syntax error in parameter.";
    }
    // Renaming onto the home or root is refused.
    if (IsHomeItself(client, path.Real)) {
        return "550 " + Quote(path.Shown) + ": no such file or directory.";
    }
    if (PathExists(path.Real)) {
        return "553 " + Quote(path.Shown) + ": file already exists.";
    }
    if (const auto facts = StatPath(from); !facts || !facts->IsRegular) {
        return "550 " + Quote(client.RenameFrom) + ": no such file or directory.";
    }
    // RenameTo is set before the rename, so it holds the target even when the rename fails.
    client.RenameTo = path.Shown;
    // The system refuses to replace a file that appeared since the look above.
    return RenameNoReplace(from, path.Real)
               ? "250 File " + Quote(client.RenameFrom) + " renamed to " + Quote(client.RenameTo) + "."
               : "450 File " + Quote(client.RenameFrom) + " can't be renamed.";
}

} // namespace Corvantis
