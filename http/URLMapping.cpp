#include "http/URLMapping.h"

#include "core/Globals.h"
#include "core/PathNames.h"

#include <vector>

namespace Corvantis {

namespace {

std::string JoinSegments(const std::vector<std::string_view>& segments, bool finalSeparator) {
    std::string result = "/";
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) {
            result += '/';
        }
        result += segments[i];
    }
    if (finalSeparator && !segments.empty()) {
        result += '/';
    }
    return result;
}

std::string CollapseDoubleSlashes(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (c == '/' && !result.empty() && result.back() == '/') {
            continue;
        }
        result += c;
    }
    return result;
}

} // namespace

std::string NormalizeURL(std::string_view url, std::string_view extra) {
    if (url.empty()) {
        url = "/";
    }
    const bool finalSeparator = url.back() == '/' || url.back() == '\\';
    std::string result = JoinSegments(ResolveSegments(url, "/\\"), finalSeparator);
    result += extra;
    return CollapseDoubleSlashes(result);
}

TURLMapping MapURLToFile(const TSettings& settings, const TAliasTable& aliases, std::string_view url,
                         std::string_view extra, std::span<const TGateway> gateways) {
    TURLMapping mapping;
    mapping.URL = NormalizeURL(url, extra);
    const std::string& u = mapping.URL;

    std::string folder;
    std::string_view rest;
    // Later rules replace earlier ones: an alias-list entry wins over the CGI alias, which wins
    // over the ISAPI alias, which wins over the document root.
    if (!settings.ISAPIAlias.empty() && u.starts_with(settings.ISAPIAlias)) {
        mapping.Kind = TMappingFolder::ISAPI;
        folder = settings.ISAPIDir;
        rest = std::string_view(u).substr(settings.ISAPIAlias.size());
    }
    if (!settings.CGIAlias.empty() && u.starts_with(settings.CGIAlias)) {
        mapping.Kind = TMappingFolder::CGI;
        folder = settings.CGIDir;
        rest = std::string_view(u).substr(settings.CGIAlias.size());
    }
    if (const auto alias = aliases.FirstStarting(u)) {
        mapping.Kind = TMappingFolder::Alias;
        folder = alias->Folder;
        rest = std::string_view(u).substr(alias->Name.size());
    }
    if (mapping.Kind == TMappingFolder::None) {
        mapping.Kind = TMappingFolder::DocRoot;
        folder = settings.DocRoot;
        rest = u;
    }

    // The folder and the rest are joined with nothing between, as the aliases are written
    // ("/sysimages/" to ".../sysimages/"). The joined path must stay inside the folder: an empty
    // or relative folder maps nothing, and so does a join that lands beside the folder
    // ("/img/" to "/srv/images" would give "/srv/imagesa.gif").
    // The path info after a CGI program's or ISAPI library's name is cut off before the
    // containment test; it stays in the URL.
    const std::string base = ResolveLexically(folder);
    const std::string local = NormalizeLocalPath(folder + std::string(rest));
    const std::string fileName = CutGatewayPathInfo(gateways, settings, local);
    if (base.empty() || fileName.empty() || !IsInsideFolder(fileName, base)) {
        mapping.Kind = TMappingFolder::None;
        return mapping;
    }
    mapping.FileName = fileName;
    if (const std::string_view info = std::string_view(local).substr(fileName.size()); u.ends_with(info)) {
        mapping.PathInfo = info;
    }
    return mapping;
}

bool HasFileExtension(std::string_view url) {
    const std::size_t separator = url.find_last_of("\\:");
    const std::size_t start = separator == std::string_view::npos ? 0 : separator + 1;
    return url.find('.', start) != std::string_view::npos;
}

} // namespace Corvantis
