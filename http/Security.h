#pragma once
/// The two optional guards of the HTTP server: URL prefixes limited to client address prefixes, and
/// realms of URL paths open only to listed users and groups with their passwords (Basic
/// authentication). Pure decisions over the settings; the replies are the dispatch's.

#include "platform/StringList.h"

#include <string_view>

namespace Corvantis {

struct TSettings;

/// True when the client at `remoteAddr` may have `url`: the first rule whose URL prefix starts the
/// URL (compared in its own case) decides by a plain text prefix of the address; no rule, True.
/// The address test is deliberately textual: "192.168.1.1" also admits 192.168.1.10 to .199.
[[nodiscard]] bool CheckAddress(const TStringList& addressSecurityList, std::string_view url,
                                std::string_view remoteAddr);

/// True when a line of `realmsList` has a path that, lower-cased, starts the lower-cased `url`; a
/// line with an empty path protects every URL.
[[nodiscard]] bool IsRealmProtected(const TStringList& realmsList, std::string_view url);

/// True when `userName` with `password` is admitted to `url`: the first realm line whose path starts
/// the URL (both lower-cased) and that names the user or a group holding the user decides, by the
/// user's own stored password (PasswordMatches). An empty user name is never admitted.
[[nodiscard]] bool CheckRealmAuth(const TSettings& settings, std::string_view url, std::string_view userName,
                                  std::string_view password);

} // namespace Corvantis
