/*
 * A QSocketNotifier watches the guard's descriptor; each signal accepts every waiting connection,
 * gives it a TPending with its own notifier and reads it at once. A read that ends, complete or
 * not, marks the record Done and disables its notifier, and one queued RemoveDone later erases all
 * done records. Only a complete record equal to FAccepted reaches FOnMessage.
 */
#include "platform/qt/InstanceServer.h"

#include <QMetaObject>
#include <algorithm>

namespace Corvantis {

TInstanceServer::TInstanceServer(TInstanceGuard& guard, TInstanceMessage accepted, THandler onMessage,
                                 QObject* parent)
    : QObject(parent), FGuard(guard), FAccepted(accepted), FOnMessage(std::move(onMessage)) {
    // A negative handle means nothing is watched and no connection is ever accepted.
    if (FGuard.Handle() >= 0) {
        FNotifier = std::make_unique<QSocketNotifier>(FGuard.Handle(), QSocketNotifier::Read);
        connect(FNotifier.get(), &QSocketNotifier::activated, this, [this] { AcceptPending(); });
    }
}

TInstanceServer::~TInstanceServer() = default;

void TInstanceServer::AcceptPending() {
    while (auto connection = FGuard.Accept()) {
        if (FPending.size() >= kMaxPending) {
            FPending.erase(FPending.begin());
        }
        auto pending = std::make_unique<TPending>(TPending{std::move(*connection), nullptr, false});
        pending->Notifier =
            std::make_unique<QSocketNotifier>(pending->Connection.Handle(), QSocketNotifier::Read);
        // The record lives on the heap, so this pointer stays valid when FPending grows.
        TPending* raw = pending.get();
        connect(raw->Notifier.get(), &QSocketNotifier::activated, this, [this, raw] { ReadFrom(*raw); });
        FPending.push_back(std::move(pending));
        // The record may be there already.
        ReadFrom(*raw);
    }
}

void TInstanceServer::ReadFrom(TPending& pending) {
    // A notifier may still fire before the sweep; Done keeps a finished record from being read
    // again.
    if (pending.Done) {
        return;
    }
    const auto state = pending.Connection.Read();
    if (state == TInstanceConnection::TReadState::NeedMore) {
        return;
    }
    pending.Done = true;
    pending.Notifier->setEnabled(false);
    // A notifier must not be destroyed inside its own signal; the sweep runs from the event loop.
    if (!FSweepQueued) {
        FSweepQueued = true;
        QMetaObject::invokeMethod(
            this, [this] { RemoveDone(); }, Qt::QueuedConnection);
    }
    if (state == TInstanceConnection::TReadState::Complete && pending.Connection.Message() == FAccepted &&
        FOnMessage) {
        FOnMessage(pending.Connection.Message());
    }
}

void TInstanceServer::RemoveDone() {
    // Cleared first, so a record that finishes after this sweep queues a new one.
    FSweepQueued = false;
    std::erase_if(FPending, [](const std::unique_ptr<TPending>& pending) { return pending->Done; });
}

} // namespace Corvantis
