#include "platform/SingleInstance.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Corvantis {

namespace {

/// The abstract-namespace address of `name` (cut to what the address can hold) and its length.
std::pair<sockaddr_un, socklen_t> AbstractAddress(const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t room = sizeof(address.sun_path) - 1;
    const std::size_t length = name.size() < room ? name.size() : room;
    address.sun_path[0] = '\0';
    std::memcpy(address.sun_path + 1, name.data(), length);
    return {address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length)};
}

bool PeerIsSameUser(int handle) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (getsockopt(handle, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials)) {
        return false;
    }
    return credentials.uid == getuid();
}

void CloseHandle(int& handle) {
    if (handle >= 0) {
        close(handle);
        handle = -1;
    }
}

std::uint32_t Word(const unsigned char* bytes) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

} // namespace

std::string InstanceSocketName(std::string_view title) {
    return "corvantis." + std::to_string(getuid()) + "." + std::string(title);
}

TInstanceConnection::~TInstanceConnection() { CloseHandle(FHandle); }

TInstanceConnection::TInstanceConnection(TInstanceConnection&& other) noexcept
    : FHandle(other.FHandle), FReceived(other.FReceived), FMessage(other.FMessage) {
    std::memcpy(FBuffer, other.FBuffer, sizeof(FBuffer));
    other.FHandle = -1;
}

TInstanceConnection& TInstanceConnection::operator=(TInstanceConnection&& other) noexcept {
    if (this != &other) {
        CloseHandle(FHandle);
        FHandle = other.FHandle;
        FReceived = other.FReceived;
        FMessage = other.FMessage;
        std::memcpy(FBuffer, other.FBuffer, sizeof(FBuffer));
        other.FHandle = -1;
    }
    return *this;
}

TInstanceConnection::TReadState TInstanceConnection::Read() {
    if (FHandle < 0) {
        return TReadState::Closed;
    }
    for (;;) {
        unsigned char chunk[sizeof(FBuffer) + 1];
        const ssize_t n = recv(FHandle, chunk, sizeof(chunk), MSG_DONTWAIT);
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
        if (FReceived + count > sizeof(FBuffer)) {
            return TReadState::Closed;
        }
        std::memcpy(FBuffer + FReceived, chunk, count);
        FReceived += count;
        if (FReceived == sizeof(FBuffer)) {
            FMessage = {Word(FBuffer), Word(FBuffer + 4), Word(FBuffer + 8)};
            return TReadState::Complete;
        }
    }
}

TInstanceGuard::~TInstanceGuard() {
    CloseHandle(FListener);
    CloseHandle(FPeer);
}

TInstanceGuard::TClaim TInstanceGuard::Claim() {
    if (FListener >= 0 || FPeer >= 0) {
        return FListener >= 0 ? TClaim::Claimed : TClaim::AlreadyRunning;
    }
    const auto [address, length] = AbstractAddress(FName);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) {
        return TClaim::Unavailable;
    }
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        if (listen(listener, 8) == 0) {
            FListener = listener;
            return TClaim::Claimed;
        }
        close(listener);
        return TClaim::Unavailable;
    }
    const int bindError = errno;
    close(listener);
    if (bindError != EADDRINUSE) {
        return TClaim::Unavailable;
    }
    const int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (peer < 0) {
        return TClaim::Unavailable;
    }
    int result = 0;
    do {
        result = connect(peer, reinterpret_cast<const sockaddr*>(&address), length);
    } while (result != 0 && errno == EINTR);
    // A name held by a process of another user is no instance of ours; it must not keep us from
    // starting, nor receive anything from us.
    if (result != 0 || !PeerIsSameUser(peer)) {
        close(peer);
        return TClaim::Unavailable;
    }
    FPeer = peer;
    return TClaim::AlreadyRunning;
}

bool TInstanceGuard::SignalRunning(const TInstanceMessage& message) {
    if (FPeer < 0) {
        return false;
    }
    unsigned char record[12];
    std::memcpy(record, &message.Msg, 4);
    std::memcpy(record + 4, &message.WParam, 4);
    std::memcpy(record + 8, &message.LParam, 4);
    std::size_t done = 0;
    while (done < sizeof(record)) {
        const ssize_t n = send(FPeer, record + done, sizeof(record) - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            CloseHandle(FPeer);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    CloseHandle(FPeer);
    return true;
}

std::optional<TInstanceConnection> TInstanceGuard::Accept() {
    if (FListener < 0) {
        return std::nullopt;
    }
    int handle = -1;
    do {
        handle = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0) {
        return std::nullopt;
    }
    if (!PeerIsSameUser(handle)) {
        close(handle);
        return std::nullopt;
    }
    return TInstanceConnection(handle);
}

} // namespace Corvantis
