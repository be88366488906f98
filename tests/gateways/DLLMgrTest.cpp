#include "gateways/DLLMgr.h"

#include "tests/gateways/GatewayTestSupport.h"
#include "tests/support/WaitFor.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <string>

namespace Corvantis {
namespace {

using TVersionCalls = int (*)();
using TGetVersion = int (*)(void*);

TEST(DLLMgr, LoadsALibraryOnceForAllItsRequests) {
    TDLLManager manager;
    const TDLLLease first = manager.GetDLL(CORVANTIS_TESTEXT);
    const TDLLLease second = manager.GetDLL(CORVANTIS_TESTEXT);
    ASSERT_NE(first.Library(), nullptr);
    EXPECT_EQ(first.Library(), second.Library());
    EXPECT_EQ(manager.LoadCount(), 1u);
    EXPECT_EQ(manager.Count(), 1u);
}

TEST(DLLMgr, ComparesLibraryPathsExactly) {
    Corvantis::Test::TSandboxDir sandbox;
    TDLLManager manager;
    const std::string path = sandbox.File("Ext.dll");
    std::filesystem::copy_file(CORVANTIS_TESTEXT, path);
    EXPECT_NE(manager.GetDLL(path).Library(), nullptr);
    EXPECT_EQ(manager.GetDLL(sandbox.File("ext.dll")).Library(), nullptr);
    EXPECT_EQ(manager.Count(), 2u);
}

TEST(DLLMgr, RemembersAFailedLoadUntilEmptied) {
    Corvantis::Test::TSandboxDir sandbox;
    const std::string fake = sandbox.Write("fake.dll", "not a library");
    TDLLManager manager;
    EXPECT_EQ(manager.GetDLL(fake).Library(), nullptr);
    EXPECT_EQ(manager.GetDLL(fake).Library(), nullptr);
    EXPECT_EQ(manager.LoadCount(), 1u);
    manager.FreeAll();
    EXPECT_EQ(manager.Count(), 0u);
    EXPECT_EQ(manager.GetDLL(fake).Library(), nullptr);
    EXPECT_EQ(manager.LoadCount(), 2u);
}

TEST(DLLMgr, LoadsAnewAfterEmptyingAndUnloadsWhatItHeld) {
    TDLLManager manager;
    manager.FreeAll();
    {
        const TDLLLease lease = manager.GetDLL(CORVANTIS_TESTEXT);
        ASSERT_NE(lease.Library(), nullptr);
        lease.Library()->Function<TGetVersion>("GetExtensionVersion")(std::vector<char>(512).data());
        EXPECT_EQ(lease.Library()->Function<TVersionCalls>("TestExtensionVersionCalls")(), 1);
    }
    manager.FreeAll();
    EXPECT_EQ(manager.Count(), 0u);
    const TDLLLease lease = manager.GetDLL(CORVANTIS_TESTEXT);
    ASSERT_NE(lease.Library(), nullptr);
    // A fresh load: the library's own counter starts again.
    EXPECT_EQ(lease.Library()->Function<TVersionCalls>("TestExtensionVersionCalls")(), 0);
    EXPECT_EQ(manager.LoadCount(), 2u);
}

TEST(DLLMgr, EmptiesOnlyOnceNoRequestIsInsideALibrary) {
    TDLLManager manager;
    TDLLLease lease = manager.GetDLL(CORVANTIS_TESTEXT);
    ASSERT_NE(lease.Library(), nullptr);
    std::future<void> freeing = std::async(std::launch::async, [&manager] { manager.FreeAll(); });
    ASSERT_TRUE(Corvantis::Test::WaitFor([&manager] { return manager.Freeing(); }));
    // Still loaded and callable while the request holds it.
    EXPECT_EQ(manager.Count(), 1u);
    EXPECT_GE(lease.Library()->Function<TVersionCalls>("TestExtensionVersionCalls")(), 0);
    EXPECT_EQ(freeing.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    lease.Release();
    freeing.get();
    EXPECT_EQ(manager.Count(), 0u);
}

TEST(DLLMgr, LoadsOnceForSimultaneousFirstRequests) {
    TDLLManager manager;
    std::vector<std::future<const TSharedLibrary*>> requests;
    for (int i = 0; i < 16; ++i) {
        requests.push_back(std::async(std::launch::async,
                                      [&manager] { return manager.GetDLL(CORVANTIS_TESTEXT).Library(); }));
    }
    const TSharedLibrary* first = requests.front().get();
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].get(), first);
    }
    EXPECT_EQ(manager.LoadCount(), 1u);
}

} // namespace
} // namespace Corvantis
