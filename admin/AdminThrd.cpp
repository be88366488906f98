#include "admin/AdminThrd.h"

#include "core/Misc.h"
#include "http/HTTPHeaders.h"
#include "platform/FileDescriptor.h"
#include "platform/Memory.h"
#include "platform/Messages.h"

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace Corvantis {

namespace {

/// The port the site listens on when the setting is no port number.
constexpr int kDefaultAdminPort = 34010;
/// How long a queued reply may make no progress before the connection is given up.
constexpr std::chrono::milliseconds kSendLimit{10000};
/// How long the close after a reply drops what the client still sends.
constexpr std::chrono::milliseconds kDrainLimit{1000};
/// The most connections taken at one notification of the listener.
constexpr std::size_t kAcceptsAtOnce = 64;
/// From this many connections held at once on, memory is given back once half of them are gone.
constexpr std::size_t kTrimAfterClients = 64;

using TClock = std::chrono::steady_clock;

std::string PortText(const TSettingsProvider& settings) {
    const TSettingsSnapshot current = settings ? settings() : nullptr;
    const int port = current ? current->RemoteAdminPort : kDefaultAdminPort;
    // Port 0 lets the system choose one (ListeningPort tells which).
    return std::to_string(port >= 0 && port <= 65535 ? port : kDefaultAdminPort);
}

} // namespace

/// One accepted connection: its socket, what it has sent so far, and its one timer (the deadline
/// of the request, then the pause before a 401).
struct TAdminThread::TClient {
    explicit TClient(TMessageLoop& loop) : Socket(loop), Timer(loop) {}

    TWSocket Socket;
    TLoopTimer Timer;
    std::string Address; ///< the peer's address
    std::string Received;
    /// The request read from the head of Received, once it is answered.
    std::unique_ptr<THTTPData> Request;
    bool Answered = false;
    bool Closed = false;
    bool ReplyQueued = false;   ///< its reply waits in the socket's queue; the close follows it
    bool LoginWaiting = false;  ///< in its address's queue of logins
    bool LoginChecking = false; ///< its login is being checked
};

/// The logins of one address: those waiting for their check in the order they came, whether one
/// is being checked, and when the last one was refused.
struct TAdminThread::TAddressGate {
    explicit TAddressGate(TMessageLoop& loop) : Timer(loop) {}

    std::deque<TClient*> Waiting;
    bool Checking = false;
    std::optional<TClock::time_point> LastRefusal;
    TLoopTimer Timer; ///< the end of the pause after the last refusal
};

TAdminThread::TAdminThread(TAdminThreadOptions options)
    : FOptions(std::move(options)), FPort(PortText(FOptions.Settings)) {
    IgnoreSigPipe();
    TThread::Start();
}

TAdminThread::~TAdminThread() {
    End();
}

void TAdminThread::StartListening() {
    if (FIdle.exchange(false)) {
        // The loop looks at the flag each time its run ends, also before its first run.
        FLoop.PostQuit();
    }
}

void TAdminThread::Shutdown() {
    Terminate();
}

void TAdminThread::TerminatedSet() {
    FLoop.PostQuit();
}

void TAdminThread::End() {
    Shutdown();
    Join();
}

void TAdminThread::Execute() {
    // One check at a time, so that a burst of guesses costs at most one hash's memory and time.
    FChecker = std::make_unique<TWorkQueue>(1, FOptions.Errors, "an administration login check");
    FListener = std::make_unique<TWSocket>(FLoop);
    FListener->OnSessionAvailable = [this] { ListenerSessionAvailable(); };
    FListener->OnSessionClosed = [this] { ListenerSessionClosed(); };
    TLoopTimer cleanup(FLoop);
    std::function<void()> tick;
    tick = [this, &cleanup, &tick] {
        CleanupTimerTimer();
        cleanup.Start(kCleanupInterval, tick);
    };
    cleanup.Start(kCleanupInterval, tick);

    while (!Terminated()) {
        if (!FIdle.load() && !FListener->Listening() && !FListenFailed) {
            Listen();
        }
        try {
            FLoop.Run();
        } catch (...) {
            // A failing task ends only this run of the loop.
            ReportCaughtError(FOptions.Errors, "a task of the administration thread");
        }
    }

    cleanup.Cancel();
    FListener->OnSessionClosed = nullptr;
    FListener->Close();
    FListener.reset();
    FListeningPort = 0;
    // A check still running finishes first; its result is never delivered.
    FChecker.reset();
    FGates.clear();
    while (!FClients.empty()) {
        FClients.pop_back();
    }
    FClientCount = 0;
}

void TAdminThread::Listen() {
    FListener->SetPort(FPort);
    FListener->SetAddr("0.0.0.0");
    const TListenResult result = FListener->Listen();
    if (result.Ok) {
        FListeningPort = FListener->LocalPort();
        return;
    }
    // No retry until the next program start: the port stays what it was read as.
    FListenFailed = true;
    FListeningPort = 0;
    if (FOptions.OnListenFailed) {
        FOptions.OnListenFailed(result.Error);
    }
}

void TAdminThread::ListenerSessionAvailable() {
    // Some at a time: the requests of those taken are read (and those not to be held closed)
    // before more are taken. The descriptors held are counted once for all of them.
    THeldConnections held = HeldConnections();
    const std::size_t mostWaiting = MaxWaitingLogins();
    const std::size_t mostHeld = MaxConnections();
    for (std::size_t taken = 0; taken < kAcceptsAtOnce; ++taken) {
        const TAcceptResult accepted = FListener->AcceptNext();
        if (accepted.Handle == kInvalidSocket) {
            return;
        }
        const std::string address = PeerAddrOf(accepted.Handle);
        std::size_t& ofAddress = held.ByAddress[address];
        // One address cannot take every descriptor by opening connections that wait; and while
        // the site holds as many logins as it may, a connection from an address whose login
        // would have to wait is not held too, nor answered, so that guessing from many addresses
        // gets no faster and takes no more descriptors.
        if (ofAddress >= kMaxConnectionsPerAddress ||
            (LoginMustWait(address) && FWaitingLogins >= mostWaiting)) {
            CloseSocketHandle(accepted.Handle);
            continue;
        }
        if (held.All >= mostHeld) {
            // Nor can many addresses together: the site keeps its share of the descriptors.
            const TClient* shed = ShedOldestSilent();
            if (shed == nullptr) {
                CloseSocketHandle(accepted.Handle);
                continue;
            }
            --held.All;
            --held.ByAddress[shed->Address];
        }
        auto client = std::make_unique<TClient>(FLoop);
        TClient& entry = *client;
        entry.Socket.OnDataAvailable = [this, &entry] { ClientDataAvailable(entry); };
        entry.Socket.OnDataSent = [&entry] {
            if (std::exchange(entry.ReplyQueued, false)) {
                entry.Timer.Cancel();
                entry.Socket.CloseAfterReplyAsync(kDrainLimit);
            }
        };
        // The socket closes itself after such an error; the clean-up releases it.
        entry.Socket.OnBgException = [this, &entry](const std::string& error) {
            entry.Closed = true;
            ReportError(FOptions.Errors, "an administration request from " + entry.Address, error);
        };
        if (!entry.Socket.Dup(accepted.Handle)) {
            continue;
        }
        entry.Address = address;
        ++held.All;
        ++ofAddress;
        entry.Timer.Start(std::chrono::milliseconds(FRequestTimeoutMs.load()), [&entry] {
            entry.Closed = true;
            entry.Socket.Close();
        });
        FClients.push_back(std::move(client));
        FClientCount = FClients.size();
        FPeakClients = std::max(FPeakClients, FClients.size());
    }
}

std::size_t TAdminThread::MaxWaitingLogins() {
    return std::clamp<std::size_t>(static_cast<std::size_t>(std::max(OpenDescriptorLimit(), 0)) / 16, 1,
                                   kMaxWaitingLogins);
}

std::size_t TAdminThread::MaxConnections() {
    return std::clamp<std::size_t>(static_cast<std::size_t>(std::max(OpenDescriptorLimit(), 0)) / 4, 4,
                                   kMaxConnections);
}

TAdminThread::THeldConnections TAdminThread::HeldConnections() const {
    THeldConnections held;
    for (const auto& client : FClients) {
        // A connection whose reply or close waits for the client still holds its descriptor.
        if (!client->Closed || client->ReplyQueued || client->Socket.Closing()) {
            ++held.All;
            ++held.ByAddress[client->Address];
        }
    }
    return held;
}

const TAdminThread::TClient* TAdminThread::ShedOldestSilent() {
    for (const auto& client : FClients) {
        if (!client->Answered && !client->Closed) {
            // The longest wait for a request that has not come: a browser sends its own at once.
            client->Closed = true;
            client->Timer.Cancel();
            client->Socket.Close();
            return client.get();
        }
    }
    return nullptr;
}

void TAdminThread::ListenerSessionClosed() {
    // The loop's next round listens again.
    FLoop.Quit();
}

void TAdminThread::ClientDataAvailable(TClient& client) {
    std::array<char, kMaxRequest> buffer{};
    if (client.Answered || client.Closed) {
        // One request per connection: what follows it is dropped.
        const std::int64_t count = client.Socket.Receive(buffer.data(), buffer.size());
        if (count == 0 && client.LoginWaiting) {
            // Gone before its login was checked: it is not checked at all.
            client.Closed = true;
            client.Socket.Close();
        }
        return;
    }
    const std::int64_t count = client.Socket.Receive(buffer.data(), kMaxRequest - client.Received.size());
    if (count < 0) {
        return;
    }
    if (count == 0) {
        // The client has finished sending (or the connection failed): what came is the request.
        AnswerRequest(client);
        return;
    }
    client.Received.append(buffer.data(), static_cast<std::size_t>(count));
    if (client.Received.size() >= kMaxRequest || SplitRequest(client.Received)) {
        AnswerRequest(client);
    }
}

void TAdminThread::AnswerRequest(TClient& client) {
    client.Answered = true;
    client.Timer.Cancel();
    if (client.Received.empty()) {
        SendAuthRequired(client);
        return;
    }
    client.Request = std::make_unique<THTTPData>();
    // The head alone, and no decoding before the parse: the site compares its addresses as sent.
    client.Request->ParseRequest(RequestHead(client.Received));
    if (!PresentsCredentials(client.Request->RequestHeader.Lines())) {
        // A browser's first try: refused after its own pause, holding back no other login.
        SendAuthRequired(client);
        return;
    }
    auto& gate = FGates[client.Address];
    if (!gate) {
        gate = std::make_unique<TAddressGate>(FLoop);
    }
    if (LoginMustWait(client.Address) && FWaitingLogins >= MaxWaitingLogins()) {
        // As at the connection's acceptance: the site holds as many logins as it may.
        client.Closed = true;
        client.Socket.Close();
        return;
    }
    gate->Waiting.push_back(&client);
    ++FWaitingLogins;
    client.LoginWaiting = true;
    CheckNextLogin(client.Address);
}

bool TAdminThread::LoginMustWait(const std::string& address) const {
    const auto found = FGates.find(address);
    if (found == FGates.end()) {
        return false;
    }
    const TAddressGate& gate = *found->second;
    return gate.Checking || !gate.Waiting.empty() ||
           (gate.LastRefusal && TClock::now() < *gate.LastRefusal + kAuthPause);
}

void TAdminThread::CheckNextLogin(const std::string& address) {
    const auto found = FGates.find(address);
    if (found == FGates.end()) {
        return;
    }
    TAddressGate& gate = *found->second;
    while (!gate.Checking && !gate.Waiting.empty()) {
        const TClock::time_point now = TClock::now();
        if (gate.LastRefusal && now < *gate.LastRefusal + kAuthPause) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*gate.LastRefusal + kAuthPause - now);
            gate.Timer.Start(left, [this, address] { CheckNextLogin(address); });
            return;
        }
        TClient& client = *gate.Waiting.front();
        gate.Waiting.pop_front();
        --FWaitingLogins;
        client.LoginWaiting = false;
        if (client.Closed) {
            continue;
        }
        gate.Checking = true;
        client.LoginChecking = true;
        const THTTPData& request = *client.Request;
        // The checks of addresses without a refusal go before the others.
        FChecker->Post(
            LoopPoster(FLoop),
            [settings = CurrentSettings(), user = request.RequestHeader.UserName,
             password = request.RequestHeader.Password] {
                return settings && AdminCredentialsPass(*settings, user, password);
            },
            // A check that failed (reported) lets nobody in.
            [this, &client](std::optional<bool> passed) { LoginChecked(client, passed.value_or(false)); },
            gate.LastRefusal ? TWorkRank::Deferred : TWorkRank::Urgent);
    }
}

