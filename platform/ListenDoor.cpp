/*
 * Keeps one non-blocking IPv4 listening socket plus a queue of connections handed in by Offer, and
 * gives both out to accepting threads. Each use of the descriptor is bracketed by Enter and Leave,
 * which count FUsers under FLock. Close sets FClosing, shuts the socket for reading to wake
 * pollers, and waits on FLeft until FUsers is zero before closing anything. An eventfd counts
 * offers, so WaitAndAccept's poll wakes for an offered connection as well as a new one, and
 * FAnyOffered lets callers skip the lock when the queue is empty.
 */
#include "platform/ListenDoor.h"

#include "platform/WSocketImpl.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <asio.hpp>
#include <cerrno>
#include <climits>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace Corvantis {

using SocketInternals::kAcceptRetryPause;
using SocketInternals::ListenFailureReason;
using SocketInternals::ParsePort;
using SocketInternals::WouldBlock;

namespace {

/// Takes the next connection waiting at a non-blocking listening socket: the handle (itself
/// non-blocking, as its taker uses it) and its peer's address, and in `error` why there was none
/// (EAGAIN when none waits).
TAcceptedConnection AcceptWaiting(int listener, int& error) {
    // Retries only on EINTR; any other failure, EAGAIN included, gives the empty connection with
    // errno in error.
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int handle = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length,
                                     SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (handle >= 0) {
            TAcceptedConnection accepted;
            std::array<char, INET_ADDRSTRLEN> text{};
            if (peer.sin_family == AF_INET &&
                ::inet_ntop(AF_INET, &peer.sin_addr, text.data(), text.size())) {
                accepted.PeerAddress = text.data();
            }
            accepted.Handle = handle;
            error = 0;
            return accepted;
        }
        if (errno != EINTR) {
            error = errno;
            return {};
        }
    }
}

} // namespace

TListenDoor::~TListenDoor() {
    Close();
}

