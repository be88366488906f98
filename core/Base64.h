#pragma once
/// Base64 decoding (RFC 4648 alphabet) of Basic credentials. Never fails.

#include <string>
#include <string_view>

namespace Corvantis {

/// The value 0..63 of an alphabet character; any other character, "=" included, gives 0.
[[nodiscard]] int Base64DecodeChar(char c);
/// Decodes groups of four characters; "=" and missing characters shorten the last group's bytes;
/// characters outside the alphabet count as zero bits in their place.
[[nodiscard]] std::string Base64Decode(std::string_view text);

} // namespace Corvantis
