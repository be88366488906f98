#include "http/HTMLCache.h"

#include "core/Misc.h"
#include "platform/FileSystem.h"
#include "tests/support/SandboxDir.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Corvantis {
namespace {

using Test::TSandboxDir;

/// A loader that reads the real file and counts how often it was asked to.
struct TCountingLoader {
    std::shared_ptr<std::atomic<int>> Reads = std::make_shared<std::atomic<int>>(0);

    [[nodiscard]] THTMLCache::TLoader Loader() const {
        return [reads = Reads](const std::string& fileName, std::int64_t size) {
            ++*reads;
            return ReadWholeFile(fileName, size);
        };
    }
};

TEST(HTMLCache, CachesOnlyWhileTheTotalStaysBelowTheLimit) {
    TSandboxDir sandbox;
    THTMLCache cache;
    cache.SetMaxSize(10240);
    struct Step {
        std::string Name;
        std::size_t Size;
        bool Cached;
        std::int64_t TotalAfter;
    };
    const std::vector<Step> steps = {
        {"a.html", 4000, true, 4000},
        {"b.html", 6240, false, 4000}, // 4000 + 6240 is not below 10240
        {"c.html", 6239, true, 10239},
        {"d.html", 1, false, 10239}, // 10239 + 1 is not below 10240
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Name + " of " + std::to_string(step.Size) + " bytes");
        const std::string fileName = sandbox.Write(step.Name, std::string(step.Size, 'x'));
        const auto item = cache.Add(fileName);
        EXPECT_EQ(item != nullptr, step.Cached);
        EXPECT_EQ(cache.Find(fileName) != nullptr, step.Cached);
        EXPECT_EQ(cache.CurrentSize(), step.TotalAfter);
        if (item) {
            EXPECT_EQ(item->Size, static_cast<std::int64_t>(step.Size));
            EXPECT_EQ(*item->Content, std::string(step.Size, 'x'));
        }
    }
}

TEST(HTMLCache, EntryHoldsContentSizeAndDateOfTheFile) {
    TSandboxDir sandbox;
    THTMLCache cache;
    const std::string big(300000, 'b'); // more than one read of the loader
    for (const std::string& content : {std::string(), std::string("<p>hello</p>"), big}) {
        SCOPED_TRACE("content of " + std::to_string(content.size()) + " bytes");
        const std::string fileName = sandbox.Write("f" + std::to_string(content.size()) + ".html", content);
        const auto item = cache.Add(fileName);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(*item->Content, content);
        EXPECT_EQ(item->Size, static_cast<std::int64_t>(content.size()));
        EXPECT_EQ(item->FileDate, FileDateGMT(fileName));
        EXPECT_GT(item->LastAccess.load(), 0.0);
        EXPECT_EQ(cache.Find(fileName), item);
    }
    EXPECT_EQ(cache.CurrentSize(), static_cast<std::int64_t>(12 + big.size()));
}

TEST(HTMLCache, ChangedFileReplacesItsEntryAndTheHeldOneStaysValid) {
    TSandboxDir sandbox;
    THTMLCache cache;
    const std::string fileName = sandbox.Write("page.html", std::string(100, 'o'));
    const auto old = cache.Add(fileName);
    ASSERT_NE(old, nullptr);
    sandbox.Write("page.html", std::string(300, 'n'));
    const auto fresh = cache.Add(fileName);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(cache.Count(), 1U);
    EXPECT_EQ(cache.CurrentSize(), 300);
    EXPECT_EQ(cache.Find(fileName), fresh);
    EXPECT_EQ(*old->Content, std::string(100, 'o'));
    EXPECT_EQ(*fresh->Content, std::string(300, 'n'));
}

