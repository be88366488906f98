#include "admin/AdminThrd.h"

#include "core/Misc.h"
#include "http/HTTPHeaders.h"
#include "platform/Messages.h"

#include <array>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace Corvantis {

namespace {

/// The port the site listens on when the setting is no port number.
constexpr int kDefaultAdminPort = 34010;
/// How long a reply may make no progress before the connection is given up.
constexpr std::chrono::milliseconds kSendLimit{10000};
/// How long the close after a reply drops what the client still sends.
constexpr std::chrono::milliseconds kDrainLimit{1000};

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

/// The thread that checks passwords, one after the other, so that a slow hash holds no socket.
class TAdminThread::TLoginChecker final : public TThread {
public:
    explicit TLoginChecker(TErrorSink errors) : FErrors(std::move(errors)) { Start(); }
    ~TLoginChecker() override {
        Terminate();
        Join();
    }
    TLoginChecker(const TLoginChecker&) = delete;
    TLoginChecker& operator=(const TLoginChecker&) = delete;

    /// Runs `check` on the checker's thread, behind the checks queued before it.
    void Post(std::function<void()> check) { FLoop.Post(std::move(check)); }

protected:
    void Execute() override {
        while (!Terminated()) {
            try {
                FLoop.Run();
            } catch (...) {
                // A failing check ends only this run of the loop.
                ReportCaughtError(FErrors, "an administration login check");
            }
        }
    }
    void TerminatedSet() override { FLoop.PostQuit(); }

private:
    const TErrorSink FErrors;
    TMessageLoop FLoop;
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
    FChecker = std::make_unique<TLoginChecker>(FOptions.Errors);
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
    // A check still running finishes first; its result is never taken, the loop having ended.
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
    for (;;) {
        const TAcceptResult accepted = FListener->AcceptNext();
        if (accepted.Handle == kInvalidSocket) {
            return;
        }
        auto client = std::make_unique<TClient>(FLoop);
        TClient& entry = *client;
        entry.Socket.OnDataAvailable = [this, &entry] { ClientDataAvailable(entry); };
        // The socket closes itself after such an error; the clean-up releases it.
        entry.Socket.OnBgException = [this, &entry](const std::string& error) {
            entry.Closed = true;
            ReportError(FOptions.Errors, "an administration request from " + entry.Address, error);
        };
        if (!entry.Socket.Dup(accepted.Handle)) {
            continue;
        }
        entry.Address = entry.Socket.PeerAddr();
        if (OpenConnections(entry.Address) >= kMaxConnectionsPerAddress) {
            // One address cannot take every descriptor by opening connections that wait.
            continue;
        }
        entry.Timer.Start(std::chrono::milliseconds(FRequestTimeoutMs.load()), [&entry] {
            entry.Closed = true;
            entry.Socket.Close();
        });
        FClients.push_back(std::move(client));
        FClientCount = FClients.size();
    }
}

std::size_t TAdminThread::OpenConnections(const std::string& address) const {
    std::size_t count = 0;
    for (const auto& client : FClients) {
        if (!client->Closed && client->Address == address) {
            ++count;
        }
    }
    return count;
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
    gate->Waiting.push_back(&client);
    client.LoginWaiting = true;
    CheckNextLogin(client.Address);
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
        client.LoginWaiting = false;
        if (client.Closed) {
            continue;
        }
        gate.Checking = true;
        client.LoginChecking = true;
        const THTTPData& request = *client.Request;
        FChecker->Post([this, &client, settings = CurrentSettings(), user = request.RequestHeader.UserName,
                        password = request.RequestHeader.Password] {
            const bool passed = settings && AdminCredentialsPass(*settings, user, password);
            FLoop.Post([this, &client, passed] { LoginChecked(client, passed); });
        });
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
    const TAdminAnswer answer = AnswerAdminRequest(request.URL, states, DateTimeToHTTPDate(NowLocal()));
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
    const std::array<std::string_view, 2> parts = {text, "\r\n"};
    if (client.Socket.SendAll(parts, kSendLimit) != TSendResult::Sent) {
        (void)client.Socket.SendAll("\r\n", kSendLimit);
    }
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
    client.Socket.CloseAfterReply(kDrainLimit);
}

void TAdminThread::CleanupTimerTimer() {
    for (std::size_t i = FClients.size(); i > 0; --i) {
        const TClient& client = *FClients[i - 1];
        if (client.Closed && !client.LoginWaiting && !client.LoginChecking) {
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
}

} // namespace Corvantis
