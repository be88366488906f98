#include "http/httpThrd.h"

#include "core/Globals.h"
#include "core/Misc.h"
#include "http/HTTPHeaders.h"
#include "http/HTTPServerThrd.h"
#include "http/RequestHandler.h"
#include "platform/ConnectionLoop.h"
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

/// The loop's look at a head that is still arriving: a reader of its own frames what comes, so
/// that the connection goes back to a worker exactly when the worker's reader would be done.
class TArrivingHead final : public THeadWatch {
public:
    explicit TArrivingHead(std::string_view arrived) { (void)TArrivingHead::Feed(arrived); }

    bool Feed(std::string_view bytes) override {
        try {
            return FReader.Feed(bytes) != TReadResult::NeedMore || FReader.InBody();
        } catch (...) {
            // The worker reads the same bytes again and answers what it cannot read.
            return true;
        }
    }
    [[nodiscard]] std::string TimedOutReply() const override {
        // Nothing said: closed quietly, as a client that connects and closes.
        return FReader.Empty() ? std::string() : FData.AnnounceClose(kReadFailureReply);
    }

private:
    THTTPData FData;
    TRequestReader FReader{FData};
};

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
    FEndAsked = false;
    FOverdue = false;
    FReadToItsEnd = false;
    FReadTimeout = FServer.ReadTimeout();
    FSendTimeout = FServer.SendTimeout();
    FStarted = std::chrono::steady_clock::now();

    // A connection taken while the socket is left unwatched keeps it so.
    FDoorUnwatched = FDoorUnwatched || connection.Waited;
    {
        std::scoped_lock lock(FConnectionLock);
        if (!FSocket.Adopt(connection.Handle)) {
            return; // Adopt has closed the handle
        }
        FConnected = true;
    }
    FRemoteAddress = std::move(connection.PeerAddress);
    try {
        // An ending server may have looked for this connection before it was published. A
        // request that came with the connection is answered at once; one still on its way waits
        // on the loop, and comes back once its head is whole.
        if (!Terminated()) {
            if (ReadArrivedHead(connection.Arrived)) {
                ReadBody();
            } else {
                WaitForHeadOnLoop();
            }
        }
    } catch (...) {
        ReleaseConnection();
        throw;
    }
    ReleaseConnection();
}

bool THttpThread::ReadArrivedHead(std::string_view arrived) {
    if (!arrived.empty()) {
        DataAvailable(arrived);
    }
    if (!FReadDone) {
        DataAvailable();
    }
    if (!FReadDone && FReader.Empty() && FSocket.Connected() && FSocket.WaitReadable(kFirstRequestWait)) {
        DataAvailable();
    }
    return FReadDone || FReader.InBody() || !FSocket.Connected() || FEndAsked;
}

void THttpThread::ReadBody() {
    while (!FReadDone && FSocket.Connected()) {
        {
            std::scoped_lock lock(FConnectionLock);
            FWaitingForBody = true;
        }
        const bool readable = !FEndAsked && FSocket.WaitReadable(FReadTimeout);
        {
            std::scoped_lock lock(FConnectionLock);
            FWaitingForBody = false;
        }
        if (FEndAsked) {
            // The server stops: a request not read whole gets no reply.
            FReadDone = true;
            return;
        }
        if (!readable) {
            // The longest pause inside the body is over.
            SendReadFailure();
            return;
        }
        DataAvailable();
    }
}

void THttpThread::WaitForHeadOnLoop() {
    TAcceptedConnection waiting;
    waiting.PeerAddress = FRemoteAddress;
    waiting.Arrived.assign(FReader.Taken());
    auto watch = std::make_unique<TArrivingHead>(waiting.Arrived);
    {
        std::scoped_lock lock(FConnectionLock);
        waiting.Handle = FSocket.Release();
        FConnected = false;
    }
    FServer.Connections().WaitForHead(std::move(waiting), std::move(watch), FStarted + FReadTimeout,
                                      FSendTimeout);
}

void THttpThread::WatchDoor() {
    if (std::exchange(FDoorUnwatched, false)) {
        FServer.Pool().WatchDoor();
    }
}

