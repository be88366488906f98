/*
 * Answers what the machine reports about itself on the network, with no shared state: LocalIPList
 * walks the interface list from getifaddrs and keeps each up, non-loopback IPv4 address once,
 * IsLoopbackAddress parses a dotted address and checks its top byte, and LocalHostName reads the
 * host name.
 */
#include "platform/LocalHost.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

namespace Corvantis {

bool IsLoopbackAddress(const std::string& address) {
    in_addr parsed{};
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

std::vector<std::string> LocalIPList() {
    std::vector<std::string> result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return result;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        std::array<char, INET_ADDRSTRLEN> text{};
        if (inet_ntop(AF_INET, &address->sin_addr, text.data(), text.size()) == nullptr) {
            continue;
        }
        std::string dotted(text.data());
        // The same address can appear under several entries; this linear search keeps only the
        // first.
        if (std::find(result.begin(), result.end(), dotted) == result.end()) {
            result.push_back(std::move(dotted));
        }
    }
    freeifaddrs(list);
    return result;
}

std::string LocalHostName() {
    std::array<char, 256> name{};
    // Passing one byte less than the zeroed array keeps its last byte zero, so the name stays
    // terminated even when the system truncates it.
    if (gethostname(name.data(), name.size() - 1) != 0) {
        return {};
    }
    return name.data();
}

} // namespace Corvantis
