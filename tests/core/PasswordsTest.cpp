/*
 * Checks password storage in core/Passwords. HashPassword produces salted argon2id strings.
 * PasswordMatches checks a given password against a stored hash, or, when IsPasswordHash rejects
 * the stored text, compares it with that text exactly. Successful hash checks are cached, which
 * PasswordHashVerifications exposes and ClearPasswordCache resets, so tests that count
 * verifications clear the cache first. TPasswordHashing hashes the typed passwords of a user list
 * off the caller's thread and reports progress and the outcome through a poster onto the caller's
 * TMessageLoop; THashingRun drives one such run to its end.
 */
#include "core/Passwords.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Corvantis {
namespace {

TEST(Passwords, HashedPasswordMatchesOnlyItself) {
    const std::string stored = HashPassword("Correct Horse");
    EXPECT_TRUE(IsPasswordHash(stored));
    // The prefix pins the algorithm, version and cost parameters of every new hash.
    EXPECT_TRUE(stored.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << "unexpected cost in " << stored;
    EXPECT_NE(HashPassword("Correct Horse"), stored) << "the salt must differ between hashes";

    struct Case {
        std::string given;
        bool matches;
    };
    // Near misses by case, a trailing space or a missing letter all fail. Giving the stored hash
    // itself as the password also fails, so a hash is never compared as plain text.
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
    // The password holds a NUL, over a thousand bytes and a two-byte UTF-8 sequence. A match on
    // 'nul' would mean the input was cut at the NUL, and dropping only the final byte must fail
    // too.
    const std::string awkward = std::string("nul\0inside", 10) + std::string(1000, 'x') + "\xC3\xA9";
    const std::string stored = HashPassword(awkward);
    EXPECT_TRUE(PasswordMatches(stored, awkward));
    EXPECT_FALSE(PasswordMatches(stored, "nul"));
    EXPECT_FALSE(PasswordMatches(stored, awkward.substr(0, awkward.size() - 1)));
}

// Stored texts that are not hashes are compared byte for byte and case-sensitively. An empty
// stored text matches nothing, not even an empty password. An argon2i string is not taken as a
// hash, so it matches only itself as text.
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

// Any text with the argon2id prefix counts as a hash even when damaged, and it then matches
// nothing; there is no fallback to comparing it as plain text.
TEST(Passwords, DamagedHashMatchesNothing) {
    for (const std::string stored :
         {"$argon2id$", "$argon2id$v=19$m=19456,t=2,p=1$short", "$argon2id$garbage"}) {
        EXPECT_TRUE(IsPasswordHash(stored));
        EXPECT_FALSE(PasswordMatches(stored, "")) << stored;
        EXPECT_FALSE(PasswordMatches(stored, stored)) << stored;
    }
}

// Twenty successes cost one hash verification, because the remembered success answers the other
// nineteen. Each failed attempt costs one more, and clearing the cache makes the next success
// verify again: 1 + 2 + 1 gives start + 4.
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

// Four threads each check the right and a wrong password five times against one hash, starting
// from an empty cache. All 20 pairs must come out right.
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

/// Runs the hashing of `users` with `hash` on a loop of the test's thread until it has finished.
struct THashingRun {
    // The TPasswordHashing object lives only inside this constructor, so its callbacks, which
    // capture this, fire only while the loop runs below; by then all members, including Thread,
    // are initialized. The loop runs in 100 ms slices until the outcome arrives or 30 s pass, and
    // it does not run at all when Start refuses.
    explicit THashingRun(const TStringList& users, THashFunction hash = HashPassword) {
        TPasswordHashing hashing(std::move(hash));
        hashing.OnProgress = [this](std::size_t done) {
            // Progress must arrive on the thread that runs the loop.
            EXPECT_EQ(std::this_thread::get_id(), Thread);
            Progress.push_back(done);
        };
        hashing.OnFinished = [this](TPasswordHashing::TOutcome outcome) {
            Outcome = std::move(outcome);
            Loop.Quit();
        };
        Started = hashing.Start(users, LoopPoster(Loop));
        // Read after Start, which has decided by then how many passwords need hashing.
        Count = hashing.Count();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Started && !Outcome && std::chrono::steady_clock::now() < end) {
            Loop.RunFor(std::chrono::milliseconds(100));
        }
    }

    TMessageLoop Loop;
    const std::thread::id Thread = std::this_thread::get_id();
    bool Started = false;
    std::size_t Count = 0;
    std::vector<std::size_t> Progress;
    std::optional<TPasswordHashing::TOutcome> Outcome;
};

// ann keeps her hash and carol her empty password. The six typed users and eve need hashing, with
// eve counted once, so Count is 7 and progress runs from 1 to 7. Rows 2 to 7 each match their own
// password and not the next row's; row 7's neighbour is eve's 'first'. Both eve rows hold the same
// hash of 'first'.
TEST(Passwords, HashingGivesEachUserTheHashOfTheirOwnTypedPasswordAndKeepsTheRest) {
    const std::string kept = HashPassword("Kept");
    TStringList users = {"ann=" + kept, "carol="};
    for (int i = 0; i < 6; ++i) {
        users.AddPair("user " + std::to_string(i), "Pass word " + std::to_string(i));
    }
    // A name on two lines: both take the hash of its first line's password.
    users.AddPair("eve", "first");
    users.AddPair("eve", "second");
    const THashingRun run(users);
    ASSERT_TRUE(run.Started);
    ASSERT_TRUE(run.Outcome) << "finished";
    EXPECT_EQ(run.Count, 7U);
    std::vector<std::size_t> expected(7);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(run.Progress, expected) << "one progress event after each hash, on the caller's loop";
    EXPECT_TRUE(run.Outcome->Failed.empty());
    const TStringList& stored = run.Outcome->Users;
    ASSERT_EQ(stored.Count(), users.Count());
    EXPECT_EQ(stored[0], users[0]) << "a hash stays as it is";
    EXPECT_EQ(stored[1], users[1]) << "an empty password stays empty";
    for (std::size_t i = 2; i < users.Count(); ++i) {
        EXPECT_EQ(stored.Name(i), users.Name(i)) << i;
        const std::string hash = stored.ValueFromIndex(i);
        EXPECT_TRUE(IsPasswordHash(hash)) << i;
        if (i < 8) {
            EXPECT_TRUE(PasswordMatches(hash, users.ValueFromIndex(i))) << i;
            EXPECT_FALSE(PasswordMatches(hash, users.ValueFromIndex(i + 1))) << i;
        }
    }
    EXPECT_EQ(stored.ValueFromIndex(8), stored.ValueFromIndex(9));
    EXPECT_TRUE(PasswordMatches(stored.ValueFromIndex(9), "first"));

    const THashingRun none({"ann=" + kept, "carol="});
    // With no typed password in the list, Start refuses, and THashingRun runs no loop.
    EXPECT_FALSE(none.Started) << "nothing stands as typed";
}

TEST(Passwords, AHashThatFailsNamesItsUsersAndGivesNoList) {
    // The hash function throws for 'bad'. The failing names come back in list order, and Users is
    // empty rather than partly hashed.
    const THashingRun run({"ann=good", "bob=bad", "carol=good too", "dave=bad"},
                          [](std::string_view password) {
                              if (password == "bad") {
                                  throw std::runtime_error("The password cannot be hashed");
                              }
                              return HashPassword(password);
                          });
    ASSERT_TRUE(run.Outcome);
    EXPECT_EQ(run.Outcome->Failed, (std::vector<std::string>{"bob", "dave"}));
    EXPECT_TRUE(run.Outcome->Users.Empty());
}

// Destroying TPasswordHashing at the end of the inner block, after the first hash has begun, must
// end the run. No new hash starts after that, and no progress or finish event reaches the loop,
// even for hashes already made. begun is atomic because the hash function runs off this thread;
// told is set only by loop callbacks on this thread.
TEST(Passwords, HashingEndedEarlyBeginsNoFurtherPasswordAndTellsNothing) {
    TStringList users;
    for (int i = 0; i < 200; ++i) {
        users.AddPair("user" + std::to_string(i), "pw");
    }
    TMessageLoop loop;
    std::atomic<int> begun{0};
    bool told = false;
    {
        TPasswordHashing hashing([&](std::string_view password) {
            ++begun;
            return HashPassword(password);
        });
        hashing.OnProgress = [&](std::size_t) { told = true; };
        hashing.OnFinished = [&](const TPasswordHashing::TOutcome&) { told = true; };
        ASSERT_TRUE(hashing.Start(users, LoopPoster(loop)));
        // Waits until a hash has begun, so the run ends in its middle.
        while (begun == 0) {
            std::this_thread::yield();
        }
    }
    const int made = begun;
    loop.RunFor(std::chrono::milliseconds(50));
    // Fewer than 200 hashes shows that the run was cut short.
    EXPECT_LT(made, 200);
    EXPECT_EQ(begun.load(), made) << "nothing begins once it has ended";
    EXPECT_FALSE(told) << "no event comes once it has ended, not even of the hashes made";
}

} // namespace
} // namespace Corvantis
