#pragma once
/// The connection thread of the HTTP server's pool: it adopts an accepted connection, reads one
/// request (the header block, then the body announced by Content-Length), has it served, closes
/// the connection so the client gets the whole reply, takes the next connection waiting or goes back
/// to the idle pool, where it waits at the listening socket or until it is called there. A head
/// that has not come whole waits on the server's connection loop instead, and so does the rest of
/// a reply the client does not take at once, with the close after it.

#include "http/ConnectionPool.h"
#include "http/HttpConnection.h"
#include "http/RequestReader.h"
#include "platform/ListenDoor.h"
#include "platform/ReplySocket.h"
#include "platform/Thread.h"
#include "platform/WSocket.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace Corvantis {

class THTTPData;
class THTTPServerThread;

/// Serves one prepared request on a connection (ProcessRequest unless the owner chose another).
using TRequestProcessor = std::function<void(THTTPData&, THttpConnection&, const TServerContext&)>;

/// The reply to a request that could not be read (bad escape, header or body too large, cut
/// short, not to be taken as it stands); sent as it is, without header fields and without a log
/// line.
inline constexpr std::string_view kReadFailureReply =
    "HTTP/1.0 500 Internal Error\r\n\r\n<HTML>Internal Server Error!</HTML>\r\n\r\n\r\n";
/// How long the header block may take from the connection's start, and the longest pause
/// inside the body.
inline constexpr std::chrono::milliseconds kDefaultReadTimeout{30000};
/// The longest time a reply may make no progress before it is abandoned.
inline constexpr std::chrono::milliseconds kDefaultSendTimeout{60000};

/// A worker of the pool. Made by the listener, started with its first connection, joined by the
/// listener when the server ends. Its THttpConnection side is for the request it is serving, on
/// its own thread; AbortConnection may come from any thread.
class THttpThread final : public TPoolThread, public THttpConnection {
public:
    /// A worker of `server`, not running yet; `log` is the HTTP log shared by the pool.
    THttpThread(THTTPServerThread& server, TLogClass* log);
    ~THttpThread() override;
    THttpThread(const THttpThread&) = delete;
    THttpThread& operator=(const THttpThread&) = delete;

    // TPoolThread
    void SetClientConnection(TAcceptedConnection connection) override;
    /// Ends the current connection at once, also in the middle of a send (the server is ending).
    void EndConnectionNow() override;

    // THttpConnection
    void Send(std::string_view bytes) override;
    bool SendBy(std::string_view bytes, std::chrono::steady_clock::time_point deadline) override;
    /// Held back and sent with the body that follows (one write for both where they fit).
    void SendHead(std::string_view bytes) override;
    void SendShared(std::shared_ptr<const std::string> body) override;
    void SendFile(const std::string& path, std::int64_t offset, std::int64_t length) override;
    /// Once the reply so far is with the system (on the connection loop when it finishes it); at
    /// once for a reply cut at its deadline.
    void WhenSent(std::function<void()> action) override;
    /// On the worker's own thread: ends the connection once the request in progress returns, and
    /// every later send fails. From another thread (the server stops): ends the connection after
    /// the request in progress, so a reply being sent is completed; a body still awaited is not.
    /// Only the connection of the moment is touched; none when the worker has no connection.
    void AbortConnection() override;
    /// Calls another thread to the listening socket when this one left it unwatched.
    void ReplyMayTakeLong() override { WatchDoor(); }
    /// True once the request's own AbortConnection ran or a send failed.
    [[nodiscard]] bool Aborted() const override;
    [[nodiscard]] std::string RemoteAddress() const override { return FRemoteAddress; }

protected:
    void Execute() override;

private:
    void ServeConnection(TAcceptedConnection connection);
    /// Reads what has come with the connection, waiting a moment for its first bytes; true when
    /// the head is whole (or the connection has ended meanwhile).
    bool ReadArrivedHead(std::string_view arrived);
    /// Reads the rest of a body that is announced and still arriving, each pause at most the
    /// read limit.
    void ReadBody();
    /// Hands the connection, whose head is still arriving, to the server's connection loop.
    void WaitForHeadOnLoop();
    /// Calls another thread to the listening socket, once, when this thread's connection left it
    /// unwatched.
    void WatchDoor();
    void ReleaseConnection();
    /// Takes in what has arrived: `arrived` (read before by the loop), else what the socket holds.
    void DataAvailable(std::string_view arrived = {});
    void ServeRequest();
    void SendReadFailure();
    void FinishConnection();
    void SendHeld();
    /// Sends the held header and `bytes`; false when `giveUpAt` came first.
    bool
    SendBytes(std::string_view bytes,
              std::chrono::steady_clock::time_point giveUpAt = std::chrono::steady_clock::time_point::max());
    void CheckSendable() const;
    void Complete(TSendResult result);

    THTTPServerThread& FServer;
    TLogClass* const FLog;
    std::unique_ptr<THTTPData> FData;
    TAcceptedConnection FClient;

    /// Serves one connection after the other.
    TReplySocket FSocket;
    /// Guards FConnected, FWaitingForBody and FSocket's handle against other threads
    /// (AbortConnection, EndConnectionNow); the worker changes them only under it.
    std::mutex FConnectionLock;
    /// True while a connection is being served.
    bool FConnected = false;
    /// True while the worker waits for the rest of a body.
    bool FWaitingForBody = false;
    /// True once the server asked for the connection to end (a stop or the end).
    std::atomic<bool> FEndAsked{false};
    /// True while no thread waits at the listening socket because this one took a connection
    /// that came after a wait there: it calls the next thread there as soon as its reply proves
    /// slow or it finds more connections waiting than the one it takes next.
    bool FDoorUnwatched = false;
    /// When the connection began: its head is due within the read limit from here.
    std::chrono::steady_clock::time_point FStarted;
    /// Bytes of SendHead not yet handed to the socket.
    std::string FHeld;
    /// What one receive takes in.
    std::unique_ptr<char[]> FReceiveBuffer;
    /// True once the connection has used a large buffer (request, body or reply).
    bool FLargeBuffers = false;

    /// Frames the request of the connection into FData.
    TRequestReader FReader;
    /// True once the request is read (or could not be): later bytes are left to the close.
    bool FReadDone = false;
    /// True when the request was read exactly to its end and announced no body: the client is
    /// not expected to send more.
    bool FReadToItsEnd = false;
    std::chrono::milliseconds FReadTimeout = kDefaultReadTimeout;
    std::chrono::milliseconds FSendTimeout = kDefaultSendTimeout;
    /// True once a send was given up at its deadline (the reply is cut).
    bool FOverdue = false;
    std::atomic<bool> FAborted{false};
    std::atomic<bool> FLost{false};
    std::string FRemoteAddress;
};

} // namespace Corvantis
