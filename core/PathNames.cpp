/*
 * Works on paths as text only, with "/" as the separator, and never looks at the disk.
 * ResolveSegments does the lexical work: NormalizeLocalPath joins its segments back,
 * ResolveLexically drops the final slash, and IsInFolder compares two resolved paths by whole
 * segments. HasMarker tests the final name of a path, and CutAfterMarker applies it to each
 * segment in turn.
 */
#include "core/PathNames.h"

#include "platform/StringList.h"

namespace Corvantis {

std::string_view FinalName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool HasMarker(std::string_view path, std::string_view marker) {
    const std::string_view name = FinalName(path);
    // The name must be longer than the marker: ".exe" alone is no program name, while "a.EXE"
    // matches ".exe".
    return name.size() > marker.size() && SameText(name.substr(name.size() - marker.size()), marker);
}

std::vector<std::string_view> ResolveSegments(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    // The "<=" lets a final empty segment through and ends the loop after it. "/a/../b" gives "b",
    // and "/../x" gives "x", since a ".." with nothing before it is dropped. The views point into
    // text, which must outlive them.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view segment = text.substr(start, end - start);
        if (segment == "..") {
            if (!segments.empty()) {
                segments.pop_back();
            }
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    return segments;
}

std::string NormalizeLocalPath(std::string_view path) {
    if (path.empty() || path.front() != '/') {
        return {};
    }
    std::string result;
    for (const std::string_view segment : ResolveSegments(path, "/")) {
        result += '/';
        result += segment;
    }
    // "/" and "/a/.." resolve to no segment and come out as "/". "/a/b/" keeps its slash as
    // "/a/b/".
    if (result.empty() || path.back() == '/') {
        result += '/';
    }
    return result;
}

std::string ResolveLexically(std::string_view path) {
    std::string result = NormalizeLocalPath(path);
    if (result.size() > 1 && result.back() == '/') {
        result.pop_back();
    }
    return result;
}

bool IsInsideFolder(std::string_view path, std::string_view folder) {
    if (folder.empty() || path.empty()) {
        return false;
    }
    // The root needs its own test: after the prefix "/", the next character of "/x" is "x", not
    // "/", so the general test would refuse it.
    if (folder == "/") {
        return path.front() == '/';
    }
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

bool IsInFolder(std::string_view path, std::string_view folder) {
    return IsInsideFolder(ResolveLexically(path), ResolveLexically(folder));
}

std::string CutAfterMarker(std::string_view path, std::initializer_list<std::string_view> markers) {
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view segment = path.substr(start, end - start);
        for (const std::string_view marker : markers) {
            if (HasMarker(segment, marker)) {
                // "/cgi/a.exe/extra" with ".exe" gives "/cgi/a.exe". The path is split as given,
                // not resolved first.
                return std::string(path.substr(0, end));
            }
        }
        start = end + 1;
    }
    return std::string(path);
}

} // namespace Corvantis
