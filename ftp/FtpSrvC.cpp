/*
 * A control connection's socket events drive it: received bytes go through ReadCommandLines into
 * FRcvBuf, and DispatchLines cuts complete lines from it and hands each to OnCommand in turn.
 * Dispatching stops while the owner pauses commands or while more than kMaxUnsentReplies of
 * replies are unsent; in the second case reading pauses too, and RepliesSent lifts it. The data
 * socket and the passive listener are made on first use.
 */
#include "ftp/FtpSrvC.h"

#include <array>
#include <utility>

namespace Corvantis {

TFtpCtrlSocket::TFtpCtrlSocket(TMessageLoop& loop, int number)
    : Number(number), FLoop(loop), FSocket(std::make_unique<TWSocket>(loop)) {
    // These handlers capture `this`, so they have to be unhooked before the object goes, which the
    // destructor does.
    FSocket->OnDataAvailable = [this] { ReadCommandLines(); };
    FSocket->OnDataSent = [this] { RepliesSent(); };
}

TFtpCtrlSocket::~TFtpCtrlSocket() {
    // No event of a socket of this connection may run once it is gone.
    for (TWSocket* socket : {FSocket.get(), FDataSocket.get(), FPassiveListener.get()}) {
        if (socket == nullptr) {
            continue;
        }
        // Every handler is cleared, not only the two set here, because the data and passive
        // sockets get their handlers from elsewhere.
        socket->OnSessionClosed = nullptr;
        socket->OnDataAvailable = nullptr;
        socket->OnDataSent = nullptr;
        socket->OnSessionConnected = nullptr;
        socket->OnSessionAvailable = nullptr;
    }
}

TWSocket& TFtpCtrlSocket::DataSocket() {
    if (!FDataSocket) {
        FDataSocket = std::make_unique<TWSocket>(FLoop);
    }
    return *FDataSocket;
}

TWSocket& TFtpCtrlSocket::PassiveListener() {
    if (!FPassiveListener) {
        FPassiveListener = std::make_unique<TWSocket>(FLoop);
    }
    return *FPassiveListener;
}

bool TFtpCtrlSocket::SetHSocket(TSocketHandle handle) {
    if (!FSocket->Dup(handle)) {
        return false;
    }
    FPeerAddrCache = FSocket->PeerAddr();
    FSocket->SetOobInline();
    FSocket->SetNoDelay();
    return true;
}

void TFtpCtrlSocket::StartSession() {
    FtpState = TFtpCtrlState::ftpcWaitingUserCode;
    SendAnswer(Banner);
}

void TFtpCtrlSocket::SendAnswer(std::string_view reply) {
    std::string line(reply);
    line += "\r\n";
    (void)FSocket->Send(line);
}

void TFtpCtrlSocket::SetCommandsPaused(bool paused) {
    FPaused = paused;
    FSocket->SetReadPaused(paused || FRepliesWaiting);
    if (!paused) {
        DispatchLines();
    }
}

void TFtpCtrlSocket::RepliesSent() {
    // The exchange clears the flag, so the wait is lifted once, and the lines read before it are
    // dispatched now.
    if (std::exchange(FRepliesWaiting, false)) {
        FSocket->SetReadPaused(FPaused);
        DispatchLines();
    }
    if (OnDataSent) {
        OnDataSent();
    }
}

void TFtpCtrlSocket::ReadCommandLines() {
    std::array<char, RcvSize> chunk{};
    // Room keeps FRcvBuf below RcvSize - 1 bytes: with 2000 bytes held, at most 47 are read. With
    // no room, nothing is read and the bytes wait in the socket.
    const std::size_t room = RcvSize - 1 > FRcvBuf.size() ? RcvSize - 1 - FRcvBuf.size() : 0;
    if (room == 0) {
        return;
    }
    const std::int64_t count = FSocket->Receive(chunk.data(), room);
    if (count <= 0) {
        return;
    }
    Heard();
    FRcvBuf.append(chunk.data(), static_cast<std::size_t>(count));
    DispatchLines();
}

void TFtpCtrlSocket::DispatchLines() {
    while (!FPaused && !FRepliesWaiting) {
        if (FSocket->Unsent() > kMaxUnsentReplies) {
            // The lines already read wait with the rest until the client has taken the replies.
            FRepliesWaiting = true;
            FSocket->SetReadPaused(true);
            return;
        }
        const auto end = FRcvBuf.find('\n');
        if (end == std::string::npos) {
            if (FRcvBuf.size() >= RcvSize - 1) {
                // A line that cannot fit: it is handed on as far as it came (its parameters are
                // then too long and refused) and the rest of it is dropped up to its line end.
                const std::string line = std::move(FRcvBuf);
                FRcvBuf.clear();
                if (!FDiscarding && OnCommand) {
                    OnCommand(line);
                }
                FDiscarding = true;
            }
            return;
        }
        std::string_view line(FRcvBuf.data(), end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // The line is copied before the erase because `line` is a view into FRcvBuf, which the
        // erase shifts.
        const std::string taken(line);
        FRcvBuf.erase(0, end + 1);
        // This is the end of an over-long line, so its tail is dropped and the next line is
        // handled normally.
        if (FDiscarding) {
            FDiscarding = false;
            continue;
        }
        if (OnCommand) {
            OnCommand(taken);
        }
    }
}

} // namespace Corvantis
