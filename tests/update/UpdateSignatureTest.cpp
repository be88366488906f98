/*
 * Checks CheckUpdateSignature with fresh Ed25519 key pairs. A signature is Verified only for the
 * exact bytes it was made over and only with the matching public key. An empty or blank key gives
 * NoKey, and a key of the wrong length or with non-hex characters gives BadKey.
 * SignatureCheckReason turns each result into the text shown to the user.
 */
#include "update/UpdateSignature.h"

#include "tests/support/SigningKeys.h"

#include <gtest/gtest.h>
#include <string>

using namespace std::string_literals;

namespace Corvantis {
namespace {

using Corvantis::Test::NewKeyPair;
using Corvantis::Test::Sign;
using Corvantis::Test::TKeyPair;

TEST(UpdateSignature, AcceptsOnlyTheKeysSignatureOverTheSameBytes) {
    const TKeyPair pair = NewKeyPair();
    const TKeyPair other = NewKeyPair();
    // The s suffix keeps the embedded NUL in the string, so the check must use the full byte
    // length rather than stop at the first zero.
    const std::string data = "the update\0with a NUL"s;
    const std::string signature = Sign(pair, data);

    EXPECT_EQ(CheckUpdateSignature(data, signature, pair.PublicHex), TSignatureCheck::Verified);
    EXPECT_EQ(CheckUpdateSignature(data, signature, " " + pair.PublicHex + "\r\n"), TSignatureCheck::Verified)
        << "blanks around the key";
    EXPECT_EQ(CheckUpdateSignature(data + "x", signature, pair.PublicHex), TSignatureCheck::BadSignature);
    EXPECT_EQ(CheckUpdateSignature(data, Sign(other, data), pair.PublicHex), TSignatureCheck::BadSignature);
    // Both a signature one byte short and one with a trailing newline are refused, so the
    // signature is compared as raw bytes with no trimming.
    EXPECT_EQ(CheckUpdateSignature(data, signature.substr(1), pair.PublicHex), TSignatureCheck::BadSignature);
    EXPECT_EQ(CheckUpdateSignature(data, signature + "\n", pair.PublicHex), TSignatureCheck::BadSignature);
    EXPECT_EQ(CheckUpdateSignature(data, "", pair.PublicHex), TSignatureCheck::BadSignature);
}

TEST(UpdateSignature, RefusesAMissingOrMalformedKey) {
    const TKeyPair pair = NewKeyPair();
    const std::string data = "update";
    const std::string signature = Sign(pair, data);
    EXPECT_EQ(CheckUpdateSignature(data, signature, ""), TSignatureCheck::NoKey);
    EXPECT_EQ(CheckUpdateSignature(data, signature, "  "), TSignatureCheck::NoKey);
    // The key has 64 hex characters for 32 bytes. Dropping two leaves 31 bytes and appending "00"
    // gives 33, and both are BadKey, not a failed verification.
    EXPECT_EQ(CheckUpdateSignature(data, signature, pair.PublicHex.substr(2)), TSignatureCheck::BadKey);
    EXPECT_EQ(CheckUpdateSignature(data, signature, "zz" + pair.PublicHex.substr(2)),
              TSignatureCheck::BadKey);
    EXPECT_EQ(CheckUpdateSignature(data, signature, pair.PublicHex + "00"), TSignatureCheck::BadKey);
    EXPECT_EQ(UpdatePublicKeyBytes(pair.PublicHex).size(), 32U);
}

TEST(UpdateSignature, SaysWhyAnUpdateIsNotStarted) {
    EXPECT_EQ(SignatureCheckReason(TSignatureCheck::Verified, "u.sig"), "");
    EXPECT_EQ(SignatureCheckReason(TSignatureCheck::NoSignature, "http://h/u.sig"),
              "No signature was found at http://h/u.sig.");
    // The fetch error is quoted, and a period is added inside the quotes.
    EXPECT_EQ(
        SignatureCheckReason(TSignatureCheck::SignatureNotFetched, "http://h/u.sig", "Connection timed out"),
        "The signature could not be fetched from http://h/u.sig.\r\nError: \"Connection timed out.\"");
    EXPECT_NE(SignatureCheckReason(TSignatureCheck::NoKey, "u.sig").find("No update public key is set"),
              std::string::npos);
}

} // namespace
} // namespace Corvantis
