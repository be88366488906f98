/*
 * Tests for the INI settings layer: TIniDocument parses and edits text in memory, ParseIniInteger
 * reads integers, and TIniFile binds a document to a path on disk. The parse tests pin the lookup
 * rules: case-blind names, first match wins, quote stripping, comments, every line-end style and a
 * byte order mark. The write tests pin where a key lands, how values are quoted and which names
 * are refused, and check that a refused write leaves the text unchanged. The file tests check that
 * rewrites keep line ends, comments, mode and symbolic links. They check that a new file gets mode
 * 0600 and CRLF, and that unreadable or unwritable files throw instead of giving defaults.
 */
#include "platform/IniFile.h"

#include "tests/support/SandboxDir.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Corvantis {
namespace {

using Test::TSandboxDir;

namespace fs = std::filesystem;

// Copies the list into a vector so gtest can compare it and print it on failure.
std::vector<std::string> Lines(const TStringList& list) {
    return {list.begin(), list.end()};
}

// Masks with 07777, which keeps the permission, setuid, setgid and sticky bits and drops the
// file-type bits. EXPECT lets a failed stat report the path while the test goes on.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777U;
}

// Root is not stopped by permission bits, so the permission tests skip under it.
bool RunningAsRoot() {
    return ::geteuid() == 0;
}

