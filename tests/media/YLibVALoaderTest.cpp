#include "media/YLibVALoader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/YClassFactory.h"
#include "media/YLibVA1.h"
#include "media/YLibVA2.h"
#include "tests/support/YTestLogging.h"

namespace {

// The entry points of one part of a table, as untyped addresses.
template <class Part>
std::vector<void*> entryPoints(const Part& part) {
    static_assert(sizeof(Part) % sizeof(void*) == 0);
    std::vector<void*> out(sizeof(Part) / sizeof(void*));
    std::memcpy(out.data(), &part, sizeof(Part));
    return out;
}

template <class Part>
bool allSet(const Part& part) {
    for (void* p : entryPoints(part))
        if (!p)
            return false;
    return true;
}

template <class Part>
bool allNull(const Part& part) {
    for (void* p : entryPoints(part))
        if (p)
            return false;
    return true;
}

template <class Library>
class YLibVALoaderTest : public ::testing::Test {};

using Generations = ::testing::Types<YLibVA1, YLibVA2>;
TYPED_TEST_SUITE(YLibVALoaderTest, Generations);

// Debian 12 has libva 2 with its three runtime libraries and the development package's unversioned
// links to them: the second generation takes the sonames, the first finds no .so.1 and takes the
// unversioned names (and would stop later at the version test).
TYPED_TEST(YLibVALoaderTest, DebianLibrariesLoadWithEveryEntryPoint) {
    ytest::LogCapture log;
    TypeParam library;
    EXPECT_TRUE(library.hasLibVA());
    EXPECT_TRUE(library.hasX11());
    EXPECT_TRUE(library.hasWayland());
    EXPECT_TRUE(allSet(library.functions().core));
    EXPECT_TRUE(allSet(library.functions().x11));
    EXPECT_TRUE(allSet(library.functions().wayland));
    const bool first = TypeParam::kRequiredMajorVersion == 0;
    const char* soname = first ? "Looking for libva in libva.so.1" : "Looking for libva in libva.so.2";
    EXPECT_EQ(log.count(soname), 1);
    EXPECT_EQ(log.count("Looking for libva in libva.so"), first ? 2 : 1);  // the prefix of both lines
    EXPECT_EQ(log.count("  found."), 3);
    EXPECT_EQ(log.count("  not found."), first ? 3 : 0);
}

TYPED_TEST(YLibVALoaderTest, ALibraryLackingAnEntryPointCountsAsNotLoaded) {
    ytest::LogCapture log;
    // libc opens but has none of libva's entry points; libva-wayland is not to be found at all.
    const YLibVAFileNames names = {{"libc.so.6"}, {"libva-x11.so.2"}, {"libva-wayland-missing.so", "nowhere.so"}};
    TypeParam library(names);
    EXPECT_FALSE(library.hasLibVA());
    EXPECT_TRUE(allNull(library.functions().core));
    EXPECT_TRUE(library.hasX11());
    EXPECT_TRUE(allSet(library.functions().x11));
    EXPECT_FALSE(library.hasWayland());
    EXPECT_TRUE(allNull(library.functions().wayland));
    EXPECT_EQ(log.count("libva lacks vaInitialize: not used"), 1);
    EXPECT_EQ(log.count("libva lacks vaSyncSurface: not used"), 1);
    EXPECT_EQ(log.count("  not found."), 2);
}

TYPED_TEST(YLibVALoaderTest, OneSharedLibraryFromTheRegistry) {
    YSmartPtr<TypeParam> a = TypeParam::sharedLibrary();
    YSmartPtr<TypeParam> b = TypeParam::sharedLibrary();
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_TRUE(a->hasLibVA());

    // A stand-in table loads nothing and answers what it was given.
    typename TypeParam::Functions fake{};
    fake.core.vaTerminate = a->functions().core.vaTerminate;
    TypeParam standIn(fake);
    EXPECT_TRUE(standIn.functions().core.vaTerminate == fake.core.vaTerminate);
    EXPECT_FALSE(standIn.hasLibVA());
    EXPECT_FALSE(standIn.hasX11());
}

}  // namespace
