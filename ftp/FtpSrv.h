#pragma once
/// The FTP server component: one listening socket, the control connections it accepts, the
/// table of command keywords and their handlers, data connections and listings. Everything runs
/// on the thread of the loop it was made with. Logins, folder rights and confinement are decided
/// by whoever handles its events; it reads no setting and writes no log.

#include "ftp/FtpSrvC.h"
#include "ftp/FtpText.h"
#include "platform/ErrorSink.h"
#include "platform/WSocket.h"
#include "platform/WorkQueue.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Corvantis {

/// What a login is decided on: copies, so the decision may run on another thread.
struct TFtpLoginRequest {
    std::string UserName;
    std::string PassWord;
    std::string PeerAddr;
};

/// The decision on a login.
struct TFtpLoginVerdict {
    bool Accepted = false;
    /// The user's home folder as the settings give it (made absolute with a final "/" here;
    /// a relative one refuses the login).
    std::string HomeDirectory;
    /// The folder the client sees as "/"; the home when empty.
    std::string RootDirectory;
};

/// How long a connection may wait on its client before the server ends it.
struct TFtpTimeouts {
    /// A control connection before its login that receives nothing.
    std::chrono::milliseconds Login{std::chrono::seconds(60)};
    /// A control connection after its login that receives nothing while no transfer runs.
    std::chrono::milliseconds Idle{std::chrono::seconds(300)};
    /// A transfer whose data connection moves no byte (or does not come).
    std::chrono::milliseconds Data{std::chrono::seconds(300)};
};

class TFtpServer;
/// A command handler: runs the command with its parameters and returns the reply (empty when
/// the reply is sent later).
using TFtpSrvCommandProc = std::string (TFtpServer::*)(TFtpCtrlSocket& client, std::string_view params);

/// One row of the command table.
struct TFtpSrvCommandTableItem {
    std::string KeyWord;
    TFtpSrvCommandProc Proc = nullptr;
    bool NeedsLogin = true;
    /// The reply names the current folder, which may be deeper than a reply line is long: it is
    /// sent whole, never cut (so its closing quote stays).
    bool WholeReply = false;
};

class TFtpServer {
public:
    /// The most rows of the command table.
    static constexpr std::size_t kMaxCommands = 32;

    explicit TFtpServer(TMessageLoop& loop);
    ~TFtpServer();
    TFtpServer(const TFtpServer&) = delete;
    TFtpServer& operator=(const TFtpServer&) = delete;

    std::string Addr = "0.0.0.0";
    std::string Port = "21";
    std::string Banner = "220 FTP Server ready.";
    /// Most control connections served at once; 0: no limit.
    int MaxClients = 0;
    /// Receives what a command, a transfer or a login decision raised beyond the refusals of
    /// TFtpError (standard error when empty).
    TErrorSink Errors;
    /// A control connection that exceeds its time-out gets "421 Timeout." and is closed; a
    /// transfer that exceeds its own ends with its closing reply.
    TFtpTimeouts Timeouts;

    /// Listens on Addr and Port (nothing while listening). After Hold it takes connections again
    /// on the socket it kept when that listens on Addr and Port, else closes it and listens anew.
    TListenResult Start();
    /// Stops taking connections but keeps listening (what comes waits in the system's queue), so
    /// that the next Start on the same address and port needs no new listen, which a copy of the
    /// socket in a program just being started could refuse. Open connections stay.
    void Hold();
    /// Stops listening; open connections stay.
    void Stop();
    /// Closes every connection; each is reported by OnClientDisconnect once its close is handled.
    void DisconnectAll();
    [[nodiscard]] bool Active() const;
    [[nodiscard]] int ListeningPort() const;
    [[nodiscard]] int ClientCount() const { return static_cast<int>(FClients.size()); }
    /// Adds a row to the command table; raises TFtpError "Too many command" when it is full.
    void AddCommand(const std::string& keyword, TFtpSrvCommandProc proc, bool needsLogin = true,
                    bool wholeReply = false);
    /// The one way a reply leaves the server: sent cut to 255 characters (whole when `whole`),
    /// with CR LF.
    void SendAnswer(TFtpCtrlSocket& client, const std::string& reply, bool whole = false);

