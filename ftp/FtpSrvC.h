#pragma once
/// One FTP control connection: reads command lines, sends reply lines, and carries the state of
/// one client's session (login, folders, the current data transfer and its data socket).

#include "ftp/FtpListing.h"
#include "platform/FileStream.h"
#include "platform/WSocket.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Corvantis {

/// The login state of a connection.
enum class TFtpCtrlState {
    ftpcInvalid,
    ftpcWaitingUserCode,
    ftpcWaitingPassword,
    ftpcReady,
    ftpcWaitingAnswer
};

/// The transfer a connection's data socket serves or waits for.
enum class TFtpTransferKind { None, Stor, Appe, Retr, List, Nlst };

/// True for the transfers that receive a file.
[[nodiscard]] inline bool IsStoreTransfer(TFtpTransferKind kind) {
    return kind == TFtpTransferKind::Stor || kind == TFtpTransferKind::Appe;
}

/// One data transfer of a connection, from the commands that prepare it (PORT's port, PASV,
/// REST) to its closing reply. A value made anew is the state between two transfers: the end of
/// every transfer resets it in one assignment, which also closes its file and frees its buffers.
struct TFtpTransfer {
    TFtpTransferKind Kind = TFtpTransferKind::None;
    /// The client's data port given by PORT; 20 again after each transfer.
    int DataPort = 20;
    std::string FilePath;  ///< the real path of the file; empty for a listing
    std::string FileShown; ///< the file's path as the client sees it
    bool DataSessionActive = false;
    std::unique_ptr<TFileStream> DataStream;
    /// The listing a LIST or NLST sends in place of a file, made as the data connection takes it.
    std::optional<TFtpListing> Listing;
    bool Aborting = false;
    std::string TransferError;
    bool DataSent = false;
    std::int64_t RestartPos = 0;
    /// The store cuts the file behind its last byte (a rewrite from a REST position).
    bool TruncateAtEnd = false;
    bool Passive = false;
    bool PassiveWaiting = false;
    bool PassiveConnected = false;
    /// The download's file cannot be sent straight to the data connection (its file system
    /// copies to no socket): it goes through DataBuffer.
    bool SendByCopy = false;
    /// The bytes of a download sent from its file that the client had not received when last
    /// looked at, and the timer of the next look.
    std::size_t Unacknowledged = 0;
    std::unique_ptr<TLoopTimer> ReceivedTimer;
    /// The block of a store, or of a download sent through the program, allocated while its
    /// data connection is up.
    std::vector<char> DataBuffer;
    /// When the transfer began or last moved a byte on its data connection.
    std::chrono::steady_clock::time_point LastMoved;
    /// The bytes moved on the data connection so far.
    std::int64_t BytesMoved = 0;
};

class TFtpCtrlSocket {
public:
    /// The size of the buffer of command lines: a line with its line end fits in RcvSize - 1.
    static constexpr std::size_t RcvSize = 2048;
    /// The largest block of data received or read from a file at once.
    static constexpr std::size_t kDataBlockSize = 64 * 1024;
    /// While more than this of the replies is still to go out, no further command is read or
    /// run: a client that sends commands and reads no reply makes the server wait, not grow.
    static constexpr std::size_t kMaxUnsentReplies = 8 * 1024;

    /// A connection of the loop's thread; `number` is the server's count of connections at its
    /// acceptance, never reused while the server lives.
    TFtpCtrlSocket(TMessageLoop& loop, int number);
    ~TFtpCtrlSocket();
    TFtpCtrlSocket(const TFtpCtrlSocket&) = delete;
    TFtpCtrlSocket& operator=(const TFtpCtrlSocket&) = delete;

    /// Adopts the accepted handle: keeps the peer's address, reads urgent data inline, and
    /// starts reading lines. False when the handle is no connection.
    bool SetHSocket(TSocketHandle handle);
    /// Sets the login state to waiting for USER and sends the banner.
    void StartSession();
    /// Sends `reply` and CR LF.
    void SendAnswer(std::string_view reply);
    /// Stops (true) or resumes handing lines to OnCommand; lines that arrive meanwhile wait.
    void SetCommandsPaused(bool paused);

    /// One received line without its line end.
    std::function<void(std::string_view line)> OnCommand;
    /// Every reply handed over has gone out.
    std::function<void()> OnDataSent;

    [[nodiscard]] TWSocket& Socket() { return *FSocket; }
    /// The socket of the data connections, made when first needed.
    [[nodiscard]] TWSocket& DataSocket();
    /// The listening socket of passive mode, made when first needed.
    [[nodiscard]] TWSocket& PassiveListener();
    /// When the client last sent anything on the control connection (or its last transfer
    /// ended).
    [[nodiscard]] std::chrono::steady_clock::time_point LastHeard() const { return FLastHeard; }
    /// Counts the present as a moment the client was heard from.
    void Heard() { FLastHeard = std::chrono::steady_clock::now(); }
    /// The client's address, kept from the moment the connection was adopted.
    [[nodiscard]] const std::string& PeerAddr() const { return FPeerAddrCache; }

    const int Number;

    std::string Banner = "220-FTP Server ready";
    std::string UserName;
    bool CloseRequest = false;
    /// The home folder chosen at login, absolute with a final "/"; empty: no path may be touched.
    std::string HomeDirectory;
    /// The real folder the client sees as "/": the home, or the machine's root for the remote
    /// administrator; empty before a login.
    std::string RootDirectory;
    /// The current folder as the client sees it, beginning and ending with "/".
    std::string CurrentDirectory = "/";
    TFtpCtrlState FtpState = TFtpCtrlState::ftpcInvalid;
    bool TypeImage = false;

    /// The address of the client's data port given by PORT; kept across transfers.
    std::string DataAddr;
    /// The current data transfer.
    TFtpTransfer Transfer;
    /// Counts the transfers, so that work posted for one never acts on the next.
    std::uint64_t TransferSerial = 0;
    std::string RenameFrom;
    std::string RenameTo;
    /// QUIT came while a transfer ran: it is answered after the transfer's closing reply.
    bool QuitPending = false;
    /// The client closed the control connection while a transfer ran, which goes on to its end.
    bool ControlClosed = false;

private:
    void ReadCommandLines();
    void DispatchLines();
    void RepliesSent();

    TMessageLoop& FLoop;
    std::unique_ptr<TWSocket> FSocket;
    std::unique_ptr<TWSocket> FDataSocket;
    std::unique_ptr<TWSocket> FPassiveListener;
    std::string FPeerAddrCache;
    std::string FRcvBuf; ///< the start of an incomplete line, and lines waiting while paused
    bool FPaused = false;
    /// Reading waits until the replies queued beyond kMaxUnsentReplies have gone out.
    bool FRepliesWaiting = false;
    bool FDiscarding = false; ///< dropping the rest of an over-long line up to its LF
    std::chrono::steady_clock::time_point FLastHeard = std::chrono::steady_clock::now();
};

} // namespace Corvantis
