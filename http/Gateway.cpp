/*
 * Walks the gateway table in its order, so earlier entries win. The first non-empty CutPathInfo
 * result is the cut path, and the first gateway whose Owns accepts the file serves it.
 */
#include "http/Gateway.h"

#include "http/HTTPHeaders.h"
#include "http/Request.h"

namespace Corvantis {

std::string CutGatewayPathInfo(std::span<const TGateway> gateways, const TSettings& settings,
                               std::string_view path) {
    for (const TGateway& gateway : gateways) {
        if (gateway.CutPathInfo) {
            if (std::string cut = gateway.CutPathInfo(settings, path); !cut.empty()) {
                return cut;
            }
        }
    }
    return std::string(path);
}

bool ServeByGateway(TRequest& request) {
    for (const TGateway& gateway : request.Gateways) {
        if (gateway.Owns && gateway.Owns(request.Settings, request.Data.FileName)) {
            // A method outside GET, POST, PUT and HEAD arrives as Other.
            if (!gateway.AnyMethod && request.Data.MethodKind == THTTPMethod::Other) {
                request.Reply.SendNotImplemented();
                return true;
            }
            request.Connection.ReplyMayTakeLong();
            gateway.Serve(request);
            return true;
        }
    }
    return false;
}

} // namespace Corvantis
