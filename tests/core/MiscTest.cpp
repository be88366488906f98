/*
 * Checks the date, file and text helpers of core/Misc against fixed cases. Date values count days
 * from 30 Dec 1899. They are formatted as HTTP and log texts, encoded from their parts and
 * converted to and from Unix seconds, and the current time is bracketed between two NowUTC
 * readings. File checks build real files, folders, sparse files and links in a TSandboxDir and set
 * their modification times through std::filesystem before reading them back. Tests that depend on
 * the local zone hold a TScopedTimeZone, so TZ is restored when its scope ends, including after an
 * ASSERT returns early.
 */
#include "core/Misc.h"

#include "platform/FileSystem.h"
#include "tests/support/SandboxDir.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace Corvantis {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;
using std::chrono::year;
using Test::TSandboxDir;

/// Sets TZ for one test and puts the old value back afterwards.
class TScopedTimeZone {
public:
    // Copies the old TZ before setenv runs, since setenv may replace the storage that getenv's
    // pointer refers to. The tzset call makes the C library re-read the zone, so local time
    // conversions follow the new TZ at once.
    explicit TScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            FOld = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // A TZ that was unset on entry is unset again rather than set to an empty value, which the C
    // library can treat as a zone of its own.
    ~TScopedTimeZone() {
        if (FOld) {
            ::setenv("TZ", FOld->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    // Not copyable, so only one object ever restores the zone.
    TScopedTimeZone(const TScopedTimeZone&) = delete;
    TScopedTimeZone& operator=(const TScopedTimeZone&) = delete;

private:
    // Empty when TZ was not set on entry.
    std::optional<std::string> FOld;
};

// One millisecond as a fraction of a day, since a day has 86,400,000 ms. It serves as the
// tolerance for TDateTime comparisons.
constexpr double kMillisecond = 1.0 / 86400000.0;

// ---------------------------------------------------------------------------------------------
// Date texts

struct TDateTextCase {
    const char* Label;
    TDateTime Value;
    const char* HTTPDate;
    const char* LogDate;
};

// Value 0 is 30 Dec 1899, so 1.0 is 31 Dec. The day name appears only from 1900 on: 1899 and year
// 1 start with a bare comma, while 1 Jan 1900 gets Mon. A negative value keeps its fraction as the
// time of day, so -1.25 is one day back at 0.25 day (29 Dec 06:00), and -0.5 stays on day 0 at
// 12:00. Milliseconds are dropped, yet a value 1e-9 below midnight still shows midnight of the
// next day rather than 23:59:59.
TEST(Misc, FormatsHTTPAndLogDates) {
    const std::vector<TDateTextCase> cases = {
        {"no date", 0, ", 30 Dec 1899 00:00:00", "30/Dec/1899 00:00:00"},
        {"first Monday of 1900", EncodeDateTime(1900, 1, 1, 0, 0, 0), "Mon, 01 Jan 1900 00:00:00",
         "01/Jan/1900 00:00:00"},
        {"day 1", 1.0, ", 31 Dec 1899 00:00:00", "31/Dec/1899 00:00:00"},
        {"single digits padded", EncodeDateTime(2001, 2, 4, 9, 5, 3), "Sun, 04 Feb 2001 09:05:03",
         "04/Feb/2001 09:05:03"},
        {"milliseconds dropped", EncodeDateTime(2000, 12, 31, 23, 59, 59) + 999 * kMillisecond,
         "Sun, 31 Dec 2000 23:59:59", "31/Dec/2000 23:59:59"},
        {"a hair below midnight is midnight", EncodeDateTime(2001, 2, 4, 0, 0, 0) - 1e-9,
         "Sun, 04 Feb 2001 00:00:00", "04/Feb/2001 00:00:00"},
        {"leap day", EncodeDateTime(2024, 2, 29, 12, 0, 0), "Thu, 29 Feb 2024 12:00:00",
         "29/Feb/2024 12:00:00"},
        {"century without leap day", EncodeDateTime(2100, 3, 1, 0, 0, 1), "Mon, 01 Mar 2100 00:00:01",
         "01/Mar/2100 00:00:01"},
        {"last second of year 9999", EncodeDateTime(9999, 12, 31, 23, 59, 59), "Fri, 31 Dec 9999 23:59:59",
         "31/Dec/9999 23:59:59"},
        {"first day of year 1", EncodeDateTime(1, 1, 1, 0, 0, 0), ", 01 Jan 0001 00:00:00",
         "01/Jan/0001 00:00:00"},
        {"before day 0 the fraction is the time of day", -1.25, ", 29 Dec 1899 06:00:00",
         "29/Dec/1899 06:00:00"},
        {"small negative counts as day 0", -0.5, ", 30 Dec 1899 12:00:00", "30/Dec/1899 12:00:00"},
        {"a Monday before 1900 has no day name", EncodeDateTime(1899, 12, 25, 0, 0, 0),
         ", 25 Dec 1899 00:00:00", "25/Dec/1899 00:00:00"},
    };
    // The label and the raw value go into each failure message, so the failing row can be found.
    for (const auto& c : cases) {
        EXPECT_EQ(DateTimeToHTTPDate(c.Value), c.HTTPDate) << c.Label << " (" << c.Value << ")";
        EXPECT_EQ(DateTimeToLogDate(c.Value), c.LogDate) << c.Label << " (" << c.Value << ")";
    }
}

// NaN, both infinities, huge magnitudes, and the days just past 31 Dec 9999 and just before 1 Jan
// 0001 all give empty text in both formats.
TEST(Misc, GivesEmptyDateTextOutsideTheYearsOneTo9999) {
    const std::vector<double> values = {
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        1e300,
        -1e300,
        EncodeDateTime(9999, 12, 31, 0, 0, 0) + 1.0,
        EncodeDateTime(1, 1, 1, 0, 0, 0) - 1.0,
    };
    for (const double value : values) {
        EXPECT_EQ(DateTimeToHTTPDate(value), "") << value;
        EXPECT_EQ(DateTimeToLogDate(value), "") << value;
    }
}

struct TEncodeCase {
    int Year, Month, Day, Hours, Minutes, Seconds;
    double Expected; ///< 0 for a rejected date
};

// With day 0 at 30 Dec 1899, 1 Jan 1900 is 2.0 and 1 Jan 1970 is 25569; 12:00 adds 0.5, giving
// 36926.5. A date before day 0 stores its time as a positive fraction, so 29 Dec 1899 06:00 is
// -1.25. Any part out of range gives 0, the same value as 30 Dec 1899 00:00. This includes 29 Feb
// in a non-leap year such as 1900 or 2001, hour 24, minute or second 60, and years 0 and 10000.
TEST(Misc, EncodeDateTimeGivesDaysSince1899AndZeroForPartsOutOfRange) {
    const std::vector<TEncodeCase> cases = {
        {1899, 12, 30, 0, 0, 0, 0.0},
        {1900, 1, 1, 0, 0, 0, 2.0},
        {1970, 1, 1, 0, 0, 0, 25569.0},
        {2001, 2, 4, 12, 0, 0, 36926.5},
        {1899, 12, 29, 6, 0, 0, -1.25},
        {2000, 2, 29, 0, 0, 0, 36585.0},
        // Rejected parts.
        {2001, 2, 29, 0, 0, 0, 0},
        {1900, 2, 29, 0, 0, 0, 0},
        {2001, 4, 31, 0, 0, 0, 0},
        {2001, 1, 32, 0, 0, 0, 0},
        {2001, 1, 0, 0, 0, 0, 0},
        {2001, 0, 1, 0, 0, 0, 0},
        {2001, 13, 1, 0, 0, 0, 0},
        {2001, 1, 1, 24, 0, 0, 0},
        {2001, 1, 1, -1, 0, 0, 0},
        {2001, 1, 1, 0, 60, 0, 0},
        {2001, 1, 1, 0, 0, 60, 0},
        {2001, 1, 1, 0, 0, -1, 0},
        {0, 1, 1, 0, 0, 0, 0},
        {10000, 1, 1, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(EncodeDateTime(c.Year, c.Month, c.Day, c.Hours, c.Minutes, c.Seconds), c.Expected)
            << c.Year << "-" << c.Month << "-" << c.Day << " " << c.Hours << ":" << c.Minutes << ":"
            << c.Seconds;
    }
}

// Unix 0 is day 25569. The negative rows show that the mapping is not linear before day 0: 29 Dec
// 1899 06:00 is -25570 days plus 6 hours in Unix seconds but -1.25 as a TDateTime, and 28 Dec
// 18:00 is -2.75. Every row is checked in both directions.
TEST(Misc, ConvertsBetweenUnixTimeAndDateTimeBothWays) {
    struct TCase {
        double Unix;
        TDateTime Value;
    };
    const std::vector<TCase> cases = {
        {0, 25569.0},
        {981277503, EncodeDateTime(2001, 2, 4, 9, 5, 3)},
        {-25569.0 * 86400, 0.0},
        {-25570.0 * 86400 + 6 * 3600, -1.25},
        {-25571.0 * 86400 + 18 * 3600, -2.75},
    };
    for (const auto& c : cases) {
        // The tolerance is one millisecond: as a fraction of a day in one direction and in seconds
        // in the other.
        EXPECT_NEAR(UnixToDateTime(c.Unix), c.Value, kMillisecond) << c.Unix;
        EXPECT_NEAR(DateTimeToUnix(c.Value), c.Unix, 1e-3) << c.Value;
    }
}

// Reading NowUTC before and after the call lets the text match either reading when a second
// boundary falls in between.
TEST(Misc, HTTPDateNowIsTheCurrentUTCTime) {
    const TDateTime before = NowUTC();
    const std::string now = HTTPDateNow();
    const TDateTime after = NowUTC();
    EXPECT_THAT(now, testing::MatchesRegex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                           "[0-9]{2}:[0-9]{2}:[0-9]{2}"));
    EXPECT_THAT(now, testing::AnyOf(DateTimeToHTTPDate(before), DateTimeToHTTPDate(after)));
    // UnixTimeNow only has to agree with NowUTC within a minute.
    EXPECT_NEAR(DateTimeToUnix(before), UnixTimeNow(), 60.0);
}

// Each zone is set before the clocks are read. Checking Berlin, New York and UTC shows that
// NowLocal follows TZ rather than a fixed offset.
TEST(Misc, NowLocalIsUTCShiftedByTheZoneOffset) {
    for (const char* zone : {"Europe/Berlin", "America/New_York", "UTC"}) {
        const TScopedTimeZone timeZone(zone);
        const TDateTime before = NowUTC();
        const TDateTime local = NowLocal();
        const TDateTime after = NowUTC();
        // The expected shift in days is the negated bias in minutes divided by the 1440 minutes of
        // a day, so a bias of -60 expects local time to be 1/24 day ahead of UTC.
        const double offset = -LocalTimeBiasMinutes(static_cast<std::int64_t>(UnixTimeNow())) / 1440.0;
        // One millisecond of slack on each side absorbs rounding in the conversions.
        EXPECT_GE(local, before + offset - kMillisecond) << zone;
        EXPECT_LE(local, after + offset + kMillisecond) << zone;
    }
}

// ---------------------------------------------------------------------------------------------
// File facts

struct TFileDateCase {
    const char* Label;
    // An exact instant, with a sub-second part where a case needs one.
    std::chrono::sys_time<std::chrono::nanoseconds> Written;
    const char* Expected; ///< HTTP date of the result; empty when the result is 0
};

// FileDateGMT gives the modification instant in UTC, rounded down to an even second, and 0 outside
// 1980 through 2107. For example, 12:34:57.700 floors to second 57 and then to 56, and 23:59:59 on
// the last day gives 23:59:58. The same cases run under two zones, including the night of a spring
// clock change, to show that the result does not move with TZ.
TEST(Misc, FileDateGMTIsTheExactUTCInstantInEvenSecondsInAnyZone) {
    const std::vector<TFileDateCase> cases = {
        {"summer, odd second with fraction", sys_days{year{2021} / 7 / 15} + 12h + 34min + 57s + 700ms,
         "Thu, 15 Jul 2021 12:34:56"},
        {"winter, odd second", sys_days{year{2021} / 1 / 15} + 8h + 1s, "Fri, 15 Jan 2021 08:00:00"},
        {"winter, even second", sys_days{year{2021} / 1 / 15} + 23h + 30min + 2s,
         "Fri, 15 Jan 2021 23:30:02"},
        {"night of the spring change", sys_days{year{2021} / 3 / 28} + 1h + 30min,
         "Sun, 28 Mar 2021 01:30:00"},
        {"first file date", sys_days{year{1980} / 1 / 1}, "Tue, 01 Jan 1980 00:00:00"},
        {"last file date", sys_days{year{2107} / 12 / 31} + 23h + 59min + 59s, "Sat, 31 Dec 2107 23:59:58"},
        {"before 1980", sys_days{year{1979} / 12 / 31} + 23h + 59min + 59s, ""},
        {"Unix epoch", sys_days{year{1970} / 1 / 1}, ""},
        {"after 2107", sys_days{year{2108} / 1 / 1}, ""},
    };
    // One file is reused; each case rewrites its modification time.
    const TSandboxDir sandbox;
    const std::string file = sandbox.Write("page.html", "<p>");
    for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
        const TScopedTimeZone timeZone(zone);
        for (const auto& c : cases) {
            std::filesystem::last_write_time(file, std::chrono::file_clock::from_sys(c.Written));
            const auto writtenSeconds =
                std::chrono::floor<std::chrono::seconds>(c.Written).time_since_epoch().count();
            // Stops here if the file system did not keep the whole second, since the checks below
            // would then measure the file system rather than FileDateGMT.
            ASSERT_EQ(StatPath(file)->ModifiedUnix, writtenSeconds)
                << c.Label << ": the file system kept another time";
            const TDateTime date = FileDateGMT(file);
            // An empty expected text marks a case outside the supported years.
            if (*c.Expected == '\0') {
                EXPECT_EQ(date, 0.0) << zone << ", " << c.Label;
                continue;
            }
            EXPECT_EQ(DateTimeToHTTPDate(date), c.Expected) << zone << ", " << c.Label;
            const auto unix = std::llround(DateTimeToUnix(date));
            // Subtracting the remainder modulo 2 gives the even second at or below the written
            // one.
            EXPECT_EQ(unix, writtenSeconds - writtenSeconds % 2) << zone << ", " << c.Label;
            // The result must be a whole second, not merely round to one.
            EXPECT_NEAR(DateTimeToUnix(date), static_cast<double>(unix), 1e-3) << zone << ", " << c.Label;
        }
    }
}

// An empty name, a missing file, a folder inside the sandbox and the sandbox folder itself all
// give 0.
TEST(Misc, FileDateGMTIsZeroForAMissingNameOrAFolder) {
    const TSandboxDir sandbox;
    std::filesystem::create_directory(sandbox.Path() / "folder");
    for (const std::string& name :
         {std::string(), sandbox.File("missing.html"), sandbox.File("folder"), sandbox.Path().string()}) {
        EXPECT_EQ(FileDateGMT(name), 0.0) << name;
    }
}

// Sizes come back in 64 bits: the sparse 3 GiB file lies above the signed 32-bit limit and the 5
// GiB file above the unsigned one. A symbolic link reports the size of its target. An empty name,
// a missing file and a folder all give 0.
TEST(Misc, FileSizeByNameGivesTheRegularFileSizeInSixtyFourBits) {
    const TSandboxDir sandbox;
    sandbox.Write("five.txt", "12345");
    sandbox.Write("empty.txt", "");
    std::filesystem::create_directory(sandbox.Path() / "folder");
    constexpr std::int64_t kThreeGiB = std::int64_t{3} << 30;
    constexpr std::int64_t kFiveGiB = std::int64_t{5} << 30;
    // Sparse files: the size is real, the disk stays empty.
    sandbox.Write("three-gib.bin", "");
    std::filesystem::resize_file(sandbox.File("three-gib.bin"), kThreeGiB);
    sandbox.Write("five-gib.bin", "");
    std::filesystem::resize_file(sandbox.File("five-gib.bin"), kFiveGiB);
    std::filesystem::create_symlink(sandbox.File("five.txt"), sandbox.File("link.txt"));

    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"", 0},
        {sandbox.File("five.txt"), 5},
        {sandbox.File("empty.txt"), 0},
        {sandbox.File("missing.txt"), 0},
        {sandbox.File("folder"), 0},
        {sandbox.File("three-gib.bin"), kThreeGiB},
        {sandbox.File("five-gib.bin"), kFiveGiB},
        {sandbox.File("link.txt"), 5},
    };
    for (const auto& [name, size] : cases) {
        EXPECT_EQ(FileSizeByName(name), size) << "'" << name << "'";
    }
}

