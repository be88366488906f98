/*
 * Fixes the parsing rules of the product page and the helpers of the update check. It covers how
 * META HTTP-EQUIV lines are matched and their CONTENT value taken, how dates in the "Mon dd, yyyy"
 * form are read, and how versions compare in the build-number and simple-string formats. It also
 * covers the small helpers for file names, byte counts, progress and save extensions. The
 * expectations record the exact behaviour, including inputs that give an empty value or zero.
 */
#include "update/WebFileInfo.h"

#include <gtest/gtest.h>

namespace Corvantis {
namespace {

TEST(WebFileInfo, ReadsTheConfiguredTagsOfThePage) {
    const std::string page =
        "<html><head>\r\n"
        "<meta http-equiv=\"ody-product\" CONTENT=\"ODY Corvantis\">\r\n"
        "<Meta Http-Equiv=\"ody-version\" CONTENT=\"0.53\">\n"
        "<META HTTP-EQUIV=\"ody-date\" CONTENT=\"Jan 05, 2000\">\r"
        "<META HTTP-EQUIV=\"ody-author\" content=\"lower case attribute\">\r\n"
        "<META HTTP-EQUIV=\"ody-email\" CONTENT=\"a@example.org\"><META HTTP-EQUIV=\"ody-params\" "
        "CONTENT=\"x\">\r\n"
        "<META HTTP-EQUIV=\"ODY-DOWNLOAD\" CONTENT=\"http://example.org/wrong-case\">\r\n"
        "<META HTTP-EQUIV=\"ody-download\" CONTENT=\"http://example.org/first.exe\">\r\n"
        "<META HTTP-EQUIV=\"ody-download\" CONTENT=\"http://example.org/files/update.exe\">\r\n"
        "<META HTTP-EQUIV=\"ody-readme\" CONTENT=\"no closing quote>\r\n"
        "<META HTTP-EQUIV=\"ody-redirect\">\r\n"
        "<META HTTP-EQUIV=\"\" CONTENT=\"a nameless tag\">\r\n"
        "</head></html>";
    // The page's lines end in CR LF, LF or a lone CR and carry tags in mixed case, so each
    // expectation below isolates one matching rule.
    const TWfiPageValues values = ParseInfoPageText(page, ProductPageTags());
    EXPECT_EQ(values.ProductName, "ODY Corvantis") << "META HTTP-EQUIV in any case";
    EXPECT_EQ(values.ProductVersion, "0.53");
    EXPECT_EQ(values.ProductDateStr, "Jan 05, 2000") << "a lone CR ends a line";
    EXPECT_EQ(values.ProductAuthor, "") << "a content attribute in lower case is not found";
    EXPECT_EQ(values.ProductAuthorEMail, "a@example.org");
    EXPECT_EQ(values.RunParams, "") << "only the first tag of a line is read";
    EXPECT_EQ(values.DownloadURL, "http://example.org/files/update.exe")
        << "a name in other case is ignored; a later line replaces an earlier one";
    EXPECT_EQ(values.ProductReadMe, "") << "a value without its closing quote is empty";
    EXPECT_EQ(values.RedirectURL, "") << "no CONTENT=";
    EXPECT_EQ(values.ProductReadMeExt, "") << "the unnamed read-me tag reads nothing";
}

TEST(WebFileInfo, ExtractsTheContentValue) {
    // After "CONTENT=" one character is always skipped as the opening quote, whatever it is, and
    // the value runs to the next quote. So "CONTENT=xv\"" gives "v", and only the first CONTENT=
    // of a line counts.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<META HTTP-EQUIV=\"a\" CONTENT=\"v\">", "v"},
        {"CONTENT=\"\"", ""},
        {"CONTENT=", ""},
        {"CONTENT=xv\"", "v"},
        {"content=\"v\"", ""},
        {"CONTENT=\"a\" CONTENT=\"b\"", "a"},
    };
    for (const auto& [line, value] : cases) {
        EXPECT_EQ(ExtractContent(line), value) << line;
    }
}

// The name is read at a fixed offset. "META HTTP-EQUIV" has 15 characters, and with "=" and the
// opening quote the name starts at 17. Any characters may fill those two places, but a missing
// quote moves the name one place to the left.
TEST(WebFileInfo, TagNamesStartSeventeenCharactersAfterTheMetaWords) {
    TWfiTags tags;
    tags.VersionTag = "ody-version";
    // A blank in place of "=" still leaves the name where it is looked for.
    EXPECT_EQ(ParseInfoPageText("<META HTTP-EQUIV \"ody-version\" CONTENT=\"1\">", tags).ProductVersion, "1");
    EXPECT_EQ(ParseInfoPageText("<META HTTP-EQUIV=ody-version\" CONTENT=\"1\">", tags).ProductVersion, "");
    EXPECT_EQ(ParseInfoPageText("META HTTP-EQUIV=\"ody-version", tags).ProductVersion, "");
    EXPECT_EQ(ParseInfoPageText("META HTTP-EQUIV", tags).ProductVersion, "");
}

TEST(WebFileInfo, ReadsProductDatesAndTakesAnythingElseAsNoDate) {
    // Only the wfidDFSDate format reads a date. It needs a three-letter month in any case, a day
    // that may be padded with a blank, a comma and a four-digit year. A day the calendar lacks,
    // such as Feb 29, 2003, gives 0 like any other bad text.
    const std::vector<std::pair<std::string, TDateTime>> cases = {
        {"Jan 05, 2000", EncodeDateTime(2000, 1, 5, 0, 0, 0)},
        {"dec 31, 1999", EncodeDateTime(1999, 12, 31, 0, 0, 0)},
        {"Feb  9, 2004", EncodeDateTime(2004, 2, 9, 0, 0, 0)},
        {"Feb 29, 2004", EncodeDateTime(2004, 2, 29, 0, 0, 0)},
        {"Feb 29, 2003", 0},
        {"Jan 32, 2000", 0},
        {"Foo 05, 2000", 0},
        {"ANF 05, 2000", 0},
        {"Jan xx, 2000", 0},
        {"Jan 05 2000", 0},
        {"Jan 05, 20x0", 0},
        {",", 0},
        {"", 0},
    };
    for (const auto& [text, date] : cases) {
        EXPECT_EQ(ParseProductDate(text, TWfiDateFormat::wfidDFSDate), date) << "'" << text << "'";
    }
    EXPECT_EQ(ParseProductDate("Jan 05, 2000", TWfiDateFormat::wfidNone), 0);
}

TEST(WebFileInfo, ComparesVersions) {
    struct Case {
        std::string current;
        std::string product;
        bool buildNumber;
        bool simple;
    };
    // Each case gives the build-number answer, then the simple-string answer. "0.100" beats "0.52"
    // by numbers (100 > 52) but not as a string. "0.52.1" beats "0.52" only as a string.
    const std::vector<Case> cases = {
        {"0.52", "0.53", true, true},     {"0.52", "1", true, true},       {"0.52", "0.52", false, false},
        {"0.52", "0.52.1", false, true},  {"0.52", "0.051", false, false}, {"0.52", "0.5", false, false},
        {"0.52.0", "0.52", false, false}, {"0.52.3", "0.53", true, true},  {"0.52", "0.100", true, false},
        {"0.52", "", false, false},       {"0.52", "x.53", true, true},    {"", "1", true, true},
        {"1.x", "1.1", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsNewerVersion(c.current, c.product, TWfiVersionFormat::wfivBuildNumber), c.buildNumber)
            << c.current << " against " << c.product;
        EXPECT_EQ(IsNewerVersion(c.current, c.product, TWfiVersionFormat::wfivSimpleString), c.simple)
            << c.current << " against " << c.product;
    }
}

TEST(WebFileInfo, TakesTheUpdateFileNameFromTheDownloadAddress) {
    EXPECT_EQ(UpdateFileNameOf("http://example.org/files/corvantis-0.53.zip"), "corvantis-0.53.zip");
    EXPECT_EQ(UpdateFileNameOf("update.exe"), "update.exe");
    EXPECT_EQ(UpdateFileNameOf("http://example.org/files/"), "");
    // A name taken from the address is cut to 1000 characters.
    EXPECT_EQ(UpdateFileNameOf("/" + std::string(1500, 'a')).size(), 1000U);
}

TEST(WebFileInfo, FormatsCountsWithThousandsSeparators) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {123456, "123,456"},
        {1048576, "1,048,576"},
        {5000000000, "5,000,000,000"},
        {-1234, "-1,234"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(FormatThousands(value), text) << value;
    }
}

