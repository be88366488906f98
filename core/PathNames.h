#pragma once
/// Lexical path names: the one normaliser of absolute local paths, folder containment by whole
/// segments, and the final-name tests by which a file's gateway is chosen (letter case ignored).

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace Corvantis {

/// The final name of a path: the text after its last "/".
[[nodiscard]] std::string_view FinalName(std::string_view path);

/// True when the final name of `path` ends with `marker` (such as ".exe"), letter case ignored,
/// and is longer than the marker.
[[nodiscard]] bool HasMarker(std::string_view path, std::string_view marker);

/// The segments of `text` split at any of `separators`, resolved lexically: empty and "." segments
/// dropped, ".." removing the segment before it (never more than there are).
[[nodiscard]] std::vector<std::string_view> ResolveSegments(std::string_view text,
                                                            std::string_view separators);

/// An absolute local path resolved lexically: repeated "/" made one, "." dropped, ".." removing the
/// segment before it (never above the root), a final "/" kept. Empty for a path that does not
/// start with "/".
[[nodiscard]] std::string NormalizeLocalPath(std::string_view path);

/// NormalizeLocalPath without a final "/" (the root stays "/").
[[nodiscard]] std::string ResolveLexically(std::string_view path);

/// True when the resolved `path` is the resolved `folder` itself (given without a final "/") or
/// lies below it, compared by whole segments: "/srv/docs2" is not inside "/srv/docs". An empty
/// folder holds nothing; the folder "/" holds every absolute path.
[[nodiscard]] bool IsInsideFolder(std::string_view path, std::string_view folder);

/// True when `path` is inside the folder `folder` (both resolved lexically first), compared by
/// whole segments: "/srv/cgi" holds "/srv/cgi/a.exe" but not "/srv/cgi-old/a.exe". An empty or
/// relative folder holds nothing.
[[nodiscard]] bool IsInFolder(std::string_view path, std::string_view folder);

/// `path` cut right after the first segment whose name ends with one of `markers` (letter case
/// ignored) and that is followed by "/" or the end: the path info after a program's name is
/// dropped. Unchanged when no segment has a marker.
[[nodiscard]] std::string CutAfterMarker(std::string_view path,
                                         std::initializer_list<std::string_view> markers);

} // namespace Corvantis
