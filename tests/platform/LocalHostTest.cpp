#include "platform/LocalHost.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace Corvantis {
namespace {

TEST(LocalHost, ListsNoLoopbackAddressAndNamesTheHost) {
    for (const std::string& address : LocalIPList()) {
        EXPECT_NE(address.rfind("127.", 0), 0U) << address;
        EXPECT_EQ(std::count(address.begin(), address.end(), '.'), 3) << address;
    }
    EXPECT_FALSE(LocalHostName().empty());
}

} // namespace
} // namespace Corvantis