TListenResult TListenDoor::Listen(const std::string& addr, const std::string& port,
                                  std::chrono::milliseconds deferAccept) {
    std::unique_lock lock(FLock);
    if (FHandle >= 0) {
        return {false, "The socket is already in use"};
    }
    const auto number = ParsePort(port);
    if (!number) {
        return {false, "The port \"" + port + "\" is not a number from 1 to 65535"};
    }
    asio::error_code error;
    const auto address = asio::ip::make_address_v4(addr, error);
    if (error) {
        return {false, "The address \"" + addr + "\" is not an IPv4 address"};
    }
    const std::string where = "Cannot listen on " + addr + " port " + port + ": ";
    const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (handle < 0) {
        return {false, where + ListenFailureReason(asio::error_code(errno, asio::system_category()))};
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(*number);
    local.sin_addr.s_addr = htonl(address.to_uint());
    const int on = 1;
    // In whole seconds, rounded up.
    const auto deferSeconds =
        static_cast<int>(std::clamp<long long>((deferAccept.count() + 999) / 1000, 0, INT_MAX));
    // The chain stops at the first failing call. Its errno is kept before close can change it, and
    // only EADDRINUSE sets the third result field.
    if (::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        (deferSeconds > 0 &&
         ::setsockopt(handle, IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds) != 0) ||
        ::bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(handle, SOMAXCONN) != 0) {
        const asio::error_code failure(errno, asio::system_category());
        ::close(handle);
        return {false, where + ListenFailureReason(failure), failure.value() == EADDRINUSE};
    }
    const int signal = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (signal < 0) {
        const asio::error_code failure(errno, asio::system_category());
        ::close(handle);
        return {false, where + ListenFailureReason(failure)};
    }
    FHandle = handle;
    FOfferSignal = signal;
    FClosing = false;
    FListening.store(true, std::memory_order_release);
    return {true, {}};
}

void TListenDoor::Close() {
    std::unique_lock lock(FLock);
    if (FHandle < 0) {
        return;
    }
    // Setting FListening false ends WaitAndAccept's loop. Setting FClosing makes Enter refuse and
    // makes Offer close whatever it gets while Close waits.
    FListening.store(false, std::memory_order_release);
    FClosing = true;
    // Ends the listening at once and wakes a thread waiting at the door; the descriptor itself is
    // closed only once nobody uses it, so no thread ever touches a number the system reuses.
    ::shutdown(FHandle, SHUT_RD);
    FLeft.notify_all();
    // The wait releases FLock so that Leave can count down. The descriptors stay open until no
    // user remains, and then queued offers that nobody took are closed as well.
    FLeft.wait(lock, [this] { return FUsers == 0; });
    ::close(FHandle);
    FHandle = -1;
    ::close(FOfferSignal);
    FOfferSignal = -1;
    for (const TAcceptedConnection& offered : FOffered) {
        ::close(offered.Handle);
    }
    FOffered.clear();
    FAnyOffered = false;
    FClosing = false;
}

// Takes the handle either way: it is queued, with one added to the eventfd to wake a poller, or
// closed at once when the door is closed or closing.
void TListenDoor::Offer(TAcceptedConnection connection) {
    std::scoped_lock lock(FLock);
    if (FHandle < 0 || FClosing) {
        CloseSocketHandle(connection.Handle);
        return;
    }
    FOffered.push_back(std::move(connection));
    FAnyOffered = true;
    const std::uint64_t one = 1;
    (void)::write(FOfferSignal, &one, sizeof one);
}

// The flag check skips the lock when nothing is queued. The queue is rechecked under the lock,
// since another thread may have taken the last entry. Offers leave first in, first out.
TAcceptedConnection TListenDoor::TakeOffered() {
    if (!FAnyOffered.load()) {
        return {};
    }
    std::scoped_lock lock(FLock);
    if (FOffered.empty()) {
        return {};
    }
    TAcceptedConnection offered = std::move(FOffered.front());
    FOffered.pop_front();
    // Emptying the queue also reads the eventfd, which resets its count to zero, so poll stops
    // reporting it until the next Offer.
    if (FOffered.empty()) {
        FAnyOffered = false;
        std::uint64_t count = 0;
        (void)::read(FOfferSignal, &count, sizeof count);
    }
    return offered;
}

int TListenDoor::LocalPort() const {
    std::scoped_lock lock(FLock);
    if (FHandle < 0) {
        return 0;
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(FHandle, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return 0;
    }
    return ntohs(local.sin_port);
}

bool TListenDoor::Enter() {
    std::scoped_lock lock(FLock);
    if (FHandle < 0 || FClosing) {
        return false;
    }
    ++FUsers;
    return true;
}

void TListenDoor::Leave() {
    {
        std::scoped_lock lock(FLock);
        --FUsers;
    }
    FLeft.notify_all();
}

// One attempt that never blocks: an offered connection first, else one accept whose error is
// dropped.
TAcceptedConnection TListenDoor::TryAccept() {
    if (!Enter()) {
        return {};
    }
    TAcceptedConnection accepted = TakeOffered();
    if (accepted.Handle < 0) {
        int error = 0;
        accepted = AcceptWaiting(FHandle, error);
    }
    Leave();
    return accepted;
}

bool TListenDoor::ConnectionWaiting() {
    if (FAnyOffered.load()) {
        return true;
    }
    if (!Enter()) {
        return false;
    }
    pollfd entry{FHandle, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    Leave();
    return ready > 0 && (entry.revents & POLLIN) != 0;
}

// std::exchange clears noneJustNow, so only the first pass skips the accept and goes straight to
// poll with error still EAGAIN. Waited is true when the connection came after a wait.
// ECONNABORTED, a peer gone before it was taken, retries at once.
TAcceptedConnection TListenDoor::WaitAndAccept(bool noneJustNow) {
    if (!Enter()) {
        return {};
    }
    TAcceptedConnection accepted;
    bool waited = false;
    while (FListening.load(std::memory_order_acquire)) {
        int error = EAGAIN;
        accepted = TakeOffered();
        if (accepted.Handle >= 0) {
            accepted.Waited = waited;
            break;
        }
        if (!std::exchange(noneJustNow, false)) {
            accepted = AcceptWaiting(FHandle, error);
            if (accepted.Handle >= 0) {
                accepted.Waited = waited;
                break;
            }
            if (error == ECONNABORTED) {
                continue;
            }
        }
        waited = true;
        if (WouldBlock(error)) {
            std::array<pollfd, 2> entries{pollfd{FHandle, POLLIN, 0}, pollfd{FOfferSignal, POLLIN, 0}};
            const int ready = ::poll(entries.data(), entries.size(), -1);
            // Readiness on either descriptor, or an interrupted poll, loops back to take or
            // accept. Only a hang-up or error on the socket, such as Close's shutdown causes,
            // reaches the checks below.
            if (ready <= 0 || (entries[0].revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) {
                continue;
            }
            if (!FListening.load(std::memory_order_acquire)) {
                break; // the door was closed
            }
        } else if (error == EINVAL && !FListening.load(std::memory_order_acquire)) {
            break; // no longer listening
        }
        // No descriptor left for it, or the like: a pause, so that a connection that cannot be
        // taken does not keep the thread busy; Close ends the pause early.
        std::unique_lock lock(FLock);
        // wait_for returns true once FClosing is set, which ends the loop; otherwise the pass
        // repeats after the pause.
        if (FLeft.wait_for(lock, kAcceptRetryPause, [this] { return FClosing; })) {
            break;
        }
    }
    Leave();
    return accepted;
}

} // namespace Corvantis