void TAdminThread::LoginChecked(TClient& client, bool passed) {
    client.LoginChecking = false;
    // The gate stays while one of its logins is being checked.
    TAddressGate& gate = *FGates.at(client.Address);
    gate.Checking = false;
    if (!passed) {
        gate.LastRefusal = TClock::now();
    }
    if (!client.Closed) {
        if (passed) {
            DispatchRequest(client, *client.Request);
        } else {
            SendAuthRequired(client);
        }
    }
    CheckNextLogin(client.Address);
}

void TAdminThread::DispatchRequest(TClient& client, const THTTPData& request) {
    const TServerStates states = FOptions.ServerStates ? FOptions.ServerStates() : TServerStates{};
    // The site answers the methods a request line is parsed for; another method word keeps its
    // URL only so that the HTTP server can hand it to a program, and gets the page of a request
    // without a recognised method.
    const std::string url = request.MethodKind == THTTPMethod::Other ? std::string() : request.URL;
    const TAdminAnswer answer = AnswerAdminRequest(url, states, DateTimeToHTTPDate(NowLocal()));
    SendReply(client, answer.Text);
    // A command's page is sent in any case; the command itself only when it came from this site's
    // own pages, so that no other page a logged-in browser shows can change the servers.
    if (answer.Action && FOptions.MainWindow != nullptr &&
        CommandFromOwnSite(RequestHeaderValue(request.RequestHeader.Lines(), "Host"),
                           request.RequestHeader.Referer, FListeningPort.load())) {
        FOptions.MainWindow->Post(WM_ADMINACTION, static_cast<std::intptr_t>(*answer.Action));
    }
    FinishClient(client);
}

