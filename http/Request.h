#pragma once
/// One HTTP request as it is served: what was read of it, the connection it came on, its reply,
/// the settings snapshot and the gateways it is served with, and what the dispatch has learnt of
/// its file. The dispatch steps and the gateways take it whole.

#include "http/HttpConnection.h"
#include "http/Replies.h"
#include "http/URLMapping.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Corvantis {

class THTTPData;
struct TSettings;

/// A request being served. Holds references only: the data, the connection and the context
/// outlive it.
struct TRequest {
    /// The request in `data` on `connection`, served with the context's settings snapshot (raises
    /// std::logic_error when it has none), cache, log and gateways (none: every file is static).
    TRequest(THTTPData& data, THttpConnection& connection, const TServerContext& context);

    THTTPData& Data;
    THttpConnection& Connection;
    const TSettings& Settings;
    /// The gateways in the order they are asked.
    std::span<const TGateway> Gateways;
    THttpReply Reply;
    /// The URL mapped to its file (MapRequest).
    TURLMapping Mapping;
    /// The one look at the file to serve; the static replies send by it.
    std::optional<TFileFacts> Facts;
    /// Where an error met while serving it is told, with the request (standard error when the
    /// server has no sink).
    const TErrorSink* Errors;

    /// Tells `error` where the server reports errors, with what was being served.
    void ReportError(std::string_view error) const;
};

/// What was being served, as error reports name it: "HTTP request GET /a from 10.0.0.1".
[[nodiscard]] std::string ServingText(const THTTPData& data);

} // namespace Corvantis
