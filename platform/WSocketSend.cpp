// The sending side of TWSocket: the sends without waiting (a queue of bytes, a file's range) and
// the connecting of a socket of its own.
#include "platform/WSocket.h"
#include "platform/WSocketImpl.h"

#include <asio.hpp>
#include <cerrno>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace Corvantis {

using SocketInternals::ArmRead;
using SocketInternals::ConnectionGone;
using SocketInternals::Fire;
using SocketInternals::ParsePort;
using SocketInternals::Register;
using SocketInternals::SendNow;
using SocketInternals::TSocketImpl;
using SocketInternals::WouldBlock;
using TPhase = TConnectionState::TPhase;

namespace {

void FireDataSent(TSocketImpl& impl) {
    if (impl.Owner != nullptr && !impl.Lingering()) {
        Fire(impl, impl.Owner->OnDataSent);
    }
}

/// A send that failed ends the connection: the owner learns of it through OnSessionClosed.
void SendFailed(TSocketImpl& impl, int error) {
    impl.End.LastError = error;
    impl.Connection.SendQueue.clear();
    impl.Connection.SendOffset = 0;
    if (impl.Owner != nullptr) {
        impl.Owner->Close();
    }
}

/// Hands the system what it takes of the queue; true when the queue is empty afterwards, false
/// when the peer has no room yet or the send failed (then the socket is closed).
bool DrainSendQueue(TSocketImpl& impl, bool& failed) {
    failed = false;
    TConnectionState& connection = impl.Connection;
    if (!impl.QueueEmpty()) {
        const std::string_view waiting = std::string_view(connection.SendQueue).substr(connection.SendOffset);
        const std::int64_t sent = SendNow(impl.Fd(), std::span<const std::string_view>(&waiting, 1), 0);
        if (sent < 0) {
            failed = true;
            SendFailed(impl, errno);
            return false;
        }
        connection.SendOffset += static_cast<std::size_t>(sent);
        if (!impl.QueueEmpty()) {
            return false;
        }
    }
    connection.SendQueue.clear();
    connection.SendOffset = 0;
    return true;
}

void ArmWrite(const std::shared_ptr<TSocketImpl>& impl) {
    if (impl->Connection.WriteArmed || !impl->Descriptor.Valid()) {
        return;
    }
    if (!Register(*impl)) {
        SendFailed(*impl, EBADF);
        return;
    }
    impl->Connection.WriteArmed = true;
    impl->Socket.async_wait(asio::socket_base::wait_write,
                            [weak = std::weak_ptr<TSocketImpl>(impl),
                             generation = impl->Generation](const asio::error_code& error) {
                                const auto self = weak.lock();
                                if (!self || generation != self->Generation) {
                                    return;
                                }
                                self->Connection.WriteArmed = false;
                                if (error || !self->Descriptor.Valid()) {
                                    return;
                                }
                                bool failed = false;
                                if (DrainSendQueue(*self, failed)) {
                                    FireDataSent(*self);
                                } else if (!failed) {
                                    ArmWrite(self);
                                }
                            });
}

/// The end of a connect armed for `generation`: the connection, or why there is none, and the
/// owner told.
void ConnectDone(const std::shared_ptr<TSocketImpl>& self, std::uint64_t generation,
                 const asio::error_code& result) {
    if (generation != self->Generation || self->Connection.Phase != TPhase::Connecting) {
        return;
    }
    int code = result ? result.value() : 0;
    if (!result) {
        TConnectionState& connection = self->Connection;
        socklen_t length = sizeof connection.Local;
        const int fd = self->Socket.native_handle();
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&connection.Local), &length) == 0) {
            connection.LocalLength = length;
            connection.Registered = true;
            connection.Phase = TPhase::Open;
            self->Descriptor.Set(fd);
        } else {
            code = errno;
        }
    }
    if (code != 0) {
        asio::error_code ignored;
        self->Socket.close(ignored);
        self->Connection = {};
        self->End.LastError = code;
    }
    if (self->Owner == nullptr) {
        return;
    }
    TWSocket& owner = *self->Owner;
    Fire(*self, [&owner, code] {
        if (owner.OnSessionConnected) {
            owner.OnSessionConnected(code);
        }
    });
    if (code == 0 && self->Owner != nullptr && self->Descriptor.Valid()) {
        ArmRead(self);
    }
}

} // namespace

