#pragma once
/// The socket component of the servers: TWSocket, a TCP socket whose notifications (a connection
/// waiting, data arriving, the connection closed) run on the message loop of the thread that made
/// it (platform/MessageLoop.h). Nothing waits on the calling thread: sends queue what the system
/// does not take at once and finish it on the loop, and a close waits for the peer there too.

#include "platform/FileStream.h"
#include "platform/MessageLoop.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Corvantis {

/// A socket as the system knows it, handed from the listener to a connection thread.
using TSocketHandle = int;
inline constexpr TSocketHandle kInvalidSocket = -1;

/// Closes a handle that no TWSocket has adopted (an accepted connection that found no thread).
void CloseSocketHandle(TSocketHandle handle);

/// The peer's address of a handle that no TWSocket has adopted, in dotted form; empty when unknown.
[[nodiscard]] std::string PeerAddrOf(TSocketHandle handle);

/// Makes a write to a closed connection an error instead of a signal that ends the process.
/// Process-wide and idempotent; child processes get the default back when they are started.
void IgnoreSigPipe();

/// The outcome of a listen: Ok, or the reason it failed in words a user can act on.
struct TListenResult {
    bool Ok = false;
    std::string Error;
    /// The failure was that the address and port are taken: a later try may find them free.
    bool AddressInUse = false;
};

/// The linger of a graceful close once the peer holds the whole reply: the longest wait for the
/// peer's own close, the longest silence of the peer meanwhile, and the most of what it still
/// sends that is read and dropped.
inline constexpr std::chrono::milliseconds kLingerTime{2000};
inline constexpr std::chrono::milliseconds kLingerQuiet{250};
inline constexpr std::size_t kLingerBytes = std::size_t{1024} * 1024;

/// The outcome of an accept: the new connection's handle, or none and why.
struct TAcceptResult {
    TSocketHandle Handle = kInvalidSocket;
    /// True when no connection was waiting (as opposed to one that failed to be taken).
    bool NoneWaiting = false;
};

/// How one step of TWSocket::SendFrom went.
enum class TFileSendResult {
    Sent,       ///< bytes of the file went to the system (Count says how many)
    Ended,      ///< no byte of the file is left at its position
    Full,       ///< the connection has no room now; OnDataSent follows once it has
    Unsuitable, ///< the system cannot copy from this file to a socket; nothing was sent
    FileError,  ///< reading the file failed (its LastError says why)
    Closed      ///< the connection is gone; closed, and OnSessionClosed follows as for Send
};

struct TFileSendStep {
    TFileSendResult Result = TFileSendResult::Closed;
    std::int64_t Count = 0;
};

/// A TCP socket of one thread's message loop. All members are for the loop's thread, except
/// ShutdownNow. The events run on that thread; an error escaping one goes to OnBgException and
/// the socket is closed.
class TWSocket {
public:
    explicit TWSocket(TMessageLoop& loop);
    // Closing throws only where a lock or a timer of the system fails; the program cannot go on then.
    ~TWSocket(); // NOLINT(bugprone-exception-escape)
    TWSocket(const TWSocket&) = delete;
    TWSocket& operator=(const TWSocket&) = delete;

    /// A connection is waiting to be accepted (listening socket). Fires again while one waits;
    /// after an accept that failed for want of descriptors (or the like), only once a pause has
    /// passed, so that a connection that cannot be taken does not keep the thread busy.
    std::function<void()> OnSessionAvailable;
    /// Data (or the peer's close) can be received. Fires again while unread data remains.
    std::function<void()> OnDataAvailable;
    /// The socket was closed, by Close or by the peer (seen by Receive); fires once, posted, when
    /// set at the moment of the close.
    std::function<void()> OnSessionClosed;
    /// An error escaped one of the events; its message.
    std::function<void(const std::string&)> OnBgException;
    /// The connection asked for by Connect is made (0) or failed (the system's error number);
    /// posted, once per Connect that did not fail at once.
    std::function<void(int error)> OnSessionConnected;
    /// Everything handed to Send has gone to the system; posted.
    std::function<void()> OnDataSent;

    /// The address to listen on, dotted IPv4 ("0.0.0.0" for all addresses).
    void SetAddr(std::string addr) { FAddr = std::move(addr); }
    [[nodiscard]] const std::string& Addr() const { return FAddr; }
    /// The port to listen on, as text; "0" lets the system choose a free one.
    void SetPort(std::string port) { FPort = std::move(port); }
    [[nodiscard]] const std::string& Port() const { return FPort; }
    /// "tcp", the only protocol the servers use.
    void SetProto(std::string proto) { FProto = std::move(proto); }
    [[nodiscard]] const std::string& Proto() const { return FProto; }

