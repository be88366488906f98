/*
 * Drives accepted sockets on the message loop's asio context through three phases: reading a
 * request head, pushing a reply, and lingering before the close. Each wait completion, timer
 * expiry or posted task calls Step, which acts according to the connection's phase and then either
 * arms new waits or lets the connection go through Forget. The registry owns every held
 * connection, and a completed head is handed, with all bytes read so far, to the headComplete
 * callback. FLock guards only FEnded and FCount, so Post and Count may be called from other
 * threads.
 */
#include "platform/ConnectionLoop.h"

#include "platform/FileDescriptor.h"
#include "platform/MessageLoopImpl.h"
#include "platform/ReplyRest.h"
#include "platform/SocketCore.h"

#include <array>
#include <asio.hpp>
#include <cerrno>
#include <sys/socket.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Corvantis {

using SocketInternals::PushRest;
using SocketInternals::StepLinger;
using SocketInternals::TClock;
using SocketInternals::TLinger;
using SocketInternals::TLingerStep;
using SocketInternals::TPushResult;
using SocketInternals::TReplyRest;
using SocketInternals::UnreadWaits;
using SocketInternals::WouldBlock;

namespace {

/// The most one step of a connection reads before the loop serves the others again.
constexpr std::size_t kStepBytes = std::size_t{64} * 1024;

} // namespace

/// One connection held by the loop: its descriptor, its one timer and its state, which is one
/// phase after the other and never goes back.
struct TConnectionLoop::TConnection : std::enable_shared_from_this<TConnection> {
    // WaitForHead starts a connection in Head and Finish starts one in Reply. A head that times
    // out moves on to Reply, and StartClose moves on to Close.
    enum class TPhase { Head, Reply, Close };

    TConnection(TConnectionLoop& owner, asio::io_context& context)
        : Owner(&owner), Socket(context), Timer(context) {}

    TConnectionLoop* Owner;
    asio::posix::stream_descriptor Socket;
    asio::steady_timer Timer;
    TPhase Phase = TPhase::Head;
    // These flags allow at most one outstanding read wait and one write wait, so repeated steps do
    // not stack up waits.
    bool ReadPending = false;
    bool WritePending = false;
    /// True once the loop has let go of the connection: a wait that completes later does nothing.
    bool Done = false;
    /// The head's time limit, or the latest moment for the reply's next progress.
    TClock::time_point Deadline;

    // While the head arrives.
    TAcceptedConnection Accepted;
    // Feed returning true marks the head as complete, and TimedOutReply gives the reply, possibly
    // empty, sent when time runs out.
    std::unique_ptr<THeadWatch> Watch;
    // Serves as the no-progress limit of the reply sent after a head timeout.
    std::chrono::milliseconds ReplyLimit{0};

    // While the reply goes out and the connection closes.
    TReplyRest Rest;
    TLinger Linger;

    [[nodiscard]] int Fd() { return Socket.native_handle(); }
    /// Leaves the owner's registry (which may hold the last reference).
    void Unlist() { Owner->Remove(*this); }
    /// Hands the connection back to be served.
    void GiveBack(TAcceptedConnection accepted) { Owner->HandBack(std::move(accepted)); }
    [[nodiscard]] bool OwnerEnded() const { return Owner->Ended(); }
};

struct TConnectionLoop::TRegistry {
    // Keyed by raw pointer so that Forget, holding only a reference, can erase its entry. The
    // mapped shared_ptr keeps each connection alive while it waits.
    std::unordered_map<TConnection*, std::shared_ptr<TConnection>> Held;
};

