#include "core/Passwords.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace Corvantis {
namespace {

TEST(Passwords, HashedPasswordMatchesOnlyItself) {
    const std::string stored = HashPassword("Correct Horse");
    EXPECT_TRUE(IsPasswordHash(stored));
    EXPECT_TRUE(stored.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << "unexpected cost in " << stored;
    EXPECT_NE(HashPassword("Correct Horse"), stored) << "the salt must differ between hashes";

    struct Case {
        std::string given;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"Correct Horse", true},
        {"correct horse", false},
        {"Correct Horse ", false},
        {"Correct Hors", false},
        {"", false},
        {stored, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PasswordMatches(stored, c.given), c.matches) << "given: '" << c.given << "'";
    }
}

TEST(Passwords, HashKeepsEveryByteOfThePassword) {
    const std::string awkward = std::string("nul\0inside", 10) + std::string(1000, 'x') + "\xC3\xA9";
    const std::string stored = HashPassword(awkward);
    EXPECT_TRUE(PasswordMatches(stored, awkward));
    EXPECT_FALSE(PasswordMatches(stored, "nul"));
    EXPECT_FALSE(PasswordMatches(stored, awkward.substr(0, awkward.size() - 1)));
}

TEST(Passwords, PasswordAsTypedMatchesExactlyCaseIncluded) {
    struct Case {
        std::string stored;
        std::string given;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"Secret", "Secret", true},
        {"Secret", "secret", false},
        {"Secret", "SECRET", false},
        {"Secret", "Secret ", false},
        {"Secret", "Secre", false},
        {"Secret", "", false},
        {"", "", false},
        {"$argon2i$v=19$m=4096,t=3,p=1$abc$def", "$argon2i$v=19$m=4096,t=3,p=1$abc$def", true},
        {std::string("a\0b", 3), std::string("a\0b", 3), true},
        {std::string("a\0b", 3), "a", false},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(IsPasswordHash(c.stored)) << c.stored;
        EXPECT_EQ(PasswordMatches(c.stored, c.given), c.matches)
            << "stored: '" << c.stored << "' given: '" << c.given << "'";
    }
}

TEST(Passwords, DamagedHashMatchesNothing) {
    for (const std::string stored :
         {"$argon2id$", "$argon2id$v=19$m=19456,t=2,p=1$short", "$argon2id$garbage"}) {
        EXPECT_TRUE(IsPasswordHash(stored));
        EXPECT_FALSE(PasswordMatches(stored, "")) << stored;
        EXPECT_FALSE(PasswordMatches(stored, stored)) << stored;
    }
}

TEST(Passwords, RepeatedSuccessCostsOneHash) {
    const std::string stored = HashPassword("pictures");
    ClearPasswordCache();
    const auto start = PasswordHashVerifications();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(PasswordMatches(stored, "pictures"));
    }
    EXPECT_EQ(PasswordHashVerifications(), start + 1);

    // Failures are never remembered, and a remembered success is tied to its password.
    EXPECT_FALSE(PasswordMatches(stored, "Pictures"));
    EXPECT_FALSE(PasswordMatches(stored, "Pictures"));
    EXPECT_EQ(PasswordHashVerifications(), start + 3);

    ClearPasswordCache();
    EXPECT_TRUE(PasswordMatches(stored, "pictures"));
    EXPECT_EQ(PasswordHashVerifications(), start + 4);
}

TEST(Passwords, ConcurrentChecksAllSucceed) {
    const std::string stored = HashPassword("shared");
    ClearPasswordCache();
    std::atomic<int> matches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                if (PasswordMatches(stored, "shared") && !PasswordMatches(stored, "other")) {
                    ++matches;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(matches.load(), 20);
}

TEST(Passwords, HashingOnThreadsGivesEachPasswordItsOwnHashInOrder) {
    std::vector<std::string> passwords;
    for (int i = 0; i < 12; ++i) {
        passwords.push_back("Pass word " + std::to_string(i));
    }
    passwords.emplace_back("");
    TPasswordHashing hashing(passwords);
    EXPECT_EQ(hashing.Count(), passwords.size());
    const std::vector<std::string> hashes = hashing.TakeHashes();
    EXPECT_TRUE(hashing.Finished());
    EXPECT_EQ(hashing.Done(), passwords.size());
    ASSERT_EQ(hashes.size(), passwords.size());
    for (std::size_t i = 0; i < passwords.size(); ++i) {
        EXPECT_TRUE(IsPasswordHash(hashes[i])) << i;
        EXPECT_TRUE(PasswordMatches(hashes[i], passwords[i])) << i;
        EXPECT_FALSE(PasswordMatches(hashes[i], passwords[(i + 1) % passwords.size()])) << i;
    }

    TPasswordHashing none({});
    EXPECT_TRUE(none.Finished());
    EXPECT_TRUE(none.TakeHashes().empty());
}

TEST(Passwords, CancelledHashingBeginsNoFurtherPassword) {
    const std::vector<std::string> passwords(200, "pw");
    TPasswordHashing hashing(passwords);
    hashing.Cancel();
    const std::vector<std::string> hashes = hashing.TakeHashes();
    ASSERT_EQ(hashes.size(), passwords.size());
    const auto made = static_cast<std::size_t>(std::ranges::count_if(hashes, IsPasswordHash));
    EXPECT_EQ(made, hashing.Done()) << "every password begun is finished";
    EXPECT_LT(made, passwords.size());
    EXPECT_FALSE(hashing.Finished());
}

} // namespace
} // namespace Corvantis