TEST(HTMLCache, RefreshOfTheOnlyEntryNearTheLimitFits) {
    TSandboxDir sandbox;
    THTMLCache cache;
    cache.SetMaxSize(10240);
    const std::string fileName = sandbox.Write("near.html", std::string(6000, 'o'));
    ASSERT_NE(cache.Add(fileName), nullptr);
    sandbox.Write("near.html", std::string(6100, 'n'));
    const auto fresh = cache.Add(fileName);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(*fresh->Content, std::string(6100, 'n'));
    EXPECT_EQ(cache.CurrentSize(), 6100);

    // A refresh that does not fit leaves the older entry in place.
    sandbox.Write("near.html", std::string(10240, 'z'));
    EXPECT_EQ(cache.Add(fileName), nullptr);
    EXPECT_EQ(cache.Find(fileName), fresh);
    EXPECT_EQ(cache.CurrentSize(), 6100);
}

TEST(HTMLCache, FileThatCannotFitIsNeverRead) {
    TSandboxDir sandbox;
    TCountingLoader counter;
    THTMLCache cache(counter.Loader());
    cache.SetMaxSize(10240);
    const std::string huge = sandbox.Write("huge.bin", std::string(20000, 'h'));
    for (int request = 0; request < 3; ++request) {
        EXPECT_EQ(cache.Add(huge), nullptr);
    }
    EXPECT_EQ(counter.Reads->load(), 0);
    ASSERT_NE(cache.Add(sandbox.Write("a.html", std::string(4000, 'a'))), nullptr);
    EXPECT_EQ(cache.Add(sandbox.Write("b.html", std::string(6240, 'b'))), nullptr);
    EXPECT_EQ(counter.Reads->load(), 1);
    EXPECT_EQ(cache.Find(huge), nullptr);
    EXPECT_EQ(cache.CurrentSize(), 4000);
}

TEST(HTMLCache, OnlyReadableRegularFilesAreCached) {
    TSandboxDir sandbox;
    TCountingLoader counter;
    THTMLCache cache(counter.Loader());
    std::filesystem::create_directories(sandbox.Path() / "folder");
    for (const std::string& fileName :
         {sandbox.File("missing.html"), sandbox.File("folder"), std::string()}) {
        EXPECT_EQ(cache.Add(fileName), nullptr) << "file: " << fileName;
    }
    EXPECT_EQ(counter.Reads->load(), 0);

    THTMLCache failing([](const std::string&, std::int64_t) { return std::optional<std::string>(); });
    const std::string unreadable = sandbox.Write("unreadable.html", "x");
    EXPECT_EQ(failing.Add(unreadable), nullptr);
    EXPECT_EQ(failing.Count(), 0U);
    EXPECT_EQ(failing.CurrentSize(), 0);
}

TEST(HTMLCache, ClearEmptiesTheCacheAndHeldEntriesStayValid) {
    TSandboxDir sandbox;
    THTMLCache cache;
    const std::string a = sandbox.Write("a.html", "content of a");
    const std::string b = sandbox.Write("b.html", "content of b");
    const auto held = cache.Add(a);
    ASSERT_NE(held, nullptr);
    ASSERT_NE(cache.Add(b), nullptr);
    const auto content = held->Content;
    cache.Clear();
    EXPECT_EQ(cache.Count(), 0U);
    EXPECT_EQ(cache.CurrentSize(), 0);
    EXPECT_EQ(cache.Find(a), nullptr);
    EXPECT_EQ(cache.Find(b), nullptr);
    EXPECT_EQ(*held->Content, "content of a");
    EXPECT_EQ(*content, "content of a");
}

TEST(HTMLCache, LowerLimitKeepsEntriesButRefusesNewOnes) {
    TSandboxDir sandbox;
    THTMLCache cache;
    EXPECT_EQ(cache.MaxSize(), 5242880);
    const std::string a = sandbox.Write("a.html", std::string(4000, 'a'));
    ASSERT_NE(cache.Add(a), nullptr);
    cache.SetMaxSize(1000);
    EXPECT_NE(cache.Find(a), nullptr);
    EXPECT_EQ(cache.Add(sandbox.Write("b.html", "b")), nullptr);
    EXPECT_EQ(cache.CurrentSize(), 4000);
}

