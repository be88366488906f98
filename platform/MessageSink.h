#pragma once
/// The receiver of the messages a server object delivers to the main window, behind an interface
/// so that tests can record them.

#include <cstdint>
#include <string>

namespace Corvantis {

/// A window that takes messages with a text, synchronously, on the thread that calls Send, and
/// posted messages with a number, handled later on its own thread.
class TMessageSink {
public:
    TMessageSink() = default;
    TMessageSink(const TMessageSink&) = delete;
    TMessageSink& operator=(const TMessageSink&) = delete;
    virtual ~TMessageSink() = default;

    /// Delivers message `messageNumber` (see platform/Messages.h) with `text` and returns when the
    /// receiver has handled it; `text` is valid only during the call, so a receiver copies what it keeps.
    virtual void Send(std::uint32_t messageNumber, const std::string& text) = 0;
    /// Queues message `messageNumber` with `wParam` for the receiver's own thread and returns at
    /// once, without waiting for it to be handled; callable from any thread.
    virtual void Post(std::uint32_t messageNumber, std::intptr_t wParam) = 0;
};

} // namespace Corvantis
