#pragma once
/// The check of a downloaded update against the update public key: a detached Ed25519 signature
/// (64 bytes, as crypto_sign_detached makes it) published beside the download.

#include <string>
#include <string_view>

namespace Corvantis {

enum class TSignatureCheck {
    Verified,            ///< the signature is the key's over exactly these bytes
    NoKey,               ///< no update public key is set
    BadKey,              ///< the key setting is not 64 hexadecimal digits
    NoSignature,         ///< the server has no signature beside the download
    SignatureNotFetched, ///< the signature's fetch timed out or failed
    BadSignature,        ///< a signature was fetched but does not match
};

/// The update public key of the settings as its 32 bytes: 64 hexadecimal digits, blanks around
/// them ignored; empty when the text is not such a key.
[[nodiscard]] std::string UpdatePublicKeyBytes(std::string_view keyText);

/// Checks `signature` over `data` with the key text of the settings; a missing signature is the
/// caller's to report (NoSignature, SignatureNotFetched).
[[nodiscard]] TSignatureCheck CheckUpdateSignature(std::string_view data, std::string_view signature,
                                                   std::string_view keyText);

/// The reason an update is not started, for the user; empty for Verified. `fetchError` says why
/// the signature was not fetched (SignatureNotFetched).
[[nodiscard]] std::string SignatureCheckReason(TSignatureCheck check, std::string_view signatureURL,
                                               std::string_view fetchError = {});

} // namespace Corvantis