TEST(HTMLCache, FileNamesCompareExactly) {
    TSandboxDir sandbox;
    THTMLCache cache;
    const std::string upper = sandbox.Write("Docs/A.HTML", "upper");
    const std::string lower = sandbox.Write("docs/a.html", "lower");
    ASSERT_NE(cache.Add(lower), nullptr);
    EXPECT_EQ(cache.Find(upper), nullptr);
    ASSERT_NE(cache.Add(upper), nullptr);
    EXPECT_EQ(*cache.Find(upper)->Content, "upper");
    EXPECT_EQ(*cache.Find(lower)->Content, "lower");
    EXPECT_EQ(cache.Count(), 2U);
}

TEST(HTMLCache, EntryIsCurrentOnlyWhileSizeAndVersionAllMatch) {
    TCacheItem item;
    item.FileDate = EncodeDateTime(2024, 3, 1, 12, 0, 0);
    item.Size = 500;
    item.Version = TFileVersion{.ModifiedNanoseconds = 1709294400123456789,
                                .ChangedNanoseconds = 1709294400123456789,
                                .Device = 2049,
                                .Inode = 77};
    struct Case {
        std::string What;
        std::int64_t Size;
        TFileVersion Version;
        bool Current;
    };
    const TFileVersion same = item.Version;
    const auto with = [&same](const auto& change) {
        TFileVersion version = same;
        change(version);
        return version;
    };
    const std::vector<Case> cases = {
        {"same size and version", 500, same, true},
        {"later modification", 500, with([](auto& v) { v.ModifiedNanoseconds += 2000000000; }), false},
        {"earlier modification (file put back)", 500,
         with([](auto& v) { v.ModifiedNanoseconds -= 86400000000000; }), false},
        {"written again within the same second", 500, with([](auto& v) { v.ModifiedNanoseconds += 1; }),
         false},
        {"written again with its modification time set back (cp -p)", 500,
         with([](auto& v) { v.ChangedNanoseconds += 70000000000; }), false},
        {"other size", 501, same, false},
        {"another file moved in its place", 500, with([](auto& v) { v.Inode = 78; }), false},
        {"the same inode on another device", 500, with([](auto& v) { v.Device = 2050; }), false},
        {"file gone (nothing known)", 0, {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsCurrent(item, c.Size, c.Version), c.Current) << c.What;
    }
}

TEST(HTMLCache, ConcurrentAddAndFindNeverHandOutAnotherFilesContent) {
    constexpr int kThreads = 8;
    constexpr int kOperationsEach = 10000;
    constexpr int kFiles = 24;
    TSandboxDir sandbox;
    std::vector<std::string> names;
    for (int f = 0; f < kFiles; ++f) {
        names.push_back(
            sandbox.Write("f" + std::to_string(f) + ".html", "this is file " + std::to_string(f)));
    }
    THTMLCache cache;
    // Room for some of the files only, so additions are also refused under contention.
    cache.SetMaxSize(static_cast<std::int64_t>(kFiles / 2) * 16);
    std::atomic<int> wrong{0};
    std::atomic<int> handedOut{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int op = 0; op < kOperationsEach; ++op) {
                const int f = (op * 7 + t * 3) % kFiles;
                std::shared_ptr<const TCacheItem> item;
                if (op % 3 == 0) {
                    item = cache.Add(names[static_cast<std::size_t>(f)]);
                } else {
                    item = cache.Find(names[static_cast<std::size_t>(f)]);
                }
                if (t == 0 && op % 1000 == 999) {
                    cache.Clear();
                }
                if (item) {
                    ++handedOut;
                    if (!item->Content || *item->Content != "this is file " + std::to_string(f) ||
                        item->Size != static_cast<std::int64_t>(item->Content->size())) {
                        ++wrong;
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(handedOut.load(), 0);
    std::int64_t total = 0;
    for (const auto& name : names) {
        if (const auto item = cache.Find(name)) {
            total += item->Size;
        }
    }
    EXPECT_EQ(cache.CurrentSize(), total);
    EXPECT_LT(cache.CurrentSize(), cache.MaxSize());
}

} // namespace
} // namespace Corvantis
