#include "platform/SocketCore.h"

#include "platform/WSocket.h"

#include <algorithm>
#include <array>
#include <climits>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace Corvantis::SocketInternals {

namespace {

/// How often a graceful close looks whether the peer has taken the whole reply.
constexpr std::chrono::milliseconds kUnsentPoll{5};

} // namespace

void TSocketDescriptor::Set(int handle) {
    std::scoped_lock lock(FLock);
    FHandle = handle;
}

int TSocketDescriptor::Release() {
    std::scoped_lock lock(FLock);
    const int handle = FHandle;
    FHandle = -1;
    return handle;
}

bool TSocketDescriptor::Close() {
    // Once given up under the lock, the descriptor is out of Shutdown's reach: it may be closed
    // without the lock.
    const int handle = Release();
    if (handle < 0) {
        return false;
    }
    ::close(handle);
    return true;
}

void TSocketDescriptor::Shutdown() {
    std::scoped_lock lock(FLock);
    if (FHandle >= 0) {
        ::shutdown(FHandle, SHUT_RDWR);
    }
}

bool ConnectionGone(int error) {
    return error == EPIPE || error == ECONNRESET || error == ENOTCONN || error == ETIMEDOUT;
}

std::int64_t SendNow(int fd, std::span<const std::string_view> parts, int flags) {
    std::int64_t total = 0;
    std::size_t part = 0;
    std::size_t done = 0; // bytes of parts[part] already sent
    for (;;) {
        while (part < parts.size() && done == parts[part].size()) {
            ++part;
            done = 0;
        }
        if (part == parts.size()) {
            return total;
        }
        std::array<iovec, kMaxSendParts> vector{};
        std::size_t count = 0;
        for (std::size_t i = part; i < parts.size() && count < vector.size(); ++i) {
            const std::string_view bytes = i == part ? parts[i].substr(done) : parts[i];
            if (!bytes.empty()) {
                // The system only reads from the buffers.
                vector[count++] = iovec{const_cast<char*>(bytes.data()), bytes.size()};
            }
        }
        msghdr message{};
        message.msg_iov = vector.data();
        message.msg_iovlen = count;
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT | flags);
        if (sent > 0) {
            total += sent;
            auto left = static_cast<std::size_t>(sent);
            while (left > 0) {
                const std::size_t rest = parts[part].size() - done;
                if (left < rest) {
                    done += left;
                    break;
                }
                left -= rest;
                ++part;
                done = 0;
            }
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && WouldBlock(errno)) {
            return total;
        }
        return -1;
    }
}

std::int64_t ReceiveBytes(int fd, void* buffer, std::size_t size, int& error) {
    return ReceiveNow([&] { return ::recv(fd, buffer, size, MSG_DONTWAIT); }, error);
}

TWaitResult WaitFor(int fd, short events, TClock::time_point deadline,
                    const std::function<void()>& beforeWait) {
    if (beforeWait) {
        beforeWait();
    }
    for (;;) {
        // Rounded up: a wait that ends a fraction of a millisecond short of the deadline would be
        // taken for the deadline itself, and a send given up at that moment for one that stalled.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
        if (left <= 0) {
            return TWaitResult::Timeout;
        }
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return TWaitResult::Error;
        }
        if (ready == 0) {
            continue;
        }
        if ((entry.revents & (POLLERR | POLLNVAL)) != 0) {
            return TWaitResult::Error;
        }
        // POLLHUP without the wanted event: the next call reports the closed connection.
        return TWaitResult::Ready;
    }
}

bool UnreadWaits(int fd) {
    char probe = 0;
    ssize_t count = 0;
    do {
        count = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (count < 0 && errno == EINTR);
    return count > 0;
}

TLingerStep StepLinger(int fd, TLinger& linger, bool queueEmpty, std::size_t budget) {
    // Unread bytes left at close() make the system answer with a reset that throws away what
    // the peer has not taken yet: while the reply is on its way, everything the peer sends is read
    // and dropped. The FIN follows once the peer holds the whole reply; then the close waits for
    // the peer's own close only for a short linger, so a client that sends a stray byte and falls
    // silent (or one that sends without end) cannot hold the connection.
    std::array<char, 16 * 1024> scratch; // only written to
    std::size_t taken = 0;
    if (linger.PeerClosed) {
        // Nothing more comes: once the queue is out the close sends the rest and the end of the
        // stream (nothing unread is left to make it a reset).
        const auto now = TClock::now();
        return {queueEmpty || now >= linger.Deadline, false, std::min(linger.Deadline, now + kUnsentPoll)};
    }
    for (;;) {
        if (!linger.Shut && queueEmpty) {
            int unsent = 0;
            if (::ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent == 0) {
                ::shutdown(fd, SHUT_WR);
                linger.Shut = true;
                linger.LastHeard = TClock::now();
                linger.End = std::min(linger.Deadline, linger.LastHeard + kLingerTime);
            }
        }
        if (taken >= budget) {
            // More waits; the time limits hold all the same for a peer that sends without end.
            const auto now = TClock::now();
            return {now >= (linger.Shut ? linger.End : linger.Deadline), true, {}};
        }
        const ssize_t count =
            ::recv(fd, scratch.data(), std::min(scratch.size(), budget - taken), MSG_DONTWAIT);
        if (count > 0) {
            taken += static_cast<std::size_t>(count);
            if (linger.Shut) {
                linger.LastHeard = TClock::now();
                if ((linger.Lingered += static_cast<std::size_t>(count)) >= kLingerBytes) {
                    return {true, false, {}};
                }
            }
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count == 0 && !queueEmpty) {
            // A peer that has said its last word (a half-close after its request) still
            // takes the reply: the close waits until the queue is out, or the deadline.
            linger.PeerClosed = true;
            const auto now = TClock::now();
            return {now >= linger.Deadline, false, std::min(linger.Deadline, now + kUnsentPoll)};
        }
        if (count == 0 || !WouldBlock(errno)) {
            return {true, false, {}};
        }
        break;
    }
    const auto now = TClock::now();
    if (linger.Shut) {
        // Lingering, the end of the linger or a silence long enough ends it: nothing unread is
        // left, so the close sends no reset.
        const auto until = std::min(linger.End, linger.LastHeard + kLingerQuiet);
        return {now >= until, false, until};
    }
    return {now >= linger.Deadline, false, std::min(linger.Deadline, now + kUnsentPoll)};
}

std::optional<unsigned short> ParsePort(std::string_view text) {
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) {
        return std::nullopt;
    }
    return static_cast<unsigned short>(value);
}

std::string ListenFailureReason(const asio::error_code& error) {
    if (error.category() != asio::system_category()) {
        return error.message();
    }
    if (error.value() == EADDRINUSE) {
        return "the port is already in use by another program";
    }
    if (error.value() == EACCES) {
        return "ports below 1024 need root privilege (or the capability CAP_NET_BIND_SERVICE)";
    }
    if (error.value() == EADDRNOTAVAIL) {
        return "the address is not one of this machine's";
    }
    return error.message();
}

} // namespace Corvantis::SocketInternals
