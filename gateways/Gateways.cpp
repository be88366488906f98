#include "gateways/Gateways.h"

#include "core/Globals.h"
#include "gateways/CGI.h"
#include "gateways/DLLMgr.h"
#include "gateways/DoISAPI.h"
#include "gateways/SSI.h"
#include "http/HTTPHeaders.h"

namespace Corvantis {

TGatewayTable MakeGateways(TDLLManager& libraries) {
    TGateway isapi;
    isapi.Owns = [](const TSettings& settings, std::string_view fileName) { return IsISAPIFile(settings, fileName); };
    isapi.CutPathInfo = [](const TSettings& settings, std::string_view path) {
        std::string library = ExtractISAPIScript(path);
        return IsISAPIFile(settings, library) ? library : std::string();
    };
    isapi.Serve = [&libraries](THTTPData& data, THttpConnection& connection, THttpReply& reply,
                               const TSettings& settings) { DoISAPI(data, connection, reply, settings, libraries); };
    // No request is inside a library any more.
    isapi.ServerStopped = [&libraries] { libraries.FreeAll(); };

    TGateway ssi;
    ssi.Owns = [](const TSettings& settings, std::string_view fileName) {
        return settings.EnableSSI && IsSSIFile(settings, fileName);
    };
    ssi.Serve = DoSSI;

    TGateway cgi;
    cgi.Owns = [](const TSettings& settings, std::string_view fileName) {
        return IsCGIFile(settings, fileName) || IsPHPFile(fileName);
    };
    cgi.CutPathInfo = [](const TSettings& settings, std::string_view path) {
        std::string program = ExtractCGIScript(path);
        return IsCGIFile(settings, program) ? program : std::string();
    };
    cgi.Serve = DoCGI;

    return {std::move(isapi), std::move(ssi), std::move(cgi)};
}

} // namespace Corvantis
