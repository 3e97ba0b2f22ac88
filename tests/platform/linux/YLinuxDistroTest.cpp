/*
 * Writes small os-release files into a temporary directory and checks how YLinuxDistro matches an
 * identifier and version against them. The last test reads the running system through the shared
 * object instead.
 */
#include "platform/linux/YLinuxDistro.h"

#include <gtest/gtest.h>

#include <fstream>

#include "foundation/YString.h"
#include "tests/support/YTestTemporaryDirectory.h"

namespace {

TEST(YLinuxDistroTest, MatchesIdAndVersionExactly) {
    ytest::TemporaryDirectory directory;
    const std::string path = directory / "os-release";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before YLinuxDistro opens it.
    std::ofstream(path) << "NAME=\"Debian GNU/Linux\"\nID=debian\nVERSION_ID=\"12\"\nID_LIKE=other\n";
    YLinuxDistro distro(path.c_str());
    struct Row {
        const char* name;
        const char* version;
        bool expected;
    } rows[] = {
        {"debian", "12", true},
        {"debian", "12.1", false},  // exact, not a prefix
        {"Debian", "12", false},
        {"other", "12", false},
    };
    // "Debian" fails because case counts, and "other" because ID_LIKE is not consulted. The first
    // row also shows that the quotes around 12 are not part of the value.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + row.version);
        EXPECT_EQ(distro.isDistro(row.name, row.version), row.expected);
    }
}

TEST(YLinuxDistroTest, MissingValuesNeverMatch) {
    ytest::TemporaryDirectory directory;
    const std::string path = directory / "os-release";
    std::ofstream(path) << "ID=arch\n";  // rolling: no VERSION_ID
    // A missing VERSION_ID differs from an empty one, so asking for "" does not match.
    EXPECT_FALSE(YLinuxDistro(path.c_str()).isDistro("arch", ""));
    EXPECT_FALSE(YLinuxDistro((directory / "absent").c_str()).isDistro("arch", ""));
}

TEST(YLinuxDistroTest, SharedDescriptorReadsThisSystem) {
    YSmartPtr<YLinuxDistro> distro = YLinuxDistro::sharedDistro();
    ASSERT_TRUE(distro);
    EXPECT_EQ(distro.get(), YLinuxDistro::sharedDistro().get());
    ASSERT_TRUE(distro->identifier());
    ASSERT_TRUE(distro->versionIdentifier());
    EXPECT_TRUE(distro->isDistro(distro->identifier()->UTF8String(), distro->versionIdentifier()->UTF8String()));
}

}  // namespace