namespace {

using TConnectionPtr = std::shared_ptr<TConnectionLoop::TConnection>;

// Declared ahead because the wait handlers below call Step.
void Step(const TConnectionPtr& connection);

// The handler's copy of the shared_ptr keeps the connection alive until the wait completes. A
// failed or cancelled wait leaves the connection unstepped.
void WaitRead(const TConnectionPtr& connection) {
    if (connection->ReadPending) {
        return;
    }
    connection->ReadPending = true;
    connection->Socket.async_wait(asio::posix::descriptor_base::wait_read,
                                  [connection](const asio::error_code& error) {
                                      connection->ReadPending = false;
                                      if (!error) {
                                          Step(connection);
                                      }
                                  });
}

void WaitWrite(const TConnectionPtr& connection) {
    if (connection->WritePending) {
        return;
    }
    connection->WritePending = true;
    connection->Socket.async_wait(asio::posix::descriptor_base::wait_write,
                                  [connection](const asio::error_code& error) {
                                      connection->WritePending = false;
                                      if (!error) {
                                          Step(connection);
                                      }
                                  });
}

// Setting a new expiry cancels any earlier wait on the timer, so only the latest deadline steps
// the connection.
void WakeAt(const TConnectionPtr& connection, TClock::time_point when) {
    connection->Timer.expires_at(when);
    connection->Timer.async_wait([connection](const asio::error_code& error) {
        if (!error) {
            Step(connection);
        }
    });
}

// Queues the step behind work already posted, so other connections are served in between.
void StepAgainSoon(const TConnectionPtr& connection) {
    asio::post(connection->Socket.get_executor(), [connection] { Step(connection); });
}

} // namespace

TConnectionLoop::TConnectionLoop(TMessageLoop& loop, std::function<void(TAcceptedConnection)> headComplete)
    : FLoop(loop), FHeadComplete(std::move(headComplete)), FHeld(std::make_unique<TRegistry>()) {}

TConnectionLoop::~TConnectionLoop() { // NOLINT(bugprone-exception-escape): see the declaration
    EndAll();
}

// The lock covers only the check. A task that is already queued can still run after EndAll, so
// each task checks Ended again.
void TConnectionLoop::Post(std::function<void()> task) {
    {
        std::scoped_lock lock(FLock);
        if (FEnded) {
            return;
        }
    }
    asio::post(FLoop.Impl().Context, std::move(task));
}

std::size_t TConnectionLoop::Count() const {
    std::scoped_lock lock(FLock);
    return FCount;
}

namespace {

/// Lets go of the connection: closed, or (with `keep`) its descriptor handed out. Returns the
/// descriptor kept, -1 when closed.
int Forget(TConnectionLoop::TConnection& connection, bool keep);

} // namespace

void TConnectionLoop::Adopt(const std::shared_ptr<TConnection>& connection) {
    FHeld->Held.emplace(connection.get(), connection);
    std::scoped_lock lock(FLock);
    ++FCount;
}

void TConnectionLoop::WaitForHead(TAcceptedConnection connection, std::unique_ptr<THeadWatch> watch,
                                  TClock::time_point deadline, std::chrono::milliseconds replyLimit) {
    // The handle is moved out so the queued state no longer carries it. The pieces are wrapped in
    // shared_ptrs because std::function needs a copyable callable.
    auto socket = std::make_shared<TFileDescriptor>(std::exchange(connection.Handle, kInvalidSocket));
    auto state = std::make_shared<std::pair<TAcceptedConnection, std::unique_ptr<THeadWatch>>>(
        std::move(connection), std::move(watch));
    Post([this, socket, state, deadline, replyLimit] {
        if (Ended()) {
            return;
        }
        auto held = std::make_shared<TConnection>(*this, FLoop.Impl().Context);
        asio::error_code error;
        held->Socket.assign(socket->Get(), error);
        if (error) {
            return;
        }
        (void)socket->Release();
        held->Accepted = std::move(state->first);
        held->Watch = std::move(state->second);
        held->Deadline = deadline;
        held->ReplyLimit = replyLimit;
        Adopt(held);
        // The first step runs at once and reads whatever has already arrived.
        Step(held);
    });
}

void TConnectionLoop::Finish(TFileDescriptor socket, TReplyRest rest) {
    auto descriptor = std::make_shared<TFileDescriptor>(std::move(socket));
    auto kept = std::make_shared<TReplyRest>(std::move(rest));
    Post([this, descriptor, kept] {
        if (Ended()) {
            return;
        }
        auto held = std::make_shared<TConnection>(*this, FLoop.Impl().Context);
        asio::error_code error;
        held->Socket.assign(descriptor->Get(), error);
        if (error) {
            return;
        }
        (void)descriptor->Release();
        held->Phase = TConnection::TPhase::Reply;
        held->Rest = std::move(*kept);
        // The reply's first no-progress window starts when the loop takes the connection over.
        held->Deadline = TClock::now() + held->Rest.NoProgressLimit;
        Adopt(held);
        Step(held);
    });
}

