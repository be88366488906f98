#pragma once
/// The one work queue of the program: a few threads of its own that do the work handed to them
/// (a login's password check, a password's hash), each result posted back to the loop of the one
/// who handed the work over, so that no loop that others need waits on such work.

#include "platform/ErrorSink.h"
#include "platform/MessageLoop.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Corvantis {

/// Hands a task to a loop, to run there later on that loop's thread; callable from any thread.
using TPoster = std::function<void(std::function<void()>)>;

/// The poster of `loop`.
[[nodiscard]] TPoster LoopPoster(TMessageLoop& loop);

/// Which work begins first: every Urgent piece that waits is begun before any Deferred one.
enum class TWorkRank { Urgent, Deferred };

/// Runs work on at most a fixed number of threads, made as the work comes, and posts each result
/// back. Its owner makes and destroys it on the thread of the loop the results go to.
class TWorkQueue {
public:
    /// At most `threads` pieces run at once (at least one); a piece that fails is reported on
    /// `errors` as an error serving `serving`.
    TWorkQueue(std::size_t threads, TErrorSink errors, std::string serving);
    /// Drops the work not begun and waits for the work being done; no result of this queue is
    /// delivered from then on, also none that was posted back already.
    ~TWorkQueue();
    TWorkQueue(const TWorkQueue&) = delete;
    TWorkQueue& operator=(const TWorkQueue&) = delete;

    /// Runs `work` on a thread of the queue, behind the work of its rank that waits, then `done`
    /// through `back` with the work's result, or with no value when the work failed (its error is
    /// reported first). Any thread; raises std::system_error when no thread can be made to run it.
    template <typename TWork, typename TDone>
    void Post(TPoster back, TWork work, TDone done, TWorkRank rank = TWorkRank::Urgent) {
        using TResult = std::decay_t<std::invoke_result_t<TWork&>>;
        Queue(
            [this, alive = std::weak_ptr<void>(FAlive), back = std::move(back), work = std::move(work),
             done = std::move(done)]() mutable {
                std::optional<TResult> result;
                try {
                    result.emplace(work());
                } catch (...) {
                    ReportCaughtError(FErrors, FServing);
                }
                back(
                    [alive = std::move(alive), done = std::move(done), result = std::move(result)]() mutable {
                        if (!alive.expired()) {
                            done(std::move(result));
                        }
                    });
            },
            rank);
    }

    /// How many threads the queue has made so far.
    [[nodiscard]] std::size_t Threads() const;

private:
    class TWorker;
    void Queue(std::function<void()> job, TWorkRank rank);
    /// A worker's loop: takes the next job until the queue ends.
    void Serve();

    const std::size_t FMaxThreads;
    const TErrorSink FErrors;
    const std::string FServing;
    /// Expires when the queue ends: a result posted back runs only while it lives.
    std::shared_ptr<void> FAlive;
    mutable std::mutex FLock; ///< guards the queues, FIdle, FEnding and FWorkers
    std::condition_variable FChanged;
    std::deque<std::function<void()>> FUrgent;
    std::deque<std::function<void()>> FDeferred;
    std::size_t FIdle = 0; ///< workers waiting for a job
    bool FEnding = false;
    std::vector<std::unique_ptr<TWorker>> FWorkers;
};

} // namespace Corvantis