TListenResult TWSocket::Connect() {
    if (FImpl->Listener.Acceptor.is_open() || FImpl->Connection.Phase != TPhase::None) {
        return {false, "The socket is already in use"};
    }
    const auto port = ParsePort(FPort);
    if (!port || *port == 0) {
        return {false, "The port \"" + FPort + "\" is not a number from 1 to 65535"};
    }
    asio::error_code error;
    const auto address = asio::ip::make_address_v4(FAddr, error);
    if (error) {
        return {false, "The address \"" + FAddr + "\" is not an IPv4 address"};
    }
    IgnoreSigPipe();
    auto& socket = FImpl->Socket;
    socket.open(asio::ip::tcp::v4(), error);
    if (!error) {
        socket.non_blocking(true, error);
    }
    if (error) {
        asio::error_code ignored;
        socket.close(ignored);
        return {false, error.message()};
    }
    ++FImpl->Generation;
    FImpl->Connection = {};
    FImpl->Connection.Phase = TPhase::Connecting;
    FImpl->End = {};
    socket.async_connect(asio::ip::tcp::endpoint(address, *port),
                         [weak = std::weak_ptr<TSocketImpl>(FImpl),
                          generation = FImpl->Generation](const asio::error_code& result) {
                             if (const auto self = weak.lock()) {
                                 ConnectDone(self, generation, result);
                             }
                         });
    return {true, {}};
}

bool TWSocket::Send(std::string_view bytes) {
    TSocketImpl& impl = *FImpl;
    if (impl.Connection.Phase != TPhase::Open) {
        return false;
    }
    const bool idle = impl.QueueEmpty();
    impl.Connection.SendQueue.append(bytes);
    if (!idle) {
        return true; // the armed wait sends it after what is queued
    }
    bool failed = false;
    if (DrainSendQueue(impl, failed)) {
        asio::post(impl.Socket.get_executor(),
                   [weak = std::weak_ptr<TSocketImpl>(FImpl), generation = impl.Generation] {
                       const auto self = weak.lock();
                       if (self && generation == self->Generation && self->QueueEmpty()) {
                           FireDataSent(*self);
                       }
                   });
        return true;
    }
    if (failed) {
        return false;
    }
    ArmWrite(FImpl);
    return true;
}

TFileSendStep TWSocket::SendFrom(TFileStream& file, std::size_t limit) {
    TSocketImpl& impl = *FImpl;
    if (impl.Connection.Phase != TPhase::Open) {
        return {TFileSendResult::Closed, 0};
    }
    if (!impl.QueueEmpty()) {
        return {TFileSendResult::Full, 0}; // the armed wait tells once the queue is out
    }
    // sendfile has no MSG_NOSIGNAL: a reset peer would raise SIGPIPE.
    IgnoreSigPipe();
    const std::int64_t count = file.SendToSocket(impl.Fd(), limit);
    if (count > 0) {
        return {TFileSendResult::Sent, count};
    }
    if (count == 0) {
        return {TFileSendResult::Ended, 0};
    }
    const int error = errno;
    if (WouldBlock(error)) {
        ArmWrite(FImpl);
        return {TFileSendResult::Full, 0};
    }
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
        return {TFileSendResult::Unsuitable, 0};
    }
    if (error == EPIPE) {
        // The copy goes to the socket in several sends: one that meets a reset after others have
        // sent bytes takes the reset's error with it and reports the bytes, so the next copy sees
        // only the closed connection. The reset is what ended it.
        int pending = 0;
        socklen_t length = sizeof pending;
        const bool asked = ::getsockopt(impl.Fd(), SOL_SOCKET, SO_ERROR, &pending, &length) == 0;
        SendFailed(impl, asked && pending != 0 ? pending : ECONNRESET);
        return {TFileSendResult::Closed, 0};
    }
    if (ConnectionGone(error)) {
        SendFailed(impl, error);
        return {TFileSendResult::Closed, 0};
    }
    return {TFileSendResult::FileError, 0};
}

std::size_t TWSocket::Unacknowledged() const {
    int waiting = 0;
    if (!FImpl->Descriptor.Valid() || ::ioctl(FImpl->Fd(), SIOCOUTQ, &waiting) != 0 || waiting < 0) {
        return 0;
    }
    return static_cast<std::size_t>(waiting);
}

bool TWSocket::AllSent() const {
    return FImpl->QueueEmpty();
}

std::size_t TWSocket::Unsent() const {
    return FImpl->Connection.SendQueue.size() - FImpl->Connection.SendOffset;
}

} // namespace Corvantis
