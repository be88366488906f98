/*
 * Worker threads are made only as jobs come: Queue starts one when the waiting jobs outnumber the
 * idle workers and fewer than FMaxThreads exist, and each worker runs Serve until the queue ends.
 * Serve takes Urgent jobs before Deferred ones under FLock and waits on FChanged while both are
 * empty. The destructor first expires FAlive so that results posted back are dropped, then marks
 * the end, clears the jobs not begun and joins the workers.
 */
#include "platform/WorkQueue.h"

#include "platform/Thread.h"

#include <algorithm>
#include <system_error>

namespace Corvantis {

TPoster LoopPoster(TMessageLoop& loop) {
    return [&loop](std::function<void()> task) { loop.Post(std::move(task)); };
}

class TWorkQueue::TWorker final : public TThread {
public:
    explicit TWorker(TWorkQueue& queue) : FQueue(queue) {}
    ~TWorker() override { Join(); }
    TWorker(const TWorker&) = delete;
    TWorker& operator=(const TWorker&) = delete;

protected:
    void Execute() override { FQueue.Serve(); }

private:
    TWorkQueue& FQueue;
};

TWorkQueue::TWorkQueue(std::size_t threads, TErrorSink errors, std::string serving)
    : FMaxThreads(std::max<std::size_t>(threads, 1)), FErrors(std::move(errors)),
      FServing(std::move(serving)), FAlive(std::make_shared<bool>(true)) {}

TWorkQueue::~TWorkQueue() {
    // Reset before anything else, so a result already posted to a loop finds its weak pointer
    // expired and skips `done`.
    FAlive.reset();
    std::vector<std::unique_ptr<TWorker>> workers;
    {
        std::scoped_lock lock(FLock);
        FEnding = true;
        FUrgent.clear();
        FDeferred.clear();
        // Moved out so that the joins happen after FLock is released; each worker needs FLock to
        // see FEnding.
        workers = std::move(FWorkers);
    }
    FChanged.notify_all();
    workers.clear(); // joins each
}

std::size_t TWorkQueue::Threads() const {
    std::scoped_lock lock(FLock);
    return FWorkers.size();
}

void TWorkQueue::Queue(std::function<void()> job, TWorkRank rank) {
    {
        std::scoped_lock lock(FLock);
        (rank == TWorkRank::Urgent ? FUrgent : FDeferred).push_back(std::move(job));
        // For example, two jobs waiting and one idle worker give 2 > 1, so a thread is made if the
        // limit allows.
        if (FUrgent.size() + FDeferred.size() > FIdle && FWorkers.size() < FMaxThreads) {
            auto worker = std::make_unique<TWorker>(*this);
            try {
                worker->Start();
                FWorkers.push_back(std::move(worker));
            } catch (const std::system_error&) {
                // With no thread at all the job is taken back out and the error passed on to the
                // caller.
                if (FWorkers.empty()) {
                    // Nothing would ever run it.
                    (rank == TWorkRank::Urgent ? FUrgent : FDeferred).pop_back();
                    throw;
                }
                // The threads there are take it in turn.
            }
        }
    }
    // Notified after the lock is released, so the woken worker can take FLock at once.
    FChanged.notify_one();
}

void TWorkQueue::Serve() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(FLock);
            // FIdle counts the workers blocked here, which is what Queue compares the waiting jobs
            // against.
            ++FIdle;
            FChanged.wait(lock, [this] { return FEnding || !FUrgent.empty() || !FDeferred.empty(); });
            --FIdle;
            if (FEnding) {
                return;
            }
            auto& queue = FUrgent.empty() ? FDeferred : FUrgent;
            job = std::move(queue.front());
            queue.pop_front();
        }
        // The job runs outside the lock, so other workers and Queue are not held up by it.
        try {
            job();
        } catch (...) {
            // Only the hand-back itself can fail here (the work's own errors are caught in it).
            ReportCaughtError(FErrors, FServing);
        }
    }
}

} // namespace Corvantis