TSettingsSnapshot TAdminThread::CurrentSettings() const {
    // Never a snapshot from the middle of a restart's reload.
    std::unique_lock<std::mutex> lock;
    if (FOptions.SettingsLock != nullptr) {
        lock = std::unique_lock(*FOptions.SettingsLock);
    }
    return FOptions.Settings ? FOptions.Settings() : nullptr;
}

void TAdminThread::SendReply(TClient& client, const std::string& text) {
    // Queued on the loop: a client that takes its page slowly holds up no other. A refused send
    // means the connection is gone, so there is nothing to send in its place.
    (void)client.Socket.Send(text + "\r\n");
}

void TAdminThread::SendAuthRequired(TClient& client) {
    // Nothing of the reply goes before the pause has passed; only this client waits.
    client.Timer.Start(kAuthPause, [this, &client] {
        if (!client.Closed) {
            SendReply(client, AuthRequiredText() + "\r\n");
        }
        FinishClient(client);
    });
}

void TAdminThread::FinishClient(TClient& client) {
    client.Closed = true;
    if (client.Socket.AllSent()) {
        client.Socket.CloseAfterReplyAsync(kDrainLimit);
        return;
    }
    // The close follows once the reply is out (OnDataSent), as long as the client takes some of it.
    client.ReplyQueued = true;
    WatchQueuedReply(client, client.Socket.Unsent());
}

