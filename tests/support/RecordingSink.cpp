/*
 * Records each Send or Post under FLock and hands out copies or joined text. Readers on other
 * threads therefore never see the vector while it changes.
 */
#include "tests/support/RecordingSink.h"

namespace Corvantis::Test {

void TRecordingSink::Send(std::uint32_t messageNumber, const std::string& text) {
    {
        std::scoped_lock lock(FLock);
        FMessages.push_back({messageNumber, text, 0, false});
    }
    // The action runs after the lock is released, so it may call Messages or AllText without
    // blocking on FLock.
    if (FOnSend) {
        FOnSend();
    }
}

void TRecordingSink::Post(std::uint32_t messageNumber, std::intptr_t wParam) {
    {
        std::scoped_lock lock(FLock);
        FMessages.push_back({messageNumber, {}, wParam, true});
    }
    if (FOnSend) {
        FOnSend();
    }
}

std::vector<TRecordingSink::TMessage> TRecordingSink::Messages() const {
    std::scoped_lock lock(FLock);
    return FMessages;
}

std::string TRecordingSink::AllText() const {
    std::scoped_lock lock(FLock);
    std::string all;
    for (const auto& message : FMessages) {
        // Posted messages have empty text and add nothing.
        all += message.Text;
    }
    return all;
}

} // namespace Corvantis::Test
