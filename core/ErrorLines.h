#pragma once
/// The errors a server reports, shown to the window user as lines on the server's log page, and
/// kept from flooding it: TErrorLines.

#include "platform/ErrorSink.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace Corvantis {

class TLogClass;

/// One log page's share of the errors that its server reports. Each report goes on to the next
/// sink (standard error) and, as the line "Error serving <what> - <date> - <error>", to the
/// window buffer of the page's log, within two limits: an error already shown in the last
/// kRepeatPause is not shown again, and after a burst of kBurst lines one more line is let
/// through every kLinePause. What the limits hold back is counted, and the next line shown says
/// how many reports were not.
class TErrorLines {
public:
    using TClock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kRepeatPause{60};
    static constexpr int kBurst = 10;
    static constexpr std::chrono::seconds kLinePause{6};

    /// Reports go on to `next` (standard error when empty).
    explicit TErrorLines(TErrorSink next = {});
    TErrorLines(const TErrorLines&) = delete;
    TErrorLines& operator=(const TErrorLines&) = delete;

    /// The log whose page shows the lines; none: the reports only go on. Set before the log is
    /// released; any thread.
    void SetLog(TLogClass* log) { FLog.store(log); }
    /// The sink to give the server; it must not outlive this object.
    [[nodiscard]] TErrorSink Sink();

    /// The line to show for a report made at `now`, or none when the limits hold it back (it is
    /// counted then).
    [[nodiscard]] std::optional<std::string> LineFor(std::string_view serving, std::string_view error,
                                                     TClock::time_point now);

private:
    void Report(std::string_view serving, std::string_view error);

    const TErrorSink FNext;
    std::atomic<TLogClass*> FLog{nullptr};
    std::mutex FLock; ///< guards what follows
    /// The lines the burst allows now, and when the last of them was given back.
    int FAllowed = kBurst;
    TClock::time_point FGivenBack{};
    /// The errors shown in the last kRepeatPause, with when each was shown.
    std::map<std::string, TClock::time_point, std::less<>> FShown;
    std::size_t FHeldBack = 0;
};

} // namespace Corvantis
