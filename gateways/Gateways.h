#pragma once
/// Where the HTTP dispatch meets the gateways: the cut of a program's path info in the URL
/// mapping, and the one hand-over of an existing file to the gateway that serves it.

#include <string>
#include <string_view>

namespace Corvantis {

class THTTPData;
class THttpConnection;
class THttpReply;
struct TSettings;

/// The mapped path of a URL with the path info after a program's name cut off: the path up to
/// the first "*.dll" segment when that names a file of the ISAPI folder, else up to the first
/// "*.exe" or "*.bat" segment when that names a file of the CGI folder, else up to the first
/// "*.pl", "*.php" or "*.php3" segment that is an existing script the CGI gateway runs, inside the
/// CGI folder or the document root, else the path unchanged.
[[nodiscard]] std::string CutGatewayPathInfo(const TSettings& settings, std::string_view path);

/// Serves an existing `data.FileName` by its gateway, in this order: an ISAPI library, a page with
/// server-side includes (when EnableSSI is set), a CGI program or PHP script — whatever the
/// method. False, with nothing sent, when the file belongs to no gateway.
bool ServeByGateway(THTTPData& data, THttpConnection& connection, THttpReply& reply, const TSettings& settings);

} // namespace Corvantis