void THttpThread::ReleaseConnection() {
    {
        std::scoped_lock lock(FConnectionLock);
        FConnected = false;
        FSocket.Close();
    }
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

void THttpThread::DataAvailable(std::string_view arrived) {
    if (FReadDone) {
        // Bytes after the request are not read; the close that follows drains them.
        return;
    }
    char* const buffer = FReceiveBuffer.get();
    bool peerClosed = false;
    bool failed = false;
    TReadResult result = TReadResult::NeedMore;
    try {
        if (!arrived.empty()) {
            // Read already, by the loop that held the connection while its head arrived.
            result = FReader.Feed(arrived);
        }
        while (result == TReadResult::NeedMore && arrived.empty()) {
            const std::int64_t count = FSocket.Receive(buffer, kReceivePiece);
            if (count < 0) {
                break;
            }
            if (count == 0) {
                peerClosed = true;
                break;
            }
            result = FReader.Feed(std::string_view(buffer, static_cast<std::size_t>(count)));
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
            FSocket.Close();
        } else {
            SendReadFailure();
        }
    }
}

void THttpThread::ServeRequest() {
    FReadDone = true;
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
    const TServerContext context{FServer.Settings(), FServer.Cache(), FLog, &FServer.Gateways(),
                                 &FServer.Errors()};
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
    if (FHeld.empty() || FLost || !FSocket.Connected()) {
        return;
    }
    const std::string_view held = FHeld;
    const TSendResult result = FSocket.Send(std::span<const std::string_view>(&held, 1), FSendTimeout);
    FHeld.clear();
    if (result != TSendResult::Sent) {
        FLost = true;
    }
}

void THttpThread::FinishConnection() {
    // A header held for a body that never came goes out as it would have without the hold.
    SendHeld();
    if (!FSocket.Connected()) {
        return;
    }
    if (FLost) {
        FSocket.Close();
        return;
    }
    // What the client has not taken yet, and the wait for its close, are the loop's: the worker
    // is free for the next request. A request without a body, read exactly to its end, leaves
    // the client nothing more to say, so unless something unexpected waits unread the close need
    // not wait for it.
    const TCloseAfter close = FAborted        ? TCloseAfter::Sent
                              : FReadToItsEnd ? TCloseAfter::Reply
                                              : TCloseAfter::Linger;
    std::scoped_lock lock(FConnectionLock);
    FSocket.Finish(FServer.Connections(), close, FSendTimeout);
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
    // A send with a deadline of its own is a gateway's stream: its program's output waits while
    // the client takes it, so it is not copied aside.
    const TSendResult result =
        FSocket.Send(sent, FSendTimeout, giveUpAt, giveUpAt == std::chrono::steady_clock::time_point::max());
    FHeld.clear();
    if (result == TSendResult::Overdue) {
        FOverdue = true;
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
        const TSendResult result = FSocket.SendShared(FHeld, std::move(body), FSendTimeout);
        FHeld.clear();
        Complete(result);
    }
}

void THttpThread::SendFile(const std::string& path, std::int64_t offset, std::int64_t length) {
    CheckSendable();
    // The held header goes first, also when the file then cannot be sent.
    const TSendResult result = FSocket.SendFile(FHeld, path, offset, length, FSendTimeout);
    FHeld.clear();
    Complete(result);
}

void THttpThread::WhenSent(std::function<void()> action) {
    if (FOverdue) {
        // The reply was cut at its time limit: that is what the action is told at once.
        action();
        return;
    }
    FSocket.WhenSent(std::move(action));
}

void THttpThread::AbortConnection() {
    if (IsCurrentThread()) {
        // From inside the request: the connection ends once the request returns.
        FAborted = true;
        return;
    }
    std::scoped_lock lock(FConnectionLock);
    if (FConnected) {
        FEndAsked = true;
        if (FWaitingForBody) {
            FSocket.ShutdownNow();
        }
    }
}

void THttpThread::EndConnectionNow() {
    std::scoped_lock lock(FConnectionLock);
    if (FConnected) {
        FEndAsked = true;
        FSocket.ShutdownNow();
    }
}

bool THttpThread::Aborted() const {
    return FAborted || FLost;
}

} // namespace Corvantis
