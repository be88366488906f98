#include "core/Misc.h"
#include "ftp/FtpSrv.h"
#include "platform/Text.h"

#include <optional>
#include <utility>

namespace Corvantis {

namespace {

/// How many pieces one notification of a store takes before other connections get their turn.
constexpr int kStorePiecesPerTurn = 4;
/// The most one piece of a store moves from the data connection into the file.
constexpr std::size_t kStorePiece = std::size_t{1} << 20;
/// The most bytes of a listing made at once, and the most time spent making them: one piece
/// holds the loop for a few milliseconds, whatever the folder and the disk under it.
constexpr std::size_t kListingPieceBytes = 64 * 1024;
constexpr std::chrono::milliseconds kListingPieceTime{2};
/// The most of a file one turn of a download hands to its data connection: large enough that the
/// turns cost little beside the bytes, small enough that twenty downloads at once hold another
/// session's command for a few milliseconds at most.
constexpr std::size_t kFileSendTurn = std::size_t{256} * 1024;
/// How often the end of a download looks whether the client has received its last bytes.
constexpr std::chrono::milliseconds kReceivedPoll{5};
/// The transfer error of ABOR.
constexpr const char* kAbortRequested = "ABORT requested by client";

/// The parent folder of a normalised path, ending with "/".
std::string ParentFolder(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash + 1);
}

std::string LastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string AsFolder(std::string path) {
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    return path;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Data connections and transfers

std::string TFtpServer::CommandPORT(TFtpCtrlSocket& client, std::string_view params) {
    const auto address = ParsePortCommand(params);
    if (!address || address->Address != client.PeerAddr()) {
        return "501 Invalid PORT command.";
    }
    if (client.Transfer.Passive) {
        // Back to active mode: the passive port and a transfer still waiting for it are given up.
        if (client.Transfer.Kind != TFtpTransferKind::None && !client.Transfer.DataSessionActive) {
            InterruptTransfer(client, "Data connection changed by PORT");
        }
        ClosePassive(client);
        if (client.Transfer.Kind == TFtpTransferKind::None) {
            client.DataSocket().Close();
        }
    }
    client.DataAddr = address->Address;
    client.Transfer.DataPort = address->Port;
    return "200 Port command successful.";
}

void TFtpServer::ClosePassive(TFtpCtrlSocket& client) {
    client.PassiveListener().OnSessionAvailable = nullptr;
    client.PassiveListener().Close();
    client.Transfer.Passive = false;
    client.Transfer.PassiveWaiting = false;
    client.Transfer.PassiveConnected = false;
}

std::string TFtpServer::CommandPASV(TFtpCtrlSocket& client, std::string_view) {
    const std::string local = client.Socket().LocalAddr();
    InterruptTransfer(client, "Data connection changed by PASV");
    ClosePassive(client);
    TWSocket& data = client.DataSocket();
    data.OnSessionClosed = nullptr;
    data.Close();
    TWSocket& listener = client.PassiveListener();
    listener.SetAddr("0.0.0.0");
    listener.SetPort("0");
    listener.SetProto("tcp");
    listener.OnSessionAvailable = [this, &client] { AcceptPassiveData(client); };
    const TListenResult listening = listener.Listen();
    if (!listening.Ok || local.empty()) {
        listener.OnSessionAvailable = nullptr;
        listener.Close();
        return "500 PASV exception: '" + (listening.Ok ? std::string("no local address") : listening.Error) +
               "'.";
    }
    client.Transfer.Passive = true;
    client.Transfer.PassiveWaiting = false;
    client.Transfer.PassiveConnected = false;
    return PassiveModeReply(local, listener.LocalPort());
}

void TFtpServer::AcceptPassiveData(TFtpCtrlSocket& client) {
    TWSocket& listener = client.PassiveListener();
    for (;;) {
        const TAcceptResult accepted = listener.AcceptNext();
        if (accepted.Handle == kInvalidSocket) {
            return;
        }
        TWSocket& data = client.DataSocket();
        data.OnSessionClosed = nullptr;
        data.Close();
        if (!data.Dup(accepted.Handle)) {
            continue;
        }
        if (data.PeerAddr() != client.PeerAddr()) {
            // Only the client itself may use its data port; the listener keeps waiting for it.
            data.Close();
            continue;
        }
        data.SetReadPaused(true);
        listener.OnSessionAvailable = nullptr;
        listener.Close();
        client.Transfer.PassiveConnected = true;
        if (client.Transfer.Kind != TFtpTransferKind::None && client.Transfer.PassiveWaiting) {
            AttachDataHandlers(client);
            DataConnected(client, 0);
        }
        return;
    }
}

std::string TFtpServer::CommandREST(TFtpCtrlSocket& client, std::string_view params) {
    const std::optional<std::int64_t> value = ParseInteger<std::int64_t>(Trim(params, IsSpaceOrBelow));
    if (!value) {
        client.Transfer.RestartPos = 0;
        return "501 Syntax error in parameter: '" + std::string(params) + "' is not a valid integer value.";
    }
    if (*value <= 0) {
        client.Transfer.RestartPos = 0;
        return "501 Required byte offset parameter bad or missing.";
    }
    client.Transfer.RestartPos = *value;
    return "350 REST supported. Ready to resume at byte offset " + std::to_string(*value) + ".";
}

std::string TFtpServer::CommandSTOR(TFtpCtrlSocket& client, std::string_view params) {
    return StoreCommand(client, params, TFtpTransferKind::Stor);
}

std::string TFtpServer::CommandAPPE(TFtpCtrlSocket& client, std::string_view params) {
    return StoreCommand(client, params, TFtpTransferKind::Appe);
}

std::string TFtpServer::StoreCommand(TFtpCtrlSocket& client, std::string_view params, TFtpTransferKind kind) {
    const bool append = kind == TFtpTransferKind::Appe;
    try {
        const TResolvedPath path = ResolvePath(client, ReplaceChar(params, '\\', '/'), OnValidatePut);
        if (!path.Allowed) {
            return append ? "500 Cannot APPE." : "501 Permission Denied";
        }
        const std::int64_t existing = RegularFileSize(path.Real).value_or(0);
        if (!append && client.Transfer.RestartPos > existing) {
            client.Transfer.RestartPos = 0;
            throw TFtpError("Restart offset beyond end of file");
        }
        InterruptTransfer(client, "Transfer replaced by a new one");
        client.Transfer.FilePath = path.Real;
        client.Transfer.FileShown = path.Shown;
        client.Transfer.TruncateAtEnd = !append && client.Transfer.RestartPos > 0;
        if (append) {
            client.Transfer.RestartPos = existing;
        }
        BeginTransfer(client, kind);
        return append ? "150 APPE supported.  Ready to append file \"" + std::string(params) +
                            "\" at offset " + std::to_string(client.Transfer.RestartPos) + "."
                      : "150 Opening data connection for " + std::string(params) + ".";
    } catch (const std::exception& error) {
        ReportUnexpectedError(client, append ? "the FTP command APPE" : "the FTP command STOR");
        return append ? std::string("550 APPE failed.") : std::string("501 Cannot STOR. ") + error.what();
    }
}

std::string TFtpServer::CommandRETR(TFtpCtrlSocket& client, std::string_view params) {
    try {
        const TResolvedPath path = ResolvePath(client, ReplaceChar(params, '\\', '/'), OnValidateGet);
        if (!path.Allowed) {
            return "500 Cannot RETR.";
        }
        if (const auto size = RegularFileSize(path.Real); size && client.Transfer.RestartPos > *size) {
            client.Transfer.RestartPos = 0;
            throw TFtpError("Restart offset beyond end of file");
        }
        InterruptTransfer(client, "Transfer replaced by a new one");
        client.Transfer.FilePath = path.Real;
        client.Transfer.FileShown = path.Shown;
        BeginTransfer(client, TFtpTransferKind::Retr);
        return "150 Opening data connection for " + std::string(params) + ".";
    } catch (const std::exception& error) {
        ReportUnexpectedError(client, "the FTP command RETR");
        return std::string("501 Cannot RETR. ") + error.what();
    }
}

std::string TFtpServer::CommandABOR(TFtpCtrlSocket& client, std::string_view) {
    // A transfer ends with its reply whether its data connection is up or still to come (its
    // passive listener closed, a connect under way given up); ABOR's own reply follows.
    if (client.Transfer.Kind != TFtpTransferKind::None) {
        client.Transfer.TransferError = kAbortRequested;
        client.Transfer.Aborting = true;
        EndTransfer(client, 0);
    }
    return "225 ABOR command successful.";
}

void TFtpServer::InterruptTransfer(TFtpCtrlSocket& client, const std::string& why) {
    if (client.Transfer.Kind == TFtpTransferKind::None) {
        return;
    }
    client.Transfer.Aborting = true;
    client.Transfer.TransferError = why;
    EndTransfer(client, 0);
}

void TFtpServer::BeginTransfer(TFtpCtrlSocket& client, TFtpTransferKind kind) {
    client.Transfer.Aborting = false;
    client.Transfer.DataSent = false;
    client.Transfer.TransferError = "Transfer Ok";
    client.Transfer.DataStream.reset();
    TWSocket& data = client.DataSocket();
    if (!client.Transfer.Passive) {
        data.OnSessionClosed = nullptr;
        data.Close();
        data.SetProto("tcp");
        data.SetAddr(client.DataAddr);
        data.SetPort(std::to_string(client.Transfer.DataPort));
        const TListenResult connecting = data.Connect();
        if (!connecting.Ok) {
            throw TFtpError(connecting.Error);
        }
    }
    client.Transfer.Kind = kind;
    client.Transfer.LastMoved = std::chrono::steady_clock::now();
    ++client.TransferSerial;
    AttachDataHandlers(client);
    if (client.Transfer.Passive) {
        if (client.Transfer.PassiveConnected) {
            // The connection is there already: the transfer starts once the command's reply
            // has gone out.
            PostToTransfer(client, [this](TFtpCtrlSocket& c) { DataConnected(c, 0); });
        } else {
            client.Transfer.PassiveWaiting = true;
        }
    }
}

void TFtpServer::AttachDataHandlers(TFtpCtrlSocket& client) {
    TWSocket& data = client.DataSocket();
    data.OnSessionConnected = [this, &client](int error) { DataConnected(client, error); };
    data.OnDataAvailable = [this, &client] { StoreDataAvailable(client); };
    data.OnDataSent = [this, &client] { RetrDataSent(client); };
    data.OnSessionClosed = [this, &client] { EndTransfer(client, client.DataSocket().LastError()); };
}

void TFtpServer::DetachDataHandlers(TWSocket& data) {
    // The transfer may end inside one of these (a store that meets its end in its own data
    // event, a close's or a failed connect's event): none is destroyed while it runs, but all are
    // taken off the socket now and dropped on the loop once the event has returned.
    struct TRetired {
        std::function<void()> Closed;
        std::function<void(int)> Connected;
        std::function<void()> Available;
        std::function<void()> Sent;
    };
    auto retired = std::make_shared<TRetired>(
        TRetired{std::move(data.OnSessionClosed), std::move(data.OnSessionConnected),
                 std::move(data.OnDataAvailable), std::move(data.OnDataSent)});
    data.OnSessionClosed = nullptr;
    data.OnSessionConnected = nullptr;
    data.OnDataAvailable = nullptr;
    data.OnDataSent = nullptr;
    FLoop.Post([retired = std::move(retired)] {});
}

void TFtpServer::DataConnected(TFtpCtrlSocket& client, int error) {
    if (client.Transfer.Kind == TFtpTransferKind::None || client.Transfer.DataSessionActive) {
        return;
    }
    if (error != 0) {
        EndTransfer(client, error);
        return;
    }
    client.Transfer.DataSessionActive = true;
    client.Transfer.Passive = false;
    TWSocket& data = client.DataSocket();
    if (IsStoreTransfer(client.Transfer.Kind)) {
        client.Transfer.DataBuffer.resize(TFtpCtrlSocket::kDataBlockSize);
        const bool append = client.Transfer.Kind == TFtpTransferKind::Appe;
        const bool keep = append || client.Transfer.RestartPos > 0;
        std::string reason;
        client.Transfer.DataStream =
            TFileStream::Open(client.Transfer.FilePath,
                              keep ? TFileStream::TMode::Overwrite : TFileStream::TMode::Create, &reason);
        // An append goes to the end of the file as it is now that it is held, not as it was
        // when the command named its offset: the bytes of a store that ended meanwhile stay.
        const bool placed = client.Transfer.DataStream &&
                            (append ? client.Transfer.DataStream->SeekToEnd() >= 0
                                    : client.Transfer.DataStream->Seek(client.Transfer.RestartPos));
        if (!placed) {
            client.Transfer.DataStream.reset();
            AbortTransfer(client, "Cannot create file " + client.Transfer.FileShown);
            return;
        }
        data.SetReadPaused(false);
        return;
    }
    // A retrieve reads nothing from its data connection; a client that closes it early is
    // noticed by the send.
    data.SetReadPaused(true);
    if (!client.Transfer.FilePath.empty()) {
        // Held against writers until the transfer ends, so that what is sent is one version of
        // the file; one being written is refused as one that cannot be opened.
        client.Transfer.DataStream = TFileStream::Open(client.Transfer.FilePath, TFileStream::TMode::Read);
        if (!client.Transfer.DataStream || !client.Transfer.DataStream->Seek(client.Transfer.RestartPos)) {
            client.Transfer.DataStream.reset();
            AbortTransfer(client, "Cannot open file " + client.Transfer.FileShown);
            return;
        }
    }
    SendNextChunk(client);
}

void TFtpServer::StoreDataAvailable(TFtpCtrlSocket& client) {
    if (!IsStoreTransfer(client.Transfer.Kind) || !client.Transfer.DataSessionActive) {
        return;
    }
    TWSocket& data = client.DataSocket();
    for (int turn = 0; turn < kStorePiecesPerTurn; ++turn) {
        // Bytes for the file go straight into it; those of an aborted store are dropped.
        const bool keep = !client.Transfer.Aborting && client.Transfer.DataStream;
        const std::int64_t count =
            keep ? data.ReceiveInto(*client.Transfer.DataStream, kStorePiece)
                 : data.Receive(client.Transfer.DataBuffer.data(), client.Transfer.DataBuffer.size());
        if (count == -2) {
            AbortTransfer(client, client.Transfer.DataStream->LastError());
            return;
        }
        if (count < 0) {
            return;
        }
        if (count == 0) {
            EndTransfer(client, data.LastError());
            return;
        }
        client.Transfer.LastMoved = std::chrono::steady_clock::now();
        if (keep) {
            client.Transfer.BytesMoved += count;
        }
    }
}

void TFtpServer::RetrDataSent(TFtpCtrlSocket& client) {
    if (client.Transfer.Kind == TFtpTransferKind::None || IsStoreTransfer(client.Transfer.Kind) ||
        client.Transfer.Aborting || !client.Transfer.DataSessionActive || !client.DataSocket().AllSent()) {
        return;
    }
    SendNextChunk(client);
}

void TFtpServer::SendNextChunk(TFtpCtrlSocket& client) {
    TFtpTransfer& transfer = client.Transfer;
    if (transfer.DataStream && !transfer.SendByCopy) {
        SendFileStep(client);
        return;
    }
    TWSocket& data = client.DataSocket();
    std::string_view block;
    std::string piece;
    if (transfer.DataStream) {
        transfer.DataBuffer.resize(TFtpCtrlSocket::kDataBlockSize);
        const std::int64_t count =
            transfer.DataStream->Read(transfer.DataBuffer.data(), transfer.DataBuffer.size());
        if (count < 0) {
            AbortTransfer(client, transfer.DataStream->LastError());
            return;
        }
        block = std::string_view(transfer.DataBuffer.data(), static_cast<std::size_t>(count));
    } else if (transfer.Listing && !transfer.Listing->Ended()) {
        // The next piece, made now that the data connection has taken the one before.
        transfer.Listing->Next(piece, kListingPieceBytes, kListingPieceTime);
        if (piece.empty() && !transfer.Listing->Ended()) {
            // Nothing matched in the time of a piece: the other sessions are served first.
            PostToTransfer(client, [this](TFtpCtrlSocket& c) { SendNextChunk(c); });
            return;
        }
        block = piece;
    }
    if (!block.empty()) {
        transfer.LastMoved = std::chrono::steady_clock::now();
        transfer.BytesMoved += static_cast<std::int64_t>(block.size());
        // A send that fails closes the data socket, whose close then ends the transfer.
        (void)data.Send(block);
        return;
    }
    transfer.DataSent = true;
    PostToTransfer(client, [this](TFtpCtrlSocket& c) { EndTransfer(c, 0); });
}

void TFtpServer::SendFileStep(TFtpCtrlSocket& client) {
    TFtpTransfer& transfer = client.Transfer;
    const TFileSendStep step = client.DataSocket().SendFrom(*transfer.DataStream, kFileSendTurn);
    switch (step.Result) {
    case TFileSendResult::Sent:
        transfer.LastMoved = std::chrono::steady_clock::now();
        transfer.BytesMoved += step.Count;
        // The connection may take more at once; the other sessions get their turn first.
        PostToTransfer(client, [this](TFtpCtrlSocket& c) { RetrDataSent(c); });
        return;
    case TFileSendResult::Ended:
        AwaitFileReceived(client);
        return;
    case TFileSendResult::Full:
    case TFileSendResult::Closed:
        return; // OnDataSent, or the close's end of the transfer, comes later
    case TFileSendResult::Unsuitable:
        transfer.SendByCopy = true;
        SendNextChunk(client);
        return;
    case TFileSendResult::FileError:
        AbortTransfer(client, transfer.DataStream->LastError());
        return;
    }
}

void TFtpServer::AwaitFileReceived(TFtpCtrlSocket& client) {
    // The system sends the file's own pages: until the client has them, a writer that is let in
    // (the end of the transfer frees the file) would change what is still to arrive.
    TFtpTransfer& transfer = client.Transfer;
    const std::size_t waiting = client.DataSocket().Unacknowledged();
    if (waiting == 0) {
        transfer.DataSent = true;
        PostToTransfer(client, [this](TFtpCtrlSocket& c) { EndTransfer(c, 0); });
        return;
    }
    if (waiting != transfer.Unacknowledged) {
        transfer.Unacknowledged = waiting;
        transfer.LastMoved = std::chrono::steady_clock::now();
    }
    if (!transfer.ReceivedTimer) {
        transfer.ReceivedTimer = std::make_unique<TLoopTimer>(FLoop);
    }
    transfer.ReceivedTimer->Start(kReceivedPoll, [this, &client] { AwaitFileReceived(client); });
}

void TFtpServer::AbortTransfer(TFtpCtrlSocket& client, const std::string& error) {
    client.Transfer.TransferError = error;
    client.Transfer.Aborting = true;
    client.DataSocket().ShutdownNow();
    PostToTransfer(client, [this](TFtpCtrlSocket& c) { EndTransfer(c, 0); });
}

void TFtpServer::EndTransfer(TFtpCtrlSocket& client, int error) {
    TFtpTransfer& transfer = client.Transfer;
    if (transfer.Kind == TFtpTransferKind::None) {
        return;
    }
    ++client.TransferSerial;
    TWSocket& data = client.DataSocket();
    DetachDataHandlers(data);
    data.Close();
    if (transfer.PassiveWaiting) {
        ClosePassive(client);
    }
    const bool store = IsStoreTransfer(transfer.Kind);
    if (store && transfer.DataStream) {
        // What the client sent is received only once the file holds it: a truncation and a
        // close that fail (a full quota, a network file system that writes at the close) end
        // the upload as a failed write does.
        const bool truncated = !transfer.TruncateAtEnd || transfer.DataStream->TruncateHere();
        const bool closed = transfer.DataStream->Close();
        if ((!truncated || !closed) && !transfer.Aborting && error == 0) {
            transfer.Aborting = true;
            transfer.TransferError = transfer.DataStream->LastError();
        }
    }
    const std::string reply = ClosingReply(transfer, error);
    const bool cutShort = store && transfer.DataStream && (transfer.Aborting || error != 0);
    if (cutShort && OnStoreCutShort) {
        try {
            OnStoreCutShort(client, transfer.FileShown, transfer.BytesMoved);
        } catch (...) {
            // The transfer ends all the same.
            ReportUnexpectedError(client, "the end of an FTP transfer");
        }
    }
    client.Transfer = {};
    client.Heard(); // the control connection's idle time starts again
    SendAnswer(client, reply);
    if (client.QuitPending) {
        client.QuitPending = false;
        Goodbye(client);
    }
    if (client.ControlClosed) {
        const int number = client.Number;
        FLoop.Post([this, alive = std::weak_ptr<bool>(FAlive), number] {
            if (!alive.expired()) {
                ClientSessionClosed(number);
            }
        });
    }
}

std::string TFtpServer::ClosingReply(const TFtpTransfer& transfer, int error) {
    if (IsStoreTransfer(transfer.Kind)) {
        if (transfer.Aborting) {
            return "426 Connection closed; " + transfer.TransferError + ".";
        }
        if (error != 0) {
            return "426 Connection closed; transfer aborted. Error #" + std::to_string(error);
        }
        return "226 File received ok";
    }
    if (transfer.Aborting) {
        return transfer.TransferError == kAbortRequested
                   ? "426 Connection closed; " + transfer.TransferError + "."
                   : "501 Cannot RETR. " + transfer.TransferError;
    }
    if (error != 0) {
        return "501 Cannot RETR. Error #" + std::to_string(error);
    }
    if (!transfer.DataSent) {
        return "501 Cannot RETR. Connection closed before the end of the data";
    }
    return "226 File sent ok";
}

// ---------------------------------------------------------------------------------------------
// Listings

std::string TFtpServer::CommandLIST(TFtpCtrlSocket& client, std::string_view params) {
    return ListDirectory(client, params, true);
}

std::string TFtpServer::CommandNLST(TFtpCtrlSocket& client, std::string_view params) {
    return ListDirectory(client, params, false);
}

std::string TFtpServer::ListDirectory(TFtpCtrlSocket& client, std::string_view params, bool detailed) {
    try {
        TFtpListing listing = BuildListing(client, params, detailed);
        InterruptTransfer(client, "Transfer replaced by a new one");
        client.Transfer.FilePath.clear();
        client.Transfer.FileShown.clear();
        client.Transfer.RestartPos = 0;
        client.Transfer.Listing = std::move(listing);
        BeginTransfer(client, detailed ? TFtpTransferKind::List : TFtpTransferKind::Nlst);
        return "150 Opening data connection for directory list.";
    } catch (const std::exception& error) {
        ReportUnexpectedError(client, detailed ? "the FTP command LIST" : "the FTP command NLST");
        client.Transfer.Listing.reset();
        return "451 Failed: " + std::string(error.what()) + ".";
    }
}

TFtpListing TFtpServer::BuildListing(TFtpCtrlSocket& client, std::string_view params, bool detailed) {
    const std::string argument = SkipListOptions(ReplaceChar(params, '\\', '/'));
    std::string folder = client.CurrentDirectory; // as the client sees it
    std::string mask;
    std::string single; // a file named by the argument
    if (!argument.empty()) {
        const TFtpPath path = MakeFilePath(client.CurrentDirectory, argument);
        if (path.OtherDrive) {
            // Another drive lies outside every root: the owner refuses it as any such path.
            if (OnBuildDirectory) {
                OnBuildDirectory(client, std::string(), detailed);
            }
            throw TFtpError("No such file or directory");
        }
        if (HasWildcards(LastComponent(path.Virtual))) {
            folder = ParentFolder(path.Virtual);
            mask = LastComponent(path.Virtual);
        } else {
            folder = AsFolder(path.Virtual);
            const std::string real = RealPathOf(client, path);
            if (const auto facts = StatPath(real); facts && !facts->IsDirectory) {
                single = path.Virtual;
            }
        }
    }
    const std::string realFolder = RealPathOf(client, {folder, false});
    const std::string target = single.empty() ? realFolder : RealPathOf(client, {single, false});
    if (OnBuildDirectory) {
        OnBuildDirectory(client, target, detailed);
    }
    if (!single.empty()) {
        const auto facts = StatPath(target);
        if (!facts || !facts->IsRegular) {
            throw TFtpError("No such file or directory");
        }
        return TFtpListing::OfFile(LastComponent(single), target, detailed);
    }
    // A folder that is missing (or no folder) is listed as one that holds nothing.
    return TFtpListing::OfFolder(realFolder, mask, detailed, folder != "/",
                                 folder + (mask.empty() ? std::string("*.*") : mask) + " not found\r\n");
}

} // namespace Corvantis
