/*
 * Checks the lexical path helpers of core/PathNames, which work on the text alone.
 * ResolveLexically and ResolveSegments remove dot segments. IsInsideFolder and IsInFolder decide
 * whether a path lies in a folder by comparing whole segments. HasMarker, FinalName and
 * CutAfterMarker examine name endings such as '.exe'.
 */
#include "core/PathNames.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace Corvantis {
namespace {

// Only absolute paths resolve; a relative or empty path gives empty text. A '..' above the root
// stops at '/', a final slash is dropped except for the root itself, and a backslash is an
// ordinary character here.
TEST(PathNames, ResolvesPathsLexicallyWithoutAFinalSlash) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/srv/docs//a/./b", "/srv/docs/a/b"},
        {"/srv/x/../docs/", "/srv/docs"},
        {"/../..", "/"},
        {"/", "/"},
        {"/srv/a\\b", "/srv/a\\b"},
        {"relative/path", ""},
        {"", ""},
    };
    for (const auto& [path, resolved] : cases) {
        EXPECT_EQ(ResolveLexically(path), resolved) << "path: " << path;
    }
}

TEST(PathNames, ResolvesSegmentsAtAnyOfTheSeparators) {
    const std::vector<std::string_view> expected = {"a", "d"};
    // Both separators split the path; 'b' and 'c' are each cancelled by a '..', leaving a and d.
    EXPECT_EQ(ResolveSegments("/a\\b/c/..\\../d/.", "/\\"), expected);
    EXPECT_EQ(ResolveSegments("a\\b", "/"), (std::vector<std::string_view>{"a\\b"}));
    // A '..' at the top is dropped, leaving no segments.
    EXPECT_TRUE(ResolveSegments("../..", "/").empty());
}

TEST(PathNames, ComparesFoldersByWholeSegments) {
    struct Case {
        std::string path;
        std::string folder;
        bool inside;     ///< IsInsideFolder, on resolved texts
        bool resolvedIn; ///< IsInFolder, which resolves both first
    };
    // IsInsideFolder takes the texts as given: a folder with a final slash fails, and
    // '/srv/docs/../etc/passwd' passes. IsInFolder resolves both first, which reverses both of
    // those results and rejects relative paths. '/srv/docs2' is never inside '/srv/docs', because
    // only whole segments match.
    const std::vector<Case> cases = {
        {"/srv/docs", "/srv/docs", true, true},
        {"/srv/docs/", "/srv/docs", true, true},
        {"/srv/docs/a/b", "/srv/docs", true, true},
        {"/srv/docs2", "/srv/docs", false, false},
        {"/srv/doc", "/srv/docs", false, false},
        {"/etc/passwd", "/", true, true},
        {"/srv/docs", "", false, false},
        {"/srv/docs/a", "/srv/docs/", false, true},
        {"/srv/docs/../etc/passwd", "/srv/docs", true, false},
        {"relative/a", "relative", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsInsideFolder(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
        EXPECT_EQ(IsInFolder(c.path, c.folder), c.resolvedIn) << c.path << " in " << c.folder << ", resolved";
    }
}

TEST(PathNames, KnowsMarkersOnlyAtTheEndOfTheFinalName) {
    struct Case {
        std::string path;
        std::string marker;
        bool marked;
    };
    // A marker matches case-insensitively, and only at the end of the final name with something
    // before it.
    const std::vector<Case> cases = {
        {"/a/run.exe", ".exe", true}, {"/a/RUN.ExE", ".exe", true},      {"/a/.exe", ".exe", false},
        {"/a.exe/b", ".exe", false},  {"/a/run.exe.txt", ".exe", false}, {"run.exe", ".exe", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HasMarker(c.path, c.marker), c.marked) << c.path << " " << c.marker;
    }
    EXPECT_EQ(FinalName("/a/b.c"), "b.c");
    EXPECT_EQ(FinalName("/a/"), "");
    EXPECT_EQ(FinalName("b"), "b");
}

TEST(PathNames, CutsAfterTheFirstMarkedSegment) {
    // The path is cut after the first segment that ends in a marker. A marker in the middle of a
    // name, or with nothing before it, cuts nothing.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/cgi/a.bat/b.exe/c", "/cgi/a.bat"},
        {"/cgi/x.exefile/y", "/cgi/x.exefile/y"},
        {"/cgi/.exe/y", "/cgi/.exe/y"},
        {"/cgi/a.EXE", "/cgi/a.EXE"},
    };
    for (const auto& [path, cut] : cases) {
        EXPECT_EQ(CutAfterMarker(path, {".exe", ".bat"}), cut) << path;
    }
}

} // namespace
} // namespace Corvantis
