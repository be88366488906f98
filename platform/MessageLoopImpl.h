#pragma once
/// The inner working of TMessageLoop, shared with the platform's own components that run on a
/// loop (the sockets): the loop is an asio context run by one thread.

#include "platform/MessageLoop.h"

#include <asio.hpp>
#include <optional>

namespace Corvantis {

struct TMessageLoop::TImpl {
    asio::io_context Context{1};
    bool QuitSeen = false;
    std::optional<asio::signal_set> Signals;
};

} // namespace Corvantis
