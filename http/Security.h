#pragma once
/// The two optional guards of the HTTP server: URL prefixes limited to client address prefixes, and
/// realms of URL paths open only to listed users and groups with their passwords (Basic
/// authentication). Pure decisions over the settings, each list indexed once per settings snapshot
/// so that a request's check does not grow with the lists; the replies are the dispatch's.

#include "http/PrefixTable.h"
#include "platform/StringList.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Corvantis {

struct TSettings;

/// The address rules of AddressSecurityList, by their URL prefixes.
class TAddressRules {
public:
    explicit TAddressRules(const TStringList& addressSecurityList);

    /// True when the client at `remoteAddr` may have `url`: the first rule whose URL prefix starts
    /// the URL (compared in its own case) decides by a plain text prefix of the address; no rule,
    /// True. The address test is deliberately textual: "192.168.1.1" also admits 192.168.1.10 to .199.
    [[nodiscard]] bool Admits(std::string_view url, std::string_view remoteAddr) const;

private:
    TPrefixTable FPrefixes;
    /// Per slot of FPrefixes: the address text of the first rule of that prefix.
    std::vector<std::string> FAddresses;
};

/// The realms of RealmsList with the groups and users that may pass them.
class TRealms {
public:
    explicit TRealms(const TSettings& settings);

    /// True when a realm line has a path that, lower-cased, starts the lower-cased `url`; a line
    /// with an empty path protects every URL.
    [[nodiscard]] bool Protects(std::string_view url) const;

    /// True when `userName` with `password` is admitted to `url`: the first realm line whose path
    /// starts the URL (both lower-cased) and that names the user or a group holding the user
    /// decides, by the user's own stored password (PasswordMatches). An empty user name is never
    /// admitted.
    [[nodiscard]] bool Admits(std::string_view url, std::string_view userName,
                              std::string_view password) const;

private:
    /// The realm lines of one path: the first line of each name, as written and lower-cased.
    struct TPathLines {
        std::unordered_map<std::string, std::size_t> ByName;
        std::unordered_map<std::string, std::size_t> ByLowerName;
    };

    TPrefixTable FPaths;            ///< the lower-cased realm paths
    std::vector<TPathLines> FLines; ///< per slot of FPaths
    /// Per member: the lower-cased names of the groups that hold it (the first group of a name).
    std::unordered_map<std::string, std::vector<std::string>> FGroupsOf;
    /// Per lower-cased user name: the stored password of the user's first line.
    std::unordered_map<std::string, std::string> FPasswords;
};

} // namespace Corvantis
