#pragma once
/// The mapping of a request's URL path to a local file: the lexical normalisation of the path, the
/// choice of the folder (alias list, CGI alias, ISAPI alias, document root) and the rule that the
/// mapped file lies inside the folder chosen. Pure: it never touches the file system.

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
    std::string Folder;   ///< the normalised folder the file lies in; empty when nothing was mapped
    TMappingFolder Kind = TMappingFolder::None;

    /// True when the URL names a local path inside the folder chosen.
    [[nodiscard]] bool Mapped() const { return !FileName.empty(); }
};

/// The URL path resolved below an imaginary root: "/" and "\" separate segments, "." segments are
/// dropped, ".." removes the segment before it and never climbs above the root, a final separator
/// stays; written with "/" and `extra` appended, "//" made "/". An empty path is "/".
[[nodiscard]] std::string NormalizeURL(std::string_view url, std::string_view extra = {});

/// An absolute local path resolved lexically ("." dropped, ".." removes the segment before it,
/// repeated "/" made one, a final "/" kept); empty for a path that does not start with "/".
[[nodiscard]] std::string NormalizeLocalPath(std::string_view path);

/// True when the normalised `path` is the normalised `folder` itself or lies below it, compared by
/// whole path segments ("/srv/docs2" is not inside "/srv/docs").
[[nodiscard]] bool IsInsideFolder(std::string_view path, std::string_view folder);

/// Maps `url` (a decoded path without query) with `extra` appended to a local file.
[[nodiscard]] TURLMapping MapURLToFile(const TSettings& settings, std::string_view url,
                                       std::string_view extra);

/// The folder-redirect test of a URL path: a "." after the last "\" or ":" counts as an extension.
/// "/" is not a separator here, so a dot anywhere in the path, in a folder name too, counts.
[[nodiscard]] bool HasFileExtension(std::string_view url);

} // namespace Corvantis
