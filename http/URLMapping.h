#pragma once
/// The mapping of a request's URL path to a local file: the lexical normalisation of the path, the
/// choice of the folder (alias list, CGI alias, ISAPI alias, document root) and the rule that the
/// mapped file lies inside the folder chosen. It never touches the file system but to find the
/// script a path info follows (see CutGatewayPathInfo), so the rule is on the path as written; a
/// symbolic link inside a served folder is followed, as whoever may write into the folder chose it.

#include "http/Gateway.h"
#include "http/SettingsLookups.h"

#include <span>
#include <string>
#include <string_view>

namespace Corvantis {

struct TSettings;

/// The setting whose folder a URL was mapped into.
enum class TMappingFolder { None, DocRoot, Alias, CGI, ISAPI };

/// The result of mapping one URL path.
struct TURLMapping {
    std::string URL;      ///< the normalised URL path, Extra appended
    std::string FileName; ///< the local path of the file; empty when the URL maps to nothing
    std::string PathInfo; ///< the end of the URL after a program's or script's name; cut off FileName
    TMappingFolder Kind = TMappingFolder::None;

    /// True when the URL names a local path inside the folder chosen.
    [[nodiscard]] bool Mapped() const { return !FileName.empty(); }
};

/// The URL path resolved below an imaginary root: "/" and "\" separate segments, "." segments are
/// dropped, ".." removes the segment before it and never climbs above the root, a final separator
/// stays; written with "/" and `extra` appended, "//" made "/". An empty path is "/".
[[nodiscard]] std::string NormalizeURL(std::string_view url, std::string_view extra = {});

/// Maps `url` (a decoded path without query) with `extra` appended to a local file, by the
/// settings' gateway aliases and folders and by `aliases`, the settings' alias list; the path info
/// after a program's name is cut off by `gateways`.
[[nodiscard]] TURLMapping MapURLToFile(const TSettings& settings, const TAliasTable& aliases,
                                       std::string_view url, std::string_view extra,
                                       std::span<const TGateway> gateways = {});

/// The folder-redirect test of a URL path: a "." after the last "\" or ":" counts as an extension.
/// "/" is not a separator here, so a dot anywhere in the path, in a folder name too, counts.
[[nodiscard]] bool HasFileExtension(std::string_view url);

} // namespace Corvantis
