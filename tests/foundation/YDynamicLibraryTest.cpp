/*
 * Checks the loading of shared libraries and the lookup of their symbols, using zlib as a library
 * known to be present. Each test creates a library object, calls load, where 0 means success and
 * -1 failure, and then asks for symbols by name. A found symbol is cast to its real function type
 * and called, which proves more than a pointer that is not null.
 */
#include "foundation/YDynamicLibrary.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "foundation/YString.h"
#include "tests/foundation/YFileTestSupport.h"

using namespace yfiletest;

namespace {

TEST(DynamicLibraryTest, LoadsZlibAndFindsItsSymbols) {
    YSmartPtr<YDLL> library = YDLL::create();
    ASSERT_TRUE(library);
    EXPECT_STREQ(library->className(), "YDLLPosix");
    EXPECT_TRUE(yQuery<YDLL>(library.get()));
    ASSERT_EQ(library->load(str("libz.so.1")), 0) << "zlib1g is installed by scripts/install-deps.sh";

    void* symbol = library->symbol(str("zlibVersion"));
    ASSERT_NE(symbol, nullptr);
    using ZlibVersion = const char* (*)();
    const std::string version = reinterpret_cast<ZlibVersion>(symbol)();
    EXPECT_EQ(version.rfind("1.", 0), 0u) << version;

    EXPECT_NE(library->symbol(str("crc32")), nullptr);
    EXPECT_EQ(library->symbol(str("noSuchSymbolInZlib")), nullptr);
    EXPECT_EQ(library->symbol(nullptr), nullptr);
    EXPECT_EQ(library->unnamedSlot13(), 0);
}

TEST(DynamicLibraryTest, AMissingLibraryAnswersFailAndNoSymbols) {
    YSmartPtr<YDLL> library = YDLL::create();
    EXPECT_EQ(library->load(str("libdoes-not-exist-anywhere.so.7")), -1);
    EXPECT_EQ(library->symbol(str("zlibVersion")), nullptr);
    // malloc exists in the running process, so it would be found if the lookup fell back to a
    // search of everything loaded. After a failed load the answer must still be null.
    EXPECT_EQ(library->symbol(str("malloc")), nullptr);  // not the global scope
    EXPECT_EQ(library->load(str("/nonexistent/dir/libz.so.1")), -1);
}

TEST(DynamicLibraryTest, NothingLoadedAnswersNoSymbols) {
    YSmartPtr<YDLL> library = YDLL::create();
    EXPECT_EQ(library->symbol(str("getpid")), nullptr);
}

TEST(DynamicLibraryTest, ANullOrEmptyPathLoadsTheProgramItself) {
    // Each path gets a fresh library object, so the second pass cannot profit from the handle of
    // the first.
    for (YSmartPtr<YString> path : {YSmartPtr<YString>(), str("")}) {
        YSmartPtr<YDLL> library = YDLL::create();
        ASSERT_EQ(library->load(path), 0);
        void* symbol = library->symbol(str("getpid"));  // reached through the program's libc
        ASSERT_NE(symbol, nullptr);
        EXPECT_EQ(reinterpret_cast<pid_t (*)()>(symbol)(), getpid());
    }
}

TEST(DynamicLibraryTest, ALibraryStaysLoadedAfterTheObjectGoes) {
    // Declared outside the block so that the address outlives the library object. The call below
    // would run into unmapped memory if destroying the object unloaded the library.
    void* symbol = nullptr;
    {
        YSmartPtr<YDLL> library = YDLL::create();
        ASSERT_EQ(library->load(str("libz.so.1")), 0);
        symbol = library->symbol(str("zlibVersion"));
    }
    ASSERT_NE(symbol, nullptr);
    EXPECT_NE(reinterpret_cast<const char* (*)()>(symbol)(), nullptr);
}

}  // namespace
