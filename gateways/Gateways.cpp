#include "gateways/Gateways.h"

#include "core/Globals.h"
#include "gateways/CGI.h"
#include "gateways/DoISAPI.h"
#include "gateways/SSI.h"
#include "gateways/GatewayPaths.h"
#include "http/HTTPHeaders.h"
#include "http/Replies.h"

namespace Corvantis {

namespace {

/// The path up to the first "*.pl", "*.php" or "*.php3" segment that names an existing script the
/// CGI gateway runs, inside the CGI folder or the document root; empty when there is none. Only an
/// existing file counts, so a folder named like a script still maps as a folder.
std::string CutAfterScript(const TSettings& settings, std::string_view path) {
    for (std::size_t end = path.find('/', 1); end != std::string_view::npos; end = path.find('/', end + 1)) {
        const std::string script(path.substr(0, end));
        if ((HasMarker(script, ".pl") || HasMarker(script, ".php") || HasMarker(script, ".php3")) &&
            (IsCGIFile(settings, script) || IsPHPFile(script)) &&
            (IsInFolder(script, settings.CGIDir) || IsInFolder(script, settings.DocRoot)) &&
            RegularFileFacts(script)) {
            return script;
        }
    }
    return {};
}

} // namespace

std::string CutGatewayPathInfo(const TSettings& settings, std::string_view path) {
    if (std::string library = ExtractISAPIScript(path); IsISAPIFile(settings, library)) {
        return library;
    }
    if (std::string program = ExtractCGIScript(path); IsCGIFile(settings, program)) {
        return program;
    }
    if (std::string script = CutAfterScript(settings, path); !script.empty()) {
        return script;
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
