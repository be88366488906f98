#include "gateways/Gateways.h"

#include "core/Globals.h"
#include "gateways/CGI.h"
#include "gateways/DoISAPI.h"
#include "gateways/SSI.h"
#include "http/HTTPHeaders.h"

namespace Corvantis {

std::string CutGatewayPathInfo(const TSettings& settings, std::string_view path) {
    if (std::string library = ExtractISAPIScript(path); IsISAPIFile(settings, library)) {
        return library;
    }
    if (std::string program = ExtractCGIScript(path); IsCGIFile(settings, program)) {
        return program;
    }
    return std::string(path);
}

bool ServeByGateway(THTTPData& data, THttpConnection& connection, THttpReply& reply, const TSettings& settings) {
    if (IsISAPIFile(settings, data.FileName)) {
        DoISAPI(data, connection, reply, settings);
        return true;
    }
    if (settings.EnableSSI && IsSSIFile(settings, data.FileName)) {
        DoSSI(data, connection, reply, settings);
        return true;
    }
    if (IsCGIFile(settings, data.FileName) || IsPHPFile(data.FileName)) {
        DoCGI(data, connection, reply, settings);
        return true;
    }
    return false;
}

} // namespace Corvantis
