/*
 * Tests TStringList's name=value lookup, the way SetText splits text into lines, the bounds of
 * Delete and Insert, and the CRLF form that Text produces. Each test builds a list from literals
 * and compares it with the expected lines or values.
 */
#include "platform/StringList.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace Corvantis {
namespace {

TEST(StringList, LookupByNameTakesFirstMatchIgnoringCase) {
    // Both "Html" and "HTML" match "html" and the first, at index 0, wins, so Value gives
    // text/html. "plain" has no '=', so its whole line is its name and its value is empty.
    const TStringList list{"Html=text/html", "HTML=text/plain", "gif=image/gif", "plain"};
    EXPECT_EQ(list.Value("html"), "text/html");
    EXPECT_EQ(list.IndexOfName("GIF"), 2U);
    EXPECT_EQ(list.Name(3), "plain");
    EXPECT_EQ(list.ValueFromIndex(3), "");
    // A missing name gives an empty optional from IndexOfName but only an empty string from Value,
    // so Value alone cannot tell a missing name from an empty value.
    EXPECT_FALSE(list.IndexOfName("png").has_value());
    EXPECT_EQ(list.Value("png"), "");
}

// Only the first '=' splits the line, so "a=b=c" gives name "a" and value "b=c".
TEST(StringList, ValueKeepsEverythingAfterTheFirstEquals) {
    const TStringList list{"a=b=c"};
    EXPECT_EQ(list.Name(0), "a");
    EXPECT_EQ(list.ValueFromIndex(0), "b=c");
}

TEST(StringList, SetTextSplitsAtEveryLineEndAndStopsAtNul) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // CRLF, a lone LF and a lone CR each end a line. A trailing line end adds no empty line, but
    // two in a row make one. The length 9 keeps the NUL in the string, and the lines stop there,
    // so "c" and "d" are lost. Empty text gives no lines.
    const std::vector<Case> cases = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\rc", {"a", "b", "c"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {std::string("a\r\nb\0c\r\nd", 9), {"a", "b"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        TStringList list;
        list.SetText(c.text);
        EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), c.lines) << "text: " << c.text;
    }
}

TEST(StringList, DeleteOfAnIndexPastTheLastLineRaisesAndKeepsTheList) {
    TStringList list{"a", "b", "c"};
    list.Delete(1);
    EXPECT_EQ(list, (TStringList{"a", "c"}));
    // After Delete(1) two lines remain, so 2 is the first index out of range. Each throw must
    // leave the list as it was.
    for (const std::size_t index : {std::size_t{2}, std::size_t{3}, std::size_t{1000}}) {
        EXPECT_THROW(list.Delete(index), std::out_of_range) << "index " << index;
        EXPECT_EQ(list, (TStringList{"a", "c"})) << "index " << index;
    }
    TStringList empty;
    EXPECT_THROW(empty.Delete(0), std::out_of_range);
}

TEST(StringList, InsertPutsTheLineBeforeTheIndexOrAtTheEnd) {
    TStringList list{"b"};
    list.Insert(0, "a");
    list.Insert(2, "c");
    // Insert at the size appends, and 99, past the end, also appends instead of throwing as Delete
    // does.
    list.Insert(99, "d");
    EXPECT_EQ(list, (TStringList{"a", "b", "c", "d"}));
}

TEST(StringList, TextEndsEveryLineWithCrLf) {
    TStringList list;
    list.Add("x");
    list.AddPair("k", "v");
    // AddPair joins name and value with '=', and the last line also ends with CRLF.
    EXPECT_EQ(list.Text(), "x\r\nk=v\r\n");
}

} // namespace
} // namespace Corvantis
