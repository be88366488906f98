/*
 * Makes and checks Argon2id password hashes with libsodium, and turns the typed passwords of a
 * users list into hashes on a work queue. PasswordMatches compares a typed stored value through
 * keyed digests and verifies a hashed one with crypto_pwhash_str_verify. It remembers each success
 * in a process-wide set of digests, which ClearPasswordCache empties. HashPassword and KeyedDigest
 * call Sodium() first, which sets up the library and a random digest key once. TPasswordHashing
 * copies the list in Start and queues one task per distinct typed password. Hashed gathers the
 * results until the last one, then reports the rebuilt list or the failed names.
 */
#include "core/Passwords.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <sodium.h>
#include <stdexcept>
#include <thread>
#include <unordered_set>

namespace Corvantis {

namespace {

// Argon2id cost of each new hash: 2 passes over 19 MiB. Verification reads the cost from the
// stored string, so hashes made with other values still verify.
constexpr unsigned long long kOpsLimit = 2;
constexpr std::size_t kMemLimit = std::size_t{19} * 1024 * 1024;
constexpr std::string_view kHashPrefix = "$argon2id$";
// When the cache reaches this many entries, Add empties it whole before inserting, so after any
// Add it holds between 1 and 256 digests.
constexpr std::size_t kCacheLimit = 256;

using TDigest = std::array<unsigned char, crypto_generichash_BYTES>;

/// The library, once initialised, and this process's secret key for the keyed digests.
struct TSodium {
    // sodium_init must succeed before any other library call. The key is random for each process,
    // so the digests, and the cache keyed by them, mean nothing to another run.
    TSodium() {
        if (sodium_init() < 0) {
            throw std::runtime_error("The cryptography library cannot be initialised");
        }
        crypto_generichash_keygen(Key.data());
    }
    std::array<unsigned char, crypto_generichash_KEYBYTES> Key{};
};

const TSodium& Sodium() {
    // A function-local static is made once, on first use, even when threads race for it. If the
    // constructor throws, the next call tries again.
    static const TSodium sodium;
    return sodium;
}

/// A keyed digest of the texts, each preceded by its length so that no two pairs run together.
TDigest KeyedDigest(std::initializer_list<std::string_view> parts) {
    const TSodium& sodium = Sodium();
    crypto_generichash_state state;
    crypto_generichash_init(&state, sodium.Key.data(), sodium.Key.size(), crypto_generichash_BYTES);
    for (const std::string_view part : parts) {
        const auto length = static_cast<std::uint64_t>(part.size());
        std::array<unsigned char, 8> prefix{};
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            // The length goes in as 8 little-endian bytes: 300 gives 2C 01 00 00 00 00 00 00.
            // Without it, ("ab", "c") and ("a", "bc") would feed the same bytes.
            prefix[i] = static_cast<unsigned char>(length >> (8 * i));
        }
        crypto_generichash_update(&state, prefix.data(), prefix.size());
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(part.data()), part.size());
    }
    TDigest digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
}

struct TDigestHash {
    std::size_t operator()(const TDigest& digest) const {
        std::size_t value = 0;
        for (std::size_t i = 0; i < sizeof value; ++i) {
            value = (value << 8) | digest[i];
        }
        return value;
    }
};

/// Successful hash checks, keyed by the digest of (stored form, password); never the texts.
class TPasswordCache {
public:
    bool Contains(const TDigest& digest) {
        std::scoped_lock lock(FLock);
        return FEntries.contains(digest);
    }
    void Add(const TDigest& digest) {
        std::scoped_lock lock(FLock);
        if (FEntries.size() >= kCacheLimit) {
            FEntries.clear();
        }
        FEntries.insert(digest);
    }
    void Clear() {
        std::scoped_lock lock(FLock);
        FEntries.clear();
    }

private:
    std::mutex FLock;
    std::unordered_set<TDigest, TDigestHash> FEntries;
};

TPasswordCache& Cache() {
    static TPasswordCache cache;
    return cache;
}

std::atomic<std::uint64_t> Verifications{0};

} // namespace

