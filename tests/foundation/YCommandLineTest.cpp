/*
 * Checks how the command line object splits a vector of texts into a program path and an argument
 * array, and how it treats unusable texts, repeated calls and empty input. Most tests work on a
 * new object from the class registry, so setting arguments does not alter the shared one, which
 * the last test covers. Two helpers turn the object's strings and arrays into standard types for
 * comparison.
 */
#include "foundation/YCommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YClassFactory.h"
#include "foundation/YString.h"

namespace {

// A fresh instance through the module's registered creator, apart from the shared one.
YSmartPtr<YCommandLine> newCommandLine() {
    // createInstanceAs builds a new object on each call; position 0 is the head of the chain for
    // this name.
    return YClassFactory::shared()->createInstanceAs<YCommandLine>(YCommandLine_statics::typeNameVal, 0);
}

std::string commandLineText(YString* string) {
    // A null string gets a visible marker, so a program path that was not set cannot be mistaken
    // for an empty one.
    return string ? YString::UTF8String(string) : "<null>";
}

std::vector<std::string> texts(YArray* array) {
    std::vector<std::string> out;
    for (uint64_t i = 0; i < array->count(); ++i)
        out.push_back(commandLineText(array->objectAtIndexAs<YString>(i)));
    return out;
}

TEST(YCommandLine, StartsWithoutProgramPathAndWithAnEmptyArray) {
    YSmartPtr<YCommandLine> commandLine = newCommandLine();
    ASSERT_TRUE(commandLine);
    EXPECT_FALSE(commandLine->programPath());
    ASSERT_TRUE(commandLine->arguments());
    EXPECT_EQ(commandLine->arguments()->count(), 0u);
    // Queries for the class itself and for its base must both lead back to the same address.
    EXPECT_EQ(yQuery<YCommandLine>(commandLine.get()), commandLine.get());
    EXPECT_EQ(yQuery<YObject>(commandLine.get()), commandLine.get());
}

TEST(YCommandLine, SetArgumentsSplitsProgramPathFromArguments) {
    struct Row {
        const char* name;
        // Laid out like argv: the first element is the program path and the rest are arguments.
        std::vector<const char*> vector;
        std::string programPath;
        std::vector<std::string> arguments;
    };
    // Unusable texts are dropped without a gap and without an error: agent, a, two bytes that are
    // not UTF-8, b gives the arguments a and b. An empty text is kept. A lone 0xC3 is an
    // unfinished UTF-8 sequence, so the program path is null, yet the argument after it is still
    // read.
    const Row rows[] = {
        {"program path alone", {"/usr/bin/agent"}, "/usr/bin/agent", {}},
        {"arguments in order",
         {"agent", "--service", "--yloglevel=debug", ""},
         "agent",
         {"--service", "--yloglevel=debug", ""}},
        {"non-UTF-8 argument skipped", {"agent", "a", "\xff\xfe", "b"}, "agent", {"a", "b"}},
        {"null argument skipped", {"agent", nullptr, "b"}, "agent", {"b"}},
        {"non-UTF-8 program path", {"\xc3", "a"}, "<null>", {"a"}},
        {"multi-byte text", {"agent", "--ylog:mutemodule=Ünïcode"}, "agent", {"--ylog:mutemodule=Ünïcode"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YCommandLine> commandLine = newCommandLine();
        EXPECT_EQ(commandLine->setArguments(static_cast<int32_t>(row.vector.size()), row.vector.data()),
                  kYResultOK);
        EXPECT_EQ(commandLineText(commandLine->programPath()), row.programPath);
        EXPECT_EQ(texts(commandLine->arguments()), row.arguments);
    }
}

TEST(YCommandLine, SettingAgainEmptiesTheSameArray) {
    YSmartPtr<YCommandLine> commandLine = newCommandLine();
    // Taken before the first call, so the checks below show that later calls refill this very
    // array and do not replace it.
    YSmartPtr<YMutableArray> array = commandLine->arguments();
    const char* first[] = {"one", "a", "b", "c"};
    EXPECT_EQ(commandLine->setArguments(4, first), kYResultOK);
    // The array is handed out itself, not copied.
    EXPECT_EQ(array->count(), 3u);

    const char* second[] = {"two", "d"};
    EXPECT_EQ(commandLine->setArguments(2, second), kYResultOK);
    EXPECT_EQ(commandLine->arguments().get(), array.get());
    EXPECT_EQ(commandLineText(commandLine->programPath()), "two");
    EXPECT_EQ(texts(array), std::vector<std::string>{"d"});

    // No texts at all: the arguments go, the program path stays.
    EXPECT_EQ(commandLine->setArguments(0, second), kYResultOK);
    EXPECT_EQ(commandLineText(commandLine->programPath()), "two");
    EXPECT_EQ(array->count(), 0u);
    // The cast selects the narrow-text overload, as a bare nullptr would fit the UTF-16 one as
    // well. A null vector counts as no texts even with a count of 3, and a negative count is
    // treated the same way.
    EXPECT_EQ(commandLine->setArguments(3, static_cast<const char* const*>(nullptr)), kYResultOK);
    EXPECT_EQ(array->count(), 0u);
    EXPECT_EQ(commandLine->setArguments(-1, second), kYResultOK);
    EXPECT_EQ(commandLineText(commandLine->programPath()), "two");
}

TEST(YCommandLine, SetArgumentsTakesUTF16Texts) {
    YSmartPtr<YCommandLine> commandLine = newCommandLine();
    // The UTF-16 overload follows the same rules: the first text becomes the path and the null
    // entry is skipped. The accented text must come back as UTF-8.
    const char16_t* vector[] = {u"agent", u"--ylog:stderr=info", nullptr, u"\u00e9t\u00e9"};
    EXPECT_EQ(commandLine->setArguments(4, vector), kYResultOK);
    EXPECT_EQ(commandLineText(commandLine->programPath()), "agent");
    EXPECT_EQ(texts(commandLine->arguments()), (std::vector<std::string>{"--ylog:stderr=info", "été"}));
}

TEST(YCommandLine, SharedInstanceIsOneObject) {
    YSmartPtr<YCommandLine> a = YCommandLine::sharedCommandLine();
    YSmartPtr<YCommandLine> b = YCommandLine::sharedCommandLine();
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(YClassFactory::shared()->sharedInstance(true, YCommandLine_statics::typeNameVal).get(),
              a.get());
}

}  // namespace
