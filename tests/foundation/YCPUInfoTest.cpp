/*
 * Checks CPU feature flags and architecture names from two sides: the shared info against the
 * machine it runs on, and fixed cpuinfo texts given to YCPUInfoLinux. Flag answers are gathered
 * into a Flags value where a test compares or rejects them together, and expectNeverSet covers
 * answers that must stay false or zero whatever the input. The live check takes lscpu as a second
 * reading and is skipped when that prints no flags. A small subclass shows what the base class
 * answers by itself.
 */
#include "foundation/YCPUInfo.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "foundation/YCPUInfoLinux.h"
#include "foundation/YString.h"
#include "tests/foundation/YFileTestSupport.h"
#include "tests/support/YTestEnvironment.h"

using namespace yfiletest;

namespace {

// Filled by position in flagsOf and kTextRows. As the fields are all bool, a changed order would
// still compile but compare the wrong flags.
struct Flags {
    bool mmx, sse, sse2, vfp, neon;
};

Flags flagsOf(YCPUInfo* info) {
    return {info->hasMMX(), info->hasSSE(), info->hasSSE2(), info->hasVFP(), info->hasNEON()};
}

void expectNeverSet(YCPUInfo* info) {
    EXPECT_FALSE(info->unnamedSlot16());
    EXPECT_FALSE(info->unnamedSlot17());
    EXPECT_FALSE(info->unnamedSlot18());
    EXPECT_FALSE(info->unnamedSlot20());
    EXPECT_EQ(info->unnamedSlot22(), 0);
}

// The words of lscpu's "Flags:" line (x86) or "Flags:"/"Features:" (ARM); empty when lscpu has none.
std::set<std::string> lscpuFlags() {
    // LC_ALL=C keeps the labels untranslated; a localised label would miss the prefix tests below
    // and look like a missing flags line.
    std::istringstream lines(runCommand("LC_ALL=C lscpu"));
    std::string line;
    while (std::getline(lines, line)) {
        // rfind with position 0 can match only at the start of the line, which makes this a prefix
        // test.
        if (line.rfind("Flags:", 0) == 0 || line.rfind("Features:", 0) == 0) {
            std::istringstream words(line.substr(line.find(':') + 1));
            std::set<std::string> flags;
            std::string word;
            while (words >> word)
                flags.insert(word);
            return flags;
        }
    }
    return {};
}

TEST(CPUInfoTest, SharedInfoIsOneLinuxInstance) {
    YSmartPtr<YCPUInfo> info = YCPUInfo::sharedInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(YCPUInfo::sharedInfo().get(), info.get());
    EXPECT_STREQ(info->className(), "YCPUInfoLinux");
    // Code 1 is "x86" in the ArchitectureNames rows, while x86_64 has its own code, 2.
    EXPECT_EQ(info->architecture(), 1);
    EXPECT_EQ(text(info->architectureName()), "x86");
    expectNeverSet(info);
}

TEST(CPUInfoTest, FlagsMatchWhatLscpuPrints) {
    if (!ytest::requirePeer(commandExists("lscpu"), "lscpu (util-linux)"))
        return;
    const std::set<std::string> flags = lscpuFlags();
    if (flags.empty())
        GTEST_SKIP() << "lscpu prints no flags line on this machine";
    YSmartPtr<YCPUInfo> info = YCPUInfo::sharedInfo();
    ASSERT_TRUE(info);
    // count on a set gives 0 or 1, so each comparison checks both ways: the flag must be set when
    // the word is listed and clear when it is not.
    EXPECT_EQ(info->hasMMX(), flags.count("mmx") == 1);
    EXPECT_EQ(info->hasSSE(), flags.count("sse") == 1);
    EXPECT_EQ(info->hasSSE2(), flags.count("sse2") == 1);
    EXPECT_EQ(info->hasVFP(), flags.count("vfp") == 1);
    EXPECT_EQ(info->hasNEON(), flags.count("neon") == 1);
}

struct TextRow {
    const char* name;
    const char* text;
    Flags expected;
};

// Expected flags are in the order mmx, sse, sse2, vfp, neon. In the tab row, splitting at spaces
// alone gives the words "fpu\tmmx" and "sse", so mmx stays false and sse is true. Tabs before the
// colon, as in the first row, do no harm.
const TextRow kTextRows[] = {
    {"x86 flags line", "processor\t: 0\nflags\t\t: fpu mmx sse sse2 ht\n", {true, true, true, false, false}},
    {"sse2 without sse", "flags : sse2 sse4_1 ssse3\n", {false, false, true, false, false}},
    {"words are matched exactly",
     "flags : sse4_1 sse4_2 mmxext vfpv3 asimd\n",
     {false, false, false, false, false}},
    {"ARM features line",
     "Processor : ARMv7\nFeatures : swp half thumb vfp neon\n",
     {false, false, false, true, true}},
    {"only the first line counts", "flags : mmx\nflags : sse sse2\n", {true, false, false, false, false}},
    {"a line must begin with the key", " flags : mmx\nmy flags : sse\n", {false, false, false, false, false}},
    {"tabs are not separators", "flags\t: fpu\tmmx sse\n", {false, true, false, false, false}},
    {"last word without newline", "flags : fpu sse2", {false, false, true, false, false}},
};

TEST(CPUInfoTest, FlagsFromCPUInfoTexts) {
    for (const TextRow& row : kTextRows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YCPUInfoLinux> info = YCPUInfoLinux::createWithCPUInfoText(str(row.text));
        const Flags flags = flagsOf(info);
        EXPECT_EQ(flags.mmx, row.expected.mmx);
        EXPECT_EQ(flags.sse, row.expected.sse);
        EXPECT_EQ(flags.sse2, row.expected.sse2);
        EXPECT_EQ(flags.vfp, row.expected.vfp);
        EXPECT_EQ(flags.neon, row.expected.neon);
        expectNeverSet(info);
    }
}

TEST(CPUInfoTest, MissingTextOrLineWarnsAndKeepsEveryFlagFalse) {
    ConsoleLevel standard(2);
    // Capture has to begin before the two infos are created, because the warnings are expected
    // from creation itself, not from the later flag queries.
    testing::internal::CaptureStdout();
    YSmartPtr<YCPUInfoLinux> noText = YCPUInfoLinux::createWithCPUInfoText(nullptr);
    YSmartPtr<YCPUInfoLinux> noLine =
        YCPUInfoLinux::createWithCPUInfoText(str("processor : 0\nmodel name : x\n"));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("no cpuinfo string.\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("no cpuinfo features line.\n"), std::string::npos) << printed;
    // The list holds plain pointers; noText and noLine keep the objects alive during the loop.
    for (YCPUInfoLinux* info : {noText.get(), noLine.get()}) {
        const Flags flags = flagsOf(info);
        EXPECT_FALSE(flags.mmx || flags.sse || flags.sse2 || flags.vfp || flags.neon);
    }
}

TEST(CPUInfoTest, ArchitectureNames) {
    // Known codes run from 1 to 5. The values 0 and 6 lie just outside that range and -1 is
    // negative; these must give "Unknown".
    const struct {
        int32_t code;
        const char* name;
    } rows[] = {{1, "x86"}, {2, "x86_64"},  {3, "ARM"},     {4, "ARM64"},
                {5, "68k"}, {0, "Unknown"}, {6, "Unknown"}, {-1, "Unknown"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(text(YCPUInfo::nameOfArchitecture(row.code)), row.name);
    }
}

// The abstract class's answers, through an implementation of the one operation it lacks.
Y_STATICS(YTestCPUInfo);
class YTestCPUInfo final : public YInherits<YCPUInfo, YTestCPUInfo_statics::typeNameVal> {
public:
    // Code 4 is "ARM64" in the rows above, so BaseAnswers can tell that the inherited
    // architectureName asks this override.
    int32_t architecture() override { return 4; }
};

TEST(CPUInfoTest, BaseAnswers) {
    YSmartPtr<YTestCPUInfo> info(new YTestCPUInfo());
    EXPECT_EQ(text(info->architectureName()), "ARM64");
    const Flags flags = flagsOf(info);
    EXPECT_FALSE(flags.mmx || flags.sse || flags.sse2 || flags.vfp || flags.neon);
    expectNeverSet(info);
}

}  // namespace
