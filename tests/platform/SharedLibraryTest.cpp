/*
 * Tests loading a shared object by its path. On failure Load returns null and fills the error
 * text. A loaded library finds exported names as raw symbols or as typed function pointers.
 */
#include "platform/SharedLibrary.h"

#include "tests/support/SandboxDir.h"

#include <gtest/gtest.h>
#include <string>

namespace Corvantis {
namespace {

TEST(SharedLibrary, LoadsAnObjectAndFindsItsExports) {
    std::string error;
    // CORVANTIS_TESTEXT is a macro naming the test object's path; Path gives it back unchanged.
    const std::unique_ptr<TSharedLibrary> library = TSharedLibrary::Load(CORVANTIS_TESTEXT, &error);
    ASSERT_NE(library, nullptr) << error;
    EXPECT_EQ(library->Path(), CORVANTIS_TESTEXT);
    EXPECT_NE(library->Symbol("GetExtensionVersion"), nullptr);
    EXPECT_NE(library->Function<int (*)(void*)>("HttpExtensionProc"), nullptr);
    EXPECT_EQ(library->Symbol("NoSuchExport"), nullptr);
    // Internal functions of the object are not exported.
    EXPECT_EQ(library->Symbol("Report"), nullptr);
}

TEST(SharedLibrary, RefusesWhatIsNoLoadableObject) {
    Corvantis::Test::TSandboxDir sandbox;
    // A file that is no ELF object, a missing file, a folder and a bare name with no folder are
    // each refused, and each leaves error text.
    const std::vector<std::string> paths = {sandbox.Write("fake.dll", "MZ not an ELF object"),
                                            sandbox.File("missing.dll"), sandbox.Path().string(),
                                            "libc.so.6"};
    for (const std::string& path : paths) {
        std::string error;
        EXPECT_EQ(TSharedLibrary::Load(path, &error), nullptr) << path;
        EXPECT_FALSE(error.empty()) << path;
    }
}

} // namespace
} // namespace Corvantis
