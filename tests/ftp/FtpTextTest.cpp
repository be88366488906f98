/*
 * Unit tests for the FTP text helpers. They cover splitting a command line into an upper-cased
 * keyword and its parameters, the length limit on those parameters, reading PORT arguments and
 * building the passive reply, and turning client names into normalised virtual paths under their
 * rules. They also cover name masks, log fields, listing lines and LIST options. Most tests are
 * tables run through one function, and each failed expectation streams the input, so a failing row
 * names itself.
 */
#include "ftp/FtpText.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace Corvantis {
namespace {

// Per the rows, the keyword is upper-cased, leading blanks and tabs are skipped, and the keyword
// ends at the first non-letter ("CWD/pub" gives "/pub"). Blanks after the keyword are skipped, but
// trailing blanks stay in the parameters. A line that starts with no letter has an empty keyword
// and is all parameters.
TEST(FtpText, SplitsCommandLines) {
    struct TCase {
        std::string Line;
        std::string Keyword;
        std::string Params;
    };
    // The last three rows hold byte 255. Followed by another byte, both are dropped. A doubled 255
    // leaves one. A lone 255 at the end is dropped.
    const std::vector<TCase> cases = {
        {"noop", "NOOP", ""},
        {"NoOp", "NOOP", ""},
        {"\tNOOP", "NOOP", ""},
        {"CWD/pub", "CWD", "/pub"},
        {"xyz abc", "XYZ", "abc"},
        {"#x", "", "#x"},
        {"", "", ""},
        {"STOR  a b  ", "STOR", "a b  "},
        {"\xff\xf4\xff\xf2"
         "ABOR",
         "ABOR", ""},
        {"RETR a\xff\xff"
         "b",
         "RETR",
         "a\xff"
         "b"},
        {"RETR a\xff", "RETR", "a"},
    };
    for (const auto& c : cases) {
        const TFtpCommandLine line = SplitCommandLine(c.Line);
        EXPECT_EQ(line.Keyword, c.Keyword) << c.Line;
        EXPECT_EQ(line.Params, c.Params) << c.Line;
        // Every row here is short, so none may be marked too long.
        EXPECT_FALSE(line.TooLong) << c.Line;
    }
}

// The limit is 255 characters counted after the 255-byte filter. "STOR " is 5 characters plus 250
// gives 255 and passes, while 251 gives 256 and is marked. In the third line, 5 + 248 + two kept
// 255s = 255, so it passes.
TEST(FtpText, MarksLinesWhoseParametersWouldBeCut) {
    EXPECT_FALSE(SplitCommandLine("STOR " + std::string(250, 'a')).TooLong); // 255 characters
    EXPECT_TRUE(SplitCommandLine("STOR " + std::string(251, 'a')).TooLong);
    // The Telnet filter runs first: a doubled 255 counts once.
    EXPECT_FALSE(SplitCommandLine("STOR " + std::string(248, 'a') + "\xff\xff\xff\xff").TooLong);
}

TEST(FtpText, FindsControlCharacters) {
    EXPECT_FALSE(HasControlCharacters("a\tb c"));
    // The length 3 is needed because a plain literal would end at the NUL.
    EXPECT_TRUE(HasControlCharacters(std::string("a\0b", 3)));
    EXPECT_TRUE(HasControlCharacters("a\rb"));
    EXPECT_TRUE(HasControlCharacters("a\x7f"));
}

// A valid argument is six decimal numbers split by commas, with blanks allowed around each. Each
// number is 0 to 255 and the port is fifth * 256 + sixth, so 4,1 gives 1025 and 200,7 gives 51207.
// Ports below 1024 are refused: 3,255 gives 1023, and 0,0 gives 0.
TEST(FtpText, ParsesPortCommands) {
    struct TCase {
        std::string Params;
        bool Valid;
        std::string Address;
        int Port;
    };
    const std::vector<TCase> cases = {
        {"10,0,0,5,4,1", true, "10.0.0.5", 1025},
        {"10, 0 ,0,5 ,4,1", true, "10.0.0.5", 1025},
        {" 127,0,0,1,200,7 ", true, "127.0.0.1", 51207},
        {"127,0,0,1,200,7,", false, "", 0},
        {"127,0,0,1,200,7,junk here", false, "", 0},
        {"127,0,0,1,4,0,7", false, "", 0}, // seven numbers
        {"127,0,0,1,4", false, "", 0},     // five
        {"127,0,,1,4,1", false, "", 0},    // one missing
        {"127,0,0,1,4,1 2", false, "", 0},
        {"127,0,0,1,256,1", false, "", 0},
        {"127,0,0,300,4,1", false, "", 0},
        {"127,0,0,1,0,0", false, "", 0},
        {"127,0,0,1,3,255", false, "", 0}, // port 1023
        {"127,0,0,1", false, "", 0},
        {"127;0,0,1,4,1", false, "", 0},
        {"", false, "", 0},
    };
    for (const auto& c : cases) {
        const auto parsed = ParsePortCommand(c.Params);
        ASSERT_EQ(parsed.has_value(), c.Valid) << c.Params;
        if (parsed) {
            EXPECT_EQ(parsed->Address, c.Address) << c.Params;
            EXPECT_EQ(parsed->Port, c.Port) << c.Params;
        }
    }
}

TEST(FtpText, BuildsThePassiveModeReply) {
    // This is the inverse of the PORT reading: 51207 / 256 = 200 remainder 7, and the address dots
    // become commas.
    EXPECT_EQ(PassiveModeReply("127.0.0.1", 51207), "227 Entering Passive Mode (127,0,0,1,200,7).");
}

// Names are joined to the current folder "/sub/". Backslashes count as slashes, and a leading
// slash starts again at the root. ".." never climbs above the root, and an empty name gives the
// folder without its slash. Drive-letter and double-slash names come back as OtherDrive with an
// empty Virtual.
TEST(FtpText, MakesFilePathsBelowTheRoot) {
    struct TCase {
        std::string Name;
        std::string Virtual;
        bool OtherDrive;
    };
    const std::vector<TCase> cases = {
        {"a.txt", "/sub/a.txt", false},
        {"x/a.txt", "/sub/x/a.txt", false},
        {"x\\a.txt", "/sub/x/a.txt", false},
        {"/x", "/x", false},
        {"\\x", "/x", false},
        {"../x", "/x", false},
        {"../../../../etc/passwd", "/etc/passwd", false},
        {"/../..//etc/./passwd", "/etc/passwd", false},
        {"", "/sub", false},
        {"d:/x", "", true},
        {"C:\\x", "", true},
        {"//srv/share/x", "", true},
        {"\\\\srv\\share\\x", "", true},
    };
    for (const auto& c : cases) {
        const TFtpPath path = MakeFilePath("/sub/", c.Name);
        EXPECT_EQ(path.Virtual, c.Virtual) << c.Name;
        EXPECT_EQ(path.OtherDrive, c.OtherDrive) << c.Name;
    }
    // A drive letter followed directly by a name throws, and the message shows the letter
    // upper-cased.
    try {
        (void)MakeFilePath("/sub/", "c:x");
        FAIL() << "a drive-relative name is refused";
    } catch (const TFtpError& error) {
        EXPECT_STREQ(error.what(), "No current dir for 'C:'");
    }
}

// Results keep a trailing slash. Per the rows, a dot part followed by further parts is refused,
// while one that ends the request is applied ("x\\.." returns to "/TEMP/"). A bare drive, or a
// drive with a root, switches drives. A one-letter drive with a relative name is refused, and so
// is a longer prefix before the colon. ".." at the root stays at "/".
TEST(FtpText, ChangesTheCurrentFolderByItsRules) {
    struct TCase {
        std::string Current;
        std::string Request;
        std::string Result; ///< the new folder, "drive" for another drive, else the refusal
    };
    const std::vector<TCase> cases = {
        {"/TEMP/", "sub", "/TEMP/sub/"},
        {"/TEMP/", "..", "/"},
        {"/TEMP/", "\\", "/"},
        {"/TEMP/", "/", "/"},
        {"/TEMP/", "/a//b/", "/a/b/"},
        {"/TEMP/", "D:", "drive"},
        {"/TEMP/", "D:\\x", "drive"},
        {"/TEMP/", "D:x", "Cannot accept path not relative to current directory"},
        {"/TEMP/", "a:b", "Cannot accept path not relative to current directory"},
        {"/TEMP/", ".\\x", "Cannot accept relative path using dot notation"},
        {"/TEMP/", "x\\..\\y", "Cannot accept relative path using dot notation"},
        {"/TEMP/", "/a/../b", "Cannot accept relative path using dot notation"},
        {"/TEMP/", "ab:c", "Invalid directory name syntax"},
        {"/TEMP/", "\\\\srv\\share", "Cannot accept UNC path"},
        {"/TEMP/", "//srv/share", "Cannot accept UNC path"},
        {"/TEMP/", ".", "/TEMP/"},
        {"/TEMP/", "", "/TEMP/"},
        {"/TEMP/", "x\\..", "/TEMP/"},
        {"/", "..", "/"},
        {"/", "/..", "/"},
    };
    for (const auto& c : cases) {
        std::string result;
        try {
            const TFtpPath path = ChangeDirectoryTarget(c.Current, c.Request);
            // Folding OtherDrive into "drive" lets results and refusal texts share one column.
            result = path.OtherDrive ? "drive" : path.Virtual;
        } catch (const TFtpError& error) {
            result = error.what();
        }
        EXPECT_EQ(result, c.Result) << c.Current << " + " << c.Request;
    }
}

// An empty home stays empty. Others gain a trailing slash and have ".", ".." and doubled slashes
// resolved. Relative, drive-letter and control-character homes are refused.
TEST(FtpText, NormalisesHomesOnce) {
    EXPECT_EQ(NormaliseHome(""), std::string());
    EXPECT_EQ(NormaliseHome("/srv/ftp/bob"), "/srv/ftp/bob/");
    EXPECT_EQ(NormaliseHome("/srv/./ftp//x/../bob/"), "/srv/ftp/bob/");
    EXPECT_EQ(NormaliseHome("/"), "/");
    EXPECT_FALSE(NormaliseHome("srv/ftp"));
    EXPECT_FALSE(NormaliseHome("c:\\ftp"));
    EXPECT_FALSE(NormaliseHome(std::string("/a\nb")));
    // The virtual path's leading slash is dropped when it is appended to the home.
    EXPECT_EQ(RealPathBelow("/srv/bob/", "/sub/a"), "/srv/bob/sub/a");
    EXPECT_EQ(RealPathBelow("/srv/bob/", "/"), "/srv/bob/");
}

// Per these rows, matching is case-sensitive. "?" takes exactly one character and "*" takes any
// run, including none. "*.*" also matches a name without a dot.
TEST(FtpText, MatchesNameMasks) {
    struct TCase {
        std::string Name;
        std::string Mask;
        bool Matches;
    };
    // The last rows: a "*" or "?" held in the name is matched like any other character.
    const std::vector<TCase> cases = {
        {"README", "*.*", true},  {"a.txt", "*.txt", true},   {"a.txt", "*.TXT", false},
        {"a.txt", "?.txt", true}, {"ab.txt", "?.txt", false}, {"a.tar.gz", "*.gz", true},
        {"abc", "a*c", true},     {"abd", "a*c", false},      {"", "*", true},
        {"a*b", "a*", true},      {"a*b", "a?b", true},       {"a*b", "a*b", true},
        {"x*y*z", "x*z", true},   {"a*b", "*b", true},        {"a*", "a*c", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchesMask(c.Name, c.Mask), c.Matches) << c.Name << " ~ " << c.Mask;
    }
    EXPECT_TRUE(HasWildcards("*.txt"));
    EXPECT_FALSE(HasWildcards("a.txt"));
}

// A field is written as is unless, counting its edges as blanks, it would hold " - ". Then "%"
// becomes "%25" and, in these rows, each hyphen after a blank or the field start becomes "%2D".
TEST(FtpText, WritesLogFieldsThatCannotReadAsFieldsOfTheirOwn) {
    struct TCase {
        std::string Text;
        std::string Written;
    };
    const std::vector<TCase> cases = {
        // Every name without the separator stands as it is.
        {"bob", "bob"},
        {"anne-marie", "anne-marie"},
        {"a -b", "a -b"},
        {"50%", "50%"},
        {"", ""},
        // With it, no " - " is left; "%" is written too, so that the form reads back one way.
        {"alice - User: forged - Authenticated", "alice %2D User: forged %2D Authenticated"},
        {"x - 5% -y", "x %2D 5%25 %2Dy"},
        // The blanks of the line around the field count.
        {"- Authenticated", "%2D Authenticated"},
        {"bob -", "bob %2D"},
        {"-", "%2D"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FtpLogField(c.Text), c.Written) << c.Text;
    }
}

TEST(FtpText, FormatsListingLines) {
    // Entries are built in order: name, two flags, size, then year, month, day, hour, minute.
    TFtpListEntry file{"readme.txt", false, false, 1234, 2026, 3, 5, 14, 7};
    // Lines are in Unix listing form and end with CR LF. An entry from the given current year
    // shows its time, while an older one (1999) shows its year in that place.
    EXPECT_EQ(FormatListingLine(file, 2026),
              "-rw-rw-rw-   1 ftp      ftp         1234 Mar 05 14:07 readme.txt\r\n");
    TFtpListEntry folder{"old", true, false, 0, 1999, 12, 31, 8, 0};
    EXPECT_EQ(FormatListingLine(folder, 2026),
              "drw-rw-rw-   1 ftp      ftp            0 Dec 31  1999 old\r\n");
    TFtpListEntry tool{"tool.exe", false, true, 40960, 2026, 1, 2, 9, 15};
    EXPECT_EQ(FormatListingLine(tool, 2026),
              "-r-xr-xr-x   1 ftp      ftp        40960 Jan 02 09:15 tool.exe\r\n");
    TFtpListEntry exeFolder{"x.exe", true, false, 0, 2026, 1, 2, 9, 15};
    EXPECT_TRUE(FormatListingLine(exeFolder, 2026).starts_with("drwxrwxrwx "));
    TFtpListEntry batch{"a.BAT", false, true, 1, 2026, 1, 2, 9, 15};
    EXPECT_TRUE(FormatListingLine(batch, 2026).starts_with("-r-xr-xr-x "));
    // Sizes beyond 32 bits are shown whole.
    TFtpListEntry huge{"big", false, false, 5000000000LL, 2026, 1, 2, 9, 15};
    EXPECT_NE(FormatListingLine(huge, 2026).find(" 5000000000 Jan 02"), std::string::npos);
}

TEST(FtpText, SkipsListOptions) {
    // Leading words that start with "-" are dropped. Reading stops at the first other word, so
    // options after a name stay.
    EXPECT_EQ(SkipListOptions("-la"), "");
    EXPECT_EQ(SkipListOptions("-l -a sub"), "sub");
    EXPECT_EQ(SkipListOptions("sub -l"), "sub -l");
    EXPECT_EQ(SkipListOptions(""), "");
}

} // namespace
} // namespace Corvantis
