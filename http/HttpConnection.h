#pragma once
/// What serving a request needs of its connection, and what it needs of the server around it.
/// The connection thread implements THttpConnection over its socket; tests implement it in memory.
/// Serving a request is a function of the request, the settings snapshot and this context.

#include "core/Globals.h"
#include "http/Gateway.h"
#include "platform/ErrorSink.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Corvantis {

class THTMLCache;
class TLogClass;

/// Raised by a send that cannot complete (peer gone, no progress within the send time-out, the
/// connection ended from another thread). Caught once at the request boundary, which then ends the
/// connection without any further reply or log line.
class EConnectionLost : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One accepted HTTP connection. A send returns once its bytes are with the system or kept by the
/// connection, which finishes them after the request (nothing is lost at the close).
class THttpConnection {
public:
    THttpConnection() = default;
    THttpConnection(const THttpConnection&) = delete;
    THttpConnection& operator=(const THttpConnection&) = delete;
    virtual ~THttpConnection() = default;

    /// Sends the bytes (copied or written before return).
    virtual void Send(std::string_view bytes) = 0;
    /// Sends the bytes as Send does, but stops at `deadline`: false when it came before all of
    /// them were sent (a part may have gone). By default as Send, never late.
    virtual bool SendBy(std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
        (void)deadline;
        Send(bytes);
        return true;
    }
    /// Sends a reply header whose body the caller sends next, at once; the connection may hold it
    /// back to put both on the wire together, or send it at the end of the request when no body
    /// follows. By default it is sent as Send sends it.
    virtual void SendHead(std::string_view bytes) { Send(bytes); }
    /// Sends a shared, immutable body (a cache entry) without copying it.
    virtual void SendShared(std::shared_ptr<const std::string> body) = 0;
    /// Streams `length` bytes of the regular file `path` from `offset`, in fixed-size pieces or by
    /// the system's file-to-socket copy; never reads the whole file into memory.
    virtual void SendFile(const std::string& path, std::int64_t offset, std::int64_t length) = 0;

    /// Runs `action` once everything sent so far is with the system (never when the connection is
    /// lost before): at once where sends return only then, as by default.
    virtual void WhenSent(std::function<void()> action) { action(); }

    /// The reply about to be made may take long (a gateway runs, a folder is listed): the
    /// connection sees to it that other clients are not kept waiting meanwhile. Nothing by default.
    virtual void ReplyMayTakeLong() {}

    /// Ends the connection after the work in progress; harmless when it is already ending.
    virtual void AbortConnection() = 0;
    [[nodiscard]] virtual bool Aborted() const = 0;

    /// The peer's address in dotted form.
    [[nodiscard]] virtual std::string RemoteAddress() const = 0;
};

/// The shared objects a request is served with. The settings are the snapshot taken when the
/// request started; the cache, the log, the gateways and the error sink are the server's, shared
/// by every connection (no gateways: every file is served as a static file; no sink: errors are
/// told on standard error).
struct TServerContext {
    TSettingsSnapshot Settings;
    THTMLCache* Cache = nullptr;
    TLogClass* Log = nullptr;
    const TGatewayTable* Gateways = nullptr;
    const TErrorSink* Errors = nullptr;
};

} // namespace Corvantis
