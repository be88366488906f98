#pragma once
/// Hands work's results back to the user-interface thread (the work queue's poster for windows).

#include "platform/WorkQueue.h"

namespace Corvantis {

/// The poster of the user-interface thread's event loop: each task runs there, in the order
/// posted, from any thread. Whoever posts makes sure that what the task touches still lives (the
/// work queue does so for its results).
[[nodiscard]] TPoster UIPoster();

} // namespace Corvantis
