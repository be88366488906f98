#pragma once
/// A message receiver that keeps every message it is sent.

#include "platform/MessageSink.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Corvantis::Test {

/// TMessageSink that records each message with a copy of its text (or its WParam when posted),
/// in the order received.
class TRecordingSink : public TMessageSink {
public:
    struct TMessage {
        std::uint32_t Number = 0;
        std::string Text;
        std::intptr_t WParam = 0;
        bool Posted = false; ///< came through Post (no text), not Send
    };

    void Send(std::uint32_t messageNumber, const std::string& text) override;
    void Post(std::uint32_t messageNumber, std::intptr_t wParam) override;

    /// A copy of the messages received so far.
    [[nodiscard]] std::vector<TMessage> Messages() const;
    /// All texts received, joined in order.
    [[nodiscard]] std::string AllText() const;
    /// Runs `action` inside each later Send or Post, after the message is recorded (to act as a receiver
    /// that does something while it handles the message).
    void OnSend(std::function<void()> action) { FOnSend = std::move(action); }

private:
    mutable std::mutex FLock; ///< guards FMessages
    std::vector<TMessage> FMessages;
    std::function<void()> FOnSend;
};

} // namespace Corvantis::Test
