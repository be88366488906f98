#include "http/Security.h"

#include "core/Globals.h"
#include "core/Passwords.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace Corvantis {
namespace {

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
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckAddress(c.rules, c.url, c.address), c.allowed)
            << "url: " << c.url << " from " << c.address;
    }
}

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
        EXPECT_EQ(IsRealmProtected(c.realms, c.url), c.protectedURL) << "url: " << c.url;
    }
}

TEST(Security, ProtectsARealmPathWrittenWithCapitals) {
    TSettings settings;
    settings.UsersList = {"bob=pw"};
    settings.RealmsList = {"bob=/Private/"};
    for (const std::string url : {"/Private/p.html", "/private/p.html", "/PRIVATE/"}) {
        EXPECT_TRUE(IsRealmProtected(settings.RealmsList, url)) << "url: " << url;
        EXPECT_TRUE(CheckRealmAuth(settings, url, "bob", "pw")) << "url: " << url;
        EXPECT_FALSE(CheckRealmAuth(settings, url, "bob", "wrong")) << "url: " << url;
    }
    EXPECT_FALSE(IsRealmProtected(settings.RealmsList, "/public/p.html"));
}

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
        EXPECT_EQ(CheckRealmAuth(settings, c.url, c.user, c.password), c.admitted)
            << "user: " << c.user << " url: " << c.url;
    }
}

TEST(Security, TestsHashedPasswordsThroughPasswordMatches) {
    TSettings settings = RealmSettings();
    settings.UsersList = {"bob=" + HashPassword("s3cret")};
    EXPECT_TRUE(CheckRealmAuth(settings, "/secret", "bob", "s3cret"));
    EXPECT_FALSE(CheckRealmAuth(settings, "/secret", "bob", "S3CRET"));
    EXPECT_FALSE(CheckRealmAuth(settings, "/secret", "bob", settings.UsersList.ValueFromIndex(0)));
}

} // namespace
} // namespace Corvantis
