#include "http/Security.h"

#include "core/Globals.h"
#include "core/Passwords.h"

#include <string>

namespace Corvantis {

namespace {

// True when `userName` is a member of the group named `groupName` (the first group of that name,
// letter case ignored; members compared exactly).
bool IsGroupMember(const TSettings& settings, std::string_view groupName, std::string_view userName) {
    for (const TGroup& group : settings.GroupsList) {
        if (SameText(group.Name, groupName)) {
            for (const std::string& member : group.GroupMembers) {
                if (member == userName) {
                    return true;
                }
            }
            return false;
        }
    }
    return false;
}

// True when the realm line's path starts the lower-cased URL. The path is lower-cased as well: the
// files behind the URLs keep their case, so a path written with capitals in the settings file must
// still protect its own URLs.
bool RealmPathStarts(std::string_view lowerURL, std::string_view realmPath) {
    return lowerURL.starts_with(LowerCase(realmPath));
}

} // namespace

bool CheckAddress(const TStringList& addressSecurityList, std::string_view url, std::string_view remoteAddr) {
    for (std::size_t i = 0; i < addressSecurityList.Count(); ++i) {
        if (url.starts_with(addressSecurityList.Name(i))) {
            return remoteAddr.starts_with(addressSecurityList.ValueFromIndex(i));
        }
    }
    return true;
}

bool IsRealmProtected(const TStringList& realmsList, std::string_view url) {
    const std::string lowerURL = LowerCase(url);
    for (std::size_t i = 0; i < realmsList.Count(); ++i) {
        if (RealmPathStarts(lowerURL, realmsList.ValueFromIndex(i))) {
            return true;
        }
    }
    return false;
}

bool CheckRealmAuth(const TSettings& settings, std::string_view url, std::string_view userName,
                    std::string_view password) {
    // No user of the list has an empty name; an empty name must not match a realm line's.
    if (userName.empty()) {
        return false;
    }
    const std::string lowerURL = LowerCase(url);
    for (std::size_t i = 0; i < settings.RealmsList.Count(); ++i) {
        if (!RealmPathStarts(lowerURL, settings.RealmsList.ValueFromIndex(i))) {
            continue;
        }
        const std::string name = settings.RealmsList.Name(i);
        if (name != userName && !IsGroupMember(settings, name, userName)) {
            continue;
        }
        // The first line that applies decides; the password is always the user's own.
        const auto user = settings.UsersList.IndexOfName(userName);
        return user.has_value() && PasswordMatches(settings.UsersList.ValueFromIndex(*user), password);
    }
    return false;
}

} // namespace Corvantis
