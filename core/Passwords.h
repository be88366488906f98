#pragma once
/// The stored form of a user's password and the one test of a login password against it. A
/// stored value is an Argon2id hash string ("$argon2id$..."), or, in files written before passwords
/// were hashed, the password as typed. Passwords are never logged, shown or changed in case.

#include "platform/StringList.h"
#include "platform/WorkQueue.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Corvantis {

/// A new salted Argon2id hash string of `password` (2 passes, 19 MiB). Throws std::runtime_error
/// when the hash cannot be made (out of memory).
[[nodiscard]] std::string HashPassword(std::string_view password);

/// Makes the hash of one password (HashPassword, or a test's stand-in).
using THashFunction = std::function<std::string(std::string_view password)>;

/// The one step in which the passwords of a users list that stand as typed become their stored
/// form: each is hashed on a work queue of its own, off the caller's thread, keyed by its user's
/// name; a hash or an empty password stays as it is. Made, started and destroyed on the thread of
/// the loop that its events are posted to.
class TPasswordHashing {
public:
    /// At most this many hashes are made at once (each takes 19 MiB while it is made).
    static constexpr unsigned kMaxThreads = 8;

    /// What the step gave: the list in stored form, or the users whose hash could not be made.
    struct TOutcome {
        TStringList Users; ///< every line of the list, a typed password replaced by its user's hash
        std::vector<std::string> Failed; ///< the names whose password could not be hashed, in list order
    };

    explicit TPasswordHashing(THashFunction hash = HashPassword);
    /// Cancels: no further hash is begun, those being made are finished, and no event comes after.
    ~TPasswordHashing();
    TPasswordHashing(const TPasswordHashing&) = delete;
    TPasswordHashing& operator=(const TPasswordHashing&) = delete;

    /// After each hash made, the number made so far.
    std::function<void(std::size_t done)> OnProgress;
    /// Once every hash is made or has failed.
    std::function<void(TOutcome outcome)> OnFinished;

    /// Starts hashing the typed passwords of `users`, on one thread per processor (at most
    /// kMaxThreads), its events posted through `back`; once only. A name that stands on several
    /// lines takes the hash of the password of its first line. False, and no event comes, when no
    /// password stands as typed. Raises std::system_error when no thread can be made.
    [[nodiscard]] bool Start(const TStringList& users, const TPoster& back);
    /// How many passwords are to be hashed.
    [[nodiscard]] std::size_t Count() const { return FTyped.size(); }

private:
    void Hashed(const std::string& user, std::optional<std::string> hash);

    const THashFunction FHash;
    TStringList FUsers;
    std::map<std::string, std::string> FTyped;  ///< user name -> the password as typed
    std::map<std::string, std::string> FHashes; ///< user name -> its hash, as they come
    std::vector<std::string> FFailed;
    std::size_t FDone = 0;
    std::unique_ptr<TWorkQueue> FQueue; ///< last: ended first, so that no result comes after
};

/// True when `value` is in the hashed form (it starts with "$argon2id$").
[[nodiscard]] bool IsPasswordHash(std::string_view value);

/// True when `given` is the password of the stored value: verified against a hash, or equal, case
/// included, to a password as typed (compared in constant time). An empty stored value never
/// matches. Successful checks are remembered until ClearPasswordCache, so repeated logins cost one
/// hash; thread-safe.
[[nodiscard]] bool PasswordMatches(std::string_view stored, std::string_view given);

/// Forgets the remembered successful checks; called at every load of the settings.
void ClearPasswordCache();

/// How many Argon2 verifications PasswordMatches has run in this process (for tests).
[[nodiscard]] std::uint64_t PasswordHashVerifications();

} // namespace Corvantis