// The * and ? characters match no other file. A file whose name contains * is found only by that
// exact name.
TEST(Misc, FileSizeByNameTakesWildcardCharactersLiterally) {
    const TSandboxDir sandbox;
    sandbox.Write("five.txt", "12345");
    sandbox.Write("a*b", "abc");
    EXPECT_EQ(FileSizeByName(sandbox.File("*.txt")), 0);
    EXPECT_EQ(FileSizeByName(sandbox.File("fiv?.txt")), 0);
    EXPECT_EQ(FileSizeByName(sandbox.File("a*b")), 3);
}

// True for a folder with or without a final slash and for a link to a folder. False for a file, a
// missing name and an empty name.
TEST(Misc, DirExistsOnlyForFolders) {
    const TSandboxDir sandbox;
    sandbox.Write("sub/file.txt", "x");
    std::filesystem::create_directory_symlink(sandbox.File("sub"), sandbox.File("linked"));
    const std::vector<std::pair<std::string, bool>> cases = {
        {sandbox.File("sub"), true},      {sandbox.File("sub/"), true},
        {sandbox.File("linked"), true},   {sandbox.File("sub/file.txt"), false},
        {sandbox.File("missing"), false}, {"", false},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(DirExists(path), expected) << "'" << path << "'";
    }
}

