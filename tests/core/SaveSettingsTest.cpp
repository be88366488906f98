/*
 * Checks how settings are written back to their INI file. SavedText parses a text into a
 * TIniDocument, lets WriteSettings update it and returns the new text; LoadText and LoadSettings
 * read settings back with a fixed program folder. The tests compare round trips byte for byte and
 * keep comments and the file's own line ends. List sections are rewritten from scratch in their
 * stored forms, and typed passwords and key names that would break the file are refused. On any
 * failure the file stays untouched. SectionLines picks out one section's non-blank lines for
 * comparison.
 */
#include "core/SaveSettings.h"

#include "core/Passwords.h"
#include "core/Settings.h"
#include "tests/support/SandboxDir.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace Corvantis {
namespace {

using Test::TSandboxDir;

const std::string kProgramDir = "/opt/Corvantis";

TSettings LoadText(const std::string& text) {
    return SettingsFromDocument(TIniDocument::Parse(text), kProgramDir);
}

// Fails the calling test if WriteSettings reports false, but still returns the text.
std::string SavedText(const std::string& before, const TSettings& values) {
    TIniDocument document = TIniDocument::Parse(before);
    EXPECT_TRUE(WriteSettings(document, values));
    return document.Text();
}

/// The lines of one section of `text`, in file order (the header not included).
std::vector<std::string> SectionLines(const std::string& text, const std::string& section) {
    std::vector<std::string> lines;
    TStringList all;
    all.SetText(text);
    bool inside = false;
    for (const auto& line : all) {
        // Any line starting with '[' is a header; only an exact, case-sensitive match opens the
        // wanted section.
        if (!line.empty() && line.front() == '[') {
            inside = line == "[" + section + "]";
            continue;
        }
        // Blank lines are skipped, so comparisons ignore spacing.
        if (inside && !line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The first save turns the hand-written text into its saved form. Loading that and saving again
// must change nothing. The leading comment and the CRLF ends survive, and Port is replaced where
// it stood.
TEST(SaveSettings, SavingWhatWasLoadedAgainLeavesTheFileByteForByte) {
    const std::string hash = HashPassword("Secret");
    TSettings values = LoadText("");
    values.ServerPort = 8080;
    values.AliasList = {"/sysimages/=/opt/Corvantis/sysimages/", "/Docs/=/srv/My Docs/"};
    values.UsersList = {"ann=" + hash};
    values.RealmsList = {"ann=/private/", "staff=/intranet/", "ann=/other/"};
    values.SSIDirectoriesList = {"/srv/www/samples/"};
    values.GroupsList = {{"staff", {"ann", "bob"}}, {"empty", {}}};
    const std::string first = SavedText("; my settings\r\n[Server]\r\nPort=80\r\n", values);
    const TSettings loaded = LoadText(first);
    EXPECT_EQ(SavedText(first, loaded), first);
    EXPECT_EQ(loaded.UsersList, values.UsersList);
    EXPECT_EQ(loaded.RealmsList, values.RealmsList);
    EXPECT_EQ(loaded.GroupsList, values.GroupsList);
    EXPECT_EQ(first.rfind("; my settings\r\n[Server]\r\nPort=8080\r\n", 0), 0U) << first;
}

// A file that ends its lines with CR alone is parsed, and saving it keeps CR endings without
// adding any LF.
TEST(SaveSettings, AFileWithCrOnlyLineEndsIsReadAndSavedInItsOwnForm) {
    const TSandboxDir sandbox;
    const std::string hash = HashPassword("pw");
    const std::string path = sandbox.Write(
        "corvant.ini", "; by hand\r[Server]\rPort=8080\r[Users]\rann=" + hash + "\r[Alias]\r/a/=/srv/a/\r");
    const TIniFile ini(path);
    TSettings values = LoadSettings(ini, kProgramDir);
    EXPECT_EQ(values.ServerPort, 8080);
    EXPECT_EQ(values.UsersList.Value("ann"), hash);
    EXPECT_EQ(values.AliasList.Value("/a/"), "/srv/a/");

    values.ServerPort = 8081;
    values.AliasList.AddPair("/b/", "/srv/b/");
    SaveSettings(ini, values);
    const std::string saved = sandbox.Read("corvant.ini");
    EXPECT_EQ(saved.find('\n'), std::string::npos) << "no LF joins the file's CRs";
    EXPECT_EQ(saved.rfind("; by hand\r[Server]\r", 0), 0U) << saved;
    const TSettings loaded = LoadSettings(ini, kProgramDir);
    EXPECT_EQ(loaded.ServerPort, 8081);
    EXPECT_EQ(loaded.UsersList, values.UsersList);
    EXPECT_EQ(loaded.AliasList, values.AliasList);
}

// Old list entries vanish rather than merge. Realm lines get an index prefix, so a repeated name
// keeps all its entries. SSI folders become keys, so two equal folders collapse into one, and each
// group lists its members in a section named after it. The MIME section holds the built-in table,
// and an FTP user with an empty home folder is written but not read back.
TEST(SaveSettings, ListsAreWrittenAnewInTheirOwnForms) {
    const std::string before = "[Alias]\r\n/old/=/srv/old/\r\n"
                               "[Realms]\r\n0:gone=/gone/\r\n"
                               "[Groups]\r\nstaff=\r\nold=\r\n"
                               "[staff]\r\nzed=\r\n"
                               "[old]\r\nkeep=\r\n";
    TSettings values = LoadText(before);
    values.AliasList = {"/new/=/srv/New/"};
    values.RealmsList = {"bob=/a/", "carol=/b/", "bob=/c/"};
    values.SSIDirectoriesList = {"/srv/a/", "/srv/a/"};
    values.FTPUsersList = {"ann="};
    values.GroupsList = {{"staff", {"ann", "bob"}}};
    const std::string text = SavedText(before, values);

    EXPECT_EQ(SectionLines(text, "Alias"), (std::vector<std::string>{"/new/=/srv/New/"}));
    EXPECT_EQ(SectionLines(text, "Realms"),
              (std::vector<std::string>{"0:bob=/a/", "1:carol=/b/", "2:bob=/c/"}));
    EXPECT_EQ(SectionLines(text, "SSI Directories"), (std::vector<std::string>{"/srv/a/="}))
        << "two equal folders are one key of the file";
    EXPECT_EQ(SectionLines(text, "FTP Users"), (std::vector<std::string>{"ann="}));
    EXPECT_EQ(SectionLines(text, "Groups"), (std::vector<std::string>{"staff="}));
    EXPECT_EQ(SectionLines(text, "staff"), (std::vector<std::string>{"ann=", "bob="}));
    EXPECT_TRUE(SectionLines(text, "Address Security").empty());
    EXPECT_EQ(SectionLines(text, "MIME").size(), 75U) << "the built-in table the dialog showed is saved";
    EXPECT_EQ(SectionLines(text, "MIME")[0], "ai=application/postscript");

    const TSettings loaded = LoadText(text);
    EXPECT_EQ(loaded.RealmsList, values.RealmsList);
    EXPECT_EQ(loaded.FTPUsersList.Count(), 0U) << "an empty home folder is not loaded";
    EXPECT_EQ(loaded.GroupsList, values.GroupsList);
}

// A stored hash is written unchanged, and an empty password is written as an empty value that
// loading ignores. Adding a typed password makes WriteSettings return false and keeps that
// password out of the document.
TEST(SaveSettings, PasswordsAreWrittenOnlyInTheirStoredForm) {
    const std::string hash = HashPassword("Kept");
    TSettings values = LoadText("");
    values.UsersList = {"ann=" + hash, "carol="};
    const std::string text = SavedText("", values);
    const TSettings loaded = LoadText(text);
    EXPECT_EQ(loaded.UsersList.Value("ann"), hash) << "a stored hash is written back unchanged";
    EXPECT_EQ(loaded.UsersList.IndexOfName("carol"), std::nullopt);
    EXPECT_NE(text.find("carol=\r\n"), std::string::npos);

    // A password as typed never reaches the file: it becomes a hash before the save.
    values.UsersList.AddPair("bob", "Typed Password");
    TIniDocument document;
    EXPECT_FALSE(WriteSettings(document, values));
    EXPECT_EQ(document.Text().find("Typed Password"), std::string::npos);
}

TEST(SaveSettings, ManyHashedUsersAreSavedInTimeInProportionToTheirCount) {
    // A write that searches the keys before it for each new one is quadratic, close to a minute
    // for this count in a debug build; the bound is generous for loaded and instrumented builds.
    const std::string hash = HashPassword("pw");
    TSettings values = LoadText("");
    constexpr int kUsers = 20000;
    // Fifty groups each take every fiftieth user, so the save also writes many group sections.
    values.GroupsList.resize(50);
    for (int i = 0; i < kUsers; ++i) {
        const std::string name = "user" + std::to_string(i);
        values.UsersList.AddPair(name, hash);
        auto& group = values.GroupsList[static_cast<std::size_t>(i) % values.GroupsList.size()];
        group.Name = "group" + std::to_string(i % 50);
        group.GroupMembers.Add(name);
    }
    const TSandboxDir sandbox;
    const TIniFile ini(sandbox.Write("corvant.ini", "[Server]\r\nPort=80\r\n"));
    const auto start = std::chrono::steady_clock::now();
    SaveSettings(ini, values);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took.count(), 10.0);
    const TSettings loaded = LoadSettings(ini, kProgramDir);
    EXPECT_EQ(loaded.UsersList, values.UsersList);
    EXPECT_EQ(loaded.GroupsList, values.GroupsList);
}

// Leading and trailing spaces, quotes, '%', ';' and non-ASCII text must load back equal to what
// was saved. A second save of the loaded values must reproduce the file exactly.
TEST(SaveSettings, AwkwardValuesAndAThousandUsersComeBackAsSaved) {
    const std::string hash = HashPassword("pw");
    TSettings values = LoadText("");
    values.DocRoot = " /srv/My Site ";
    values.DefaultDoc = "\"index.html\"";
    values.HTTPLogFileName = "/var/log/100%/journal é.log";
    values.Redirect404File = "'/srv/404.html'";
    values.SSIExtentions = ".shtml ;.x";
    values.RemoteUser = "Ünïcode";
    values.MIMEList = {"x-%=text/\"odd\"", "ü=application/ünï"};
    values.AddressSecurityList = {"/Private/=10.0.0.", "/=  spaced  "};
    values.AliasList = {"/a b/=/srv/A B/"};
    values.FTPUsersList = {"ann=/srv/ftp/Ann Home/"};
    for (int i = 0; i < 1000; ++i) {
        values.UsersList.AddPair("user" + std::to_string(i), hash);
    }
    values.GroupsList = {{"Grüppe", {"user1", "user999"}}};

    const TSandboxDir sandbox;
    const TIniFile ini(sandbox.File("corvant.ini"));
    SaveSettings(ini, values);
    const TSettings loaded = LoadSettings(ini, kProgramDir);
    EXPECT_EQ(loaded, values);
    const std::string text = sandbox.Read("corvant.ini");
    SaveSettings(ini, loaded);
    EXPECT_EQ(sandbox.Read("corvant.ini"), text);
}

// Each case must throw EIniWriteError naming the file and leave the file's earlier bytes in place.
// The cases are a writer that reports failure, an alias key in brackets, a value holding a line
// break followed by a section header, and a typed password.
TEST(SaveSettings, AFailureLeavesTheFileByteForByte) {
    const TSandboxDir sandbox;
    const std::string before = "[Server]\r\nPort=8080\r\n[Users]\r\nann=" + HashPassword("old") + "\r\n";
    sandbox.Write("corvant.ini", before);
    const TIniFile ini(sandbox.File("corvant.ini"));
    TSettings values = LoadText(before);
    values.ServerPort = 9090;

    struct Case {
        const char* what;
        TSettings values;
        TFileWriter writer;
    };
    TSettings badKey = values;
    badKey.AliasList = {"/a/=/srv/a/", "[x]=/srv/x/"};
    TSettings badValue = values;
    badValue.PathToPerl = "/usr/bin/perl\r\n[Server]";
    TSettings typedPassword = values;
    typedPassword.UsersList.AddPair("bob", "typed");
    const std::vector<Case> cases = {
        {"a full disk", values, [](const std::string&, std::string_view) { return false; }},
        {"a key the file cannot hold", badKey, {}},
        {"a value with a line break", badValue, {}},
        {"a password as typed", typedPassword, {}},
    };
    for (const auto& c : cases) {
        try {
            SaveSettings(ini, c.values, c.writer);
            ADD_FAILURE() << c.what << ": saved";
        } catch (const EIniWriteError& error) {
            EXPECT_EQ(std::string(error.what()), "Unable to write to " + ini.FileName()) << c.what;
        }
        EXPECT_EQ(sandbox.Read("corvant.ini"), before) << c.what;
    }
}

// A group named 'server' shares its name, apart from case, with the [Server] section. It is left
// out of [Groups], its members are not written, and Port still loads as set.
TEST(SaveSettings, AGroupNamedLikeAFixedSectionIsLeftOut) {
    TSettings values = LoadText("");
    values.GroupsList = {{"server", {"ann"}}, {"staff", {"bob"}}};
    const std::string text = SavedText("[Server]\r\nPort=81\r\n", values);
    EXPECT_EQ(SectionLines(text, "Groups"), (std::vector<std::string>{"staff="}));
    EXPECT_EQ(LoadText(text).ServerPort, values.ServerPort);
    EXPECT_EQ(text.find("ann="), std::string::npos) << text;
}

TEST(SaveSettings, KeyNamesThatWouldCorruptTheFileAreNotStorable) {
    // A storable name is non-empty and has no leading or trailing space or tab, no '=', no '[' at
    // the start or ']' at the end, no leading ';', and no tab, DEL or NUL anywhere. Inner spaces,
    // inner ';' and non-ASCII letters are allowed.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"ann", true},    {"Ann Smith", true}, {"/a b/", true},  {"a;b", true},
        {"grüppe", true}, {"", false},         {"a=b", false},   {"[x", false},
        {"x]", false},    {";x", false},       {" ann", false},  {"ann ", false},
        {"\tann", false}, {"a\tb", false},     {"a\x7f", false}, {std::string("a\0b", 3), false},
    };
    for (const auto& [name, storable] : cases) {
        EXPECT_EQ(IsStorableKeyName(name), storable) << "'" << name << "'";
    }
}

} // namespace
} // namespace Corvantis
