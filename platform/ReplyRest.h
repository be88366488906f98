#pragma once
/// What is left of a reply that the system has not taken yet, as the worker's direct socket
/// (ReplySocket.cpp) keeps it and the connection loop (ConnectionLoop.cpp) finishes it: bytes of
/// its own, a shared body, or the range of a file held open, each sent without waiting.

#include "platform/ConnectionLoop.h"
#include "platform/FileDescriptor.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Corvantis {

namespace SocketInternals {

/// One piece of a kept reply.
struct TReplyPiece {
    /// Bytes the piece owns, or a shared body it holds, from `Offset` on.
    std::string Bytes;
    std::shared_ptr<const std::string> Shared;
    /// A file held open, sent from the position `Offset` for `Length` bytes.
    TFileDescriptor File;
    std::int64_t Offset = 0;
    std::int64_t Length = 0;

    /// The bytes of the piece still to go (not for a file).
    [[nodiscard]] std::string_view Left() const {
        const std::string& text = Shared ? *Shared : Bytes;
        return std::string_view(text).substr(static_cast<std::size_t>(Offset));
    }
};

/// A reply's kept pieces, in their order, and what to do once they are out.
struct TReplyRest {
    std::deque<TReplyPiece> Pieces;
    /// Bytes of the pieces the rest owns (copies), not counting shared bodies and files.
    std::size_t OwnBytes = 0;
    TCloseAfter Close = TCloseAfter::Linger;
    /// The longest time the peer may take nothing, and the longest wait for it to take the
    /// whole reply at the close.
    std::chrono::milliseconds NoProgressLimit{60000};
    /// Runs once every piece is with the system (not when the connection is given up before).
    std::function<void()> OnSent;

    [[nodiscard]] bool Empty() const { return Pieces.empty(); }
    /// Keeps a copy of `bytes` behind the other pieces (nothing for no bytes).
    void AddCopy(std::string_view bytes);
};

/// How a push of a rest ended.
enum class TPushResult {
    Sent,     ///< every piece is with the system
    Full,     ///< the system takes no more for now
    Closed,   ///< the connection failed
    FileError ///< a file ended before its range
};

/// Hands the connection `fd` (non-blocking) what it takes of `rest` without waiting; `progressed`
/// tells whether any byte went.
TPushResult PushRest(int fd, TReplyRest& rest, bool& progressed);

} // namespace SocketInternals

} // namespace Corvantis
