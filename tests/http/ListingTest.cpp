/*
 * Checks the HTML directory listings: both layouts (a bordered table and a preformatted block),
 * the page wrapper, the icon chosen for each file, and the escaping of names. Every expectation is
 * a fixed string built from one three-entry sample folder and one timestamp whose printed text is
 * kDateText. Any change to spacing, tags or row order therefore fails a test. Entries are
 * TListingEntry values of name, folder flag, size and modified time.
 */
#include "http/Listing.h"

#include "core/Misc.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace Corvantis {
namespace {

// kDateText must stay the exact text the listing prints for kDate; the two change together.
const TDateTime kDate = EncodeDateTime(2001, 2, 4, 9, 5, 3);
constexpr const char* kDateText = "Sun, 04 Feb 2001 09:05:03";

// Two files with different extensions and one folder, so text, unknown and folder icons all
// appear.
std::vector<TListingEntry> SampleFolder() {
    return {
        {"a.txt", false, 12, kDate},
        {"b.bin", false, 3000, kDate},
        {"img", true, 4096, kDate},
    };
}

// The table opens with a header row and a Parent Directory row linking to ../. File rows carry
// icon, link, date and a right-aligned size, while the folder row has no size cell and its link
// ends in a slash.
TEST(Listing, TableLayoutHasParentRowIconsAndThreeCellFolderRows) {
    const std::string text = BuildTableListing(SampleFolder(), "/docs/");
    const std::string expected =
        std::string("<HR SIZE=5> <TABLE BORDER=1 CELLPADDING=3>"
                    "<TR><TH>Type</TH><TH>File Name</TD><TH>Date</TH><TH>Size  (bytes)</TH>"
                    "</TR><TR><TD><IMG SRC=\"/sysimages/back.gif\" ALT=\"[Directory]\"></TD>"
                    "<TD><A HREF=\"../\">Parent Directory</A></TD></TR>") +
        "<TR><TD><IMG SRC=\"/sysimages/text.gif\" ALT=\"[FILE]\"></TD><TD><A "
        "HREF=\"/docs/a.txt\">a.txt</A></TD><TD>" +
        kDateText + "</TD><TD ALIGN=RIGHT>12</TD></TR>" +
        "<TR><TD><IMG SRC=\"/sysimages/unknown.gif\" ALT=\"[FILE]\"></TD><TD><A "
        "HREF=\"/docs/b.bin\">b.bin</A></TD><TD>" +
        kDateText + "</TD><TD ALIGN=RIGHT>3000</TD></TR>" +
        "<TR><TD><IMG SRC=\"/sysimages/dir.gif\" ALT=\"[Directory]\"></TD><TD><A "
        "HREF=\"/docs/img/\">img</A></TD><TD>" +
        kDateText + "</TD></TR>" + "</TABLE>";
    EXPECT_EQ(text, expected);
}

// Names are padded to 38 characters so the dates line up: a.txt gets 33 blanks (38 − 5) and img
// gets 35 (38 − 3). Sizes follow six blanks, and a folder shows a dash instead of a size.
TEST(Listing, PreformattedLayoutPadsNamesToThirtyEightCharacters) {
    const std::string text = BuildPreListing(SampleFolder(), "/docs/");
    const std::string expected = "<PRE>Name" + std::string(34, ' ') + "Last Modified" + std::string(14, ' ') +
                                 "Size (Bytes)<HR><A HREF=\"../\">Parent Directory</A><br>" +
                                 "<A HREF=\"/docs/a.txt\">a.txt</A>" + std::string(33, ' ') + kDateText +
                                 "      12<br>" + "<A HREF=\"/docs/b.bin\">b.bin</A>" + std::string(33, ' ') +
                                 kDateText + "      3000<br>" + "<A HREF=\"/docs/img/\">img</A>" +
                                 std::string(35, ' ') + kDateText + "      -<br>";
    EXPECT_EQ(text, expected);
}

// Padding counts the name as shown before escaping, so "a&b" gets 35 blanks (38 − 3) although it
// prints as a&amp;b. Names of 38 or more characters get none, and a 37-character name gets one.
TEST(Listing, PadsPreformattedNamesByTheirLengthAsShown) {
    struct Case {
        std::string name;
        std::string shown;
        std::string link;
        std::size_t blanks;
    };
    const std::vector<Case> cases = {
        {std::string(40, 'n'), std::string(40, 'n'), std::string(40, 'n'), 0},
        {std::string(38, 'n'), std::string(38, 'n'), std::string(38, 'n'), 0},
        {std::string(37, 'n'), std::string(37, 'n'), std::string(37, 'n'), 1},
        {"a&b", "a&amp;b", "a%26b", 35},
    };
    for (const auto& c : cases) {
        const std::string expected = "<A HREF=\"/" + c.link + "\">" + c.shown + "</A>" +
                                     std::string(c.blanks, ' ') + kDateText + "      5<br>";
        // With "/" as the base, each link is "/" followed by the encoded name.
        EXPECT_EQ(FormatPreEntry({c.name, false, 5, kDate}, "/"), expected) << "name: " << c.name;
    }
}

// The title and H1 carry the URL. With an empty entry list, the table page still ends with the
// table close and the preformatted page with the Parent Directory line.
TEST(Listing, PageHasTitleHeadingAndEnd) {
    // The third argument true gives the table layout; false gives the preformatted one, as the
    // endings checked below show.
    const std::string page = BuildListingPage("/docs.old/", {}, true);
    EXPECT_TRUE(page.starts_with("<HTML><HEAD><TITLE>Index of /docs.old/</TITLE></HEAD><BODY><H1>Index of "
                                 "/docs.old/ </H1><HR SIZE=5>"))
        << page;
    EXPECT_TRUE(page.ends_with("</TABLE></BODY></HTML>")) << page;
    const std::string pre = BuildListingPage("/", {}, false);
    EXPECT_TRUE(pre.ends_with("Parent Directory</A><br></BODY></HTML>")) << pre;
}

TEST(Listing, ChoosesFileIconsByExtensionIgnoringCase) {
    struct Case {
        std::string name;
        std::string icon;
    };
    const std::vector<Case> cases = {
        {"notes.txt", "text.gif"},   {"README.TXT", "text.gif"},
        {"index.htm", "text.gif"},   {"index.html", "text.gif"},
        {"a.wav", "sound.gif"},      {"a.au", "sound.gif"},
        {"a.gif", "image.gif"},      {"a.JPG", "image.gif"},
        {"a.png", "image.gif"},      {"a.zip", "compressed.gif"},
        {"a.z", "compressed.gif"},   {"SETUP.EXE", "binary.gif"},
        {"setup.exe", "binary.gif"}, {"b.bin", "unknown.gif"},
        {"Makefile", "unknown.gif"}, {"archive.tar.gz", "unknown.gif"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileIcon(c.name), "<IMG SRC=\"/sysimages/" + c.icon + "\" ALT=\"[FILE]\">")
            << "name: " << c.name;
    }
}

// Every name must be percent-encoded in its link and HTML-escaped in its text, in both layouts.
// The folder case shows that the base URL is encoded too and that folders get a trailing slash.
TEST(Listing, EscapesNamesInTextAndEncodesThemInLinks) {
    struct Case {
        std::string url;
        TListingEntry entry;
        std::string anchor;
    };
    // For example, '%' becomes %25 in the link but stays literal in the shown text.
    const std::vector<Case> cases = {
        {"/docs/", {"100%.txt", false, 1, kDate}, "<A HREF=\"/docs/100%25.txt\">100%.txt</A>"},
        {"/docs/", {"c++.html", false, 1, kDate}, "<A HREF=\"/docs/c%2B%2B.html\">c++.html</A>"},
        {"/docs/", {"a#b", false, 1, kDate}, "<A HREF=\"/docs/a%23b\">a#b</A>"},
        {"/docs/", {"a b?.txt", false, 1, kDate}, "<A HREF=\"/docs/a%20b%3F.txt\">a b?.txt</A>"},
        {"/docs/",
         {"<b>&\"'.txt", false, 1, kDate},
         "<A HREF=\"/docs/%3Cb%3E%26%22%27.txt\">&lt;b&gt;&amp;&quot;&#39;.txt</A>"},
        {"/my docs/<x>/", {"sub", true, 0, kDate}, "<A HREF=\"/my%20docs/%3Cx%3E/sub/\">sub</A>"},
    };
    for (const auto& c : cases) {
        const std::string row = FormatTableEntry(c.entry, c.url);
        EXPECT_NE(row.find(c.anchor), std::string::npos) << "name: " << c.entry.Name << "\nrow: " << row;
        const std::string line = FormatPreEntry(c.entry, c.url);
        EXPECT_TRUE(line.starts_with(c.anchor)) << "name: " << c.entry.Name << "\nline: " << line;
    }
    // The page heading escapes the URL, so no raw tag from it reaches the page.
    const std::string page = BuildListingPage("/<script>/", {}, false);
    EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
    EXPECT_NE(page.find("Index of /&lt;script&gt;/"), std::string::npos) << page;
}

} // namespace
} // namespace Corvantis