TEST(IniFile, LooksUpSectionsAndKeysWithTheProfileRules) {
    // Lines before the first section are ignored. Of Port and port, the first wins. Of [Server]
    // and [server], only the first section is searched, so OnlyInSecond is not found. Comment
    // lines, indented ones too, and lines with no '=' or no key name are skipped.
    const TIniDocument doc = TIniDocument::Parse("; a comment before any section\r\n"
                                                 "stray=outside every section\r\n"
                                                 "[Server]\r\n"
                                                 "Port = 8080\r\n"
                                                 "port=9090\r\n"
                                                 "  IP Address  =  \"  10.0.0.1 \"  \r\n"
                                                 "Single='quoted'\r\n"
                                                 "Mixed=\"a'\r\n"
                                                 "Inner=\"x\"y\"\r\n"
                                                 "Lone=\"\r\n"
                                                 "Empty=\r\n"
                                                 "Blank =   \r\n"
                                                 "Equals=a=b\r\n"
                                                 "[ Padded ]\r\n"
                                                 "k\t=\tv\r\n"
                                                 "[server]\r\n"
                                                 "Port=1\r\n"
                                                 "OnlyInSecond=1\r\n"
                                                 "[Other]\r\n"
                                                 ";Hidden=1\r\n"
                                                 "  ; Indented=1\r\n"
                                                 "noequals\r\n"
                                                 "=novalue\r\n"
                                                 "Tab\t=\tx\ty\t\r\n"
                                                 "[Last]\r\n"
                                                 "NoLineEnd=yes");
    struct Case {
        std::string section;
        std::string key;
        std::optional<std::string> value;
    };
    const std::vector<Case> cases = {
        {"Server", "Port", "8080"},
        {"SERVER", "pOrT", "8080"},
        {"Server", "IP Address", "  10.0.0.1 "},
        {"Server", "Single", "quoted"},
        {"Server", "Mixed", "\"a'"},
        {"Server", "Inner", "x\"y"},
        {"Server", "Lone", "\""},
        {"Server", "Empty", ""},
        {"Server", "Blank", ""},
        {"Server", "Equals", "a=b"},
        {"Server", "OnlyInSecond", std::nullopt},
        {"Server", "stray", std::nullopt},
        {"Padded", "k", "v"},
        {"Other", "Hidden", std::nullopt},
        {"Other", ";Hidden", std::nullopt},
        {"Other", "Indented", std::nullopt},
        {"Other", "noequals", std::nullopt},
        {"Other", "", std::nullopt},
        {"Other", "Tab", "x\ty"},
        {"Last", "NoLineEnd", "yes"},
        {"Missing", "Port", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(doc.FindValue(c.section, c.key), c.value) << "[" << c.section << "] " << c.key;
    }
    // The default applies only when the section or key is absent; an empty value is still a value.
    EXPECT_EQ(doc.ReadString("Server", "Empty", "default"), "");
    EXPECT_EQ(doc.ReadString("Server", "Absent", "default"), "default");
    EXPECT_EQ(doc.ReadString("Absent", "Port", "default"), "default");
}

TEST(IniFile, ReadsEveryLineEndStyleAndAByteOrderMark) {
    // The texts cover LF, CRLF and lone CR, with and without a final line end, and with a UTF-8
    // byte order mark.
    for (const std::string text : {"[S]\r\nk=v\r\n", "[S]\nk=v\n", "[S]\r\nk=v", "\xEF\xBB\xBF[S]\nk=v\n",
                                   "[S]\rk=v\r", "[S]\rk=v", "\xEF\xBB\xBF[S]\rk=v\r"}) {
        const TIniDocument doc = TIniDocument::Parse(text);
        EXPECT_EQ(doc.ReadString("S", "k", "none"), "v") << text;
        // Text() must start with the byte order mark exactly when the input did.
        EXPECT_EQ(doc.Text().substr(0, 3) == "\xEF\xBB\xBF", text.substr(0, 3) == "\xEF\xBB\xBF") << text;
    }
}

TEST(IniFile, CrAloneLfAloneAndCrLfEachEndALine) {
    struct Case {
        std::string text;
        std::vector<std::string> keys; ///< "section.key=value" of every key, in file order
        std::string lineEnd;
    };
    const std::vector<Case> cases = {
        {"[A]\ra=1\r[B]\rb=2\r", {"A.a=1", "B.b=2"}, "\r"},
        {"[A]\na=1\n[B]\nb=2\n", {"A.a=1", "B.b=2"}, "\n"},
        {"[A]\r\na=1\r\n[B]\r\nb=2\r\n", {"A.a=1", "B.b=2"}, "\r\n"},
        // Mixed: each line end counts where it stands; the first gives the style of a rewrite.
        {"[A]\ra=1\nb=2\r\n[B]\rc=3", {"A.a=1", "A.b=2", "B.c=3"}, "\r"},
        {"[A]\na=1\rb=2\r\n", {"A.a=1", "A.b=2"}, "\n"},
        // CRs before an LF are one line end; CRs without an LF after them are one each.
        {"[A]\r\r\na=1\r\r\nb=2", {"A.a=1", "A.b=2"}, "\r\n"},
        {"[A]\r\ra=1\r\r\rb=2\r", {"A.a=1", "A.b=2"}, "\r"},
    };
    for (const auto& c : cases) {
        const TIniDocument doc = TIniDocument::Parse(c.text);
        std::vector<std::string> keys;
        // Only sections A and B are read, and each line is prefixed with its section so the order
        // across sections is checked too.
        for (const std::string section : {"A", "B"}) {
            for (const auto& line : doc.ReadSectionValues(section)) {
                keys.push_back(section + "." + line);
            }
        }
        EXPECT_EQ(keys, c.keys) << testing::PrintToString(c.text);
        // A rewrite ends every line with the style of the first line end, and with nothing else.
        std::string rest = doc.Text();
        // Erasing every occurrence of the expected line end must leave no CR or LF. For example,
        // in the "\r" cases a leftover "\r\n" would leave an "\n" behind and fail.
        for (auto at = rest.find(c.lineEnd); at != std::string::npos; at = rest.find(c.lineEnd, at)) {
            rest.erase(at, c.lineEnd.size());
        }
        EXPECT_EQ(rest.find_first_of("\r\n"), std::string::npos) << testing::PrintToString(c.text);
    }
}

TEST(IniFile, RewriteKeepsTheFilesOwnLineEnd) {
    const TSandboxDir sandbox;
    for (const std::string lineEnd : {"\r", "\n", "\r\n"}) {
        // Appends lineEnd after every line, the last one included, so the file ends with a line
        // end.
        const auto lines = [&lineEnd](std::initializer_list<const char*> list) {
            std::string text;
            for (const char* line : list) {
                text.append(line).append(lineEnd);
            }
            return text;
        };
        const std::string path = sandbox.Write(
            "corvant.ini", lines({"; by hand", "[Server]", "Port=8080", "", "[Users]", "ann=pw"}));
        TIniFile ini(path);
        EXPECT_EQ(ini.ReadInteger("Server", "Port", 80), 8080) << testing::PrintToString(lineEnd);
        // All writes go through one Update. The expected text puts the new Server key after Port
        // and before the blank line, bob after ann, and [New] at the end. The hand-written comment
        // and blank line stay.
        ini.Update([](TIniDocument& document) {
            return document.WriteInteger("Server", "Port", 8081) &&
                   document.WriteString("Server", "IP Address", "127.0.0.1") &&
                   document.WriteString("Users", "bob", "x") && document.WriteString("New", "k", "v");
        });
        EXPECT_EQ(sandbox.Read("corvant.ini"),
                  lines({"; by hand", "[Server]", "Port=8081", "IP Address=127.0.0.1", "", "[Users]",
                         "ann=pw", "bob=x", "[New]", "k=v"}))
            << testing::PrintToString(lineEnd);
    }
}

TEST(IniFile, ListsEachKeyNameOnceInFileOrder) {
    const TIniDocument doc = TIniDocument::Parse("[L]\nb=1\nA=2\n; c=comment\na=3\nc=\n[Next]\nz=9\n");
    // "l" finds [L] because lookup is case-blind. a=3 is left out because A is already listed. The
    // commented c is skipped and "c=" is listed with its empty value.
    EXPECT_EQ(Lines(doc.ReadSection("l")), (std::vector<std::string>{"b", "A", "c"}));
    EXPECT_EQ(Lines(doc.ReadSectionValues("L")), (std::vector<std::string>{"b=1", "A=2", "c="}));
    EXPECT_TRUE(doc.ReadSection("Missing").Empty());
    EXPECT_TRUE(doc.ReadSectionValues("Missing").Empty());
}

TEST(IniFile, ParsesIntegersAsTheSettingsFileWritesThem) {
    struct Case {
        std::string text;
        std::optional<int> value;
    };
    // Leading blanks and a sign are accepted before decimal and $ hex, but not before 0x hex
    // ("-0x10" and " 0x10" fail). Each form must fit a signed 32-bit int, so 0x80000000 is refused
    // and not wrapped to a negative. Trailing text, a bare prefix and fractions are refused.
    const std::vector<Case> cases = {
        {"80", 80},
        {"+7", 7},
        {"-12", -12},
        {"  42", 42},
        {"\t-3", -3},
        {"0", 0},
        {"007", 7},
        {"0x1F90", 8080},
        {"0X1f", 31},
        {"$1F", 31},
        {"-$10", -16},
        {"  $ff", 255},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"0x7FFFFFFF", 2147483647},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"0x80000000", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"80x", std::nullopt},
        {"12 ", std::nullopt},
        {"True", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"0x-1", std::nullopt},
        {" 0x10", std::nullopt},
        {"-0x10", std::nullopt},
        {"1.5", std::nullopt},
        {"$G", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseIniInteger(c.text), c.value) << "text: '" << c.text << "'";
    }
}

