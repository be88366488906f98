#pragma once
/// The inner working of TMessageLoop, shared with the platform's own components that run on a
/// loop (the sockets): the loop is an asio context run by one thread.

#include "platform/MessageLoop.h"
#include "platform/TerminationSignals.h"

#include <asio.hpp>
#include <memory>
#include <optional>

namespace Corvantis {

struct TMessageLoop::TImpl {
    asio::io_context Context{1};
    bool QuitSeen = false;
    std::unique_ptr<TTerminationSignals> Signals;
    /// The loop's wait on the signals' handle, which stays theirs to close.
    std::optional<asio::posix::stream_descriptor> SignalWait;

    TImpl() = default;
    ~TImpl() {
        if (SignalWait) {
            (void)SignalWait->release();
        }
    }
    TImpl(const TImpl&) = delete;
    TImpl& operator=(const TImpl&) = delete;
};

} // namespace Corvantis
