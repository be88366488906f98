#include "http/httpThrd.h"

#include "core/Globals.h"
#include "http/HTTPHeaders.h"
#include "http/HTTPServerThrd.h"
#include "http/RequestHandler.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace Corvantis {

namespace {

/// What one receive takes at most.
constexpr std::size_t kReceivePiece = std::size_t{16} * 1024;

/// The value of a Content-Length text of decimal digits (blanks around allowed); none otherwise.
std::optional<std::uint64_t> ParseContentLength(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    if (text.empty() || text.size() > 19) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

const char* SendFailureText(TSendResult result) {
    switch (result) {
    case TSendResult::TimedOut:
        return "the client took nothing for the whole send time-out";
    case TSendResult::FileError:
        return "the file could not be sent whole";
    case TSendResult::Closed:
    case TSendResult::Sent:
        break;
    }
    return "the connection is closed";
}

} // namespace

THttpThread::THttpThread(THTTPServerThread& server, TLogClass* log)
    : FServer(server), FLog(log), FData(std::make_unique<THTTPData>()) {}

THttpThread::~THttpThread() {
    Join();
    CloseSocketHandle(std::exchange(FClientSocket, kInvalidSocket));
}

void THttpThread::SetClientSocket(TSocketHandle handle) {
    FClientSocket = handle;
}

TSocketHandle THttpThread::TakeClientSocket() {
    return std::exchange(FClientSocket, kInvalidSocket);
}

void THttpThread::WakeUp() {
    if (!Started()) {
        Start();
    } else {
        FWakeUp.Signal();
    }
}

void THttpThread::Execute() {
    try {
        while (!Terminated()) {
            const TSocketHandle handle = std::exchange(FClientSocket, kInvalidSocket);
            if (handle != kInvalidSocket) {
                try {
                    ServeConnection(handle);
                } catch (...) {
                    FServer.ThreadDone(*this);
                    throw;
                }
            }
            FServer.ThreadDone(*this);
            if (Terminated() || !FServer.ThreadIdle(*this)) {
                break;
            }
            FWakeUp.Wait();
        }
    } catch (...) {
        // An error ends the worker quietly; the listener makes a new one when it needs one.
    }
    FServer.ThreadGone(*this);
}

void THttpThread::ServeConnection(TSocketHandle handle) {
    auto loop = std::make_unique<TMessageLoop>();
    auto socket = std::make_unique<TWSocket>(*loop);
    auto readTimer = std::make_unique<TLoopTimer>(*loop);
    socket->OnDataAvailable = [this] { DataAvailable(); };
    socket->OnSessionClosed = [this] { SessionClosed(); };
    socket->OnBgException = [this](const std::string&) { BgException(); };

    FData->Reset();
    FRequestBytes.clear();
    FReadState = TReadState::Header;
    FScanFrom = 0;
    FBodyOffset = 0;
    FBodyLength = 0;
    FAborted = false;
    FLost = false;
    FReadTimeout = FServer.ReadTimeout();
    FSendTimeout = FServer.SendTimeout();

    if (!socket->Dup(handle)) {
        return; // Dup has closed the handle
    }
    FRemoteAddress = socket->PeerAddr();
    FLocalAddress = socket->LocalAddr();
    FLocalPort = socket->LocalPort();
    {
        std::scoped_lock lock(FConnectionLock);
        FLoop = std::move(loop);
        FSocket = std::move(socket);
        FReadTimer = std::move(readTimer);
    }
    try {
        // An ending server may have looked for this connection before it was published.
        if (!Terminated()) {
            FReadTimer->Start(FReadTimeout, [this] { ReadTimedOut(); });
            FLoop->Run();
        }
    } catch (...) {
        ReleaseConnection();
        throw;
    }
    ReleaseConnection();
}

void THttpThread::ReleaseConnection() {
    std::unique_ptr<TMessageLoop> loop;
    std::unique_ptr<TWSocket> socket;
    std::unique_ptr<TLoopTimer> readTimer;
    {
        std::scoped_lock lock(FConnectionLock);
        loop = std::move(FLoop);
        socket = std::move(FSocket);
        readTimer = std::move(FReadTimer);
    }
    readTimer.reset();
    if (socket) {
        socket->OnSessionClosed = nullptr;
        socket->Close();
    }
    socket.reset();
    loop.reset();
    FRequestBytes = std::string();
}

void THttpThread::DataAvailable() {
    if (FReadState == TReadState::Done) {
        // Bytes after the request are not read; the close that follows drains them.
        return;
    }
    std::array<char, kReceivePiece> buffer{};
    bool peerClosed = false;
    TReadProgress progress = TReadProgress::NeedMore;
    try {
        for (;;) {
            const std::int64_t count = FSocket->Receive(buffer.data(), buffer.size());
            if (count < 0) {
                break;
            }
            if (count == 0) {
                peerClosed = true;
                break;
            }
            FRequestBytes.append(buffer.data(), static_cast<std::size_t>(count));
            progress = Advance();
            if (progress != TReadProgress::NeedMore) {
                break;
            }
        }
    } catch (...) {
        progress = TReadProgress::Failed;
    }

    if (progress == TReadProgress::Failed) {
        SendReadFailure();
    } else if (progress == TReadProgress::Complete) {
        ServeRequest();
    } else if (peerClosed) {
        // A client that closes without a word is let go quietly; a request cut short is a
        // read failure.
        if (FRequestBytes.empty()) {
            FReadState = TReadState::Done;
        } else {
            SendReadFailure();
        }
    } else if (FReadState == TReadState::Body) {
        FReadTimer->Start(FReadTimeout, [this] { ReadTimedOut(); });
    }
}

THttpThread::TReadProgress THttpThread::Advance() {
    if (FReadState == TReadState::Header) {
        // Only the tail that may hold a new end of the block is searched, so a client sending
        // one byte at a time costs no more than one sending it whole.
        const std::size_t from = FScanFrom >= 3 ? FScanFrom - 3 : 0;
        const bool mayEnd = FRequestBytes.find("\n\n", from) != std::string::npos ||
                            FRequestBytes.find("\r\n\r\n", from) != std::string::npos;
        FScanFrom = FRequestBytes.size();
        const auto split = mayEnd ? SplitRequest(FRequestBytes) : std::nullopt;
        if (!split) {
            return FRequestBytes.size() > kMaxHeaderBytes ? TReadProgress::Failed : TReadProgress::NeedMore;
        }
        if (split->BodyOffset > kMaxHeaderBytes) {
            return TReadProgress::Failed;
        }
        FData->RequestHeader.SetText(split->HeaderText);
        FBodyOffset = split->BodyOffset;
        const auto announced = ParseContentLength(FData->RequestHeader.ContentLength);
        if (announced && *announced > kMaxBodyBytes) {
            return TReadProgress::Failed;
        }
        // Without a length the body is what came with the header.
        FBodyLength = announced ? static_cast<std::size_t>(*announced) : FRequestBytes.size() - FBodyOffset;
        FReadState = TReadState::Body;
    }
    return FRequestBytes.size() - FBodyOffset >= FBodyLength ? TReadProgress::Complete
                                                             : TReadProgress::NeedMore;
}

void THttpThread::ServeRequest() {
    FReadState = TReadState::Done;
    FReadTimer->Cancel();
    FData->RequestHeader.Body = FRequestBytes.substr(FBodyOffset, FBodyLength);
    FRequestBytes = std::string();
    try {
        PrepareRequestURL(*FData);
    } catch (...) {
        SendReadFailure();
        return;
    }
    // One snapshot of the settings for the whole request.
    const TServerContext context{CurrentSettings(), FServer.Cache(), FLog};
    try {
        if (FServer.Processor()) {
            FServer.Processor()(*FData, *this, context);
        } else {
            ProcessRequest(*FData, *this, context);
        }
    } catch (...) {
        FAborted = true;
    }
    FinishConnection();
}

void THttpThread::SendReadFailure() {
    FReadState = TReadState::Done;
    FReadTimer->Cancel();
    try {
        Send(kReadFailureReply);
    } catch (const EConnectionLost&) {
        // The client is gone; there is nobody to tell.
    }
    FinishConnection();
}

void THttpThread::FinishConnection() {
    if (FSocket) {
        FSocket->OnSessionClosed = nullptr;
        if (FLost || FAborted) {
            FSocket->Close();
        } else {
            FSocket->CloseGracefully(kCloseDrainLimit);
        }
    }
    QuitConnection();
}

void THttpThread::QuitConnection() {
    if (FLoop) {
        FLoop->PostQuit();
    }
}

void THttpThread::ReadTimedOut() {
    if (FReadState == TReadState::Done) {
        return;
    }
    if (FRequestBytes.empty()) {
        // Nothing was said: closed quietly, as a client that connects and closes.
        FReadState = TReadState::Done;
        FSocket->Close();
        QuitConnection();
        return;
    }
    SendReadFailure();
}

void THttpThread::SessionClosed() {
    QuitConnection();
}

void THttpThread::BgException() {
    FLost = true;
}

void THttpThread::CheckSendable() const {
    if (FLost || FAborted || !FSocket) {
        throw EConnectionLost("the connection was ended");
    }
}

void THttpThread::Complete(TSendResult result) {
    if (result != TSendResult::Sent) {
        FLost = true;
        throw EConnectionLost(SendFailureText(result));
    }
}

void THttpThread::Send(std::string_view bytes) {
    CheckSendable();
    Complete(FSocket->SendAll(bytes, FSendTimeout));
}

void THttpThread::SendShared(std::shared_ptr<const std::string> body) {
    CheckSendable();
    if (body) {
        Complete(FSocket->SendAll(*body, FSendTimeout));
    }
}

void THttpThread::SendFile(const std::string& path, std::int64_t offset, std::int64_t length) {
    CheckSendable();
    Complete(FSocket->SendFileRange(path, offset, length, FSendTimeout));
}

void THttpThread::AbortConnection() {
    if (IsCurrentThread()) {
        FAborted = true;
    }
    std::scoped_lock lock(FConnectionLock);
    if (FLoop) {
        FLoop->PostQuit();
    }
}

void THttpThread::EndConnectionNow() {
    std::scoped_lock lock(FConnectionLock);
    if (FSocket) {
        FSocket->ShutdownNow();
    }
    if (FLoop) {
        FLoop->PostQuit();
    }
}

bool THttpThread::Aborted() const {
    return FAborted || FLost;
}

} // namespace Corvantis
