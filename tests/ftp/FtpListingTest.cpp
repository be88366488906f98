/*
 * Tests TFtpListing, which produces an FTP folder or file listing in pieces, by draining each
 * listing through MakeAll and checking the joined text. The fixture builds a folder with a sized
 * file, a read-only file, a hidden file, a subfolder and a dangling symlink. It then backdates
 * their write times so the date column is fixed. Each folder case runs under several bounds on
 * bytes and time. The sorted lines must match, "." and ".." must lead where expected, tight bounds
 * must give at most one line per piece, and the text must not change between bounds.
 */
#include "ftp/FtpListing.h"

#include "tests/support/SandboxDir.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace Corvantis {
namespace {

using namespace std::chrono_literals;
using Test::TSandboxDir;

namespace fs = std::filesystem;

/// Every piece of `listing` made with the bounds given, and the whole text.
struct TPieces {
    std::vector<std::string> Pieces;
    std::string Text;
};

TPieces MakeAll(TFtpListing listing, std::size_t bytes, std::chrono::steady_clock::duration time) {
    TPieces made;
    // The cap of 1000 calls stops the loop if Ended never turns true, so a broken listing fails an
    // expectation instead of hanging the test.
    for (int calls = 0; !listing.Ended() && calls < 1000; ++calls) {
        std::string piece;
        listing.Next(piece, bytes, time);
        made.Text += piece;
        made.Pieces.push_back(std::move(piece));
    }
    return made;
}

std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        // getline drops the "\n", so it is put back, while the "\r" stays in the line; sorting
        // lets the comparison ignore line order.
        lines.push_back(line + "\n");
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

class FtpListing : public ::testing::Test {
protected:
    void SetUp() override {
        // The lines show local time: the test's is UTC.
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        FSandbox.Write("f/a.txt", std::string(1234, 'a'));
        FSandbox.Write("f/tool.EXE", "exe");
        FSandbox.Write("f/.hidden", "h");
        fs::create_directory(FSandbox.Path() / "f" / "sub");
        // The target "gone" is never created, so the link dangles; its expected line shows size 0
        // and a Jan 01 1970 date.
        fs::create_symlink(FSandbox.File("gone"), FSandbox.File("f/dangling"));
        // Only the read bits are set, and the expected line for tool.EXE is "-r-xr-xr-x" where
        // a.txt's is "-rw-rw-rw-".
        fs::permissions(FSandbox.File("f/tool.EXE"),
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        // 1999-12-31 23:59 UTC on everything the lines show.
        const auto old =
            fs::file_time_type::clock::now() -
            std::chrono::duration_cast<fs::file_time_type::duration>(
                std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(946684740));
        // The old time is the file clock's now minus the system clock's distance from the fixed
        // time_t to now, which moves that instant onto the file clock; each named entry then gets
        // it.
        for (const char* name : {"f/a.txt", "f/tool.EXE", "f/.hidden", "f/sub", "f", ""}) {
            fs::last_write_time(FSandbox.File(name), old);
        }
    }

    TSandboxDir FSandbox;
};

TEST_F(FtpListing, MakesTheSameLinesWhateverThePiecesAre) {
    const std::string folder = FSandbox.File("f") + "/";
    const std::string dot = "drw-rw-rw-   1 ftp      ftp            0 Dec 31  1999 .\r\n";
    const std::string dotDot = "drw-rw-rw-   1 ftp      ftp            0 Dec 31  1999 ..\r\n";
    const std::string file = "-rw-rw-rw-   1 ftp      ftp         1234 Dec 31  1999 a.txt\r\n";
    const std::string tool = "-r-xr-xr-x   1 ftp      ftp            3 Dec 31  1999 tool.EXE\r\n";
    const std::string sub = "drw-rw-rw-   1 ftp      ftp            0 Dec 31  1999 sub\r\n";
    const std::string dangling = "-rw-rw-rw-   1 ftp      ftp            0 Jan 01  1970 dangling\r\n";
    struct Case {
        std::string Label;
        std::string Mask;
        bool Detailed;
        bool WithDots;
        std::vector<std::string> Lines; ///< "." and ".." first, in this order; the rest in any
    };
    const std::vector<Case> cases = {
        {"LIST of a folder", "", true, true, {dot, dotDot, file, tool, sub, dangling}},
        {"NLST of a folder",
         "",
         false,
         true,
         {".\r\n", "..\r\n", "a.txt\r\n", "tool.EXE\r\n", "sub\r\n", "dangling\r\n", ".hidden\r\n"}},
        {"LIST of a root: no dots", "", true, false, {file, tool, sub, dangling}},
        {"LIST of a mask", "*.txt", true, true, {file}},
        {"NLST of a mask that matches nothing", "*.none", false, true, {"/f/*.none not found\r\n"}},
        {"LIST of a mask that matches hidden names only", ".h*", true, false, {"/f/.h* not found\r\n"}},
        {"NLST of a mask that matches hidden names", ".*", false, true, {".\r\n", "..\r\n", ".hidden\r\n"}},
    };
    struct Bounds {
        std::size_t Bytes;
        std::chrono::steady_clock::duration Time;
    };
    // One byte per piece, or a zero time, each forces a piece to stop after its first entry, while
    // 100 bytes and 1 MiB with an hour give larger pieces.
    const std::vector<Bounds> bounds = {{1, 1h}, {1 << 20, 0s}, {100, 1h}, {1 << 20, 1h}};
    for (const auto& c : cases) {
        // This is the line a listing gives when nothing visible matches; an empty mask is shown as
        // "*.*".
        const std::string notFound =
            "/f/" + (c.Mask.empty() ? std::string("*.*") : c.Mask) + " not found\r\n";
        std::string first;
        for (const auto& b : bounds) {
            const std::string label = c.Label + " in pieces of " + std::to_string(b.Bytes) + " bytes";
            const TPieces made = MakeAll(
                TFtpListing::OfFolder(folder, c.Mask, c.Detailed, c.WithDots, notFound), b.Bytes, b.Time);
            EXPECT_EQ(SortedLines(made.Text), SortedLines([&] {
                          std::string all;
                          for (const auto& line : c.Lines) {
                              all += line;
                          }
                          return all;
                      }()))
                << label << ":\n"
                << made.Text;
            // Only cases whose expected lines start with "." check that "." and ".." come first
            // and in that order.
            if (c.WithDots && c.Lines.size() >= 2 && c.Lines[0] == dot) {
                EXPECT_TRUE(made.Text.starts_with(dot + dotDot)) << label << ":\n" << made.Text;
            }
            // A piece stops at its bounds: one entry looked at when either is reached at once.
            for (const auto& piece : made.Pieces) {
                if (b.Bytes == 1 || b.Time == 0s) {
                    EXPECT_LE(std::count(piece.begin(), piece.end(), '\n'), 1) << label;
                }
            }
            // The first bounds set the reference text, and every later bounds must give the exact
            // same text in the same order.
            if (first.empty()) {
                first = made.Text;
            }
            EXPECT_EQ(made.Text, first) << label << ": the order is the folder's, whatever the pieces";
        }
    }
    // A folder that cannot be read gives the one line, without "." and "..".
    for (const std::string& unread : {FSandbox.File("missing") + "/", FSandbox.File("f/a.txt") + "/"}) {
        for (const bool detailed : {true, false}) {
            // A missing folder and a path through a regular file both give only the not-found
            // line, even with dots asked for.
            EXPECT_EQ(
                MakeAll(TFtpListing::OfFolder(unread, "", detailed, true, "/x/*.* not found\r\n"), 1, 0s)
                    .Text,
                "/x/*.* not found\r\n")
                << unread;
        }
    }
}

TEST_F(FtpListing, ListsOneFileAsItsOneLine) {
    // OfFile gives the single detailed line, or only the name when not detailed.
    EXPECT_EQ(MakeAll(TFtpListing::OfFile("a.txt", FSandbox.File("f/a.txt"), true), 1, 0s).Text,
              "-rw-rw-rw-   1 ftp      ftp         1234 Dec 31  1999 a.txt\r\n");
    EXPECT_EQ(MakeAll(TFtpListing::OfFile("a.txt", FSandbox.File("f/a.txt"), false), 1, 0s).Text,
              "a.txt\r\n");
}

} // namespace
} // namespace Corvantis