    // Events; every one runs on the server's thread but OnAuthenticate.
    /// Decides a login. Runs on a worker thread, so a slow password check holds up no other
    /// session; it gets copies and must not touch the connection. A decision that fails is
    /// reported on Errors and its client gets "421 Service not available" and is closed.
    std::function<TFtpLoginVerdict(const TFtpLoginRequest&)> OnAuthenticate;
    /// A closed connection was removed from the list, before it is freed.
    std::function<void(TFtpCtrlSocket&)> OnClientDisconnect;
    /// The path checks: the real path a command is about to touch; set `allowed` false or raise
    /// TFtpError to refuse.
    using TValidateEvent = std::function<void(TFtpCtrlSocket&, const std::string& path, bool& allowed)>;
    TValidateEvent OnChangeDirectory;
    TValidateEvent OnMakeDirectory;
    TValidateEvent OnValidatePut;
    TValidateEvent OnValidateGet;
    TValidateEvent OnValidateDele;
    TValidateEvent OnValidateRnFr;
    TValidateEvent OnValidateRnTo;
    /// An upload ended before its client said it was complete (an abort, a reset or failed data
    /// connection, an error): the file as the client sees it and the bytes stored by it.
    std::function<void(TFtpCtrlSocket&, const std::string& path, std::int64_t stored)> OnStoreCutShort;
    /// The folder (or file) a listing is about to read; raise TFtpError to refuse.
    std::function<void(TFtpCtrlSocket&, const std::string& path, bool detailed)> OnBuildDirectory;

private:
    void ListenerSessionAvailable();
    void DispatchCommandLine(TFtpCtrlSocket& client, std::string_view line);
    void ClientSessionClosed(int number);
    void ClientDataSent(TFtpCtrlSocket& client);
    void CloseRequest(int number);
    /// Answers QUIT and closes the connection once the answer has gone out.
    void Goodbye(TFtpCtrlSocket& client);
    /// Keeps the sweep for connections past their time-outs running while there are any.
    void ArmSweep();
    void SweepIdle();
    /// Runs `task` later on the loop with the connection `number`, when it is still there.
    void PostToClient(int number, std::function<void(TFtpCtrlSocket&)> task);
    /// The same, only while the transfer that was current when posting still is.
    void PostToTransfer(TFtpCtrlSocket& client, std::function<void(TFtpCtrlSocket&)> task);
    [[nodiscard]] TFtpCtrlSocket* FindClient(int number);
    void LoginDecided(TFtpCtrlSocket& client, const TFtpLoginVerdict& verdict);

    /// A path argument as a command acts on it.
    struct TResolvedPath {
        std::string Shown;   ///< as the client sees it
        std::string Real;    ///< on the machine; empty for another drive or before a login
        bool Allowed = true; ///< the owner's check let the command go on
    };

    /// The real path of a path the client named; empty for another drive or before a login.
    [[nodiscard]] static std::string RealPathOf(const TFtpCtrlSocket& client, const TFtpPath& path);
    /// For a catch block of a command, a transfer or a session's end: reports the error being
    /// handled on Errors with what was being served and whose it was, unless it is a TFtpError.
    void ReportUnexpectedError(const TFtpCtrlSocket& client, std::string_view serving) const;
    /// The path that `name` names from the current folder, with the answer of `check` on its real
    /// path; raises what MakeFilePath and the check raise.
    [[nodiscard]] static TResolvedPath ResolvePath(TFtpCtrlSocket& client, std::string_view name,
                                                   const TValidateEvent& check);
    /// The answer of `check` (true when unset) on the real `path`.
    [[nodiscard]] static bool Allows(const TValidateEvent& check, TFtpCtrlSocket& client,
                                     const std::string& path);

