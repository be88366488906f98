/*
 * Checks how http/URLMapping turns a request path into a local file. NormalizeURL cleans the URL,
 * and MapURLToFile picks a folder in a fixed order and joins the rest of the URL onto it.
 * NormalizeLocalPath cleans the joined local path, and HasFileExtension classifies URLs.
 * MappingSettings gives one fixture, and each case copies it and then replaces the fields it
 * varies. A TAliasTable is always built from the same AliasList that the settings carry.
 */
#include "http/URLMapping.h"

#include "core/Globals.h"
#include "core/PathNames.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace Corvantis {
namespace {

TSettings MappingSettings() {
    TSettings settings;
    settings.DocRoot = "/srv/docs";
    settings.CGIDir = "/srv/cgi/";
    settings.CGIAlias = "/scripts/";
    settings.ISAPIDir = "/srv/isapi/";
    settings.ISAPIAlias = "/isapi/";
    settings.AliasList = {"/sysimages/=/opt/corvantis/sysimages/"};
    return settings;
}

// Backslashes become slashes and repeated slashes collapse. "." is dropped, and ".." removes the
// segment before it but never climbs above "/". Empty input yields "/". Extra is appended after
// cleaning without doubling a trailing slash, so "/docs/" plus "/" stays "/docs/". Names such as
// "a..b" and "..." are kept.
TEST(URLMapping, NormalizesSegmentsBelowAnImaginaryRoot) {
    struct Case {
        std::string url;
        std::string extra;
        std::string normalized;
    };
    const std::vector<Case> cases = {
        {"/a/./b/../c.html", "", "/a/c.html"},
        {"/../../x", "", "/x"},
        {"/docs/", "", "/docs/"},
        {"", "", "/"},
        {"/", "", "/"},
        {"\\a\\b\\..\\c", "", "/a/c"},
        {"//a//b/", "", "/a/b/"},
        {"/docs", "/", "/docs/"},
        {"/docs/", "/", "/docs/"},
        {"/a/..", "", "/"},
        {"/a..b/...", "", "/a..b/..."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NormalizeURL(c.url, c.extra), c.normalized) << "url: " << c.url << " extra: " << c.extra;
    }
}

TEST(URLMapping, MapsAliasBeforeCgiAliasBeforeIsapiAliasBeforeDocumentRoot) {
    struct Case {
        std::vector<std::string> aliases;
        std::string cgiAlias;
        std::string url;
        std::string fileName;
        TMappingFolder kind;
    };
    // Order of choice: an alias beats the ISAPI alias; a CGI alias equal to the ISAPI alias wins;
    // the ISAPI alias wins over the document root. Aliases match case-sensitively and need their
    // trailing slash, so "/SysImages/x.gif" and "/sysimages" fall to the document root. With
    // "/a/=/srv/short/" listed first, "/a/b/x" keeps "b/x" and becomes "/srv/short/b/x".
    const std::vector<Case> cases = {
        {{}, "/scripts/", "/index.html", "/srv/docs/index.html", TMappingFolder::DocRoot},
        {{}, "/scripts/", "/isapi/ext.dll", "/srv/isapi/ext.dll", TMappingFolder::ISAPI},
        {{}, "/scripts/", "/scripts/prog.exe", "/srv/cgi/prog.exe", TMappingFolder::CGI},
        {{}, "/isapi/", "/isapi/prog.exe", "/srv/cgi/prog.exe", TMappingFolder::CGI},
        {{"/isapi/=/srv/alias/"}, "/isapi/", "/isapi/x.html", "/srv/alias/x.html", TMappingFolder::Alias},
        {{"/sysimages/=/opt/corvantis/sysimages/"},
         "/scripts/",
         "/sysimages/dir.gif",
         "/opt/corvantis/sysimages/dir.gif",
         TMappingFolder::Alias},
        {{"/a/=/srv/first/", "/a/=/srv/second/"}, "/scripts/", "/a/x", "/srv/first/x", TMappingFolder::Alias},
        // The first line in list order wins, not the longest alias.
        {{"/a/=/srv/short/", "/a/b/=/srv/long/"},
         "/scripts/",
         "/a/b/x",
         "/srv/short/b/x",
         TMappingFolder::Alias},
        {{"/a/b/=/srv/long/", "/a/=/srv/short/"},
         "/scripts/",
         "/a/b/x",
         "/srv/long/x",
         TMappingFolder::Alias},
        {{"/a/b/=/srv/long/", "/a/=/srv/short/"}, "/scripts/", "/a/c", "/srv/short/c", TMappingFolder::Alias},
        {{"/sysimages/=/opt/corvantis/sysimages/"},
         "/scripts/",
         "/SysImages/x.gif",
         "/srv/docs/SysImages/x.gif",
         TMappingFolder::DocRoot},
        {{"/sysimages/=/opt/corvantis/sysimages/"},
         "/scripts/",
         "/sysimages",
         "/srv/docs/sysimages",
         TMappingFolder::DocRoot},
        {{}, "/scripts/", "/a/../../b.html", "/srv/docs/b.html", TMappingFolder::DocRoot},
        {{}, "/scripts/", "/Docs/Read Me.HTML", "/srv/docs/Docs/Read Me.HTML", TMappingFolder::DocRoot},
        {{}, "/scripts/", "/docs/", "/srv/docs/docs/", TMappingFolder::DocRoot},
        {{}, "/scripts/", "", "/srv/docs/", TMappingFolder::DocRoot},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh fixture, so the replaced alias list and CGI alias never
        // leak into the next case.
        TSettings settings = MappingSettings();
        settings.AliasList.Clear();
        for (const auto& line : c.aliases) {
            settings.AliasList.Add(line);
        }
        settings.CGIAlias = c.cgiAlias;
        const TURLMapping mapping = MapURLToFile(settings, TAliasTable(settings.AliasList), c.url, "");
        EXPECT_EQ(mapping.FileName, c.fileName) << "url: " << c.url;
        EXPECT_EQ(mapping.Kind, c.kind) << "url: " << c.url;
    }
}

TEST(URLMapping, KeepsTheNormalizedURLWithExtra) {
    const TSettings settings = MappingSettings();
    // The extra "/" turns "/sysimages" into "/sysimages/", which now matches the alias.
    // mapping.URL keeps that cleaned form.
    const TURLMapping mapping = MapURLToFile(settings, TAliasTable(settings.AliasList), "/sysimages", "/");
    EXPECT_EQ(mapping.URL, "/sysimages/");
    EXPECT_EQ(mapping.FileName, "/opt/corvantis/sysimages/");
}

TEST(URLMapping, MapsNothingOutsideTheChosenFolder) {
    struct Case {
        std::string docRoot;
        std::string alias;
        std::string url;
        // Defaults to the fixture's CGI folder; only the last case empties it.
        std::string cgiDir = "/srv/cgi/";
    };
    // Each case has an empty or relative document root, or an alias whose target joined with the
    // rest of the URL leaves the target folder. For example, "/srv/images" plus "a.gif" gives
    // "/srv/imagesa.gif". The last case has an empty CGI folder. Every one must come back unmapped
    // with an empty FileName.
    const std::vector<Case> cases = {
        {"", "", "/index.html"},
        {"", "", "/"},
        {"docs", "", "/index.html"},
        {"/srv/docs", "/img/=/srv/images", "/img/a.gif"},
        {"/srv/docs", "/img=/srv/images", "/img../etc/passwd"},
        {"/srv/docs", "/q=/srv/dir/.", "/q./etc/passwd"},
        {"/srv/docs", "/x=", "/x/etc/passwd"},
        {"/srv/docs", "", "/scripts/prog.exe", ""},
    };
    for (const auto& c : cases) {
        TSettings settings = MappingSettings();
        settings.DocRoot = c.docRoot;
        settings.CGIDir = c.cgiDir;
        settings.AliasList.Clear();
        if (!c.alias.empty()) {
            settings.AliasList.Add(c.alias);
        }
        const TURLMapping mapping = MapURLToFile(settings, TAliasTable(settings.AliasList), c.url, "");
        EXPECT_FALSE(mapping.Mapped()) << "url: " << c.url << " mapped to " << mapping.FileName;
        EXPECT_EQ(mapping.FileName, "") << "url: " << c.url;
    }
}

TEST(URLMapping, NormalizesLocalPathsLexically) {
    struct Case {
        std::string path;
        std::string normalized;
    };
    // "//", "." and ".." are resolved lexically, and ".." stops at "/". Unlike NormalizeURL, a
    // backslash stays an ordinary character here. A relative or empty path yields an empty result.
    const std::vector<Case> cases = {
        {"/srv/docs//a/./b", "/srv/docs/a/b"},
        {"/srv/x/../docs/", "/srv/docs/"},
        {"/../..", "/"},
        {"/srv/a\\b", "/srv/a\\b"},
        {"relative/path", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NormalizeLocalPath(c.path), c.normalized) << "path: " << c.path;
    }
}

TEST(URLMapping, CountsADotAnywhereInThePathAsAnExtension) {
    struct Case {
        std::string url;
        bool extension;
    };
    const std::vector<Case> cases = {
        {"/a.html", true}, {"/release-1.2/readme", true}, {"/docs", false}, {"/docs/", false}, {"/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HasFileExtension(c.url), c.extension) << "url: " << c.url;
    }
}

} // namespace
} // namespace Corvantis
