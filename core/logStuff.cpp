#include "core/logStuff.h"

#include <utility>

namespace Corvantis {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

} // namespace

TLogClass::TLogClass(std::string fileName, TMessageSink* wnd, std::uint32_t msg, bool toFile, bool toWindow,
                     int intervalMs, std::unique_ptr<TTimer> timer)
    : FFileName(std::move(fileName)), FTimer(std::move(timer)), FToFile(toFile), FToWindow(toWindow),
      FWnd(wnd), FMsg(msg) {
    if (FFileName.empty()) {
        FToFile = false;
    } else {
        // Opened even when not logging to it, so the file exists and no other writer takes it.
        FFileHandle = std::make_unique<TLogFile>(FFileName);
        if (!FFileHandle->IsOpen()) {
            Add("Fail");
        }
    }
    if (FTimer) {
        // A timer that never fires would let the buffers grow without end.
        FTimer->Start(intervalMs > 0 ? intervalMs : kDefaultIntervalMs, [this] { Flush(); });
    }
}

TLogClass::~TLogClass() {
    if (FTimer) {
        FTimer->Stop();
    }
    WriteFileBuffer();
}

void TLogClass::Add(std::string_view line) {
    if (FToFile) {
        AddToFile(line);
    }
    if (FToWindow) {
        AddToWindow(line);
    }
}

void TLogClass::AddToFile(std::string_view line) {
    std::scoped_lock lock(FFileLock);
    FFileBuffer.append(line);
    FFileBuffer.append(kLineEnd);
}

void TLogClass::AddToWindow(std::string_view line) {
    std::scoped_lock lock(FWindowLock);
    FWindowBuffer.append(line);
    FWindowBuffer.append(kLineEnd);
}

void TLogClass::Flush() {
    WriteFileBuffer();
    if (!FToWindow) {
        return;
    }
    std::string pending;
    {
        std::scoped_lock lock(FWindowLock);
        pending.swap(FWindowBuffer);
    }
    if (!pending.empty() && FWnd != nullptr) {
        FWnd->Send(FMsg, pending);
    }
}

void TLogClass::WriteFileBuffer() {
    if (!FToFile) {
        return;
    }
    {
        std::scoped_lock lock(FFileLock);
        FFileBuffer.swap(FFileWriting);
    }
    // A failed write loses this tick's lines; the log has no one to report it to.
    if (!FFileWriting.empty() && FFileHandle) {
        FFileHandle->WriteAll(FFileWriting);
    }
    // Emptied but kept: the next tick's lines go into a buffer that has the room already, so a
    // line added at a busy time does not grow (and copy) the buffer while its lock is held.
    FFileWriting.clear();
}

} // namespace Corvantis
