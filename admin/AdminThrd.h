#pragma once
/// The remote administration server: a small HTTP/1.0 server on its own port, behind a Basic
/// login, serving the administration site. It never touches the servers: the commands of the site
/// are posted to the main window as WM_ADMINACTION, after their reply page has been sent.

#include "admin/AdminPages.h"
#include "core/Globals.h"
#include "platform/ErrorSink.h"
#include "platform/MessageSink.h"
#include "platform/Thread.h"
#include "platform/WSocket.h"
#include "platform/WorkQueue.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Corvantis {

class THTTPData;

/// What the remote administration takes from its owner.
struct TAdminThreadOptions {
    /// The settings in effect: read once at creation for the port, then at every login.
    TSettingsProvider Settings;
    /// The owner's lock over a reload of the settings, held while a login takes them; none: no
    /// reload to wait for.
    std::mutex* SettingsLock = nullptr;
    /// The main window, which is posted WM_ADMINACTION (WParam a TAdminAction).
    TMessageSink* MainWindow = nullptr;
    /// Whether each server runs now (any thread may ask).
    std::function<TServerStates()> ServerStates;
    /// Runs on the administration thread when the site cannot listen, with the reason.
    std::function<void(const std::string&)> OnListenFailed;
    /// Receives what a request or the thread's loop raised (standard error when empty).
    TErrorSink Errors;
};

/// The remote administration thread. It idles, without a listening socket, until StartListening;
/// from then on it serves the site until Shutdown. Only StartListening, Shutdown, End and the
/// read-only queries are for other threads; everything else runs on this thread's own loop.
///
/// Logins are paced per client address: the logins of one address are checked one at a time,
/// and after a refused one the next is checked only once kAuthPause has passed, however many
/// connections the address opens. The password checks run on a thread of their own, so that the
/// loop (and with it every other address) never waits for a slow password hash; a login from an
/// address without a refusal is checked before those of addresses with one. The logins that wait
/// for their turn are bounded for the whole site (MaxWaitingLogins): beyond that, a connection
/// whose login would have to wait is closed unanswered.
class TAdminThread final : public TThread {
public:
    /// The longest request read; what has come by then is answered as it stands.
    static constexpr std::size_t kMaxRequest = 4096;
    /// The pause before any byte of a 401 reply; and, after a refused login, how long the next
    /// login from the same address waits before it is checked.
    static constexpr std::chrono::milliseconds kAuthPause{2000};
    /// The most connections one address may have open at once; a further one is closed unanswered.
    static constexpr std::size_t kMaxConnectionsPerAddress = 16;
    /// The most logins that wait for their turn at once, across every address (fewer where the
    /// descriptor limit is low: see MaxWaitingLogins).
    static constexpr std::size_t kMaxWaitingLogins = 64;
    /// The most connections the site holds at once (fewer where the descriptor limit is low: see
    /// MaxConnections).
    static constexpr std::size_t kMaxConnections = 1024;
    /// How often closed client connections are released.
    static constexpr std::chrono::milliseconds kCleanupInterval{2000};
    /// How long a connection may take to send its whole request head.
    static constexpr std::chrono::milliseconds kDefaultRequestTimeout{10000};

    /// Reads the port from the settings and starts the thread, idle.
    explicit TAdminThread(TAdminThreadOptions options);
    /// End, when the owner has not ended the thread yet.
    ~TAdminThread() override;
    TAdminThread(const TAdminThread&) = delete;
    TAdminThread& operator=(const TAdminThread&) = delete;

    /// The first call makes the thread listen on its port; later calls do nothing.
    void StartListening();
    /// Asks the thread to close its sockets and end, and returns at once.
    void Shutdown();
    /// Shutdown, then waits until the thread has ended.
    void End();

    /// The port text the thread listens on (RemoteAdminPort as read at creation).
    [[nodiscard]] const std::string& Port() const { return FPort; }
    /// The port listened on now; 0 while idle or when the listen failed.
    [[nodiscard]] int ListeningPort() const { return FListeningPort.load(); }
    /// True while the site listens.
    [[nodiscard]] bool Listening() const { return FListeningPort.load() != 0; }
    /// True once StartListening has been called.
    [[nodiscard]] bool ListenRequested() const { return !FIdle.load(); }
    /// Client connections still held (accepted and not yet released by the clean-up).
    [[nodiscard]] std::size_t ClientCount() const { return FClientCount.load(); }
    /// The most logins that may wait for their turn at once: kMaxWaitingLogins, and never more
    /// than a sixteenth of the process's descriptor limit (at least one).
    [[nodiscard]] static std::size_t MaxWaitingLogins();
    /// The most connections held at once: kMaxConnections, and never more than a quarter of the
    /// process's descriptor limit (at least four). At that bound a new connection takes the place
    /// of the one that has waited longest without sending its request, or is closed unanswered.
    [[nodiscard]] static std::size_t MaxConnections();

    /// How long a connection may take to send its request head (kDefaultRequestTimeout until
    /// set); for connections accepted from then on.
    void SetRequestTimeout(std::chrono::milliseconds timeout) { FRequestTimeoutMs = timeout.count(); }

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    struct TClient;
    struct TAddressGate;
    /// The connections that hold a descriptor: all of them, and by address.
    struct THeldConnections {
        std::size_t All = 0;
        std::map<std::string, std::size_t> ByAddress;
    };

    void Listen();
    void ListenerSessionAvailable();
    void ListenerSessionClosed();
    void ClientDataAvailable(TClient& client);
    void AnswerRequest(TClient& client);
    /// True when a login from `address` would wait for one checked before it or for the pause
    /// after a refusal.
    [[nodiscard]] bool LoginMustWait(const std::string& address) const;
    void CheckNextLogin(const std::string& address);
    void LoginChecked(TClient& client, bool passed);
    void DispatchRequest(TClient& client, const THTTPData& request);
    [[nodiscard]] TSettingsSnapshot CurrentSettings() const;
    [[nodiscard]] THeldConnections HeldConnections() const;
    /// Closes the connection that has waited longest for its request; which one, or none when
    /// none waits.
    const TClient* ShedOldestSilent();
    void SendReply(TClient& client, const std::string& text);
    void SendAuthRequired(TClient& client);
    void FinishClient(TClient& client);
    /// Gives the connection up when its queued reply has not shrunk below `unsent` by kSendLimit.
    void WatchQueuedReply(TClient& client, std::size_t unsent);
    void CleanupTimerTimer();

    const TAdminThreadOptions FOptions;
    const std::string FPort;
    std::atomic<bool> FIdle{true};
    std::atomic<int> FListeningPort{0};
    std::atomic<std::size_t> FClientCount{0};
    std::atomic<long long> FRequestTimeoutMs{kDefaultRequestTimeout.count()};

    TMessageLoop FLoop;
    // This thread only.
    std::unique_ptr<TWSocket> FListener;
    std::vector<std::unique_ptr<TClient>> FClients;
    /// The logins of each address that has some waiting, being checked or refused lately.
    std::map<std::string, std::unique_ptr<TAddressGate>> FGates;
    std::unique_ptr<TWorkQueue> FChecker; ///< where the passwords are checked
    /// The logins in the queues of FGates.
    std::size_t FWaitingLogins = 0;
    /// The most client connections held at once since memory was last given back.
    std::size_t FPeakClients = 0;
    /// A burst of connections was held: memory goes back until the last of them is released.
    bool FGiveBackPending = false;
    bool FListenFailed = false;
};

} // namespace Corvantis