TEST(IniFile, ReadsIntegersAndBooleansWithTheCallersDefault) {
    // The quoted value " 5" loses its quotes, and its leading blank is then allowed by
    // ParseIniInteger, giving 5.
    const TIniDocument doc = TIniDocument::Parse("[S]\nTrue=True\nTwo=2\nZero=0\nHex=0x1F90\nBad=80x\n"
                                                 "Quoted=\" 5\"\nEmpty=\n");
    EXPECT_EQ(doc.ReadInteger("S", "Hex", 80), 8080);
    EXPECT_EQ(doc.ReadInteger("S", "Bad", 80), 80);
    EXPECT_EQ(doc.ReadInteger("S", "Quoted", 1), 5);
    EXPECT_EQ(doc.ReadInteger("S", "Empty", 9), 9);
    EXPECT_EQ(doc.ReadInteger("S", "Absent", 9), 9);
    // "True" is not an integer, so ReadBool returns the caller's default. A nonzero integer reads
    // as true and 0 reads as false.
    EXPECT_FALSE(doc.ReadBool("S", "True", false));
    EXPECT_TRUE(doc.ReadBool("S", "True", true));
    EXPECT_TRUE(doc.ReadBool("S", "Two", false));
    EXPECT_FALSE(doc.ReadBool("S", "Zero", true));
    EXPECT_TRUE(doc.ReadBool("S", "Absent", true));
}

