#pragma once
/// The buffered log writer of a server: server threads hand it lines at any time, and a timer on
/// the owning thread writes them to the log file and sends them to the window once per tick.

#include "platform/LogFile.h"
#include "platform/MessageSink.h"
#include "platform/Timer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace Corvantis {

/// A log with two buffers, one for the file and one for the window. Add may be called from any
/// thread; Flush, construction and destruction belong to the thread that owns the timer.
class TLogClass {
public:
    /// The interval used when the one given is 0 or less.
    static constexpr int kDefaultIntervalMs = 1000;

    /// A log writing to `fileName` (none when empty) and sending to `wnd` with `msg`, flushed by
    /// `timer` every `intervalMs` milliseconds (1000 when 0 or less). The file is opened or created
    /// even when `toFile` is false; when that fails the log's first line is "Fail".
    TLogClass(std::string fileName, TMessageSink* wnd, std::uint32_t msg, bool toFile, bool toWindow,
              int intervalMs, std::unique_ptr<TTimer> timer);
    /// Stops the timer and writes what is still waiting for the file; text waiting for the
    /// window is dropped, as the window may already be gone.
    ~TLogClass();
    TLogClass(const TLogClass&) = delete;
    TLogClass& operator=(const TLogClass&) = delete;

    /// Queues `line` (given without its line end) for the file and for the window, as switched.
    void Add(std::string_view line);
    /// Appends `line` and CR LF to the file buffer.
    void AddToFile(std::string_view line);
    /// Appends `line` and CR LF to the window buffer.
    void AddToWindow(std::string_view line);
    /// The timer's tick: one write of everything waiting for the file, then one synchronous
    /// message with everything waiting for the window. No buffer lock is held while the file is
    /// written or the window handles the message, so adding lines never waits for either; the
    /// receiver may add lines, which come with the next tick.
    void Flush();

    /// True when lines go to the file buffer (never without a file name).
    [[nodiscard]] bool ToFile() const { return FToFile; }
    /// True when lines go to the window buffer.
    [[nodiscard]] bool ToWindow() const { return FToWindow; }

private:
    void WriteFileBuffer();

    std::unique_ptr<TLogFile> FFileHandle; ///< none when no file name was given
    const std::string FFileName;
    std::mutex FFileLock;   ///< guards FFileBuffer
    std::mutex FWindowLock; ///< guards FWindowBuffer
    std::string FWindowBuffer;
    std::string FFileBuffer;
    /// The file buffer of the last tick, emptied once written and swapped in again at the next;
    /// only the flushing thread touches it between the swaps.
    std::string FFileWriting;
    std::unique_ptr<TTimer> FTimer;
    bool FToFile;
    const bool FToWindow;
    TMessageSink* const FWnd;
    const std::uint32_t FMsg;
};

} // namespace Corvantis