bool TConnectionLoop::Ended() const {
    std::scoped_lock lock(FLock);
    return FEnded;
}

void TConnectionLoop::Remove(TConnection& connection) {
    FHeld->Held.erase(&connection);
    std::scoped_lock lock(FLock);
    --FCount;
}

// A real handle goes to the callback when one is set; otherwise the handle is closed. Forget gives
// -1 when the connection had already been let go.
void TConnectionLoop::HandBack(TAcceptedConnection accepted) {
    if (accepted.Handle >= 0 && FHeadComplete) {
        FHeadComplete(std::move(accepted));
    } else {
        CloseSocketHandle(accepted.Handle);
    }
}

// Connections are collected first because Forget erases from the map, which would break the
// iteration.
void TConnectionLoop::EndHeadWaits() {
    Post([this] {
        std::vector<TConnection*> waiting;
        for (const auto& [connection, held] : FHeld->Held) {
            if (connection->Phase == TConnection::TPhase::Head) {
                waiting.push_back(connection);
            }
        }
        for (TConnection* connection : waiting) {
            Forget(*connection, false);
        }
    });
}

// FEnded is set first, so tasks posted later are dropped and queued tasks see Ended() and return.
// Held connections are then let go directly rather than posted.
void TConnectionLoop::EndAll() {
    {
        std::scoped_lock lock(FLock);
        FEnded = true;
    }
    std::vector<TConnection*> all;
    for (const auto& [connection, held] : FHeld->Held) {
        all.push_back(connection);
    }
    for (TConnection* connection : all) {
        Forget(*connection, false);
    }
}

