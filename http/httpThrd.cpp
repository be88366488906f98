#include "http/httpThrd.h"

#include "core/Globals.h"
#include "core/Misc.h"
#include "http/HTTPHeaders.h"
#include "http/HTTPServerThrd.h"
#include "http/RequestHandler.h"
#include "platform/Memory.h"

#include <array>
#include <utility>

namespace Corvantis {

namespace {

/// What one receive takes at most.
constexpr std::size_t kReceivePiece = std::size_t{16} * 1024;
/// How long a new connection's first look waits for the request before the loop watches the
/// socket: most clients send it within this time of connecting, and waiting that moment out is
/// cheaper than watching the socket through the loop.
constexpr std::chrono::milliseconds kFirstRequestWait{5};

const char* SendFailureText(TSendResult result) {
    switch (result) {
    case TSendResult::TimedOut:
        return "the client took nothing for the whole send time-out";
    case TSendResult::Overdue:
        return "the reply's time ran out";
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
    : FServer(server), FLog(log), FData(std::make_unique<THTTPData>()),
      FReceiveBuffer(std::make_unique_for_overwrite<char[]>(kReceivePiece)), FReader(*FData) {
    FSocket.OnDataAvailable = [this] { DataAvailable(); };
    FSocket.OnBgException = [this](const std::string& error) { BgException(error); };
    // Whatever has to wait for the client may take long.
    FSocket.OnBlockingWait = [this] { WatchDoor(); };
}

THttpThread::~THttpThread() {
    Join();
    CloseSocketHandle(std::exchange(FClient.Handle, kInvalidSocket));
}

void THttpThread::SetClientConnection(TAcceptedConnection connection) {
    FClient = std::move(connection);
}

void THttpThread::Execute() {
    // True when the thread comes from TakeWaitingConnection, which has just found no connection
    // waiting (or could not look).
    bool noneJustNow = false;
    try {
        while (!Terminated()) {
            if (FClient.Handle == kInvalidSocket) {
                // Idle: at the listening socket when it may be, else until called there. A
                // connection that waits already is taken there at once.
                if (!FServer.Pool().AwaitConnection(*this, std::exchange(noneJustNow, false))) {
                    WaitForWakeUp();
                }
                continue;
            }
            try {
                ServeConnection(std::exchange(FClient, {}));
            } catch (...) {
                FServer.Pool().ThreadDone(*this);
                throw;
            }
            // A connection that waits meanwhile is served at once, without going idle. A lone
            // client that connects again before this thread's close leaves one waiting: only
            // another one behind it says that more are coming and has the socket watched again,
            // so that the lone client stays with this thread and no other one is woken for it.
            if (!Terminated() && FServer.Pool().TakeWaitingConnection(*this)) {
                if (FDoorUnwatched && FServer.Pool().ConnectionWaiting()) {
                    WatchDoor();
                }
                continue;
            }
            // Idle, the thread goes to the socket itself, unless another is there already.
            FDoorUnwatched = false;
            noneJustNow = true;
            FServer.Pool().ThreadDone(*this);
            if (Terminated() || !FServer.Pool().ThreadIdle(*this)) {
                break;
            }
        }
    } catch (...) {
        // The worker ends; a new one is made when one is needed.
        ReportCaughtError(FServer.Errors(), "an HTTP connection thread");
    }
    FServer.Pool().ThreadGone(*this);
    // Ending with the listening socket unwatched, it calls another thread there.
    WatchDoor();
}

void THttpThread::ServeConnection(TAcceptedConnection connection) {
    FData->Reset();
    FReader.Reset();
    FHeld.clear();
    FReadDone = false;
    FAborted = false;
    FLost = false;
    FReadToItsEnd = false;
    FReadTimeout = FServer.ReadTimeout();
    FSendTimeout = FServer.SendTimeout();

    // A connection taken while the socket is left unwatched keeps it so.
    FDoorUnwatched = FDoorUnwatched || connection.Waited;
    if (!FSocket.Adopt(connection.Handle)) {
        return; // Adopt has closed the handle
    }
    FRemoteAddress = std::move(connection.PeerAddress);
    {
        std::scoped_lock lock(FConnectionLock);
        ++FConnectionNumber;
        FConnected = true;
    }
    try {
        // An ending server may have looked for this connection before it was published. A
        // request that came with the connection is answered before any timer is set.
        if (!Terminated() && !ServeArrivedRequest()) {
            WatchDoor();
            FSocket.OnSessionClosed = [this] { SessionClosed(); };
            FSocket.WatchReads();
            StartReadTimer();
            FInLoop = true;
            FLoop.Run();
            FInLoop = false;
        }
    } catch (...) {
        ReleaseConnection();
        throw;
    }
    ReleaseConnection();
}

bool THttpThread::ServeArrivedRequest() {
    DataAvailable();
    if (!FReadDone && FReader.Empty() && FSocket.Connected() && FSocket.WaitReadable(kFirstRequestWait)) {
        DataAvailable();
    }
    return FReadDone || !FSocket.Connected();
}

void THttpThread::WatchDoor() {
    if (std::exchange(FDoorUnwatched, false)) {
        FServer.Pool().WatchDoor();
    }
}

void THttpThread::StartReadTimer() {
    if (!FReadDone && !FReader.InBody()) {
        FReadTimer.Start(FReadTimeout, [this] { ReadTimedOut(); });
    }
}

void THttpThread::ReleaseConnection() {
    {
        std::scoped_lock lock(FConnectionLock);
        FConnected = false;
    }
    FInLoop = false;
    FSocket.OnSessionClosed = nullptr;
    FReadTimer.Cancel();
    FSocket.Close();
    FHeld.clear();
    FLargeBuffers = FReader.Reset() || FLargeBuffers;
    std::string& body = FData->RequestHeader.Body;
    FLargeBuffers = FLargeBuffers || body.capacity() >= kLargeBufferBytes;
    ReleaseRequestBuffer(body);
    if (std::exchange(FLargeBuffers, false)) {
        // What the request, its gateway and its reply freed goes back to the system now, not
        // only when the allocator next finds it worth while.
        ReturnFreedMemory();
    }
}

void THttpThread::DataAvailable() {
    if (FReadDone) {
        // Bytes after the request are not read; the close that follows drains them.
        return;
    }
    char* const buffer = FReceiveBuffer.get();
    bool peerClosed = false;
    bool failed = false;
    TReadResult result = TReadResult::NeedMore;
    try {
        for (;;) {
            const std::int64_t count = FSocket.Receive(buffer, kReceivePiece);
            if (count < 0) {
                break;
            }
            if (count == 0) {
                peerClosed = true;
                break;
            }
            result = FReader.Feed(std::string_view(buffer, static_cast<std::size_t>(count)));
            if (result != TReadResult::NeedMore) {
                break;
            }
        }
    } catch (...) {
        // The request cannot be read: it gets the read-failure reply.
        failed = true;
        ReportCaughtError(FServer.Errors(), "the reading of an HTTP request from " + FRemoteAddress);
    }

    if (failed || result == TReadResult::HeaderTooLarge || result == TReadResult::BodyTooLarge ||
        result == TReadResult::Unusable) {
        SendReadFailure();
    } else if (result == TReadResult::Complete) {
        ServeRequest();
    } else if (peerClosed) {
        // A client that closes without a word is let go quietly; a request cut short is a
        // read failure.
        if (FReader.Empty()) {
            FReadDone = true;
        } else {
            SendReadFailure();
        }
    } else if (FReader.InBody()) {
        FReadTimer.Start(FReadTimeout, [this] { ReadTimedOut(); });
    }
}

void THttpThread::ServeRequest() {
    FReadDone = true;
    FReadTimer.Cancel();
    FReadToItsEnd = FReader.ReadToItsEnd();
    FLargeBuffers = FReader.Reset() || FLargeBuffers;
    try {
        PrepareRequestURL(*FData);
    } catch (const EConvertError&) {
        // A bad escape or a control character: the read-failure reply, as designed.
        SendReadFailure();
        return;
    } catch (...) {
        ReportCaughtError(FServer.Errors(), "the URL of an HTTP request from " + FRemoteAddress);
        SendReadFailure();
        return;
    }
    // One snapshot of the settings for the whole request.
    const TServerContext context = FServer.RequestContext();
    // The boundary of the request: an error ends it as a lost connection does, with what was sent
    // as it is, no reply of its own and no log line.
    try {
        if (FServer.Processor()) {
            FServer.Processor()(*FData, *this, context);
        } else {
            ProcessRequest(*FData, *this, context);
        }
    } catch (const EConnectionLost&) {
        FAborted = true;
    } catch (...) {
        FAborted = true;
        ReportCaughtError(FServer.Errors(),
                          "HTTP request " + FData->Method + " " + FData->URL + " from " + FRemoteAddress);
    }
    FinishConnection();
}

void THttpThread::SendReadFailure() {
    FReadDone = true;
    FReadTimer.Cancel();
    // The client may still be sending what could not be read: the close drains it.
    FReadToItsEnd = false;
    try {
        // The header may not have been read, or not whole: then nothing is known of its wishes.
        Send(FData->AnnounceClose(kReadFailureReply));
    } catch (const EConnectionLost&) {
        // The client is gone; there is nobody to tell.
    }
    FinishConnection();
}

void THttpThread::SendHeld() {
    if (FHeld.empty() || FLost || !FConnected) {
        return;
    }
    const TSendResult result = FSocket.SendAll(FHeld, FSendTimeout);
    FHeld.clear();
    if (result != TSendResult::Sent) {
        FLost = true;
    }
}

void THttpThread::FinishConnection() {
    // A header held for a body that never came goes out as it would have without the hold.
    SendHeld();
    if (FConnected) {
        if (FLost || FAborted) {
            FSocket.Close();
        } else if (FReadToItsEnd) {
            // A request without a body, read exactly to its end: the client has nothing more to
            // say, so unless something unexpected waits unread the close need not wait for it.
            FSocket.CloseAfterReply(FSendTimeout);
        } else {
            FSocket.CloseGracefully(FSendTimeout);
        }
    }
    QuitConnection();
}

void THttpThread::QuitConnection() {
    // Called on the connection's own thread: inside a notification of its run, or before any run
    // when the request came with the connection.
    if (FInLoop) {
        FLoop.Quit();
    }
}

void THttpThread::QuitConnectionLocked() {
    if (!FConnected) {
        return;
    }
    // Bound to this connection: when it comes after the connection's end, the next one's run
    // must not end with it.
    FLoop.Post([this, number = FConnectionNumber] {
        if (number == FConnectionNumber) {
            FLoop.Quit();
        }
    });
}

void THttpThread::ReadTimedOut() {
    if (FReadDone) {
        return;
    }
    if (FReader.Empty()) {
        // Nothing was said: closed quietly, as a client that connects and closes.
        FReadDone = true;
        FSocket.Close();
        QuitConnection();
        return;
    }
    SendReadFailure();
}

void THttpThread::SessionClosed() {
    QuitConnection();
}

void THttpThread::BgException(const std::string& error) {
    FLost = true;
    ReportError(FServer.Errors(), "an HTTP connection from " + FRemoteAddress, error);
}

void THttpThread::CheckSendable() const {
    if (FLost || FAborted || !FConnected) {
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
    // A reply this large comes from a buffer of the request's own (a gateway's output).
    FLargeBuffers = FLargeBuffers || bytes.size() >= kLargeBufferBytes;
    SendBytes(bytes);
}

bool THttpThread::SendBy(std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
    FLargeBuffers = FLargeBuffers || bytes.size() >= kLargeBufferBytes;
    return SendBytes(bytes, deadline);
}

bool THttpThread::SendBytes(std::string_view bytes, std::chrono::steady_clock::time_point giveUpAt) {
    CheckSendable();
    const std::array<std::string_view, 2> parts = {FHeld, bytes};
    const std::span<const std::string_view> sent = FHeld.empty()
                                                       ? std::span<const std::string_view>(&parts[1], 1)
                                                       : std::span<const std::string_view>(parts);
    const TSendResult result = FSocket.SendAll(sent, FSendTimeout, giveUpAt);
    FHeld.clear();
    if (result == TSendResult::Overdue) {
        return false;
    }
    Complete(result);
    return true;
}

void THttpThread::SendHead(std::string_view bytes) {
    CheckSendable();
    FHeld.append(bytes);
}

void THttpThread::SendShared(std::shared_ptr<const std::string> body) {
    CheckSendable();
    if (body) {
        SendBytes(*body);
    }
}

void THttpThread::SendFile(const std::string& path, std::int64_t offset, std::int64_t length) {
    CheckSendable();
    // The held header goes first, also when the file then cannot be sent.
    const TSendResult result = FSocket.SendFileRange(path, offset, length, FSendTimeout, FHeld);
    FHeld.clear();
    Complete(result);
}

void THttpThread::AbortConnection() {
    if (IsCurrentThread()) {
        // From inside the request: the run ends once the notification in progress returns.
        FAborted = true;
        if (FConnected) {
            QuitConnection();
        }
        return;
    }
    std::scoped_lock lock(FConnectionLock);
    QuitConnectionLocked();
}

void THttpThread::EndConnectionNow() {
    std::scoped_lock lock(FConnectionLock);
    if (FConnected) {
        FSocket.ShutdownNow();
    }
    QuitConnectionLocked();
}

bool THttpThread::Aborted() const {
    return FAborted || FLost;
}

} // namespace Corvantis
