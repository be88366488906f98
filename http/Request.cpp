/*
 * Builds a request from the server context, holding references to its data, connection and
 * settings snapshot, and reports serving errors tagged with the request's method, URL and client
 * address.
 */
#include "http/Request.h"

#include "http/HTTPHeaders.h"

#include <stdexcept>

namespace Corvantis {

namespace {

// Refuses to build a request with no settings snapshot, because TRequest keeps the settings as a
// reference.
const TSettings& SettingsOf(const TServerContext& context) {
    if (!context.Settings) {
        throw std::logic_error("a request served without settings");
    }
    return *context.Settings;
}

// A context with no gateway list yields an empty span.
std::span<const TGateway> GatewaysOf(const TServerContext& context) {
    return context.Gateways != nullptr ? std::span<const TGateway>(*context.Gateways)
                                       : std::span<const TGateway>();
}

} // namespace

TRequest::TRequest(THTTPData& data, THttpConnection& connection, const TServerContext& context)
    : Data(data), Connection(connection), Settings(SettingsOf(context)), Gateways(GatewaysOf(context)),
      Reply(data, connection, context), Errors(context.Errors) {}

void TRequest::ReportError(std::string_view error) const {
    Corvantis::ReportError(Errors != nullptr ? *Errors : TErrorSink(), ServingText(Data), error);
}

std::string ServingText(const THTTPData& data) {
    return "HTTP request " + data.Method + " " + data.URL + " from " + data.RemoteAddr;
}

} // namespace Corvantis
