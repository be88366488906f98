/*
 * Tests for the platform file helpers ReadWholeFile, ReplaceFileAtomically, TFolderReader and
 * ListFolder, each test working inside its own TSandboxDir. They check that a whole-file read
 * ignores a wrong size hint. They check that a failed read is sorted into missing or unreadable
 * and always carries a reason. They check that a failed atomic replace leaves the folder as it
 * was. They check that a folder reader gives each entry once, in ListFolder's order, with facts
 * taken through symbolic links.
 */
#include "platform/FileSystem.h"

#include "tests/support/SandboxDir.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace Corvantis {
namespace {

using Test::TSandboxDir;

namespace fs = std::filesystem;

// The expected size is only a hint, and every case must still return all 200000 bytes. That holds
// when the hint is exact, zero, too small, too large or negative.
TEST(FileSystem, ReadWholeFileReadsToTheEndWhateverSizeTheCallerKnows) {
    const TSandboxDir sandbox;
    const std::string big(200000, 'b'); // more than one piece of the reader
    const std::string path = sandbox.Write("big.bin", big);
    // A zero-length file, so a hint of 10 must still give an empty string and not a failure.
    const std::string empty = sandbox.Write("empty.bin", "");
    struct Case {
        std::string Label;
        std::string Path;
        std::int64_t ExpectedSize;
        std::string Content;
    };
    const std::vector<Case> cases = {
        {"size known", path, 200000, big},
        {"size unknown", path, 0, big},
        {"the file grew since its size was taken", path, 1000, big},
        {"the file shrank since its size was taken", path, 300000, big},
        {"a size that is no size", path, -5, big},
        {"empty file", empty, 0, ""},
        {"empty file that had a size", empty, 10, ""},
    };
    for (const auto& c : cases) {
        TReadFailure failure;
        const auto content = ReadWholeFile(c.Path, c.ExpectedSize, &failure);
        // ASSERT stops at the first case that fails and prints failure.Reason, so the cause of the
        // refusal shows next to the label.
        ASSERT_TRUE(content.has_value()) << c.Label << ": " << failure.Reason;
        EXPECT_EQ(*content, c.Content) << c.Label;
    }
}

TEST(FileSystem, ReadWholeFileTellsAMissingFileFromAnUnreadableOne) {
    const TSandboxDir sandbox;
    const std::string plain = sandbox.Write("plain.txt", "x");
    fs::create_directory(sandbox.Path() / "folder");
    const std::string fifo = sandbox.File("fifo");
    // A FIFO is an entry that exists but is not a regular file, so it must count as unreadable.
    // The call must also return rather than wait for a writer.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The link points at gone.txt, which is never created, so following it finds nothing and it
    // counts as missing.
    fs::create_symlink(sandbox.File("gone.txt"), sandbox.File("dangling"));
    struct Case {
        std::string Path;
        bool Missing;
    };
    // Missing cases are the empty path, an absent file, an absent parent chain, a path below a
    // regular file and a dangling link. A folder and a FIFO exist, so they count as unreadable.
    const std::vector<Case> cases = {
        {"", true},
        {sandbox.File("missing.txt"), true},
        {sandbox.File("no/such/folder/file.txt"), true},
        {plain + "/below-a-file", true},
        {sandbox.File("dangling"), true},
        {sandbox.File("folder"), false},
        {fifo, false},
    };
    for (const auto& c : cases) {
        TReadFailure failure;
        EXPECT_EQ(ReadWholeFile(c.Path, 0, &failure), std::nullopt) << "'" << c.Path << "'";
        EXPECT_EQ(failure.Missing, c.Missing) << "'" << c.Path << "'";
        EXPECT_FALSE(failure.Reason.empty()) << "'" << c.Path << "'";
        // The failure record may be left out, and the call must still fail the same way without
        // one.
        EXPECT_EQ(ReadWholeFile(c.Path, 0), std::nullopt) << "'" << c.Path << "' without a failure record";
    }
}

// An empty path, an absent parent and an existing folder must all be refused.
TEST(FileSystem, ReplaceFileAtomicallyLeavesEverythingAsItWasWhenItFails) {
    const TSandboxDir sandbox;
    fs::create_directory(sandbox.Path() / "folder");
    for (const std::string& path :
         {std::string(), sandbox.File("no/such/folder/file.txt"), sandbox.File("folder")}) {
        EXPECT_FALSE(ReplaceFileAtomically(path, "new")) << "'" << path << "'";
    }
    EXPECT_TRUE(fs::is_directory(sandbox.Path() / "folder"));
    EXPECT_TRUE(fs::is_empty(sandbox.Path() / "folder"));
    // Listing the sandbox afterwards proves the failed calls left no stray temporary file beside
    // the folder.
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(sandbox.Path())) {
        entries.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(entries, std::vector<std::string>{"folder"});
}

TEST(FileSystem, FolderReaderGivesEveryEntryOnceAndItsFactsThroughLinks) {
    const TSandboxDir sandbox;
    sandbox.Write("dir/plain.txt", "12345");
    sandbox.Write("dir/.hidden", "h");
    fs::create_directory(sandbox.Path() / "dir" / "sub");
    fs::create_symlink(sandbox.File("dir/plain.txt"), sandbox.File("dir/link"));
    fs::create_symlink(sandbox.File("gone.txt"), sandbox.File("dir/dangling"));
    // Mode 0444 makes plain.txt read-only, so ReadOnly must be true for it and for the link that
    // resolves to it.
    ASSERT_EQ(::chmod(sandbox.File("dir/plain.txt").c_str(), 0444), 0);

    auto reader = TFolderReader::Open(sandbox.File("dir"));
    ASSERT_TRUE(reader.has_value());
    std::vector<std::string> names;
    std::string name;
    while (reader->Next(name)) {
        names.push_back(name);
    }
    // The order is the system's, the same as ListFolder's.
    const auto entries = ListFolder(sandbox.File("dir"));
    ASSERT_TRUE(entries.has_value());
    std::vector<std::string> listed;
    for (const auto& entry : *entries) {
        listed.push_back(entry.Name);
    }
    // The reader's order is compared with ListFolder's before sorting, because the system's order
    // is not fixed.
    EXPECT_EQ(names, listed);
    std::sort(names.begin(), names.end());
    // After sorting, the hidden file, the dangling link and the subfolder are all listed, while
    // "." and ".." are not.
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "dangling", "link", "plain.txt", "sub"}));
    EXPECT_FALSE(reader->Next(name)) << "the end stays the end";

    // A second reader is opened for StatEntry instead of reusing the one that reached its end.
    auto facts = TFolderReader::Open(sandbox.File("dir"));
    ASSERT_TRUE(facts.has_value());
    struct Case {
        std::string Name;
        bool Exists;
        bool IsDirectory;
        std::int64_t Size;
        bool ReadOnly;
    };
    // "." resolves to the folder itself. The link reports its target's size 5 and read-only flag.
    // A dangling link and an absent name both give no facts.
    const std::vector<Case> cases = {
        {"plain.txt", true, false, 5, true},  {"link", true, false, 5, true},
        {"sub", true, true, 0, false},        {".", true, true, 0, false},
        {"dangling", false, false, 0, false}, {"missing", false, false, 0, false},
    };
    for (const auto& c : cases) {
        const auto stat = facts->StatEntry(c.Name);
        ASSERT_EQ(stat.has_value(), c.Exists) << c.Name;
        if (stat) {
            EXPECT_EQ(stat->IsDirectory, c.IsDirectory) << c.Name;
            // Size is checked only for non-directories, since a directory's size varies by file
            // system.
            if (!c.IsDirectory) {
                EXPECT_EQ(stat->Size, c.Size) << c.Name;
            }
            EXPECT_EQ(stat->ReadOnly, c.ReadOnly) << c.Name;
            // Version must equal what StatPath gives for the same path, so both views of an entry
            // agree.
            EXPECT_EQ(stat->Version, StatPath(sandbox.File("dir/" + c.Name))->Version) << c.Name;
        }
    }
    // Open must fail on an absent path, on a regular file and on the empty path.
    EXPECT_FALSE(TFolderReader::Open(sandbox.File("nothing")).has_value());
    EXPECT_FALSE(TFolderReader::Open(sandbox.File("dir/plain.txt")).has_value());
    EXPECT_FALSE(TFolderReader::Open("").has_value());
}

} // namespace
} // namespace Corvantis