TEST(WebFileInfo, ProgressPercentDropsTheRemainder) {
    EXPECT_EQ(ProgressPercent(0, 100), 0);
    EXPECT_EQ(ProgressPercent(999, 1000), 99);
    EXPECT_EQ(ProgressPercent(1000, 1000), 100);
    EXPECT_EQ(ProgressPercent(500, 0), 0) << "no announced length";
    EXPECT_EQ(ProgressPercent(500, -1), 0);
    EXPECT_EQ(ProgressPercent(4999999999, 10000000000), 49);
    EXPECT_EQ(ProgressPercent(INT64_MAX - 1, INT64_MAX), 99) << "no overflow";
}

TEST(WebFileInfo, AddsTheFilterExtensionToANameWithoutOne) {
    struct Case {
        std::string name;
        int filter;
        std::string result;
    };
    // Filter 1 adds .EXE and filter 2 adds .ZIP. Filter 3 adds nothing, and neither does any
    // filter when the file part already has a dot, even a trailing one. A dot in a folder name
    // does not count.
    const std::vector<Case> cases = {
        {"/home/u/update", 1, "/home/u/update.EXE"}, {"/home/u/update", 2, "/home/u/update.ZIP"},
        {"/home/u/update", 3, "/home/u/update"},     {"/home/u/update.bin", 1, "/home/u/update.bin"},
        {"/home/u/update.", 1, "/home/u/update."},   {"/home/u.d/update", 2, "/home/u.d/update.ZIP"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WithDefaultExtension(c.name, c.filter), c.result) << c.name << " filter " << c.filter;
    }
}

} // namespace
} // namespace Corvantis