// ---------------------------------------------------------------------------------------------
// Texts

TEST(Misc, URLDecodeTurnsEscapesIntoBytesAndKeepsPlus) {
    // A '+' stays as it is, and '%%' yields one '%', so '%%41' becomes '%' followed by the literal
    // '41'. Hex digits of either case decode to any byte, including NUL. A raw NUL in the input
    // ends the text, so the bad escape after it in the 'ab' case is never read and no error
    // follows.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a+b%20c", "a+b c"},
        {"/c++.txt", "/c++.txt"},
        {"100%%", "100%"},
        {"%%41", "%41"},
        {"%41%4a%4A", "AJJ"},
        {"%2B+%2b", "+++"},
        {"%ff%80", "\xff\x80"},
        {"%00", std::string(1, '\0')},
        {"a%00b", std::string("a\0b", 3)},
        {std::string("ab\0%zz", 6), "ab"},
        {std::string("\0abc", 4), ""},
        {"", ""},
        {"/plain/path.html", "/plain/path.html"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(URLDecode(input), expected) << "'" << input << "'";
    }
}

// A '%' must be followed by two hex digits. Signs, spaces and a second '%' do not count, and an
// escape cut off by the end of the text or by a raw NUL throws EConvertError. The '%%%' case fails
// because the first pair is consumed as '%', leaving a lone '%'.
TEST(Misc, URLDecodeRaisesConvertErrorOnABadOrCutEscape) {
    const std::vector<std::string> cases = {
        "%zz", "%4", "%", "abc%", "%4g", "%g4", "% 4", "%+4", "%-1", "%%%", "ok%2", std::string("%4\0", 3),
    };
    for (const auto& input : cases) {
        EXPECT_THROW((void)URLDecode(input), EConvertError) << "'" << input << "'";
    }
}