TEST(IniFile, WritesReplaceTheFirstLineOrAppendToTheSection) {
    struct Case {
        std::string before;
        std::string section;
        std::string key;
        std::string value;
        std::string after;
    };
    // Only the first matching line is replaced, in canonical form with the caller's key spelling
    // ("  k = 1 " becomes "K=2"). A new key goes after the section's last key or comment and
    // before trailing blank lines. A new section is appended at the end. Only the first of two
    // same-named sections gets the key. Values with outer blanks or outer quotes are wrapped in
    // quotes so reading back strips only that pair.
    const std::vector<Case> cases = {
        {"[S]\r\nk=1\r\nK=2\r\n", "s", "k", "3", "[S]\r\nk=3\r\nK=2\r\n"},
        {"[S]\r\n  k = 1 \r\n", "S", "K", "2", "[S]\r\nK=2\r\n"},
        {"[A]\r\na=1\r\n\r\n[B]\r\nb=1\r\n", "A", "c", "2", "[A]\r\na=1\r\nc=2\r\n\r\n[B]\r\nb=1\r\n"},
        {"[A]\r\n; note\r\n\r\n", "A", "c", "2", "[A]\r\n; note\r\nc=2\r\n\r\n"},
        {"[A]\r\n", "A", "c", "2", "[A]\r\nc=2\r\n"},
        {"; top\r\n[A]\r\na=1\r\n", "B", "b", "x", "; top\r\n[A]\r\na=1\r\n[B]\r\nb=x\r\n"},
        {"", "S", "k", "v", "[S]\r\nk=v\r\n"},
        {"[S]\nk=1\n", "S", "j", "2", "[S]\nk=1\nj=2\n"},
        {"[S]\r\nk=1\r\n[s]\r\nj=1\r\n", "S", "j", "2", "[S]\r\nk=1\r\nj=2\r\n[s]\r\nj=1\r\n"},
        {"[S]\r\n", "S", "k", " padded ", "[S]\r\nk=\" padded \"\r\n"},
        {"[S]\r\n", "S", "k", "\"q\"", "[S]\r\nk=\"\"q\"\"\r\n"},
        {"[S]\r\n", "S", "k", "", "[S]\r\nk=\r\n"},
    };
    for (const auto& c : cases) {
        TIniDocument doc = TIniDocument::Parse(c.before);
        ASSERT_TRUE(doc.WriteString(c.section, c.key, c.value)) << c.before;
        EXPECT_EQ(doc.Text(), c.after) << "before: " << c.before << " key: " << c.key;
        // Reading back must give exactly the value written, after any quoting added by the write.
        EXPECT_EQ(doc.FindValue(c.section, c.key), c.value) << c.before;
    }
    // A default-constructed document is empty and writes with CRLF. Booleans are stored as 1 and
    // 0.
    TIniDocument doc;
    ASSERT_TRUE(doc.WriteInteger("N", "Int", -15));
    ASSERT_TRUE(doc.WriteBool("N", "On", true));
    ASSERT_TRUE(doc.WriteBool("N", "Off", false));
    EXPECT_EQ(doc.Text(), "[N]\r\nInt=-15\r\nOn=1\r\nOff=0\r\n");
}

