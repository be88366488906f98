/*
 * Indexes one settings snapshot's lists for request lookups: MIME types by lower-cased extension,
 * aliases by prefix with each prefix's first line, plus the address rules and realms. The tables
 * are filled once at construction and only read afterwards.
 */
#include "http/SettingsLookups.h"

#include "core/Globals.h"

namespace Corvantis {

TMIMETypes::TMIMETypes(const TStringList& mimeList) {
    for (std::size_t i = 0; i < mimeList.Count(); ++i) {
        // try_emplace keeps the first line of an extension, whatever its case.
        FTypes.try_emplace(LowerCase(mimeList.Name(i)), mimeList.ValueFromIndex(i));
    }
}

std::string TMIMETypes::TypeOf(std::string_view fileName) const {
    const std::size_t slash = fileName.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // A name ending in "." has no extension: "a." falls to "text/html".
    if (dot != std::string_view::npos && dot + 1 < name.size()) {
        if (const auto type = FTypes.find(LowerCase(name.substr(dot + 1)));
            type != FTypes.end() && !type->second.empty()) {
            return type->second;
        }
    }
    return "text/html";
}

TAliasTable::TAliasTable(const TStringList& aliasList) {
    for (std::size_t i = 0; i < aliasList.Count(); ++i) {
        std::string name = aliasList.Name(i);
        // A slot equal to FLines.size() is a new prefix; a repeated alias keeps its first folder.
        if (FNames.Add(name) == FLines.size()) {
            FLines.emplace_back(std::move(name), aliasList.ValueFromIndex(i));
        }
    }
}

std::optional<TAliasTable::TMatch> TAliasTable::FirstStarting(std::string_view url) const {
    const auto slot = FNames.FirstStarting(url);
    if (!slot) {
        return std::nullopt;
    }
    // The views point into FLines and live only as long as this table.
    const auto& [name, folder] = FLines[*slot];
    return TMatch{name, folder};
}

TSettingsLookups::TSettingsLookups(const TSettings& settings)
    : Aliases(settings.AliasList), AddressRules(settings.AddressSecurityList), Realms(settings),
      MIMETypes(settings.MIMEList) {}

} // namespace Corvantis