    // Transfers.
    /// Ends a transfer that the data socket serves or waits for, with `why` as its error.
    void InterruptTransfer(TFtpCtrlSocket& client, const std::string& why);
    /// Starts `kind`: connects (active) or uses or waits for the passive connection. Raises
    /// TFtpError when an active connect fails at once.
    void BeginTransfer(TFtpCtrlSocket& client, TFtpTransferKind kind);
    void AttachDataHandlers(TFtpCtrlSocket& client);
    void DataConnected(TFtpCtrlSocket& client, int error);
    void StoreDataAvailable(TFtpCtrlSocket& client);
    void RetrDataSent(TFtpCtrlSocket& client);
    void SendNextChunk(TFtpCtrlSocket& client);
    /// A transfer error: the data socket is shut and the transfer ends with the error's reply.
    void AbortTransfer(TFtpCtrlSocket& client, const std::string& error);
    /// The end of a transfer: the data socket closed, the file closed, the fields reset and the
    /// closing reply sent (once per transfer).
    void EndTransfer(TFtpCtrlSocket& client, int error);
    /// The reply that ends `transfer`, closed with the system's `error` (0: none).
    [[nodiscard]] static std::string ClosingReply(const TFtpTransfer& transfer, int error);
    void AcceptPassiveData(TFtpCtrlSocket& client);
    void ClosePassive(TFtpCtrlSocket& client);
    /// The listing LIST or NLST asks for, checked by the owner and ready to be made; raises
    /// TFtpError when it cannot be.
    TFtpListing BuildListing(TFtpCtrlSocket& client, std::string_view params, bool detailed);

    // The command handlers: each returns its reply.
    std::string CommandUSER(TFtpCtrlSocket& client, std::string_view params);
    std::string CommandPASS(TFtpCtrlSocket& client, std::string_view params);
    std::string CommandQUIT(TFtpCtrlSocket& client, std::string_view params);
    std::string CommandNOOP(TFtpCtrlSocket& client, std::string_view params);
    std::string CommandLIST(TFtpCtrlSocket& client, std::string_view params);
    std::string CommandNLST(TFtpCtrlSocket& client, std::string_view params);
    std::string CommandDELE(TFtpCtrlSocket& client, std::string_view params);
    std::string CommandSIZE(TFtpCtrlSocket& client, std::string_view params);
    std::string CommandREST(TFtpCtrlSocket& client, std::string_view params);
    std::string CommandRNFR(TFtpCtrlSocket& client, std::string_view params);
    std::string CommandRNTO(TFtpCtrlSocket& client, std::string_view params);
    std::string CommandPORT(TFtpCtrlSocket& client, std::string_view params);
    std::string CommandSTOR(TFtpCtrlSocket& client, std::string_view params);
    std::string CommandRETR(TFtpCtrlSocket& client, std::string_view params);
    std::string CommandTYPE(TFtpCtrlSocket& client, std::string_view params);
    std::string CommandCWD(TFtpCtrlSocket& client, std::string_view params);
    std::string CommandMKD(TFtpCtrlSocket& client, std::string_view params);
    std::string CommandRMD(TFtpCtrlSocket& client, std::string_view params);
    std::string CommandCDUP(TFtpCtrlSocket& client, std::string_view params);
    std::string CommandPWD(TFtpCtrlSocket& client, std::string_view params);
    std::string CommandSYST(TFtpCtrlSocket& client, std::string_view params);
    std::string CommandABOR(TFtpCtrlSocket& client, std::string_view params);
    std::string CommandPASV(TFtpCtrlSocket& client, std::string_view params);
    std::string CommandAPPE(TFtpCtrlSocket& client, std::string_view params);
    std::string CommandSTRU(TFtpCtrlSocket& client, std::string_view params);
    std::string StoreCommand(TFtpCtrlSocket& client, std::string_view params, TFtpTransferKind kind);
    std::string ListDirectory(TFtpCtrlSocket& client, std::string_view params, bool detailed);

    TMessageLoop& FLoop;
    std::unique_ptr<TWSocket> FServerSocket;
    bool FHeld = false; ///< the listening socket is kept by Hold
    std::vector<TFtpSrvCommandTableItem> FCmdTable;
    /// The live connections by number (so in order of acceptance).
    std::map<int, std::unique_ptr<TFtpCtrlSocket>> FClients;
    /// Connections closed by DisconnectAll whose close is still to be handled.
    std::map<int, std::unique_ptr<TFtpCtrlSocket>> FClosing;
    int FClientNum = 0;
    /// The most connections at once since memory was last given back.
    int FPeakClients = 0;
    TLoopTimer FSweepTimer{FLoop};
    bool FSweepArmed = false;
    /// Where the logins are decided, made at the first.
    std::unique_ptr<TWorkQueue> FLoginWorkers;
    /// Work posted to the loop runs only while this lives.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

} // namespace Corvantis
