#pragma once
/// Putting outside text into pages and links: HTML escaping for text shown in a page, percent
/// encoding for URL paths placed in links and in the Location header.

#include <string>
#include <string_view>

namespace Corvantis {

/// `text` with "&", "<", ">", '"' and "'" written as character references.
[[nodiscard]] std::string HTMLEscape(std::string_view text);

/// A decoded URL path written for a link: every byte but letters, digits, "-", ".", "_", "~" and
/// "/" as "%XX", so that the server's own decoding gives the path back (a "+" becomes "%2B", a plus
/// to every reader, also to one that takes a bare "+" for a blank).
[[nodiscard]] std::string URLEncodePath(std::string_view path);

/// As URLEncodePath, with "/" encoded too: one name inside a path.
[[nodiscard]] std::string URLEncodeName(std::string_view name);

} // namespace Corvantis
