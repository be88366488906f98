#pragma once
/// One running instance per user and title: the first start holds a local stream socket in the
/// abstract namespace, named from the user id and the main window's title; a later start of the
/// same user connects to it, hands over one message record and ends. Connections from other users
/// are refused, and a name held by another user's process does not count as a running instance.

#include "platform/FileDescriptor.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Corvantis {

/// The one record a later start sends: a window message number with its two parameters.
struct TInstanceMessage {
    std::uint32_t Msg = 0;
    std::uint32_t WParam = 0;
    std::uint32_t LParam = 0;

    friend bool operator==(const TInstanceMessage&, const TInstanceMessage&) = default;
};

/// The socket name for `title` of the current user: "corvantis.<uid>." followed by the title.
[[nodiscard]] std::string InstanceSocketName(std::string_view title);

/// One accepted connection of the same user, reading its record without blocking.
class TInstanceConnection {
public:
    explicit TInstanceConnection(TFileDescriptor handle) : FHandle(std::move(handle)) {}

    enum class TReadState { NeedMore, Complete, Closed };
    /// Reads what has arrived; Complete once the whole record is in (Message() then holds it),
    /// Closed when the peer ended or sent more than one record's bytes, NeedMore otherwise.
    [[nodiscard]] TReadState Read();
    [[nodiscard]] const TInstanceMessage& Message() const { return FMessage; }
    /// The descriptor to watch for input.
    [[nodiscard]] int Handle() const { return FHandle.Get(); }

private:
    TFileDescriptor FHandle;
    std::array<unsigned char, 12> FBuffer{};
    std::size_t FReceived = 0;
    TInstanceMessage FMessage;
};

/// The first start's claim on the name, and a later start's way to the running instance.
class TInstanceGuard {
public:
    explicit TInstanceGuard(std::string name) : FName(std::move(name)) {}
    TInstanceGuard(const TInstanceGuard&) = delete;
    TInstanceGuard& operator=(const TInstanceGuard&) = delete;

    enum class TClaim {
        Claimed,        ///< this process holds the name and listens on it
        AlreadyRunning, ///< a process of the same user holds it; SignalRunning reaches it
        Unavailable     ///< neither: no socket, or the name is held by another user
    };
    /// Tries to take the name; at most once per guard.
    [[nodiscard]] TClaim Claim();
    /// After AlreadyRunning: sends the record to the running instance; false when that failed.
    [[nodiscard]] bool SignalRunning(const TInstanceMessage& message);
    /// After Claimed: the listening descriptor to watch for connections (-1 otherwise).
    [[nodiscard]] int Handle() const { return FListener.Get(); }
    /// After Claimed: takes one pending connection; none when nothing is pending, the accept failed
    /// or the peer is another user (that connection is closed at once).
    [[nodiscard]] std::optional<TInstanceConnection> Accept();

private:
    std::string FName;
    TFileDescriptor FListener;
    TFileDescriptor FPeer;
};

} // namespace Corvantis