TEST(IniFile, RefusesNamesAndValuesThatWouldNotReadBack) {
    struct Case {
        std::string section;
        std::string key;
        std::string value;
    };
    // Each key or section here would parse differently or not at all if written: an '=', outer
    // blanks, an empty name, a leading ';' or '[', or a line break. Values may not hold CR or LF.
    const std::vector<Case> cases = {
        {"S", "a=b", "v"}, {"S", " k", "v"},  {"S", "k ", "v"},   {"S", "", "v"},
        {"S", ";k", "v"},  {"S", "[k]", "v"}, {"S", "k", "a\nb"}, {"S", "k", "a\r"},
        {"S", "k\n", "v"}, {"", "k", "v"},    {" S", "k", "v"},   {"S\r\n[T]", "k", "v"},
    };
    const std::string text = "[S]\r\nk=1\r\n";
    for (const auto& c : cases) {
        TIniDocument doc = TIniDocument::Parse(text);
        EXPECT_FALSE(doc.WriteString(c.section, c.key, c.value)) << "[" << c.section << "] " << c.key;
        // A refused write must leave the document text untouched.
        EXPECT_EQ(doc.Text(), text) << "[" << c.section << "] " << c.key;
    }
}

TEST(IniFile, EraseSectionRemovesEverySectionOfThatName) {
    TIniDocument doc =
        TIniDocument::Parse("; top\r\n[A]\r\na=1\r\n; a's note\r\n[B]\r\nb=1\r\n[a]\r\nx=2\r\n\r\n[C]\r\n");
    // Both [A] and [a] go, each with every line under it, including the comment and the blank
    // line. The top comment and the other sections stay.
    doc.EraseSection("A");
    EXPECT_EQ(doc.Text(), "; top\r\n[B]\r\nb=1\r\n[C]\r\n");
    EXPECT_FALSE(doc.SectionExists("a"));
    // Erasing an absent section changes nothing.
    doc.EraseSection("Missing");
    EXPECT_EQ(doc.Text(), "; top\r\n[B]\r\nb=1\r\n[C]\r\n");
}

TEST(IniFile, WriteThenReadIsTheIdentityForAwkwardValues) {
    const TSandboxDir sandbox;
    TIniFile ini(sandbox.File("corvant.ini"));
    const std::vector<std::string> values = {
        "",
        " a ",
        "\"x\"",
        "'y'",
        "\"",
        "'",
        "a=b=c",
        "  ",
        "\t",
        "x;y",
        "[not a header]",
        "say \"hi\"",
        "\"a'",
        "'b\"",
        "= leading equals",
        "\"\"",
        "trailing blank ",
        std::string(3000, 'v'),
        "caf\xC3\xA9",
        std::string("nul\0byte", 8),
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
        ini.WriteString("Values", "Key" + std::to_string(i), values[i]);
    }
    // A second TIniFile on the same path reads the values back, so each one must survive the trip
    // through the file. That includes blanks, quotes, UTF-8 text, 3000 characters and a NUL byte.
    const TIniFile reader(sandbox.File("corvant.ini"));
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(reader.ReadString("Values", "Key" + std::to_string(i), "missing"), values[i])
            << "value: '" << values[i] << "'";
    }
}

TEST(IniFile, ReadsLongKeyListsWithoutCutting) {
    const TSandboxDir sandbox;
    TIniDocument doc;
    std::vector<std::string> names;
    // 3000 names of 16 to 19 characters each add up to about 55000 bytes of key names, all of
    // which must be listed in order.
    for (int i = 0; i < 3000; ++i) {
        names.push_back("SomeLongKeyName" + std::to_string(i));
        ASSERT_TRUE(doc.WriteString("Big", names.back(), ""));
    }
    const TIniFile ini(sandbox.Write("corvant.ini", doc.Text()));
    EXPECT_EQ(Lines(ini.ReadSection("Big")), names);
}

TEST(IniFile, NewFileIsPrivateAndUsesCrLf) {
    const TSandboxDir sandbox;
    TIniFile ini(sandbox.File("corvant.ini"));
    ini.WriteString("Server", "Port", "8080");
    EXPECT_EQ(sandbox.Read("corvant.ini"), "[Server]\r\nPort=8080\r\n");
    // The new file's mode must be 0600 whatever else is set.
    EXPECT_EQ(ModeOf(ini.FileName()), 0600U);
    // Nothing but the file itself is left in the folder.
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(sandbox.Path())) {
        entries.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(entries, std::vector<std::string>{"corvant.ini"});
}

