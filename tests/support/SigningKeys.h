#pragma once
/// Ed25519 keys and detached signatures for the tests of the update check (libsodium; the test
/// links it through the update library).

#include <sodium.h>
#include <stdexcept>
#include <string>

namespace Corvantis::Test {

struct TKeyPair {
    std::string PublicHex; ///< the public key as the settings hold it
    std::string Secret;
};

inline TKeyPair NewKeyPair() {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium cannot start");
    }
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    TKeyPair pair;
    pair.Secret.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(publicKey, reinterpret_cast<unsigned char*>(pair.Secret.data()));
    char hex[2 * crypto_sign_PUBLICKEYBYTES + 1];
    sodium_bin2hex(hex, sizeof hex, publicKey, sizeof publicKey);
    pair.PublicHex = hex;
    return pair;
}

/// The 64-byte detached signature of `data`.
inline std::string Sign(const TKeyPair& pair, const std::string& data) {
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         reinterpret_cast<const unsigned char*>(pair.Secret.data()));
    return signature;
}

} // namespace Corvantis::Test