std::string HashPassword(std::string_view password) {
    Sodium();
    std::array<char, crypto_pwhash_STRBYTES> out{};
    if (crypto_pwhash_str(out.data(), password.data(), password.size(), kOpsLimit, kMemLimit) != 0) {
        throw std::runtime_error("The password cannot be hashed");
    }
    return out.data();
}

TPasswordHashing::TPasswordHashing(THashFunction hash) : FHash(std::move(hash)) {}

TPasswordHashing::~TPasswordHashing() = default;

bool TPasswordHashing::Start(const TStringList& users, const TPoster& back) {
    FUsers = users;
    for (std::size_t i = 0; i < FUsers.Count(); ++i) {
        const std::string value = FUsers.ValueFromIndex(i);
        // Empty values and existing hashes are left out. try_emplace keeps the first password of a
        // name that stands on several lines.
        if (!value.empty() && !IsPasswordHash(value)) {
            FTyped.try_emplace(FUsers.Name(i), value);
        }
    }
    if (FTyped.empty()) {
        return false;
    }
    const unsigned processors = std::max(1U, std::thread::hardware_concurrency());
    FQueue = std::make_unique<TWorkQueue>(std::min(processors, kMaxThreads), TErrorSink{}, "a password hash");
    for (const auto& typed : FTyped) {
        // The task gets its own copies of the function and the password, so the worker reads
        // nothing of this object. Hashed takes the result and counts an empty optional as a
        // failure.
        FQueue->Post(
            back, [hash = FHash, password = typed.second] { return hash(password); },
            [this, name = typed.first](std::optional<std::string> made) { Hashed(name, std::move(made)); });
    }
    return true;
}

void TPasswordHashing::Hashed(const std::string& user, std::optional<std::string> hash) {
    ++FDone;
    // A result that is not in hash form is counted as done but not stored, so its user ends up in
    // Failed.
    if (hash && IsPasswordHash(*hash)) {
        FHashes[user] = std::move(*hash);
    }
    if (OnProgress) {
        OnProgress(FDone);
    }
    if (FDone < FTyped.size()) {
        return;
    }
    TOutcome outcome;
    // The list is rebuilt in list order. With the lines a=x, b=<hash>, a=y and a's hash H, the
    // lines become a=H, b=<hash>, a=H.
    for (std::size_t i = 0; i < FUsers.Count(); ++i) {
        const std::string name = FUsers.Name(i);
        if (!FTyped.contains(name)) {
            outcome.Users.Add(FUsers[i]);
        } else if (const auto found = FHashes.find(name); found != FHashes.end()) {
            outcome.Users.AddPair(name, found->second);
        } else if (std::ranges::find(outcome.Failed, name) == outcome.Failed.end()) {
            outcome.Failed.push_back(name);
        }
    }
    if (!outcome.Failed.empty()) {
        // Any failure empties Users, so no partly hashed list can be saved.
        outcome.Users.Clear();
    }
    if (OnFinished) {
        OnFinished(std::move(outcome));
    }
}

bool IsPasswordHash(std::string_view value) {
    return value.starts_with(kHashPrefix);
}

bool PasswordMatches(std::string_view stored, std::string_view given) {
    if (stored.empty()) {
        return false;
    }
    if (!IsPasswordHash(stored)) {
        // Comparing digests keeps both the content and the length of the stored password out of
        // the time the test takes.
        const TDigest a = KeyedDigest({stored});
        const TDigest b = KeyedDigest({given});
        return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
    }
    // The key binds both texts: a changed stored hash or a different password misses the cache.
    const TDigest key = KeyedDigest({stored, given});
    if (Cache().Contains(key)) {
        return true;
    }
    const std::string text(stored); // the verifier wants a NUL-terminated string
    Verifications.fetch_add(1, std::memory_order_relaxed);
    // Only successes are cached, so a wrong password costs a full Argon2 verification on every
    // try.
    if (crypto_pwhash_str_verify(text.c_str(), given.data(), given.size()) != 0) {
        return false;
    }
    Cache().Add(key);
    return true;
}

void ClearPasswordCache() {
    Cache().Clear();
}

std::uint64_t PasswordHashVerifications() {
    return Verifications.load(std::memory_order_relaxed);
}

} // namespace Corvantis
