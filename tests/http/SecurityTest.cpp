/*
 * Checks the two access gates in http/Security: TAddressRules admits or refuses a client address
 * for a URL, and TRealms decides whether a URL is protected and whether a user name and password
 * get in. Most tests are a table of cases run in a loop, with the inputs streamed into each
 * failure message. Realm checks take a TSettings built from user, realm and group lists, so each
 * test sets exactly the lists its cases rely on.
 */
#include "http/Security.h"

#include "core/Globals.h"
#include "core/Passwords.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace Corvantis {
namespace {

// Only the realm list is filled, so Protects is judged with no users or groups known.
bool ProtectsURL(const TStringList& realms, std::string_view url) {
    TSettings settings;
    settings.RealmsList = realms;
    return TRealms(settings).Protects(url);
}

TEST(Security, FirstAddressRuleWhoseURLPrefixMatchesDecides) {
    struct Case {
        TStringList rules;
        std::string url;
        std::string address;
        bool allowed;
    };
    const TStringList twoRules{"/private/=10.0.0.", "/=127.0.0.1"};
    const std::vector<Case> cases = {
        {twoRules, "/private/a.html", "10.0.0.5", true},
        {twoRules, "/", "10.0.0.5", false},
        {twoRules, "/private/a.html", "127.0.0.1", false},
        {twoRules, "/index.html", "127.0.0.1", true},
        {{"/private/=10.0.0."}, "/Private/a.html", "192.168.0.9", true},
        {{"/private/=10.0.0."}, "/private/a.html", "192.168.0.9", false},
        {{"/=192.168.1.1"}, "/", "192.168.1.1", true},
        {{"/=192.168.1.1"}, "/", "192.168.1.17", true},
        {{"/=192.168.1.1"}, "/", "192.168.1.150", true},
        {{"/=192.168.1.1"}, "/", "192.168.2.1", false},
        {{"/=192.168.1."}, "/x", "192.168.1.250", true},
        {{"/open/=", "/=10."}, "/open/x", "172.16.0.1", true},
        {{"/a/=10.", "=127."}, "/b", "127.0.0.1", true},
        {{"/a/=10.", "=127."}, "/b", "10.0.0.1", false},
        {{}, "/anything", "1.2.3.4", true},
        // The first rule in list order decides, not the longest prefix; a repeated prefix counts once.
        {{"/=127.0.0.1", "/private/=10.0.0."}, "/private/a.html", "10.0.0.5", false},
        {{"/private/=10.0.0.", "/=127.0.0.1"}, "/private/a.html", "10.0.0.5", true},
        {{"/a/=10.", "/a/=127."}, "/a/x", "127.0.0.1", false},
    };
    // Each case builds its own TAddressRules, so no state carries from one case to the next.
    for (const auto& c : cases) {
        EXPECT_EQ(TAddressRules(c.rules).Admits(c.url, c.address), c.allowed)
            << "url: " << c.url << " from " << c.address;
    }
}

// A realm line reads "owner=path". The URL is lower-cased and then matched by prefix, so "/secret"
// covers both "/Secret/x.html" and "/secret" itself. An empty path protects every URL, and no
// realms protect none.
TEST(Security, RealmPathsProtectTheLowerCasedURL) {
    struct Case {
        TStringList realms;
        std::string url;
        bool protectedURL;
    };
    const std::vector<Case> cases = {
        {{"bob=/secret"}, "/Secret/x.html", true},
        {{"bob=/secret"}, "/secret", true},
        {{"bob=/secret"}, "/public/x.html", false},
        {{"bob=/a", "bob=/b"}, "/b", true},
        {{"bob="}, "/anything", true},
        {{}, "/anything", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProtectsURL(c.realms, c.url), c.protectedURL) << "url: " << c.url;
    }
}

// The realm path is written with capitals, yet every casing of the URL matches it, so the path
// side is folded too. The password is still checked for the realm's user.
TEST(Security, ProtectsARealmPathWrittenWithCapitals) {
    TSettings settings;
    settings.UsersList = {"bob=pw"};
    settings.RealmsList = {"bob=/Private/"};
    for (const std::string url : {"/Private/p.html", "/private/p.html", "/PRIVATE/"}) {
        EXPECT_TRUE(TRealms(settings).Protects(url)) << "url: " << url;
        EXPECT_TRUE(TRealms(settings).Admits(url, "bob", "pw")) << "url: " << url;
        EXPECT_FALSE(TRealms(settings).Admits(url, "bob", "wrong")) << "url: " << url;
    }
    EXPECT_FALSE(TRealms(settings).Protects("/public/p.html"));
}

// Shared fixture: bob owns three paths. Dave is in group Staff but has no user entry. Erin's entry
// is capitalised while her realm is not.
TSettings RealmSettings() {
    TSettings settings;
    settings.UsersList = {"bob=pw", "alice=apw", "carol=cpw", "Erin=epw"};
    settings.RealmsList = {"bob=/secret", "bob=/a", "bob=/b", "staff=/intranet", "erin=/erin"};
    settings.GroupsList.push_back({"Staff", {"alice", "dave"}});
    return settings;
}

TEST(Security, AdmitsListedUsersAndGroupMembersWithTheirOwnPassword) {
    struct Case {
        std::string user;
        std::string password;
        std::string url;
        bool admitted;
    };
    // The password compare is case-sensitive ("PW" fails) and an empty password never passes. A
    // group member needs his own user entry (dave fails with any password). "Bob" is refused for
    // bob's realm while "erin" gets in under Erin's entry, so the typed name must equal the realm
    // owner but finds its password regardless of case.
    const std::vector<Case> cases = {
        {"bob", "pw", "/Secret/x.html", true},
        {"bob", "PW", "/secret/x.html", false},
        {"bob", "", "/secret/x.html", false},
        {"bob", "pw", "/b", true},
        {"bob", "pw", "/intranet/", false},
        {"alice", "apw", "/intranet/", true},
        {"alice", "pw", "/intranet/", false},
        {"alice", "apw", "/secret", false},
        {"carol", "cpw", "/intranet/", false},
        {"dave", "", "/intranet/", false},
        {"dave", "anything", "/intranet/", false},
        {"Bob", "pw", "/secret", false},
        {"erin", "epw", "/erin", true},
        {"", "", "/secret", false},
        {"", "pw", "/secret", false},
    };
    const TSettings settings = RealmSettings();
    for (const auto& c : cases) {
        EXPECT_EQ(TRealms(settings).Admits(c.url, c.user, c.password), c.admitted)
            << "user: " << c.user << " url: " << c.url;
    }
}

// The realm owner "STAFF" finds group "staff", the first group whose name matches ignoring case.
// So "Staff" with eve never counts. Likewise alice's password is "apw" from the first entry, not
// "ALICE=other".
TEST(Security, FirstGroupAndFirstUserOfANameCount) {
    TSettings settings;
    settings.UsersList = {"alice=apw", "eve=epw", "ALICE=other"};
    settings.RealmsList = {"STAFF=/intranet"};
    settings.GroupsList.push_back({"staff", {"alice"}});
    settings.GroupsList.push_back({"Staff", {"eve"}});
    const TRealms realms(settings);
    EXPECT_TRUE(realms.Admits("/intranet/", "alice", "apw"));
    EXPECT_FALSE(realms.Admits("/intranet/", "alice", "other"));
    EXPECT_FALSE(realms.Admits("/intranet/", "eve", "epw"));
}

// The stored value is a HashPassword result. The typed password is checked against it
// case-sensitively, and presenting the stored hash string itself is refused.
TEST(Security, TestsHashedPasswordsThroughPasswordMatches) {
    TSettings settings = RealmSettings();
    settings.UsersList = {"bob=" + HashPassword("s3cret")};
    EXPECT_TRUE(TRealms(settings).Admits("/secret", "bob", "s3cret"));
    EXPECT_FALSE(TRealms(settings).Admits("/secret", "bob", "S3CRET"));
    EXPECT_FALSE(TRealms(settings).Admits("/secret", "bob", settings.UsersList.ValueFromIndex(0)));
}

} // namespace
} // namespace Corvantis
