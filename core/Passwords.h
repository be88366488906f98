#pragma once
/// The stored form of a user's password and the one test of a login password against it. A
/// stored value is an Argon2id hash string ("$argon2id$..."), or, in files written before passwords
/// were hashed, the password as typed. Passwords are never logged, shown or changed in case.

#include <cstdint>
#include <string>
#include <string_view>

namespace Corvantis {

/// A new salted Argon2id hash string of `password` (2 passes, 19 MiB). Throws std::runtime_error
/// when the hash cannot be made (out of memory).
[[nodiscard]] std::string HashPassword(std::string_view password);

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
