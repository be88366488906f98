#pragma once
/// TReplySocket: the connection of an HTTP worker. It reads the request without the message loop
/// and sends the reply directly, without waiting: what the system takes at once is sent by the
/// worker, the rest is kept (bytes copied, a shared body held, a file held open) and handed at the
/// close to a TConnectionLoop, which finishes it while the worker serves the next request.

#include "platform/ConnectionLoop.h"
#include "platform/WSocket.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace Corvantis {

/// The most bytes of copies a reply socket keeps before a send waits for room: a buffered body
/// (a program's whole output as a gateway keeps it, 1 MiB, with its head; a page) is kept whole,
/// a stream beyond it is sent as the client takes it.
inline constexpr std::size_t kKeptReplyBytes = std::size_t{1088} * 1024;

/// One worker's connection. All members are for the worker's thread, except ShutdownNow.
class TReplySocket {
public:
    TReplySocket();
    /// Closes the connection held, dropping what is kept.
    ~TReplySocket();
    TReplySocket(const TReplySocket&) = delete;
    TReplySocket& operator=(const TReplySocket&) = delete;

    /// Called at once, on the worker's thread, before each wait (for the request's bytes or for
    /// room for a send).
    std::function<void()> OnBlockingWait;

    /// Adopts an accepted TCP connection in non-blocking mode, as a listening door hands it out
    /// (the socket now owns the handle). False (handle closed) when there is no handle or the
    /// socket holds one already.
    bool Adopt(TSocketHandle handle);
    /// True while the socket holds a connection.
    [[nodiscard]] bool Connected() const;
    /// Receives at most `size` bytes without waiting: the count (> 0), 0 when the peer has closed
    /// or the connection failed, -1 when nothing has arrived yet.
    std::int64_t Receive(void* buffer, std::size_t size);
    /// Waits at most `limit` until bytes (or the peer's close) can be received; true when they can.
    bool WaitReadable(std::chrono::milliseconds limit);

    /// Sends the parts one after the other (handed to the system together where they fit) as far
    /// as the system takes them now, and keeps the rest behind what is kept already. Waits for
    /// room only where it would keep more than kKeptReplyBytes of copies: TimedOut when the peer
    /// took nothing for `noProgressLimit`, Overdue at `giveUpAt` (what is kept stays kept).
    /// Without `keep` (a stream whose source waits meanwhile) it keeps no copy and waits for room
    /// until the system has every byte.
    TSendResult
    Send(std::span<const std::string_view> parts, std::chrono::milliseconds noProgressLimit,
         std::chrono::steady_clock::time_point giveUpAt = std::chrono::steady_clock::time_point::max(),
         bool keep = true);
    /// Sends `head`, then the shared `body` (held, never copied, for what the system does not take).
    TSendResult SendShared(std::string_view head, std::shared_ptr<const std::string> body,
                           std::chrono::milliseconds noProgressLimit);
    /// Sends `head`, then `length` bytes of the regular file `path` from `offset` by the system's
    /// file-to-socket copy; the file is held open for what the system does not take at once and
    /// never read into memory. The head is sent also when the file cannot be (FileError).
    TSendResult SendFile(std::string_view head, const std::string& path, std::int64_t offset,
                         std::int64_t length, std::chrono::milliseconds noProgressLimit);
    /// Runs `action` once everything sent so far is with the system: at once when nothing is
    /// kept, else on the loop that finishes the reply (never when the reply is given up).
    void WhenSent(std::function<void()> action);
    /// True when part of the reply is kept.
    [[nodiscard]] bool Kept() const;

    /// Ends the connection, as `close` says, once what is kept is with the system (`limit` the
    /// no-progress limit of it and of the close): at once when nothing waits for the peer, else
    /// on `loop`. The socket holds no connection afterwards.
    void Finish(TConnectionLoop& loop, TCloseAfter close, std::chrono::milliseconds limit);
    /// Gives the connection up without closing it (nothing may be kept): its handle.
    [[nodiscard]] TSocketHandle Release();
    /// Closes at once, dropping what is kept.
    void Close();
    /// Any thread: shuts both directions so that a wait or a send in progress returns at once.
    /// The socket stays to be closed by its owner.
    void ShutdownNow();

    struct TImpl;

private:
    std::unique_ptr<TImpl> FImpl;
};

} // namespace Corvantis
