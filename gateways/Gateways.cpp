#include "gateways/Gateways.h"

#include "core/Globals.h"
#include "core/PathNames.h"
#include "gateways/CGI.h"
#include "gateways/DLLMgr.h"
#include "gateways/DoISAPI.h"
#include "gateways/SSI.h"
#include "http/Replies.h"

namespace Corvantis {

namespace {

/// The path up to the first "*.pl", "*.php" or "*.php3" segment that names an existing script the
/// CGI gateway runs, inside the CGI folder or the document root; empty when there is none. Only an
/// existing file counts, so a folder named like a script still maps as a folder.
std::string CutAfterScript(const TSettings& settings, std::string_view path) {
    for (std::size_t end = path.find('/', 1); end != std::string_view::npos; end = path.find('/', end + 1)) {
        std::string script(path.substr(0, end));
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

TGatewayTable MakeGateways(TDLLManager& libraries) {
    TGateway isapi;
    isapi.Owns = [](const TSettings& settings, std::string_view fileName) {
        return IsISAPIFile(settings, fileName);
    };
    isapi.CutPathInfo = [](const TSettings& settings, std::string_view path) {
        std::string library = ExtractISAPIScript(path);
        return IsISAPIFile(settings, library) ? library : std::string();
    };
    isapi.Serve = [&libraries](TRequest& request) { DoISAPI(request, libraries); };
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
        if (std::string program = ExtractCGIScript(path); IsCGIFile(settings, program)) {
            return program;
        }
        return CutAfterScript(settings, path);
    };
    cgi.Serve = [](TRequest& request) { DoCGI(request); };
    // Programs and scripts answer the methods of their own applications (OPTIONS, DELETE, ...).
    cgi.AnyMethod = true;

    return {std::move(isapi), std::move(ssi), std::move(cgi)};
}

} // namespace Corvantis
