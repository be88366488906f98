/*
 * Sends each error report on to the next sink and, while the log shows lines in its window, adds a
 * limited line there. LineFor does the limiting under FLock, so reports from every thread share
 * one burst and one repeat list.
 */
#include "core/ErrorLines.h"

#include "core/Misc.h"
#include "core/logStuff.h"
#include "platform/Text.h"

#include <algorithm>
#include <utility>

namespace Corvantis {

TErrorLines::TErrorLines(TErrorSink next) : FNext(std::move(next)) {}

TErrorSink TErrorLines::Sink() {
    return [this](std::string_view serving, std::string_view error) { Report(serving, error); };
}

void TErrorLines::Report(std::string_view serving, std::string_view error) {
    ReportError(FNext, serving, error);
    TLogClass* const log = FLog.load();
    if (log == nullptr || !log->ToWindow()) {
        return;
    }
    if (const std::optional<std::string> line = LineFor(serving, error, TClock::now())) {
        log->AddToWindow(*line);
    }
}

std::optional<std::string> TErrorLines::LineFor(std::string_view serving, std::string_view error,
                                                TClock::time_point now) {
    std::scoped_lock lock(FLock);
    if (FAllowed < kBurst) {
        // Lines come back only while the burst is below full: one per whole kLinePause since
        // FGivenBack, capped at kBurst. For example, 15 s later with 3 left, 2 come back (making
        // 5) and FGivenBack moves on 12 s, so the other 3 s carry over.
        const auto due = (now - FGivenBack) / kLinePause;
        if (due > 0) {
            FAllowed = static_cast<int>(std::min<decltype(due)>(kBurst, FAllowed + due));
            FGivenBack += due * kLinePause;
        }
    }
    std::erase_if(FShown, [now](const auto& shown) { return now - shown.second >= kRepeatPause; });
    if (FShown.contains(error) || FAllowed == 0) {
        ++FHeldBack;
        return std::nullopt;
    }
    // Spending the first line of a full burst starts the refill clock now, so no lines are owed
    // for idle time.
    if (FAllowed == kBurst) {
        FGivenBack = now;
    }
    --FAllowed;
    FShown.emplace(error, now);
    // The line is one line of the page whatever the texts hold.
    std::string line =
        "Error serving " + LogSafe(serving) + " - " + DateTimeToLogDate(NowLocal()) + " - " + LogSafe(error);
    if (const std::size_t heldBack = std::exchange(FHeldBack, 0); heldBack > 0) {
        line += " (" + std::to_string(heldBack) + (heldBack == 1 ? " more report" : " more reports") +
                " not shown)";
    }
    return line;
}

} // namespace Corvantis
