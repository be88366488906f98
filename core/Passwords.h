#pragma once
/// The stored form of a user's password and the one test of a login password against it. A
/// stored value is an Argon2id hash string ("$argon2id$..."), or, in files written before passwords
/// were hashed, the password as typed. Passwords are never logged, shown or changed in case.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Corvantis {

/// A new salted Argon2id hash string of `password` (2 passes, 19 MiB). Throws std::runtime_error
/// when the hash cannot be made (out of memory).
[[nodiscard]] std::string HashPassword(std::string_view password);

/// Hashes passwords (HashPassword) on threads of its own, several at once, while its owner goes
/// on: the owner watches Done() and takes the hashes once Finished().
class TPasswordHashing {
public:
    /// At most this many hashes are made at once (each takes 19 MiB while it is made).
    static constexpr unsigned kMaxThreads = 8;

    /// Starts hashing `passwords` on one thread per processor, at most kMaxThreads and at most one
    /// per password. Raises std::system_error when not even one thread can be made.
    explicit TPasswordHashing(std::vector<std::string> passwords);
    /// Cancels and waits for the threads.
    ~TPasswordHashing();
    TPasswordHashing(const TPasswordHashing&) = delete;
    TPasswordHashing& operator=(const TPasswordHashing&) = delete;

    [[nodiscard]] std::size_t Count() const { return FPasswords.size(); }
    /// How many passwords are done (hashed, or failed to hash) so far; any thread may ask.
    [[nodiscard]] std::size_t Done() const { return FDone.load(std::memory_order_acquire); }
    [[nodiscard]] bool Finished() const { return Done() == Count(); }
    /// No further password is begun; those being hashed are finished.
    void Cancel();
    /// Waits for the threads, then gives the hash of each password in their order: empty where it
    /// could not be made (out of memory) or was never begun (after Cancel).
    [[nodiscard]] std::vector<std::string> TakeHashes();

private:
    class THashThread;
    /// The threads' loop: hashes the next password not begun until none is left or Cancel.
    void HashNext();
    void Join();

    const std::vector<std::string> FPasswords;
    std::vector<std::string> FHashes;  ///< each entry written by the one thread that took it
    std::atomic<std::size_t> FNext{0}; ///< the next password to begin
    std::atomic<std::size_t> FDone{0}; ///< passwords done
    std::atomic<bool> FCancelled{false};
    std::vector<std::unique_ptr<THashThread>> FThreads;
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