    /// Listens on Addr and Port with SO_REUSEADDR and the system's largest queue of pending
    /// connections; OnSessionAvailable fires for each waiting connection.
    TListenResult Listen();
    /// While paused a listening socket keeps its port but takes no connection: OnSessionAvailable
    /// does not fire and the system queues what comes. A new Listen begins unpaused.
    void SetAcceptPaused(bool paused);
    /// Takes the next waiting connection, in non-blocking mode; kInvalidSocket when there is none
    /// or it failed.
    [[nodiscard]] TSocketHandle Accept();
    /// Accept telling an empty queue of pending connections from a failure.
    [[nodiscard]] TAcceptResult AcceptNext();
    /// Adopts an accepted TCP connection in non-blocking mode, as AcceptNext hands it out (the
    /// socket now owns the handle); OnDataAvailable fires once the loop runs, for what may have
    /// come with the connection, and then whenever data arrives. False (handle closed) when there
    /// is no handle or the socket is in use.
    bool Dup(TSocketHandle handle);

    /// Receives at most `size` bytes without waiting: the count (> 0), 0 when the peer has closed
    /// or the connection failed (OnSessionClosed follows), -1 when nothing has arrived yet.
    std::int64_t Receive(void* buffer, std::size_t size);
    /// Receives at most `limit` bytes without waiting straight into `file` at its position: the
    /// system moves them through a pipe of the calling thread's (made at its first use), never
    /// through the program's memory. The count (> 0), 0 and -1 as Receive, -2 when the file
    /// refused them (its LastError says why).
    std::int64_t ReceiveInto(TFileStream& file, std::size_t limit);
    /// Ends the connection after a reply, on the loop, so that the peer gets all of it: with
    /// nothing queued and nothing of the peer unread it closes at once (the system still delivers
    /// every byte sent, then the end of the stream). Otherwise what is still queued by Send goes
    /// out while what the peer sends is read and dropped; once the peer holds every byte (at most
    /// `limit` from the call) the sending side is shut and the close lingers: it closes when the
    /// peer closes, has said nothing for kLingerQuiet, has sent kLingerBytes more, or kLingerTime
    /// has passed. The waits run on the loop, its timer and the connection's readiness. Meanwhile
    /// Closing is true, nothing can be sent and no event fires but OnSessionClosed at the end.
    /// Nothing happens while such a close is under way.
    void CloseAfterReplyAsync(std::chrono::milliseconds limit);
    /// True while a close begun by CloseAfterReplyAsync waits for the peer.
    [[nodiscard]] bool Closing() const;
    /// Closes at once (a listening socket stops listening). OnSessionClosed follows when it was open.
    void Close();
    /// Any thread: shuts both directions so that the connection ends at once; the loop sees it
    /// end. The socket stays to be closed by its owner.
    void ShutdownNow();

    /// Starts connecting to Addr and Port (dotted IPv4, decimal port) without waiting;
    /// OnSessionConnected tells how it ended. Fails at once (nothing posted) when the socket is in
    /// use or Addr and Port are not usable; Error then says why.
    TListenResult Connect();
    /// Hands `bytes` to the connection without waiting: what the system does not take at once is
    /// kept (copied) and sent as the peer makes room; OnDataSent follows once all is out. False,
    /// keeping nothing, when the socket holds no connection or the connection has failed.
    bool Send(std::string_view bytes);
    /// Sends at most `limit` bytes of `file` from its position without waiting, by the system's
    /// file-to-socket copy (never through the program's memory), once what Send queued has gone
    /// out; the file's position moves past what was sent. For a loop that serves many
    /// connections: one step per turn, the next when OnDataSent tells of room.
    TFileSendStep SendFrom(TFileStream& file, std::size_t limit);
    /// The bytes given to the system that the peer has not acknowledged yet: a file sent by
    /// SendFrom is read by the system until they are. 0 when there is no connection.
    [[nodiscard]] std::size_t Unacknowledged() const;
    /// True when nothing handed to Send is still waiting.
    [[nodiscard]] bool AllSent() const;
    /// The bytes handed to Send that the system has not taken yet.
    [[nodiscard]] std::size_t Unsent() const;
    /// Receives the peer's urgent data in line with the rest (a client's urgent "ABOR").
    void SetOobInline();
    /// Sends small writes at once instead of holding them until the last one is acknowledged
    /// (reply lines of a dialogue).
    void SetNoDelay();
    /// While paused, OnDataAvailable does not fire and the system keeps what arrives.
    void SetReadPaused(bool paused);
    /// The system's error number that ended the connection (a reset, a failed send or
    /// connect), 0 while none did or after an orderly close.
    [[nodiscard]] int LastError() const;

    [[nodiscard]] bool Listening() const;
    /// True while the socket holds a connection that neither side has closed or begun to close.
    [[nodiscard]] bool Connected() const;

    /// The peer's address in dotted form; empty when unknown.
    [[nodiscard]] std::string PeerAddr() const;
    /// The local address and port (getsockname): for a listening socket the port listened on.
    [[nodiscard]] std::string LocalAddr() const;
    [[nodiscard]] int LocalPort() const;

    struct TImpl;

private:
    std::string FAddr = "0.0.0.0";
    std::string FPort;
    std::string FProto = "tcp";
    std::shared_ptr<TImpl> FImpl;
};

} // namespace Corvantis
