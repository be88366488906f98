#pragma once
/// The running instance's side of the single-instance guard on the Qt event loop: it accepts the
/// connections of later starts (of the same user only) and hands on the one record it expects;
/// every other record is dropped.

#include "platform/SingleInstance.h"

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <vector>

namespace Corvantis {

/// Watches a claimed TInstanceGuard. At most kMaxPending connections wait for their record at once;
/// a further one pushes the oldest out.
class TInstanceServer : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kMaxPending = 8;
    using THandler = std::function<void(const TInstanceMessage&)>;

    /// Starts watching `guard` (claimed, outliving this object); `onMessage` runs on this thread
    /// for each record equal to `accepted`.
    TInstanceServer(TInstanceGuard& guard, TInstanceMessage accepted, THandler onMessage,
                    QObject* parent = nullptr);
    ~TInstanceServer() override;

private:
    struct TPending {
        TInstanceConnection Connection;
        std::unique_ptr<QSocketNotifier> Notifier;
        bool Done = false;
    };

    void AcceptPending();
    void ReadFrom(TPending& pending);
    void RemoveDone();

    TInstanceGuard& FGuard;
    TInstanceMessage FAccepted;
    THandler FOnMessage;
    std::unique_ptr<QSocketNotifier> FNotifier;
    std::vector<std::unique_ptr<TPending>> FPending;
    bool FSweepQueued = false;
};

} // namespace Corvantis
