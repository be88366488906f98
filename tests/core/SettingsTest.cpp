/*
 * Checks how settings are read from and written to the program's INI file by driving the loader,
 * the saver and the tables that describe each setting. SettingsTable lists every scalar key with
 * its section and a pointer to the TSettings field it fills, SettingsListsTable does the same for
 * whole-section lists, and SettingText and DefaultText turn an entry into text for a given
 * settings object or for its default. ExpectSameSettings walks both tables, so a mismatch names
 * its section and key. Loads go through LoadSettings on a TIniFile or through LoadText on parsed
 * text, both with a fixed program folder. Saves go through SaveScalarSettings to a file in a
 * sandbox folder that is then loaded or read back.
 */
#include "core/Settings.h"

#include "core/Passwords.h"
#include "tests/support/SandboxDir.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace Corvantis {
namespace {

using Test::TSandboxDir;

// The program folder passed to every load; defaults that name a folder, such as DocRoot and the
// script folders, are built from it.
const std::string kProgramDir = "/opt/Corvantis";

// Copies a TStringList into a vector so gtest can compare and print lists line by line.
std::vector<std::string> Lines(const TStringList& list) {
    return {list.begin(), list.end()};
}

/// Every scalar of `actual` against `expected`, key by key, then everything at once.
void ExpectSameSettings(const TSettings& actual, const TSettings& expected) {
    // Comparing each key's text first makes a failure name the section and key instead of only
    // reporting two unequal objects.
    for (const auto& def : SettingsTable()) {
        EXPECT_EQ(SettingText(def, actual), SettingText(def, expected))
            << "[" << def.Section << "] " << def.Key;
    }
    // ProgramDir has no table entry, so it is compared on its own.
    EXPECT_EQ(actual.ProgramDir, expected.ProgramDir);
    for (const auto& def : SettingsListsTable()) {
        // def.List is a pointer to a TStringList member, applied to both objects.
        EXPECT_EQ(Lines(actual.*def.List), Lines(expected.*def.List)) << "[" << def.Section << "]";
    }
    // ASSERT stops here on a count mismatch, because the loop below indexes both group vectors by
    // the same position.
    ASSERT_EQ(actual.GroupsList.size(), expected.GroupsList.size());
    for (std::size_t i = 0; i < actual.GroupsList.size(); ++i) {
        EXPECT_EQ(actual.GroupsList[i].Name, expected.GroupsList[i].Name);
        EXPECT_EQ(Lines(actual.GroupsList[i].GroupMembers), Lines(expected.GroupsList[i].GroupMembers))
            << "group " << expected.GroupsList[i].Name;
    }
    // The final operator== check catches any field that neither table covers.
    EXPECT_TRUE(actual == expected);
}

// Parses text in memory with no file, for cases that only need the loader's rules.
TSettings LoadText(const std::string& text) {
    return SettingsFromDocument(TIniDocument::Parse(text), kProgramDir);
}

TEST(Settings, LoadsEveryKeyAndListOfAHandWrittenFile) {
    const TSandboxDir sandbox;
    const std::string hash = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0$aGFzaGhhc2hoYXNoaGFzaA";
    // The file mixes CRLF endings, a ';' comment, spaces around keys and values, keys repeated in
    // other case, quoted values and hex numbers, so each expected value below records one parsing
    // rule.
    const std::string file = "; Corvantis settings, edited by hand\r\n"
                             "[Server]\r\n"
                             "StartMinimized=1\r\n"
                             "  Port = 0x1F90 \r\n"
                             "port=9999\r\n"
                             "AutoStartHttp=2\r\n"
                             "autostartftp = -1\r\n"
                             "IP Address=\"127.0.0.1\"\r\n"
                             "\r\n"
                             "[File Cache]\r\n"
                             "Cache Enabled=0\r\n"
                             "Max Cache Size=$400\r\n"
                             "Cache Timeout=60\r\n"
                             "[ISAPI]\r\n"
                             "ISAPI Dir=/srv/isapi/\r\n"
                             "ISAPI Alias=/isapi/\r\n"
                             "[html]\r\n"
                             "DocRoot=  \"/srv/www/ docs \"  \r\n"
                             "DefaultDoc=home.html  start.htm\r\n"
                             "BrowseDirectories=0\r\n"
                             "Table Layout=0\r\n"
                             "[Threads]\r\n"
                             "CacheSize=7\r\n"
                             "MaxThreads=16\r\n"
                             "Priority=3\r\n"
                             "[Security]\r\n"
                             "Use Address Security=1\r\n"
                             "Use Realm Security=1\r\n"
                             "Remote User=admins\r\n"
                             "Enable Remote Admin=True\r\n"
                             "[Logging]\r\n"
                             "HTTP Log To Window=0\r\n"
                             "HTTP Refresh Interval=250\r\n"
                             "HTTP Log To File=1\r\n"
                             "HTTP LogFile Name=/var/log/corvantis/http.log\r\n"
                             "HTTP Max Windows Lines=50\r\n"
                             "FTP Log To Window=0\r\n"
                             "FTP Refresh Interval=0x1F4\r\n"
                             "FTP Max Window Lines=60\r\n"
                             "FTP Log To File=1\r\n"
                             "FTP LogFile Name='/var/log/corvantis/ftp.log'\r\n"
                             "[Error]\r\n"
                             "404 Redirect Enable=1\r\n"
                             "404 Redirect File=/missing.html\r\n"
                             "[FTP]\r\n"
                             "Anonymous Login=1\r\n"
                             "Anonymous Home Directory=/srv/ftp/pub\r\n"
                             "Port=2121\r\n"
                             "[Remote Admin]\r\n"
                             "Port=34011\r\n"
                             "[SSI]\r\n"
                             "Enable SSI=0\r\n"
                             "SSI Subfolders=0\r\n"
                             "SSI Extentions=.shtml .inc\r\n"
                             "[CGI]\r\n"
                             "CGI Alias=/cgi-bin/\r\n"
                             "CGI Dir=/srv/cgi/\r\n"
                             "Path to Perl=/opt/perl/bin/perl\r\n"
                             "[MIME]\r\n"
                             "htm=text/html\r\n"
                             "HTM=text/plain\r\n"
                             "png = image/png\r\n"
                             "; svg=image/svg+xml\r\n"
                             "xyz=\r\n"
                             "[Address Security]\r\n"
                             "/private/=127.0.0.1\r\n"
                             "[Alias]\r\n"
                             "/sysimages/=/opt/Corvantis/sysimages/\r\n"
                             "/syshelp/=/opt/Corvantis/syshelp/\r\n"
                             "[Users]\r\n"
                             "ann=" +
                             hash +
                             "\r\n"
                             "bob=Secret\r\n"
                             "carol=\r\n"
                             "[SSI Directories]\r\n"
                             "/srv/www/docs/ssi=\r\n"
                             "/srv/www/docs/other=ignored\r\n"
                             "[Realms]\r\n"
                             "0:bob=/private/\r\n"
                             "1:bob=/other/\r\n"
                             "2:carol=\r\n"
                             "3:staff=/staff/\r\n"
                             "[FTP Users]\r\n"
                             "bob=/srv/ftp/bob\r\n"
                             "[Groups]\r\n"
                             "staff=\r\n"
                             "Server=\r\n"
                             "nobody=\r\n"
                             "STAFF=\r\n"
                             "[staff]\r\n"
                             "ann=\r\n"
                             "bob=\r\n"
                             "[server]\r\n"
                             "Port=1\r\n";
    sandbox.Write("corvant.ini", file);

    TSettings expected;
    expected.ProgramDir = kProgramDir;
    expected.StartMinimized = true;
    // The first Port line, 0x1F90, reads as hex 8080, and neither the later port=9999 nor Port=1
    // under [server] at the end changes it.
    expected.ServerPort = 8080;
    // Nonzero integers count as true: both 2 and -1 turn a switch on.
    expected.AutoStartHttp = true;
    expected.AutoStartFTP = true;
    // The surrounding double quotes are removed.
    expected.IPAddress = "127.0.0.1";
    expected.CacheEnabled = false;
    // A leading '$' also marks hex: $400 is 1024.
    expected.MaxCacheSize = 1024;
    expected.CacheTimeout = 60;
    expected.ISAPIDir = "/srv/isapi/";
    expected.ISAPIAlias = "/isapi/";
    // Spaces outside the quotes are trimmed and the quotes dropped, while the spaces inside them
    // stay.
    expected.DocRoot = "/srv/www/ docs ";
    // Unquoted, the inner double space stays as written; only the ends are trimmed.
    expected.DefaultDoc = "home.html  start.htm";
    expected.BrowseDirectories = false;
    expected.TableLayout = false;
    expected.CacheSize = 7;
    expected.MaxThreads = 16;
    expected.Priority = 3;
    expected.UseAddressSecurity = true;
    expected.UseRealmSecurity = true;
    expected.RemoteUser = "admins";
    expected.EnableRemoteAdmin = false; // "True" is not an integer
    expected.HTTPLogToWindow = false;
    expected.HTTPRefreshInterval = 250;
    expected.HTTPLogToFile = true;
    expected.HTTPLogFileName = "/var/log/corvantis/http.log";
    expected.HTTPMaxWindowsLines = 50;
    expected.FTPLogToWindow = false;
    // 0x1F4 reads as 500.
    expected.FTPRefreshInterval = 500;
    expected.FTPMaxWindowLines = 60;
    expected.FTPLogToFile = true;
    // Single quotes are removed just as double quotes are.
    expected.FTPLogFileName = "/var/log/corvantis/ftp.log";
    expected.Redirect404Enable = true;
    expected.Redirect404File = "/missing.html";
    expected.AnonymousLogin = true;
    expected.AnonymousHomeDirectory = "/srv/ftp/pub";
    expected.FTPPort = 2121;
    expected.RemoteAdminPort = 34011;
    expected.EnableSSI = false;
    expected.SSISubfolders = false;
    expected.SSIExtentions = ".shtml .inc";
    expected.CGIAlias = "/cgi-bin/";
    expected.CGIDir = "/srv/cgi/";
    expected.PathToPerl = "/opt/perl/bin/perl";
    // Only the first of htm and HTM is kept, so MIME names match without regard to case; spaces
    // around png's '=' are trimmed, the ';' line is a comment, and xyz, having no type, is
    // dropped.
    expected.MIMEList = {"htm=text/html", "png=image/png"};
    expected.AddressSecurityList = {"/private/=127.0.0.1"};
    expected.AliasList = {"/sysimages/=/opt/Corvantis/sysimages/", "/syshelp/=/opt/Corvantis/syshelp/"};
    // carol has an empty password and is dropped; ann's hash and bob's plain text are both kept as
    // written.
    expected.UsersList = {"ann=" + hash, "bob=Secret"};
    // SSI Directories keep only the key; the text after '=' is ignored.
    expected.SSIDirectoriesList = {"/srv/www/docs/ssi", "/srv/www/docs/other"};
    // The "N:" prefix is removed from each realm key, and carol's entry with no path is dropped.
    expected.RealmsList = {"bob=/private/", "bob=/other/", "staff=/staff/"};
    expected.FTPUsersList = {"bob=/srv/ftp/bob"};
    // Server names a fixed section and STAFF repeats staff in other case, so neither becomes a
    // group; nobody has no section of its own and loads with no members.
    expected.GroupsList = {{"staff", {"ann", "bob"}}, {"nobody", {}}};

    // Loading from the file on disk, not from parsed text, covers reading CRLF text through
    // TIniFile as well.
    ExpectSameSettings(LoadSettings(TIniFile(sandbox.File("corvant.ini")), kProgramDir), expected);
}

TEST(Settings, MissingFileGivesEveryDefaultAndTheBuiltInMimeTable) {
    const TSandboxDir sandbox;
    // A missing file is not an error; every key takes its default.
    const TSettings loaded = LoadSettings(TIniFile(sandbox.File("corvant.ini")), kProgramDir);

    for (const auto& def : SettingsTable()) {
        EXPECT_EQ(SettingText(def, loaded), DefaultText(def, kProgramDir))
            << "[" << def.Section << "] " << def.Key;
    }
    TSettings expected;
    expected.ProgramDir = kProgramDir;
    // Defaults that depend on the program folder: docs under it, and one scripts folder shared by
    // ISAPI and CGI.
    expected.DocRoot = "/opt/Corvantis/docs";
    expected.ISAPIDir = "/opt/Corvantis/scripts/";
    expected.CGIDir = "/opt/Corvantis/scripts/";
    // With no [MIME] section the list is the built-in table.
    expected.MIMEList = BuiltInMIMETable();
    ExpectSameSettings(loaded, expected);

    const TStringList& mime = loaded.MIMEList;
    // The built-in table holds 75 lines; the spots below give 1-based positions, hence position -
    // 1.
    ASSERT_EQ(mime.Count(), 75U);
    const std::vector<std::pair<std::size_t, std::string>> spots = {
        {1, "ai=application/postscript"},
        {7, "adp=text/x-server-parsed-html"},
        {10, "bin=application/x-macbinary"},
        {11, "bmp=image/bmp"},
        {20, "exe=application/octet-stream"},
        {30, "jpeg=image/jpeg"},
        {31, "js=application/x-javascript"},
        {40, "mpg=video/mpeg"},
        {41, "nvd=application/x-navidoc"},
        {50, "qt=video/quicktime"},
        {56, "sht=text/html"},
        {60, "sql=application/x-sql"},
        {61, "stl=application/x-navistyle"},
        {70, "xpm=image/x-xpixmap"},
        {71, "vrml=x-world/x-vrml"},
        {75, "zip=application/x-zip-compressed"},
    };
    for (const auto& [position, line] : spots) {
        EXPECT_EQ(mime[position - 1], line) << "line " << position;
    }
    // Value looks names up without regard to case: "HTM" finds the htm line.
    EXPECT_EQ(mime.Value("HTM"), "text/html");
    EXPECT_EQ(mime.Value("html"), "text/html");
    std::set<std::string> extensions;
    // Each extension appears once by exact text, and each has a non-empty type.
    for (std::size_t i = 0; i < mime.Count(); ++i) {
        EXPECT_TRUE(extensions.insert(mime.Name(i)).second) << mime[i];
        EXPECT_FALSE(mime.ValueFromIndex(i).empty()) << mime[i];
    }
}

TEST(Settings, LoadsTheEdgeCasesOfTheFile) {
    const std::string longPath = "/" + std::string(300, 'p') + "/";
    struct Case {
        std::string text;
        std::function<void(const TSettings&)> check;
    };
    // Cases: "True" is not an integer, so StartMinimized stays false, while 2 sets it; "80x" reads
    // its leading digits as 80; an empty DocRoot stays empty instead of taking the default; a MIME
    // section whose only line lacks a type gives the built-in table; 3000000 KB is 3,072,000,000
    // bytes, more than a 32-bit int holds, so MaxCacheBytes must form the product in 64 bits.
    const std::vector<Case> cases = {
        {"[Server]\nStartMinimized=True\n", [](const TSettings& s) { EXPECT_FALSE(s.StartMinimized); }},
        {"[Server]\nStartMinimized=2\n", [](const TSettings& s) { EXPECT_TRUE(s.StartMinimized); }},
        {"[Server]\nPort=0x1F90\n", [](const TSettings& s) { EXPECT_EQ(s.ServerPort, 8080); }},
        {"[Server]\nPort=80x\n", [](const TSettings& s) { EXPECT_EQ(s.ServerPort, 80); }},
        {"[HTML]\nDocRoot=\n", [](const TSettings& s) { EXPECT_EQ(s.DocRoot, ""); }},
        {"[Realms]\n0:bob=/private/\n1:bob=/other/\n2:carol=\n",
         [](const TSettings& s) {
             // carol's realm has no path and is dropped.
             EXPECT_EQ(Lines(s.RealmsList), (std::vector<std::string>{"bob=/private/", "bob=/other/"}));
         }},
        {"[Realms]\n0:" + std::string("bob=") + longPath + "\n",
         [longPath](const TSettings& s) {
             // A 300-character path is kept whole.
             EXPECT_EQ(Lines(s.RealmsList), std::vector<std::string>{"bob=" + longPath});
         }},
        {"[Users]\nann=\n", [](const TSettings& s) { EXPECT_TRUE(s.UsersList.Empty()); }},
        {"[Groups]\nstaff=\n",
         [](const TSettings& s) {
             // A group with no section of its own loads with no members.
             ASSERT_EQ(s.GroupsList.size(), 1U);
             EXPECT_EQ(s.GroupsList[0].Name, "staff");
             EXPECT_TRUE(s.GroupsList[0].GroupMembers.Empty());
         }},
        {"[MIME]\nxyz=\n", [](const TSettings& s) { EXPECT_EQ(s.MIMEList, BuiltInMIMETable()); }},
        {"[File Cache]\nMax Cache Size=3000000\n",
         [](const TSettings& s) { EXPECT_EQ(s.MaxCacheBytes(), std::int64_t{3000000} * 1024); }},
        {"[Server]\nPort=0\n[FTP]\nPort=70000\n[Remote Admin]\nPort=-1\n",
         [](const TSettings& s) {
             // Ports outside 1 to 65535 are stored as read; ValidPort judges them separately.
             EXPECT_EQ(s.ServerPort, 0);
             EXPECT_EQ(s.FTPPort, 70000);
             EXPECT_EQ(s.RemoteAdminPort, -1);
         }},
        {"[Threads]\nMaxThreads=1\n[Logging]\nHTTP Refresh Interval=1\nFTP Refresh Interval=1\n",
         [](const TSettings& s) {
             // One is the lowest value kept unchanged here; the next two tests show what happens
             // below it.
             EXPECT_EQ(s.MaxThreads, 1);
             EXPECT_EQ(s.HTTPRefreshInterval, 1);
             EXPECT_EQ(s.FTPRefreshInterval, 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // LoadText reads no file, so each case starts from the defaults.
        c.check(LoadText(c.text));
    }
}

TEST(Settings, ThreadCountBelowOneCountsAsOne) {
    // The lowest 32-bit int is included as the extreme case.
    for (const std::string value : {"0", "-3", "-2147483648"}) {
        EXPECT_EQ(LoadText("[Threads]\nMaxThreads=" + value + "\n").MaxThreads, 1) << value;
    }
}

TEST(Settings, RefreshIntervalOfZeroOrLessCountsAsOneSecond) {
    for (const std::string value : {"0", "-5"}) {
        const TSettings s =
            LoadText("[Logging]\nHTTP Refresh Interval=" + value + "\nFTP Refresh Interval=" + value + "\n");
        // The interval is in milliseconds: 0 or less becomes 1000, while 1 stays 1 as the previous
        // test shows.
        EXPECT_EQ(s.HTTPRefreshInterval, 1000) << value;
        EXPECT_EQ(s.FTPRefreshInterval, 1000) << value;
    }
}

TEST(Settings, GroupNamedLikeAFixedSectionIsNotLoaded) {
    // Names are matched to sections without regard to case: "file cache", "REALMS" and "Groups"
    // itself are all refused.
    const TSettings s = LoadText("[Groups]\nServer=\nfile cache=\nstaff=\nREALMS=\nGroups=\n"
                                 "[Server]\nPort=8080\n[staff]\nann=\n");
    ASSERT_EQ(s.GroupsList.size(), 1U);
    EXPECT_EQ(s.GroupsList[0].Name, "staff");
    EXPECT_EQ(Lines(s.GroupsList[0].GroupMembers), std::vector<std::string>{"ann"});
}

TEST(Settings, RealmPathWithColonKeepsItsColon) {
    // Only the leading "0:" of bob's key is removed, the colons inside both paths stay, and
    // carol's key, which has no number prefix, is kept as written.
    const TSettings s = LoadText("[Realms]\n0:bob=/a:b/\ncarol=/c:d/\n");
    EXPECT_EQ(Lines(s.RealmsList), (std::vector<std::string>{"bob=/a:b/", "carol=/c:d/"}));
}

TEST(Settings, GroupNamedLikeAnySectionOfTheProgramIsNotLoaded) {
    // Collects every section the tables know, plus the groups section itself, so a section added
    // to either table is covered too.
    std::set<std::string> sections{std::string(kGroupsSection)};
    for (const auto& def : SettingsTable()) {
        sections.emplace(def.Section);
    }
    for (const auto& def : SettingsListsTable()) {
        sections.emplace(def.Section);
    }
    // Servers and Cache only resemble section names, so they must still load; only a whole-name
    // match is refused.
    std::string groups = "[Groups]\nstaff=\nServers=\nCache=\n";
    for (const std::string& section : sections) {
        groups += section + "=\n";
        std::string upper = section;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return std::toupper(c); });
        // Each name is listed as written and in upper case, so both spellings must be refused.
        groups += upper + "=\n";
    }
    const TSettings s = LoadText(groups);
    std::vector<std::string> loaded;
    for (const auto& group : s.GroupsList) {
        loaded.push_back(group.Name);
    }
    // Loaded groups keep the order of the [Groups] section.
    EXPECT_EQ(loaded, (std::vector<std::string>{"staff", "Servers", "Cache"}));
}

TEST(Settings, UnreadableFileIsAnError) {
    const TSandboxDir sandbox;
    const std::string folder = sandbox.File("corvant.ini");
    // A folder in place of the file exists but cannot be read as one; unlike a missing file, this
    // throws EIniReadError.
    std::filesystem::create_directory(folder);
    EXPECT_THROW((void)LoadSettings(TIniFile(folder), kProgramDir), EIniReadError);
}

TEST(Settings, ScalarsSavedAndLoadedAgainAreUnchanged) {
    const TSandboxDir sandbox;
    // Loading empty text starts every field at its default.
    TSettings saved = LoadText("");
    saved.StartMinimized = true;
    saved.ServerPort = 8080;
    // Leading and trailing spaces, quotes inside the value, '=' inside, a leading ';' or '[', a
    // tab and a 3000-character value would be lost or misread if written bare, so the saver must
    // store them in a form the loader returns unchanged.
    saved.IPAddress = " 10.0.0.1 ";
    saved.CacheEnabled = false;
    // Negative numbers must survive too.
    saved.MaxCacheSize = -1;
    saved.ISAPIDir = "\"/srv/isapi/\"";
    saved.DocRoot = "/srv/www=docs/";
    saved.DefaultDoc = "'index.html'";
    // MaxThreads and HTTPRefreshInterval use values the loader keeps as they are, since 0 or less
    // would come back as 1 or 1000.
    saved.MaxThreads = 3;
    saved.Priority = -1;
    saved.RemoteUser = "";
    saved.EnableRemoteAdmin = true;
    saved.HTTPRefreshInterval = 2000;
    saved.HTTPLogFileName = "/var/log/http log.txt ";
    saved.FTPMaxWindowLines = 0;
    saved.Redirect404File = "; not a comment";
    saved.AnonymousHomeDirectory = "[not a header]";
    saved.FTPPort = 2121;
    saved.RemoteAdminPort = 34011;
    saved.SSIExtentions = std::string(3000, 'x');
    saved.PathToPerl = "\t/usr/bin/perl";
    TIniFile ini(sandbox.File("corvant.ini"));
    SaveScalarSettings(ini, saved);
    // The same TIniFile object is saved to and then loaded from.
    ExpectSameSettings(LoadSettings(ini, kProgramDir), saved);
}

TEST(Settings, EveryKeyOfTheTableSavedAndLoadedAgainIsUnchanged) {
    const TSandboxDir sandbox;
    TSettings saved = LoadText("");
    // A value unlike its default for every key: the other truth value, a number of its own, a
    // text naming the key.
    int number = 2;
    for (const auto& def : SettingsTable()) {
        std::visit(
            [&](auto field) {
                using TValue = std::remove_reference_t<decltype(saved.*field)>;
                if constexpr (std::is_same_v<TValue, bool>) {
                    saved.*field = !(saved.*field);
                } else if constexpr (std::is_same_v<TValue, int>) {
                    // If the default already equals the running number, number + 1000 is used
                    // instead, so a default of 2 gives 1002; numbers start at 2, so none reaches 0
                    // or below, which MaxThreads and the refresh intervals would not keep.
                    saved.*field = saved.*field == number ? number + 1000 : number;
                    ++number;
                } else {
                    // The key and section in the text make every string distinct.
                    saved.*field = std::string(def.Key) + " of " + std::string(def.Section);
                }
            },
            def.Field);
    }
    TIniFile ini(sandbox.File("corvant.ini"));
    SaveScalarSettings(ini, saved);
    const TSettings loaded = LoadSettings(ini, kProgramDir);
    for (const auto& def : SettingsTable()) {
        // Confirms each chosen value differs from its default, so the round trip proves the key
        // was written and not just defaulted.
        EXPECT_NE(SettingText(def, saved), DefaultText(def, kProgramDir))
            << "[" << def.Section << "] " << def.Key;
        EXPECT_EQ(SettingText(def, loaded), SettingText(def, saved)) << "[" << def.Section << "] " << def.Key;
    }
}

TEST(Settings, SaveThatCannotStoreAValueLeavesTheFileAsItWas) {
    const TSandboxDir sandbox;
    const std::string before = "[Server]\r\nPort=8080\r\n";
    sandbox.Write("corvant.ini", before);
    TSettings settings = LoadText("");
    settings.ServerPort = 9090;
    settings.PathToPerl = "/usr/bin/perl\r\n[Server]"; // the last key of the table
    TIniFile ini(sandbox.File("corvant.ini"));
    try {
        // The line break in PathToPerl cannot be stored; since that key comes last, ServerPort's
        // 9090 precedes it, and the unchanged file below shows that no part of the save reaches
        // disk.
        SaveScalarSettings(ini, settings);
        ADD_FAILURE() << "a value with a line break was saved";
    } catch (const EIniWriteError& error) {
        // The error message names the file.
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + ini.FileName());
    }
    // The file must match the original byte for byte, CRLF included.
    EXPECT_EQ(sandbox.Read("corvant.ini"), before);
}

TEST(Settings, LoadForgetsRememberedPasswordChecks) {
    const TSandboxDir sandbox;
    const std::string stored = HashPassword("letmein");
    ASSERT_TRUE(PasswordMatches(stored, "letmein"));
    const auto before = PasswordHashVerifications();
    // After one successful check, a second check of the same password and hash is answered without
    // a new hash verification.
    ASSERT_TRUE(PasswordMatches(stored, "letmein"));
    EXPECT_EQ(PasswordHashVerifications(), before);
    (void)LoadSettings(TIniFile(sandbox.File("corvant.ini")), kProgramDir);
    ASSERT_TRUE(PasswordMatches(stored, "letmein"));
    // Loading settings clears that memory, so the next check verifies the hash again, adding
    // exactly one.
    EXPECT_EQ(PasswordHashVerifications(), before + 1);
}

TEST(Settings, ValidPortAcceptsOneTo65535) {
    // Both ends of the range and the values just outside it: 0 and 65536 fail, 1 and 65535 pass.
    const std::vector<std::pair<int, bool>> cases = {{0, false},    {1, true},      {80, true},
                                                     {65535, true}, {65536, false}, {-1, false}};
    for (const auto& [port, valid] : cases) {
        EXPECT_EQ(ValidPort(port), valid) << port;
    }
}

// The default program folder's section names the built-in table's lines first, as they are, and
// after them today's types as Debian's list of media types gives them: each extension once, so
// that every line counts.
TEST(Settings, DefaultProgramFolderNamesTheBuiltInTypesThenTodaysTypes) {
    // Reads the INI in the source tree's dist/programdir folder, located through
    // CORVANTIS_SOURCE_DIR.
    const TSettings settings =
        LoadSettings(TIniFile(CORVANTIS_SOURCE_DIR "/dist/programdir/corvant.ini"), kProgramDir);
    const TStringList& builtIn = BuiltInMIMETable();
    // The built-in lines must come first, unchanged and in order.
    ASSERT_GT(settings.MIMEList.Count(), builtIn.Count());
    for (std::size_t i = 0; i < builtIn.Count(); ++i) {
        EXPECT_EQ(settings.MIMEList[i], builtIn[i]) << "line " << i + 1;
    }
    std::set<std::string> extensions;
    for (std::size_t i = 0; i < settings.MIMEList.Count(); ++i) {
        // Extensions are lowercased here, so the same extension in other case also counts as a
        // repeat.
        EXPECT_TRUE(extensions.insert(LowerCase(settings.MIMEList.Name(i))).second)
            << settings.MIMEList[i] << " repeats an extension";
    }
    for (const std::string extension : {"png", "svg", "webp", "ico", "woff", "woff2", "mp3", "mp4", "webm",
                                        "json", "mjs", "wasm", "xml", "md", "7z", "xz"}) {
        // Common current extensions that must be present.
        EXPECT_TRUE(extensions.contains(extension)) << extension;
    }

    std::ifstream mediaTypes("/etc/mime.types");
    if (!mediaTypes) {
        // Without /etc/mime.types the comparison below is skipped; the checks above still count.
        GTEST_SKIP() << "no /etc/mime.types (Debian's media-types) to compare with";
    }
    std::map<std::string, std::string> listed; // extension to the first type that lists it
    for (std::string line; std::getline(mediaTypes, line);) {
        std::istringstream words(line);
        std::string type;
        // Blank lines and lines whose first word starts with '#' are skipped; otherwise the first
        // word is the type and the rest are its extensions.
        if (!(words >> type) || type.starts_with('#')) {
            continue;
        }
        for (std::string extension; words >> extension;) {
            listed.try_emplace(extension, type);
        }
    }
    // Only the lines after the built-in ones must agree with /etc/mime.types; the built-in lines
    // keep their own types.
    for (std::size_t i = builtIn.Count(); i < settings.MIMEList.Count(); ++i) {
        const auto found = listed.find(settings.MIMEList.Name(i));
        ASSERT_NE(found, listed.end()) << settings.MIMEList[i] << " is not in /etc/mime.types";
        EXPECT_EQ(settings.MIMEList.ValueFromIndex(i), found->second) << settings.MIMEList[i];
    }
}

} // namespace
} // namespace Corvantis