void TAdminThread::WatchQueuedReply(TClient& client, std::size_t unsent) {
    client.Timer.Start(kSendLimit, [this, &client, unsent] {
        if (!client.ReplyQueued) {
            return;
        }
        const std::size_t left = client.Socket.Unsent();
        if (left >= unsent) {
            client.ReplyQueued = false;
            client.Socket.Close();
            return;
        }
        WatchQueuedReply(client, left);
    });
}

void TAdminThread::CleanupTimerTimer() {
    for (std::size_t i = FClients.size(); i > 0; --i) {
        const TClient& client = *FClients[i - 1];
        if (client.Closed && !client.ReplyQueued && !client.Socket.Closing() && !client.LoginWaiting &&
            !client.LoginChecking) {
            FClients.erase(FClients.begin() + static_cast<std::ptrdiff_t>(i - 1));
        }
    }
    FClientCount = FClients.size();
    const TClock::time_point now = TClock::now();
    std::erase_if(FGates, [now](const auto& entry) {
        const TAddressGate& gate = *entry.second;
        return !gate.Checking && gate.Waiting.empty() &&
               (!gate.LastRefusal || now >= *gate.LastRefusal + kAuthPause);
    });
    if (FPeakClients >= kTrimAfterClients) {
        FGiveBackPending = true;
    }
    if (FGiveBackPending && FClients.size() <= FPeakClients / 2) {
        // What a burst of connections held goes back to the system, not only when the allocator
        // next finds it worth while: each time half of them are gone, and last when neither a
        // connection nor an address's pause is left, so that the tail of the burst (the table of
        // addresses outlives their connections by a pause) is given back too.
        ReturnFreedMemory();
        FPeakClients = FClients.size();
        FGiveBackPending = !FClients.empty() || !FGates.empty();
    }
}

} // namespace Corvantis
