/*
 * Tests a key store kept as a text file under the user's configuration folder. Before each test
 * the fixture points XDG_CONFIG_HOME into a sandbox, so OpenKey maps the fixed key to a file
 * there. The tests then check the file's exact text and mode after WriteBool, and how ReadBool
 * reads values back.
 */
#include "platform/Registry.h"

#include "tests/support/SandboxDir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace Corvantis {
namespace {

// A leading backslash, then three parts; as the expected paths show, the last two parts become the
// folder and the .reg file name that OpenKey uses.
constexpr const char* kKey = "\\Software\\Halcyra\\Corvantis";

class Registry : public ::testing::Test {
protected:
    // The last argument overwrites any inherited value, so each test's file lands in its own
    // sandbox.
    void SetUp() override { setenv("XDG_CONFIG_HOME", FSandbox.File("config").c_str(), 1); }

    Corvantis::Test::TSandboxDir FSandbox;
};

TEST_F(Registry, MissingValueReadsAsNoneUntilWrittenAsInteger) {
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kKey, true));
    EXPECT_EQ(registry.FileName(), FSandbox.File("config/Halcyra/Corvantis.reg"));
    EXPECT_FALSE(registry.ReadBool("First Startup").has_value());

    registry.WriteBool("First Startup", false);
    EXPECT_EQ(FSandbox.Read("config/Halcyra/Corvantis.reg"), "\"First Startup\"=dword:00000000\n");
    const auto perms = std::filesystem::status(registry.FileName()).permissions();
    // The written file is left readable and writable by its owner only.
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    TRegistry again;
    ASSERT_TRUE(again.OpenKey(kKey, false));
    // Value names match without regard to case, and a second object opened without create rereads
    // the file.
    EXPECT_EQ(again.ReadBool("first startup"), std::optional<bool>(false));
}

TEST_F(Registry, TextValueCountsAsMissingAndIsRewrittenAsInteger) {
    FSandbox.Write("config/Halcyra/Corvantis.reg", "\"Other\"=dword:0000002a\n\"First Startup\"=\"no\"\n");
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kKey, true));
    EXPECT_FALSE(registry.ReadBool("First Startup").has_value());
    // Any nonzero dword reads as true; here the value is 0x2a.
    EXPECT_EQ(registry.ReadBool("Other"), std::optional<bool>(true));

    registry.WriteBool("First Startup", false);
    EXPECT_EQ(FSandbox.Read("config/Halcyra/Corvantis.reg"),
              "\"Other\"=dword:0000002a\n\"First Startup\"=dword:00000000\n");
}

TEST_F(Registry, RefusesKeysOfOtherFormsAndFoldersThatCannotBeMade) {
    // Each is refused: no leading backslash, too few parts, a dot-dot part, too many parts, an
    // empty part.
    for (const char* key :
         {"Software\\Halcyra\\Corvantis", "\\Software\\Halcyra", "\\Software\\..\\Corvantis",
          "\\Software\\Halcyra\\Corvantis\\More", "\\Software\\\\Corvantis"}) {
        TRegistry registry;
        EXPECT_FALSE(registry.OpenKey(key, true)) << key;
    }
    TRegistry notCreated;
    EXPECT_FALSE(notCreated.OpenKey(kKey, false));

    FSandbox.Write("config", "a file where the folder should be");
    TRegistry blocked;
    EXPECT_FALSE(blocked.OpenKey(kKey, true));
    EXPECT_THROW(blocked.WriteBool("First Startup", false), ERegistryError);
}

TEST_F(Registry, FallsBackToHomeWhenConfigHomeIsNotAbsolute) {
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    setenv("HOME", FSandbox.File("home").c_str(), 1);
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kKey, true));
    EXPECT_EQ(registry.FileName(), FSandbox.File("home/.config/Halcyra/Corvantis.reg"));
}

} // namespace
} // namespace Corvantis
