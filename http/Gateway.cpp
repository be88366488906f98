#include "http/Gateway.h"

#include "http/HTTPHeaders.h"
#include "http/HttpConnection.h"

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

bool ServeByGateway(std::span<const TGateway> gateways, THTTPData& data, THttpConnection& connection,
                    THttpReply& reply, const TSettings& settings) {
    for (const TGateway& gateway : gateways) {
        if (gateway.Owns && gateway.Owns(settings, data.FileName)) {
            connection.ReplyMayTakeLong();
            gateway.Serve(data, connection, reply, settings);
            return true;
        }
    }
    return false;
}

} // namespace Corvantis
