#pragma once
/// A log object for tests whose window text is recorded and read back on demand. Header-only: the
/// log class lives in the core library, which the test support library does not link.

#include "core/logStuff.h"
#include "platform/Messages.h"
#include "tests/support/ManualTimer.h"
#include "tests/support/RecordingSink.h"

#include <memory>
#include <string>
#include <vector>

namespace Corvantis::Test {

/// A TLogClass writing to the window only, flushed by the test through a manual timer.
class TLogCapture {
public:
    TLogCapture() {
        auto timer = std::make_unique<TManualTimer>();
        FTimer = timer.get();
        FLog = std::make_unique<TLogClass>("", &FSink, WM_HTTPLOG, false, true, 1000, std::move(timer));
    }

    [[nodiscard]] TLogClass& Log() { return *FLog; }

    /// Every line added so far, without line ends.
    [[nodiscard]] std::vector<std::string> Lines() const {
        FTimer->Fire();
        std::vector<std::string> lines;
        const std::string text = FSink.AllText();
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find("\r\n", start);
            lines.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 2;
        }
        return lines;
    }

private:
    TRecordingSink FSink;
    TManualTimer* FTimer = nullptr;
    std::unique_ptr<TLogClass> FLog;
};

} // namespace Corvantis::Test
