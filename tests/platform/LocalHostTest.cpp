/*
 * Tests for LocalIPList, LocalHostName and IsLoopbackAddress. Listed addresses must be dotted IPv4
 * and never loopback, and the host name must not be empty. IsLoopbackAddress must be true for the
 * 127 cases and false for neighbouring ranges, partial or padded text, and names.
 */
#include "platform/LocalHost.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace Corvantis {
namespace {

TEST(LocalHost, ListsNoLoopbackAddressAndNamesTheHost) {
    for (const std::string& address : LocalIPList()) {
        // rfind with position 0 tests for the "127." prefix, and three dots mean four parts.
        EXPECT_NE(address.rfind("127.", 0), 0U) << address;
        EXPECT_EQ(std::count(address.begin(), address.end(), '.'), 3) << address;
    }
    EXPECT_FALSE(LocalHostName().empty());
}

TEST(LocalHost, TellsLoopbackAddresses) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"127.0.0.1", true}, {"127.1.2.3", true}, {"127.255.255.255", true},  {"128.0.0.1", false},
        {"10.0.0.1", false}, {"0.0.0.0", false},  {"126.255.255.255", false}, {"", false},
        {"-1", false},       {"127.0.0", false},  {"localhost", false},       {"127.0.0.1 ", false},
    };
    for (const auto& [address, loopback] : cases) {
        EXPECT_EQ(IsLoopbackAddress(address), loopback) << "'" << address << "'";
    }
}

} // namespace
} // namespace Corvantis