struct TWordCase {
    std::string Text;
    // One-based index of the wanted word.
    int N;
    std::string Delimiters;
    std::string Expected;
};

// Words are counted from 1. A run of any delimiter characters counts as one gap, and leading
// delimiters are skipped. N of 0 or below, or past the last word, gives empty text. With no
// delimiters the whole text is one word, and a NUL inside the text belongs to the word.
TEST(Misc, ExtractWordGivesTheNthRunBetweenDelimiters) {
    const std::vector<TWordCase> cases = {
        {"  GET /x HTTP/1.0", 1, " ", "GET"},
        {"  GET /x HTTP/1.0", 2, " ", "/x"},
        {"  GET /x HTTP/1.0", 3, " ", "HTTP/1.0"},
        {"  GET /x HTTP/1.0", 4, " ", ""},
        {"  GET /x HTTP/1.0", 0, " ", ""},
        {"  GET /x HTTP/1.0", -1, " ", ""},
        {"a,, b;c", 2, ",; ", "b"},
        {"a,, b;c", 3, ",; ", "c"},
        {",; ,;", 1, ",; ", ""},
        {"", 1, " ", ""},
        {"word", 1, "", "word"},
        {"word  ", 1, " ", "word"},
        {"index.html index.htm", 2, " ", "index.htm"},
        {std::string("a\0b c", 5), 1, " ", std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractWord(c.Text, c.N, c.Delimiters), c.Expected)
            << "word " << c.N << " of '" << c.Text << "' by '" << c.Delimiters << "'";
    }
}

// URLToPath and PathToURL give the same result on these inputs: every backslash becomes a slash,
// and doubled separators are kept. ReplaceChar replaces every occurrence, not just the first.
TEST(Misc, PathAndURLSeparatorsBecomeSlashes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/b/", "/a/b/"},
        {"\\a\\b\\", "/a/b/"},
        {"c:\\x\\y", "c:/x/y"},
        {"/mixed\\seps//kept", "/mixed/seps//kept"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(URLToPath(input), expected) << "'" << input << "'";
        EXPECT_EQ(PathToURL(input), expected) << "'" << input << "'";
    }
    EXPECT_EQ(ReplaceChar("/a/b/", '/', '\\'), "\\a\\b\\");
    EXPECT_EQ(ReplaceChar("banana", 'a', 'o'), "bonono");
}

} // namespace
} // namespace Corvantis
