#pragma once
/// What the machine tells of itself on the network: its local IPv4 addresses and its host name.

#include <string>
#include <vector>

namespace Corvantis {

/// The IPv4 addresses of the interfaces that are up, loopback left out, in dotted form and in the
/// order the system lists them (each address once).
[[nodiscard]] std::vector<std::string> LocalIPList();

/// True when `address` is a dotted IPv4 address of the loopback network 127.0.0.0/8, which
/// reaches this machine only.
[[nodiscard]] bool IsLoopbackAddress(const std::string& address);

/// The machine's host name; empty when the system gives none.
[[nodiscard]] std::string LocalHostName();

} // namespace Corvantis
