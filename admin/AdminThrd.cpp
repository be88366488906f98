#include "admin/AdminThrd.h"

#include "core/Misc.h"
#include "http/HTTPHeaders.h"
#include "platform/Messages.h"

#include <array>
#include <mutex>
#include <utility>

namespace Corvantis {

namespace {

/// The port the site listens on when the setting is no port number.
constexpr int kDefaultAdminPort = 34010;
/// How long a reply may make no progress before the connection is given up.
constexpr std::chrono::milliseconds kSendLimit{10000};
/// How long the close after a reply drops what the client still sends.
constexpr std::chrono::milliseconds kDrainLimit{1000};

std::string PortText(const TSettingsProvider& settings) {
    const TSettingsSnapshot current = settings ? settings() : nullptr;
    const int port = current ? current->RemoteAdminPort : kDefaultAdminPort;
    // Port 0 lets the system choose one (ListeningPort tells which).
    return std::to_string(port >= 0 && port <= 65535 ? port : kDefaultAdminPort);
}

} // namespace

/// One accepted connection: its socket, what it has sent so far, and its one timer (the deadline
/// of the request, then the pause after a refused login).
struct TAdminThread::TClient {
    explicit TClient(TMessageLoop& loop) : Socket(loop), Timer(loop) {}

    TWSocket Socket;
    TLoopTimer Timer;
    std::string Received;
    bool Answered = false;
    bool Closed = false;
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
        }
    }

    cleanup.Cancel();
    FListener->OnSessionClosed = nullptr;
    FListener->Close();
    FListener.reset();
    FListeningPort = 0;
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
        entry.Socket.OnBgException = [&entry](const std::string&) { entry.Closed = true; };
        if (!entry.Socket.Dup(accepted.Handle)) {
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

void TAdminThread::ListenerSessionClosed() {
    // The loop's next round listens again.
    FLoop.Quit();
}

void TAdminThread::ClientDataAvailable(TClient& client) {
    std::array<char, kMaxRequest> buffer{};
    if (client.Answered || client.Closed) {
        // One request per connection: what follows it is dropped.
        (void)client.Socket.Receive(buffer.data(), buffer.size());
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
    THTTPData request;
    // The head alone, and no decoding before the parse: the site compares its addresses as sent.
    request.ParseRequest(RequestHead(client.Received));
    DispatchRequest(client, request);
}

void TAdminThread::DispatchRequest(TClient& client, const THTTPData& request) {
    if (!CheckCredentials(request)) {
        SendAuthRequired(client);
        return;
    }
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

bool TAdminThread::CheckCredentials(const THTTPData& request) const {
    TSettingsSnapshot settings;
    {
        // Never a snapshot from the middle of a restart's reload.
        std::unique_lock<std::mutex> lock;
        if (FOptions.SettingsLock != nullptr) {
            lock = std::unique_lock(*FOptions.SettingsLock);
        }
        settings = FOptions.Settings ? FOptions.Settings() : nullptr;
    }
    return settings &&
           AdminCredentialsPass(*settings, request.RequestHeader.UserName, request.RequestHeader.Password);
}

void TAdminThread::SendReply(TClient& client, const std::string& text) {
    const std::array<std::string_view, 2> parts = {text, "\r\n"};
    if (client.Socket.SendAll(parts, kSendLimit) != TSendResult::Sent) {
        (void)client.Socket.SendAll("\r\n", kSendLimit);
    }
}

void TAdminThread::SendAuthRequired(TClient& client) {
    SendReply(client, AuthRequiredText());
    // Only this client waits; the others are served meanwhile.
    client.Timer.Start(kAuthPause, [this, &client] {
        SendReply(client, "");
        FinishClient(client);
    });
}

void TAdminThread::FinishClient(TClient& client) {
    client.Closed = true;
    client.Socket.CloseAfterReply(kDrainLimit);
}

void TAdminThread::CleanupTimerTimer() {
    for (std::size_t i = FClients.size(); i > 0; --i) {
        if (FClients[i - 1]->Closed) {
            FClients.erase(FClients.begin() + static_cast<std::ptrdiff_t>(i - 1));
        }
    }
    FClientCount = FClients.size();
}

} // namespace Corvantis
