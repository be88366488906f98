#pragma once
/// The settings lists a request looks things up in, indexed once per settings snapshot: the
/// aliases, the address rules, the realms and the MIME types. Each lookup keeps the first-match
/// rule of its list and takes time that does not grow with the list.

#include "http/PrefixTable.h"
#include "http/Security.h"
#include "platform/StringList.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Corvantis {

struct TSettings;

/// The content types of MIMEList by extension.
class TMIMETypes {
public:
    explicit TMIMETypes(const TStringList& mimeList);

    /// The content type of a file by its extension (the text after the last "." of its last
    /// segment), from the first line of that name without regard to case; "text/html" when there
    /// is none or its type is empty.
    [[nodiscard]] std::string TypeOf(std::string_view fileName) const;

private:
    std::unordered_map<std::string, std::string> FTypes; ///< lower-cased extension to type
};

/// The lines of AliasList by their URL aliases.
class TAliasTable {
public:
    /// One alias line that starts a URL.
    struct TMatch {
        std::string_view Name;   ///< the alias
        std::string_view Folder; ///< its folder
    };

    explicit TAliasTable(const TStringList& aliasList);

    /// The first line, in list order, whose alias starts `url` (compared in its own case), or none.
    [[nodiscard]] std::optional<TMatch> FirstStarting(std::string_view url) const;

private:
    TPrefixTable FNames;
    /// Per slot of FNames: the alias and the folder of its first line.
    std::vector<std::pair<std::string, std::string>> FLines;
};

/// Every indexed list of one settings snapshot.
struct TSettingsLookups {
    explicit TSettingsLookups(const TSettings& settings);

    TAliasTable Aliases;
    TAddressRules AddressRules;
    TRealms Realms;
    TMIMETypes MIMETypes;
};

using TLookupsSnapshot = std::shared_ptr<const TSettingsLookups>;

} // namespace Corvantis
