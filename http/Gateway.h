#pragma once
/// Where the HTTP dispatch meets the gateways: a table of what each gateway does, filled by the
/// gateways and handed to the server. The URL mapping asks it for the path-info cut, the dispatch
/// hands an existing file to the first gateway that owns it, and a stopping server tells each one.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Corvantis {

struct TRequest;
struct TSettings;

/// One gateway. Any part may be left empty: it then owns nothing, cuts nothing or has nothing to
/// do at a stop.
struct TGateway {
    /// True when the gateway serves the existing file `fileName`.
    std::function<bool(const TSettings& settings, std::string_view fileName)> Owns;
    /// The mapped `path` cut right after the gateway's program when the path names one with path
    /// info after it; empty when the gateway has nothing to cut.
    std::function<std::string(const TSettings& settings, std::string_view path)> CutPathInfo;
    /// Sends the reply and writes the log line of a request for a file the gateway owns.
    std::function<void(TRequest& request)> Serve;
    /// The server has stopped and no request is being served by it any more.
    std::function<void()> ServerStopped;
    /// True when the gateway is given requests of any method; another gateway is given only GET,
    /// POST, PUT and HEAD, and a request of another method for its file gets the 501 reply.
    bool AnyMethod = false;
};

/// The gateways in the order they are asked.
using TGatewayTable = std::vector<TGateway>;

/// The mapped path with the path info after a program's name cut off by the first gateway that
/// cuts it; the path unchanged when none does.
[[nodiscard]] std::string CutGatewayPathInfo(std::span<const TGateway> gateways, const TSettings& settings,
                                             std::string_view path);

/// Serves the request's existing file (`Data.FileName`) by the first of its gateways that owns it
/// (the 501 reply to a method that gateway is not given). False, with nothing sent, when the file
/// belongs to no gateway.
bool ServeByGateway(TRequest& request);

} // namespace Corvantis