TEST(IniFile, RewriteKeepsModeLineEndsAndComments) {
    const TSandboxDir sandbox;
    const std::string path =
        sandbox.Write("corvant.ini", "; hand-written\n[Server]\nPort=80\n\n[MIME]\nhtm=text/html\n");
    // The mode is set to 0644 so the test can check that a rewrite keeps the existing mode and
    // does not apply the new-file mode.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    TIniFile ini(path);
    ini.WriteInteger("Server", "Port", 8080);
    ini.WriteString("Server", "IP Address", "127.0.0.1");
    EXPECT_EQ(sandbox.Read("corvant.ini"),
              "; hand-written\n[Server]\nPort=8080\nIP Address=127.0.0.1\n\n[MIME]\nhtm=text/html\n");
    EXPECT_EQ(ModeOf(path), 0644U);
    // Erasing "mime" removes [MIME] case-blind, while the blank line before it, which belongs to
    // [Server], stays.
    ini.EraseSection("mime");
    EXPECT_EQ(sandbox.Read("corvant.ini"), "; hand-written\n[Server]\nPort=8080\nIP Address=127.0.0.1\n\n");
}

TEST(IniFile, WriteThroughASymbolicLinkKeepsTheLink) {
    const TSandboxDir sandbox;
    const std::string target = sandbox.Write("real/settings.ini", "[S]\r\nk=1\r\n");
    const std::string link = sandbox.File("corvant.ini");
    fs::create_symlink(target, link);
    TIniFile ini(link);
    ini.WriteString("S", "k", "2");
    // The write must change the target through the link and leave the link itself in place.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(sandbox.Read("real/settings.ini"), "[S]\r\nk=2\r\n");
}

TEST(IniFile, MissingFileGivesDefaultsAndEraseDoesNotCreateIt) {
    const TSandboxDir sandbox;
    TIniFile ini(sandbox.File("corvant.ini"));
    EXPECT_EQ(ini.ReadString("Server", "IP Address", "-1"), "-1");
    EXPECT_EQ(ini.ReadInteger("Server", "Port", 80), 80);
    EXPECT_TRUE(ini.ReadBool("HTML", "BrowseDirectories", true));
    EXPECT_TRUE(ini.ReadSection("MIME").Empty());
    // Erasing from an absent file must not create it.
    ini.EraseSection("MIME");
    EXPECT_FALSE(fs::exists(ini.FileName()));
}

TEST(IniFile, UnreadableFileIsAnErrorNotDefaults) {
    const TSandboxDir sandbox;
    const std::string folder = sandbox.File("folder.ini");
    fs::create_directory(folder);
    const std::string fifo = sandbox.File("fifo.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {folder, fifo}) {
        const TIniFile ini(path);
        // Both paths exist but cannot be read as files, so ReadDocument must throw and not return
        // an empty document.
        try {
            (void)ini.ReadDocument();
            ADD_FAILURE() << path << " was read as a settings file";
        } catch (const EIniReadError& error) {
            // rfind with position 0 is a prefix test: the message starts with "Unable to read
            // <path>: " followed by a reason.
            EXPECT_EQ(std::string(error.what()).rfind("Unable to read " + path + ": ", 0), 0U)
                << error.what();
            EXPECT_EQ(error.FileName(), path);
        }
        // ReadString must throw too, not return its default "80".
        EXPECT_THROW((void)ini.ReadString("Server", "Port", "80"), EIniReadError) << path;
    }
}

