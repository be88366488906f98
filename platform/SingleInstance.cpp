/*
 * Keeps one instance per user and name through a local stream socket in the abstract namespace.
 * Claim first tries to bind the name: success makes this process the listener, while EADDRINUSE
 * leads to a connect whose peer credentials decide whether a running instance of ours holds it. A
 * later start then sends one 12-byte record with SignalRunning and drops the connection. The
 * running instance takes connections with Accept and gathers each record through
 * TInstanceConnection::Read, which may need several calls.
 */
#include "platform/SingleInstance.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Corvantis {

namespace {

/// How long a later start waits for the running instance to take its connection: an instance
/// whose queue of connections is full (it hangs, or many starts came at once) must not keep the
/// later start waiting for ever.
constexpr timeval kConnectTimeLimit{5, 0};

/// The abstract-namespace address of `name` (cut to what the address can hold) and its length.
std::pair<sockaddr_un, socklen_t> AbstractAddress(const std::string& name) {
    // The leading zero byte selects the abstract namespace, and the name is cut to
    // sizeof(sun_path) - 1 so that byte and the name fit. The length counts no terminator, so a
    // 10-byte name gives offsetof(sun_path) + 11 and names exactly those bytes.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t room = sizeof(address.sun_path) - 1;
    const std::size_t length = name.size() < room ? name.size() : room;
    address.sun_path[0] = '\0';
    std::memcpy(address.sun_path + 1, name.data(), length);
    return {address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length)};
}

// SO_PEERCRED reports the peer's credentials; a failed or short read counts as another user.
bool PeerIsSameUser(int handle) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (getsockopt(handle, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof(credentials)) {
        return false;
    }
    return credentials.uid == getuid();
}

// Reads four bytes in host order, the layout SignalRunning writes, with no alignment needed.
std::uint32_t Word(const unsigned char* bytes) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

} // namespace

std::string InstanceSocketName(std::string_view title) {
    return "corvantis." + std::to_string(getuid()) + "." + std::string(title);
}

TInstanceConnection::TReadState TInstanceConnection::Read() {
    if (!FHandle.Valid()) {
        return TReadState::Closed;
    }
    for (;;) {
        // One byte larger than the record: a peer that sends 13 bytes at once shows up here as 13
        // > 12 and is closed rather than half-read.
        std::array<unsigned char, sizeof(FBuffer) + 1> chunk{};
        const ssize_t n = recv(FHandle.Get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return (errno == EAGAIN || errno == EWOULDBLOCK) ? TReadState::NeedMore : TReadState::Closed;
        }
        if (n == 0) {
            return TReadState::Closed;
        }
        const auto count = static_cast<std::size_t>(n);
        if (FReceived + count > FBuffer.size()) {
            return TReadState::Closed;
        }
        std::memcpy(FBuffer.data() + FReceived, chunk.data(), count);
        FReceived += count;
        if (FReceived == FBuffer.size()) {
            FMessage = {Word(FBuffer.data()), Word(FBuffer.data() + 4), Word(FBuffer.data() + 8)};
            return TReadState::Complete;
        }
    }
}

TInstanceGuard::TClaim TInstanceGuard::Claim() {
    // While a listener or peer is held, the earlier outcome is repeated and no new socket is made.
    if (FListener.Valid() || FPeer.Valid()) {
        return FListener.Valid() ? TClaim::Claimed : TClaim::AlreadyRunning;
    }
    const auto [address, length] = AbstractAddress(FName);
    TFileDescriptor listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.Valid()) {
        return TClaim::Unavailable;
    }
    if (bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        if (listen(listener.Get(), 8) != 0) {
            return TClaim::Unavailable;
        }
        FListener = std::move(listener);
        return TClaim::Claimed;
    }
    if (errno != EADDRINUSE) {
        return TClaim::Unavailable;
    }
    // A blocking socket: SO_SNDTIMEO bounds the connect to kConnectTimeLimit when the instance's
    // queue of connections is full.
    TFileDescriptor peer(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!peer.Valid() ||
        setsockopt(peer.Get(), SOL_SOCKET, SO_SNDTIMEO, &kConnectTimeLimit, sizeof(kConnectTimeLimit)) != 0) {
        return TClaim::Unavailable;
    }
    int result = 0;
    do {
        result = connect(peer.Get(), reinterpret_cast<const sockaddr*>(&address), length);
    } while (result != 0 && errno == EINTR);
    // A name held by a process of another user is no instance of ours; it must not keep us from
    // starting, nor receive anything from us.
    if (result != 0 || !PeerIsSameUser(peer.Get())) {
        return TClaim::Unavailable;
    }
    FPeer = std::move(peer);
    return TClaim::AlreadyRunning;
}

bool TInstanceGuard::SignalRunning(const TInstanceMessage& message) {
    if (!FPeer.Valid()) {
        return false;
    }
    // Msg, WParam and LParam at offsets 0, 4 and 8 in host order, as Read decodes them.
    std::array<unsigned char, 12> record{};
    std::memcpy(record.data(), &message.Msg, 4);
    std::memcpy(record.data() + 4, &message.WParam, 4);
    std::memcpy(record.data() + 8, &message.LParam, 4);
    std::size_t done = 0;
    while (done < record.size()) {
        // MSG_NOSIGNAL keeps an instance that closed early from raising SIGPIPE; partial sends
        // continue from `done`.
        const ssize_t n = send(FPeer.Get(), record.data() + done, record.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            FPeer.Reset();
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // The peer is let go on success too, so a second SignalRunning returns false.
    FPeer.Reset();
    return true;
}

std::optional<TInstanceConnection> TInstanceGuard::Accept() {
    if (!FListener.Valid()) {
        return std::nullopt;
    }
    int handle = -1;
    do {
        // A non-blocking connection keeps Read from waiting; with nothing pending accept4 gives -1
        // and the result is none.
        handle = accept4(FListener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    } while (handle < 0 && errno == EINTR);
    TFileDescriptor connection(handle);
    if (!connection.Valid() || !PeerIsSameUser(connection.Get())) {
        return std::nullopt;
    }
    return TInstanceConnection(std::move(connection));
}

} // namespace Corvantis
