/*
 * Verifies a downloaded update against the update public key held in the settings and turns the
 * outcome into a message for the user. CheckUpdateSignature first tests the key text through
 * UpdatePublicKeyBytes, which trims blanks and decodes exactly 64 hex digits into 32 bytes. It
 * then checks the signature's length and passes signature, data and key to libsodium's detached
 * verify. SignatureCheckReason maps each TSignatureCheck value to its text, with the signature
 * address and fetch error filled in where they apply.
 */
#include "update/UpdateSignature.h"

#include <sodium.h>

namespace Corvantis {

namespace {

// Blanks are space, tab, CR and LF; an empty or all-blank text gives an empty view, so a key
// setting of "  \r\n" counts as no key at all.
std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

std::string UpdatePublicKeyBytes(std::string_view keyText) {
    const std::string_view hex = Trimmed(keyText);
    // The length test comes before decoding, so 63 or 65 digits are refused without decoding
    // anything.
    if (hex.size() != 2 * crypto_sign_PUBLICKEYBYTES) {
        return {};
    }
    std::string key(crypto_sign_PUBLICKEYBYTES, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // With no ignore set, a character that is not a hex digit stops the decode early; the length
    // and end-pointer tests turn that into an empty result rather than a partly decoded key.
    if (sodium_hex2bin(reinterpret_cast<unsigned char*>(key.data()), key.size(), hex.data(), hex.size(),
                       nullptr, &length, &end) != 0 ||
        length != key.size() || end != hex.data() + hex.size()) {
        return {};
    }
    return key;
}

TSignatureCheck CheckUpdateSignature(std::string_view data, std::string_view signature,
                                     std::string_view keyText) {
    if (Trimmed(keyText).empty()) {
        return TSignatureCheck::NoKey;
    }
    const std::string key = UpdatePublicKeyBytes(keyText);
    if (key.empty()) {
        return TSignatureCheck::BadKey;
    }
    // sodium_init must succeed before the verify call; a library that cannot start is reported as
    // BadSignature, the same as a signature of the wrong length.
    if (signature.size() != crypto_sign_BYTES || sodium_init() < 0) {
        return TSignatureCheck::BadSignature;
    }
    const bool good =
        crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                    reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                    reinterpret_cast<const unsigned char*>(key.data())) == 0;
    return good ? TSignatureCheck::Verified : TSignatureCheck::BadSignature;
}

std::string SignatureCheckReason(TSignatureCheck check, std::string_view signatureURL,
                                 std::string_view fetchError) {
    switch (check) {
    case TSignatureCheck::Verified:
        return {};
    case TSignatureCheck::NoKey:
        return "No update public key is set, so the update's signature cannot be checked.";
    case TSignatureCheck::BadKey:
        return "The update public key in the settings is not 64 hexadecimal digits.";
    case TSignatureCheck::NoSignature:
        return "No signature was found at " + std::string(signatureURL) + ".";
    case TSignatureCheck::SignatureNotFetched:
        return "The signature could not be fetched from " + std::string(signatureURL) + ".\r\nError: \"" +
               std::string(fetchError) + ".\"";
    case TSignatureCheck::BadSignature:
        return "The update's signature does not match the update public key.";
    }
    // Reached only for a value outside the listed enumerators.
    return {};
}

} // namespace Corvantis