TEST(IniFile, UpdateStoresAllItsChangesOrNone) {
    const TSandboxDir sandbox;
    const std::string path = sandbox.Write("corvant.ini", "[S]\r\nk=1\r\n");
    TIniFile ini(path);
    ini.Update(
        [](TIniDocument& doc) { return doc.WriteString("S", "k", "2") && doc.WriteString("T", "j", "3"); });
    EXPECT_EQ(sandbox.Read("corvant.ini"), "[S]\r\nk=2\r\n[T]\r\nj=3\r\n");

    // A change refused part-way leaves the file as it was, also the parts made before.
    EXPECT_THROW(ini.Update([](TIniDocument& doc) {
        return doc.WriteString("S", "k", "4") && doc.WriteString("S", "bad\nkey", "5");
    }),
                 EIniWriteError);
    EXPECT_EQ(sandbox.Read("corvant.ini"), "[S]\r\nk=2\r\n[T]\r\nj=3\r\n");

    // A change that leaves the text as it was does not create a missing file.
    TIniFile missing(sandbox.File("missing.ini"));
    // The callback changes nothing, so Update must not create the missing file.
    missing.Update([](TIniDocument&) { return true; });
    EXPECT_FALSE(fs::exists(missing.FileName()));
}

TEST(IniFile, FileWithoutReadPermissionIsAnError) {
    if (RunningAsRoot()) {
        GTEST_SKIP() << "file permissions do not stop root from reading";
    }
    const TSandboxDir sandbox;
    const std::string locked = sandbox.Write("locked.ini", "[Server]\r\nPort=8080\r\n");
    // Mode 0 removes every permission, so opening for read fails for a non-root user.
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    EXPECT_THROW((void)TIniFile(locked).ReadDocument(), EIniReadError);
}

TEST(IniFile, FailedWriteSaysUnableToWriteAndLeavesTheFile) {
    const TSandboxDir sandbox;
    const std::string expected = "[S]\r\nk=1\r\n";
    const std::string path = sandbox.Write("corvant.ini", expected);
    // A path below a regular file cannot be created, so every write to it must fail.
    const std::string blocked = sandbox.Write("plain", "a regular file") + "/corvant.ini";
    const std::string folder = sandbox.File("folder.ini");
    fs::create_directory(folder);

    struct Case {
        std::string path;
        std::function<void(TIniFile&)> change;
    };
    // Cases cover blocked paths, a folder in place of the file, an erase, and a bad value or key
    // on a real file. All must throw EIniWriteError.
    const std::vector<Case> cases = {
        {blocked, [](TIniFile& ini) { ini.WriteString("S", "k", "2"); }},
        {blocked, [](TIniFile& ini) { ini.WriteInteger("S", "k", 2); }},
        {folder, [](TIniFile& ini) { ini.WriteBool("S", "k", true); }},
        {folder, [](TIniFile& ini) { ini.EraseSection("S"); }},
        {path, [](TIniFile& ini) { ini.WriteString("S", "k", "line\r\nbreak"); }},
        {path, [](TIniFile& ini) { ini.WriteString("S", "bad=key", "v"); }},
    };
    for (const auto& c : cases) {
        TIniFile ini(c.path);
        try {
            c.change(ini);
            ADD_FAILURE() << "write to " << c.path << " did not fail";
        } catch (const EIniWriteError& error) {
            // The write message is exactly "Unable to write to <path>", with no reason added,
            // unlike the read message.
            EXPECT_EQ(std::string(error.what()), "Unable to write to " + c.path);
        }
    }
    // None of the failed writes may touch the real file.
    EXPECT_EQ(sandbox.Read("corvant.ini"), expected);
}

TEST(IniFile, WriteInReadOnlyFolderFailsAndLeavesTheFile) {
    if (RunningAsRoot()) {
        GTEST_SKIP() << "folder permissions do not stop root from writing";
    }
    const TSandboxDir sandbox;
    const std::string expected = "[S]\r\nk=1\r\n";
    const std::string readOnly = sandbox.Write("ro/corvant.ini", expected);
    // Mode 0555 lets the file be read but blocks creating or renaming entries in its folder.
    ASSERT_EQ(::chmod(sandbox.File("ro").c_str(), 0555), 0);
    TIniFile ini(readOnly);
    EXPECT_THROW(ini.WriteString("S", "k", "2"), EIniWriteError);
    EXPECT_EQ(sandbox.Read("ro/corvant.ini"), expected);
    // Write permission is given back so the folder's contents can be deleted again.
    ASSERT_EQ(::chmod(sandbox.File("ro").c_str(), 0755), 0);
}

} // namespace
} // namespace Corvantis