namespace {

// Done makes a second call a no-op that returns -1. Closing the socket and cancelling the timer
// complete pending waits with an error, so their handlers do not step.
int Forget(TConnectionLoop::TConnection& connection, bool keep) {
    if (connection.Done) {
        return -1;
    }
    connection.Done = true;
    connection.Timer.cancel();
    asio::error_code ignored;
    int kept = -1;
    if (keep) {
        kept = connection.Socket.release();
    } else {
        connection.Socket.close(ignored);
    }
    // Last: the registry may hold the only reference.
    connection.Unlist();
    return kept;
}

/// The connection goes back to be served, with every byte read of it.
void HandBack(const TConnectionPtr& connection) {
    // Arrived includes any bytes read past the end of the head.
    TAcceptedConnection accepted = std::move(connection->Accepted);
    accepted.Handle = Forget(*connection, true);
    connection->GiveBack(std::move(accepted));
}

/// The head has not come whole in time: its reply, if it gets one, then the close.
void HeadTimedOut(const TConnectionPtr& connection) {
    // With an empty reply the connection closes at once; otherwise the reply is sent and the
    // connection closes through linger.
    const std::string reply = connection->Watch->TimedOutReply();
    connection->Watch.reset();
    if (reply.empty()) {
        Forget(*connection, false);
        return;
    }
    connection->Rest = TReplyRest{};
    connection->Rest.AddCopy(reply);
    connection->Rest.Close = TCloseAfter::Linger;
    connection->Rest.NoProgressLimit = connection->ReplyLimit;
    connection->Phase = TConnectionLoop::TConnection::TPhase::Reply;
    connection->Deadline = TClock::now() + connection->ReplyLimit;
    Step(connection);
}

void StepHead(const TConnectionPtr& connection) {
    std::array<char, 16 * 1024> buffer; // only written to
    std::size_t taken = 0;
    for (;;) {
        const ssize_t count = ::recv(connection->Fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (count > 0) {
            const std::string_view bytes(buffer.data(), static_cast<std::size_t>(count));
            connection->Accepted.Arrived.append(bytes);
            if (connection->Watch->Feed(bytes)) {
                HandBack(connection);
                return;
            }
            // Each step yields after kStepBytes. For example, four full reads of 16384 bytes reach
            // 65536, which triggers a re-post instead of a fifth read.
            if ((taken += static_cast<std::size_t>(count)) >= kStepBytes) {
                StepAgainSoon(connection);
                return;
            }
            continue;
        }
        // A read interrupted by a signal is simply retried.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && WouldBlock(errno)) {
            break;
        }
        // The peer has closed (or failed): a request begun is served as it stands, a connection
        // that said nothing is let go quietly.
        if (count == 0 && !connection->Accepted.Arrived.empty()) {
            HandBack(connection);
        } else {
            Forget(*connection, false);
        }
        return;
    }
    // The deadline is checked only after the socket is drained, so a head completed by bytes
    // already waiting is still handed back.
    if (TClock::now() >= connection->Deadline) {
        HeadTimedOut(connection);
        return;
    }
    // Whichever of the read wait and the timer fires first steps the connection; the later one
    // runs another step, which re-arms its waits if needed.
    WaitRead(connection);
    WakeAt(connection, connection->Deadline);
}

void StartClose(const TConnectionPtr& connection) {
    const TCloseAfter close = connection->Rest.Close;
    // Sent closes at once, and Reply closes at once only when no unread data waits; otherwise the
    // connection lingers within the same no-progress limit.
    if (close == TCloseAfter::Sent || (close == TCloseAfter::Reply && !UnreadWaits(connection->Fd()))) {
        Forget(*connection, false);
        return;
    }
    connection->Phase = TConnectionLoop::TConnection::TPhase::Close;
    connection->Linger = TLinger{};
    connection->Linger.Deadline = TClock::now() + connection->Rest.NoProgressLimit;
    Step(connection);
}

void StepReply(const TConnectionPtr& connection) {
    bool progressed = false;
    const TPushResult result = PushRest(connection->Fd(), connection->Rest, progressed);
    if (result == TPushResult::Sent) {
        // Exchanging clears OnSent, so it runs only once.
        if (const auto onSent = std::exchange(connection->Rest.OnSent, nullptr)) {
            onSent();
        }
        StartClose(connection);
        return;
    }
    const auto now = TClock::now();
    // Any progress renews the window. For example, with a 30 s limit, progress at t = 10 s moves
    // the deadline to t = 40 s.
    if (progressed) {
        connection->Deadline = now + connection->Rest.NoProgressLimit;
    }
    // Any result other than Sent or Full ends the connection, as does a full send buffer once the
    // deadline has passed.
    if (result != TPushResult::Full || now >= connection->Deadline) {
        // Failed, or the peer took nothing for the whole limit: given up.
        Forget(*connection, false);
        return;
    }
    WaitWrite(connection);
    WakeAt(connection, connection->Deadline);
}

void StepClose(const TConnectionPtr& connection) {
    const TLingerStep step = StepLinger(connection->Fd(), connection->Linger, true, kStepBytes);
    if (step.Done) {
        Forget(*connection, false);
        return;
    }
    // More data is waiting to be read, so the step yields and continues soon rather than
    // monopolising the loop.
    if (step.MoreWaiting) {
        StepAgainSoon(connection);
        return;
    }
    // Once the peer has closed, no read wait is armed and only the timer wakes the connection.
    if (!connection->Linger.PeerClosed) {
        WaitRead(connection);
    }
    WakeAt(connection, step.WakeAt);
}

// Every wait, timer and post comes through here; Done turns handlers that complete after Forget
// into no-ops.
void Step(const TConnectionPtr& connection) {
    if (connection->Done) {
        return;
    }
    try {
        switch (connection->Phase) {
        case TConnectionLoop::TConnection::TPhase::Head:
            StepHead(connection);
            break;
        case TConnectionLoop::TConnection::TPhase::Reply:
            StepReply(connection);
            break;
        case TConnectionLoop::TConnection::TPhase::Close:
            StepClose(connection);
            break;
        }
    } catch (...) {
        // Out of memory, or a log that cannot take its line: the connection ends, the loop
        // serves the others.
        Forget(*connection, false);
    }
}

} // namespace

} // namespace Corvantis
