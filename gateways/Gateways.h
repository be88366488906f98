#pragma once
/// The gateways as the HTTP server is given them: ISAPI libraries, pages with server-side
/// includes (when EnableSSI is set), then CGI programs and PHP scripts.

#include "http/Gateway.h"

namespace Corvantis {

class TDLLManager;

/// The gateway table in the order the dispatch asks it. The ISAPI gateway loads its libraries
/// through `libraries` and unloads them all when the server stops; a restart loads them anew.
/// The path info is cut after the first "*.dll" segment that names a file of the ISAPI folder,
/// else after the first "*.exe" or "*.bat" segment that names a file of the CGI folder, else after
/// the first "*.pl", "*.php" or "*.php3" segment that is an existing script the CGI gateway runs,
/// inside the CGI folder or the document root.
[[nodiscard]] TGatewayTable MakeGateways(TDLLManager& libraries);

} // namespace Corvantis
