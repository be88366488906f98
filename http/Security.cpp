#include "http/Security.h"

#include "core/Globals.h"
#include "core/Passwords.h"

#include <optional>
#include <unordered_set>

namespace Corvantis {

TAddressRules::TAddressRules(const TStringList& addressSecurityList) {
    for (std::size_t i = 0; i < addressSecurityList.Count(); ++i) {
        if (FPrefixes.Add(addressSecurityList.Name(i)) == FAddresses.size()) {
            FAddresses.push_back(addressSecurityList.ValueFromIndex(i));
        }
    }
}

bool TAddressRules::Admits(std::string_view url, std::string_view remoteAddr) const {
    const auto rule = FPrefixes.FirstStarting(url);
    return !rule || remoteAddr.starts_with(FAddresses[*rule]);
}

TRealms::TRealms(const TSettings& settings) {
    const TStringList& realms = settings.RealmsList;
    for (std::size_t i = 0; i < realms.Count(); ++i) {
        // The path is lower-cased as well: the files behind the URLs keep their case, so a path
        // written with capitals in the settings file must still protect its own URLs.
        const std::size_t slot = FPaths.Add(LowerCase(realms.ValueFromIndex(i)));
        if (slot == FLines.size()) {
            FLines.emplace_back();
        }
        const std::string name = realms.Name(i);
        FLines[slot].ByName.try_emplace(name, i);
        FLines[slot].ByLowerName.try_emplace(LowerCase(name), i);
    }
    // A realm line names a group by the group's name in any case; the first group of a name holds
    // its members, compared exactly.
    std::unordered_set<std::string> groupsSeen;
    for (const TGroup& group : settings.GroupsList) {
        std::string lowerName = LowerCase(group.Name);
        if (!groupsSeen.insert(lowerName).second) {
            continue;
        }
        for (const std::string& member : group.GroupMembers) {
            std::vector<std::string>& groups = FGroupsOf[member];
            if (groups.empty() || groups.back() != lowerName) {
                groups.push_back(lowerName);
            }
        }
    }
    for (std::size_t i = 0; i < settings.UsersList.Count(); ++i) {
        FPasswords.try_emplace(LowerCase(settings.UsersList.Name(i)), settings.UsersList.ValueFromIndex(i));
    }
}

bool TRealms::Protects(std::string_view url) const {
    return FPaths.FirstStarting(LowerCase(url)).has_value();
}

bool TRealms::Admits(std::string_view url, std::string_view userName, std::string_view password) const {
    // No user of the list has an empty name; an empty name must not match a realm line's.
    if (userName.empty()) {
        return false;
    }
    const std::string user(userName);
    const auto groups = FGroupsOf.find(user);
    // The first line in list order that applies decides: among the lines of every path that
    // starts the URL, those naming the user or one of the user's groups.
    std::optional<std::size_t> first;
    const auto consider = [&first](const std::unordered_map<std::string, std::size_t>& lines,
                                   const std::string& name) {
        if (const auto line = lines.find(name); line != lines.end() && (!first || line->second < *first)) {
            first = line->second;
        }
    };
    FPaths.ForEachStarting(LowerCase(url), [&](std::size_t slot) {
        consider(FLines[slot].ByName, user);
        if (groups != FGroupsOf.end()) {
            for (const std::string& group : groups->second) {
                consider(FLines[slot].ByLowerName, group);
            }
        }
    });
    if (!first) {
        return false;
    }
    // The password is always the user's own.
    const auto stored = FPasswords.find(LowerCase(userName));
    return stored != FPasswords.end() && PasswordMatches(stored->second, password);
}

} // namespace Corvantis
