/*
 * Tests TPrefixTable, which numbers texts in the order they were first added and reports which
 * added texts are prefixes of a given one. FirstStarting returns the slot of the earliest-added
 * match, or nullopt when none matches. ForEachStarting visits every matching slot, shortest text
 * first.
 */
#include "http/PrefixTable.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace Corvantis {
namespace {

TEST(PrefixTable, FindsTheFirstAddedTextThatStartsTheGivenOne) {
    TPrefixTable table;
    // Add returns the slot of the text; adding an existing text again returns its old slot.
    EXPECT_EQ(table.Add("/a/b/"), 0U);
    EXPECT_EQ(table.Add("/a/"), 1U);
    EXPECT_EQ(table.Add("/a/b/"), 0U) << "a text added again keeps its slot";
    EXPECT_EQ(table.Add("/c"), 2U);
    struct Case {
        std::string Text;
        std::optional<std::size_t> First;
    };
    // Matching is case-sensitive and needs the whole stored text: "/a" does not match the stored
    // "/a/". "/a/b/x" matches slots 0 and 1, and 0 wins as the earlier.
    const std::vector<Case> cases = {
        {"/a/b/x", 0}, {"/a/x", 1},          {"/a/", 1},         {"/a", std::nullopt},
        {"/cd", 2},    {"/C", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(table.FirstStarting(c.Text), c.First) << "text: " << c.Text;
    }
}

// The empty text is a prefix of every text, including the empty one.
TEST(PrefixTable, AnEmptyTextStartsEveryText) {
    TPrefixTable table;
    table.Add("/x/");
    table.Add("");
    EXPECT_EQ(table.FirstStarting("/x/y"), 0U);
    EXPECT_EQ(table.FirstStarting("/y"), 1U);
    EXPECT_EQ(table.FirstStarting(""), 1U);
    std::vector<std::size_t> slots;
    table.ForEachStarting("/x/y", [&slots](std::size_t slot) { slots.push_back(slot); });
    // "/x/y" matches "" (slot 1) and "/x/" (slot 0); the empty text is shorter, so slot 1 comes
    // first.
    EXPECT_EQ(slots, (std::vector<std::size_t>{1, 0})) << "shortest first";
}

// "/p10/x" matches only slot 10, since no other "/pN/" text is a prefix of it. "/" was added last,
// takes slot 10000, and wins only when no "/pN/" text matches.
TEST(PrefixTable, TenThousandTextsKeepTheirOrder) {
    TPrefixTable table;
    for (int i = 0; i < 10000; ++i) {
        table.Add("/p" + std::to_string(i) + "/");
    }
    table.Add("/");
    EXPECT_EQ(table.FirstStarting("/p9999/x"), 9999U);
    EXPECT_EQ(table.FirstStarting("/p10/x"), 10U);
    EXPECT_EQ(table.FirstStarting("/q"), 10000U);
}

} // namespace
} // namespace Corvantis
