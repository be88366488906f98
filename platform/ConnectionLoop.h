#pragma once
/// TConnectionLoop: the connections that wait for their peer, held on one message loop instead of
/// a thread each. A connection whose request head is still arriving waits there until it is
/// whole (then it goes back to be served), and a reply the peer does not take at once is finished
/// there, together with the close that follows it.

#include "platform/ListenDoor.h"
#include "platform/MessageLoop.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace Corvantis {

class TFileDescriptor;

namespace SocketInternals {
struct TReplyRest;
} // namespace SocketInternals

/// How a connection ends once its reply is with the system.
enum class TCloseAfter {
    /// At once: the request was given up (what it had sent goes out all the same).
    Sent,
    /// At once unless bytes of the peer wait unread, then as Linger: the request was read to its
    /// end and the client is not expected to say more.
    Reply,
    /// Reads and drops what the peer sends until it holds the whole reply, shuts the sending
    /// side, then lingers for the peer's close (the linger limits of WSocket.h).
    Linger,
};

/// What the loop asks of a connection's bytes while its request head arrives. Its calls run on
/// the loop's thread.
class THeadWatch {
public:
    THeadWatch() = default;
    THeadWatch(const THeadWatch&) = delete;
    THeadWatch& operator=(const THeadWatch&) = delete;
    virtual ~THeadWatch() = default;

    /// Takes the next bytes; true once the connection is to be served: its head is whole, or
    /// what came can begin no request.
    virtual bool Feed(std::string_view bytes) = 0;
    /// The reply to a head that did not come whole within its time; empty: the connection is
    /// closed without a word.
    [[nodiscard]] virtual std::string TimedOutReply() const = 0;
};

/// The waiting connections of one message loop. Made and ended on the loop's thread; the
/// hand-overs come from any thread.
class TConnectionLoop {
public:
    /// The connections of `loop`; `headComplete` gets each connection whose head has come whole
    /// (with every byte read of it in Arrived), on the loop's thread.
    TConnectionLoop(TMessageLoop& loop, std::function<void(TAcceptedConnection)> headComplete);
    /// Closes every connection held (EndAll).
    ~TConnectionLoop();
    TConnectionLoop(const TConnectionLoop&) = delete;
    TConnectionLoop& operator=(const TConnectionLoop&) = delete;

    /// Any thread: the connection waits on the loop for the rest of its head, its bytes so far
    /// in Arrived (and given to `watch` already), until `deadline`; then it gets the watch's
    /// reply and is closed. The peer's close or a failure before hands it back as it stands.
    /// `replyLimit` is the no-progress limit of that reply.
    void WaitForHead(TAcceptedConnection connection, std::unique_ptr<THeadWatch> watch,
                     std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds replyLimit);
    /// Any thread, for the reply socket: sends `rest` on `socket` as the peer takes it, gives up
    /// after its no-progress limit, and closes as the rest says.
    void Finish(TFileDescriptor socket, SocketInternals::TReplyRest rest);

    /// Any thread: closes the connections that wait for their head (the server stops); the
    /// replies under way are finished.
    void EndHeadWaits();
    /// On the loop's thread: closes every connection held; later hand-overs are closed at once.
    void EndAll();

    /// Connections held (waiting for their head, their reply's progress, or their close).
    [[nodiscard]] std::size_t Count() const;

    struct TConnection;

private:
    /// Runs `task` on the loop unless the loop has ended (then it is dropped with what it holds).
    void Post(std::function<void()> task);
    void Adopt(const std::shared_ptr<TConnection>& connection);
    void Remove(TConnection& connection);
    void HandBack(TAcceptedConnection accepted);
    [[nodiscard]] bool Ended() const;

    TMessageLoop& FLoop;
    const std::function<void(TAcceptedConnection)> FHeadComplete;
    mutable std::mutex FLock; ///< guards FEnded and FCount
    bool FEnded = false;
    std::size_t FCount = 0;
    struct TRegistry;
    std::unique_ptr<TRegistry> FHeld; ///< loop thread only
};

} // namespace Corvantis
