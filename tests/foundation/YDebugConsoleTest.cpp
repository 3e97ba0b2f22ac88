#include "foundation/YDebugConsole.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/MTextOutput.h"
#include "foundation/YDebugConsolePrivate.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"

namespace {

// Captures what the console writes to descriptor 1 during one call.
template <class F>
std::string captured(F&& print) {
    testing::internal::CaptureStdout();
    print();
    return testing::internal::GetCapturedStdout();
}

// Restores consoleLogLevel after a test that changes it.
class ConsoleLevel {
public:
    explicit ConsoleLevel(int32_t level) : m_saved(consoleLogLevel) { consoleLogLevel = level; }
    ~ConsoleLevel() { consoleLogLevel = m_saved; }

private:
    int32_t m_saved;
};

// A pipe whose read end is drained after the writes (the writes are small enough not to block).
class Pipe {
public:
    Pipe() {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        m_read = fds[0];
        m_write = fds[1];
    }
    ~Pipe() {
        close(m_read);
        if (m_write >= 0)
            close(m_write);
    }
    int writeEnd() const { return m_write; }
    std::string drain() {
        close(m_write);
        m_write = -1;
        std::string bytes;
        char buffer[4096];
        ssize_t n;
        while ((n = read(m_read, buffer, sizeof(buffer))) > 0)
            bytes.append(buffer, static_cast<size_t>(n));
        return bytes;
    }

private:
    int m_read = -1;
    int m_write = -1;
};

Y_STATICS(YDescribedForConsole);
class YDescribedForConsole final : public YInherits<YObject, YDescribedForConsole_statics::typeNameVal> {
public:
    YSmartPtr<YString> description() override { return YString::stringWithUTF8String("<thing>"); }
};

TEST(YDebugConsoleTest, LevelDefaultsToTwo) {
    EXPECT_EQ(consoleLogLevel, 2);
}

TEST(YDebugConsoleTest, SharedOutputIsCreatedOnce) {
    constexpr int kThreads = 8;
    std::vector<MTextOutput*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&seen, i] { seen[i] = debugConsoleOutput().get(); });
    for (std::thread& thread : threads)
        thread.join();
    YSmartPtr<MTextOutput> output = debugConsoleOutput();
    ASSERT_NE(output.get(), nullptr);
    for (MTextOutput* each : seen)
        EXPECT_EQ(each, output.get());
    // The process-wide reference plus ours.
    EXPECT_GE(output->retainCount(), 2);
}

TEST(YDebugConsoleTest, HexDumpOfFiveUnprintableBytes) {
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(captured([&] { debugHexDumpInfo(bytes, 5); }), "0000  01020304 05 .....\n");
}

TEST(YDebugConsoleTest, HexDumpOfSixteenPrintableBytes) {
    const char* text = "0123456789ABCDEF";
    EXPECT_EQ(captured([&] { debugHexDumpInfo(text, 16); }),
              "0000  30313233 34353637 38394142 43444546  0123456789ABCDEF\n");
}

TEST(YDebugConsoleTest, HexDumpOfSeventeenBytes) {
    const char* text = "Hello, world!\x7f\x80\xff!";
    EXPECT_EQ(captured([&] { debugHexDumpInfo(text, 17); }),
              "0000  48656C6C 6F2C2077 6F726C64 217F80FF  Hello, world!...\n"
              "0010  21 !\n");
}

TEST(YDebugConsoleTest, HexDumpRowsOfMultiplesOfFour) {
    const uint8_t bytes[] = {0x20, 0x7E, 0x1F, 0x7F, 'a', 'b', 'c', 'd'};
    EXPECT_EQ(captured([&] { debugHexDumpInfo(bytes, 4); }), "0000  207E1F7F   ~..\n");
    EXPECT_EQ(captured([&] { debugHexDumpInfo(bytes, 8); }), "0000  207E1F7F 61626364   ~..abcd\n");
}

TEST(YDebugConsoleTest, HexDumpOffsetsGrowPastFourDigits) {
    std::vector<uint8_t> bytes(0x10010, 'x');
    const std::string out =
        captured([&] { debugHexDumpInfo(bytes.data(), static_cast<int32_t>(bytes.size())); });
    const std::string lastLine = "10000  78787878 78787878 78787878 78787878  xxxxxxxxxxxxxxxx\n";
    ASSERT_GE(out.size(), lastLine.size());
    EXPECT_EQ(out.substr(out.size() - lastLine.size()), lastLine);
    EXPECT_NE(out.find("\nFFF0  78787878"), std::string::npos);
}

TEST(YDebugConsoleTest, HexDumpLevelGating) {
    const uint8_t bytes[] = {1, 2, 3};
    EXPECT_EQ(captured([&] { debugHexDump(bytes, 3, 3); }), "");
    EXPECT_EQ(captured([&] { debugHexDump(bytes, 3, 2); }), "0000  010203 ...\n");
    EXPECT_EQ(captured([&] { debugHexDumpInfo(bytes, 3); }), "0000  010203 ...\n");
    {
        ConsoleLevel level(3);
        EXPECT_EQ(captured([&] { debugHexDump(bytes, 3, 3); }), "0000  010203 ...\n");
    }
    {
        ConsoleLevel level(1);
        EXPECT_EQ(captured([&] { debugHexDumpInfo(bytes, 3); }), "");
    }
}

TEST(YDebugConsoleTest, HexDumpOfNothingPrintsNothing) {
    const uint8_t bytes[] = {1};
    EXPECT_EQ(captured([&] { debugHexDumpInfo(nullptr, 5); }), "");
    EXPECT_EQ(captured([&] { debugHexDumpInfo(bytes, 0); }), "");
    EXPECT_EQ(captured([&] { debugHexDumpInfo(bytes, -1); }), "");
}

TEST(YDebugConsoleTest, PrintLineAndString) {
    EXPECT_EQ(captured([] { debugPrintLine("plain h\xC3\xA9"); }), "plain h\xC3\xA9\n");
    YSmartPtr<YString> string = YString::stringWithUTF8String("caf\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(captured([&] { debugPrintString(string); }), "caf\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(captured([] { debugPrintString(nullptr); }), "");
}

TEST(YDebugConsoleTest, PrintObject) {
    EXPECT_EQ(captured([] { debugPrintObject(nullptr); }), "NULL");
    YSmartPtr<YDescribedForConsole> object(new YDescribedForConsole);
    EXPECT_EQ(captured([&] { debugPrintObject(object); }), "<thing>");
    YSmartPtr<YString> string = YString::stringWithUTF8String("itself");
    EXPECT_EQ(captured([&] { debugPrintObject(string); }), "itself");
}

const std::regex kTimestamped(R"(^([01][0-9]|2[0-3]):[0-5][0-9]:[0-6][0-9]\.[0-9]{3} (.*)\n$)");

std::string withoutTimestamp(const std::string& line) {
    std::smatch match;
    if (!std::regex_match(line, match, kTimestamped))
        return "<no timestamp: " + line + ">";
    return match[2].str();
}

TEST(YDebugConsoleTest, PrintWithTextFormat) {
    EXPECT_EQ(withoutTimestamp(captured([] { debugPrint("x=%d s=%s %05.1f", 5, "ab", 2.25); })),
              "x=5 s=ab  02.3");  // zeros to one short of the width, the sign place stays a space
}

TEST(YDebugConsoleTest, PrintWithStringFormat) {
    YSmartPtr<YString> format = YString::stringWithUTF8String("obj %N, null %N, %b");
    YSmartPtr<YDescribedForConsole> object(new YDescribedForConsole);
    EXPECT_EQ(withoutTimestamp(captured([&] {
                  debugPrint(format, static_cast<YObject*>(object.get()), static_cast<YObject*>(nullptr), 5);
              })),
              "obj <thing>, null (null), 101");
}

void printWithArguments(const char* format, ...) {
    va_list args;
    va_start(args, format);
    debugPrintWithArguments(format, args);
    va_end(args);
}

TEST(YDebugConsoleTest, PrintWithArgumentList) {
    EXPECT_EQ(withoutTimestamp(captured([] { printWithArguments("%s/%lld", "a", 1LL << 40); })),
              "a/1099511627776");
}

TEST(YDebugConsoleTest, Assertions) {
    EXPECT_EQ(captured([] { debugAssert(true, "f.cpp", 1); }), "");
    EXPECT_EQ(withoutTimestamp(captured([] { debugAssert(false, "f.cpp", 12); })),
              "ASSERTION FAILED at f.cpp:12");
    EXPECT_EQ(captured([] { debugAssertWithFormat(true, "f.cpp", 1, "no"); }), "");
    const std::string out = captured([] { debugAssertWithFormat(false, "g.cpp", 7, "value %d", 9); });
    const size_t firstLineEnd = out.find('\n');
    ASSERT_NE(firstLineEnd, std::string::npos);
    EXPECT_EQ(withoutTimestamp(out.substr(0, firstLineEnd + 1)), "ASSERTION FAILED at g.cpp:7:");
    EXPECT_EQ(out.substr(firstLineEnd + 1), "value 9\n");
}

TEST(YDebugConsoleTest, StopwatchReportsOnlyAboveLevelTwo) {
    YDebugStopwatch stopwatch("step");
    stopwatch.start();
    EXPECT_EQ(captured([&] { stopwatch.report(); }), "");
    ConsoleLevel level(3);
    const std::string line = withoutTimestamp(captured([&] { stopwatch.report(); }));
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(step timeout [0-9]+\.[0-9]{6})"))) << line;
}

// --- The standard-output sink, over a pipe ----------------------------------------------------

TEST(YStdoutTextOutputTest, EncodesUTF16AsUTF8) {
    Pipe pipe;
    YSmartPtr<YStdoutTextOutput> output = YStdoutTextOutput::create(pipe.writeEnd());
    const char16_t units[] = {0x00E9, 0x20AC};
    EXPECT_EQ(output->appendBuffer(units, 2), 0);
    EXPECT_EQ(pipe.drain(), "\xC3\xA9\xE2\x82\xAC");
}

TEST(YStdoutTextOutputTest, LongTextAndSurrogatePairAcrossSteps) {
    Pipe pipe;
    YSmartPtr<YStdoutTextOutput> output = YStdoutTextOutput::create(pipe.writeEnd());
    std::u16string units(169, u'a');
    units += u"\U0001F600";  // the pair straddles the 170-unit step
    units += std::u16string(230, u'b');
    EXPECT_EQ(output->appendBuffer(units.data(), units.size()), 0);
    EXPECT_EQ(pipe.drain(), std::string(169, 'a') + "\xF0\x9F\x98\x80" + std::string(230, 'b'));
}

TEST(YStdoutTextOutputTest, Operations) {
    Pipe pipe;
    YSmartPtr<YStdoutTextOutput> output = YStdoutTextOutput::create(pipe.writeEnd());
    MTextOutput* sink = output.get();
    EXPECT_EQ(sink->appendCString("no", 1), kYResultNotImplemented);
    EXPECT_EQ(sink->appendCString("", 4), 0);
    EXPECT_EQ(sink->appendUTF8("a"), 0);
    EXPECT_EQ(sink->appendBytes("bc", 2), 0);
    YSmartPtr<YString> string = YString::stringWithUTF8String("0123456789");
    EXPECT_EQ(sink->appendString(string), 0);
    EXPECT_EQ(sink->appendString(string, 2, 3), 0);
    EXPECT_EQ(sink->appendCharacter(u'!'), 0);
    EXPECT_EQ(sink->appendCharacterRepeated(u'-', 0), 0);
    EXPECT_EQ(sink->appendCharacterRepeated(u'-', 3), 0);
    EXPECT_EQ(sink->appendUTF8Format("[%5d]", 42), 0);
    EXPECT_EQ(pipe.drain(), "abc0123456789234!---[   42]");
}

TEST(YStdoutTextOutputTest, LoneSurrogateFails) {
    Pipe pipe;
    YSmartPtr<YStdoutTextOutput> output = YStdoutTextOutput::create(pipe.writeEnd());
    const char16_t lone[] = {0xDC00};
    EXPECT_EQ(output->appendBuffer(lone, 1), kYResultFail);
    const char16_t afterText[] = {u'o', u'k', 0xDC00};
    EXPECT_EQ(output->appendBuffer(afterText, 3), kYResultFail);
    EXPECT_EQ(pipe.drain(), "ok");  // the units before the failing one are written
}

TEST(YStdoutTextOutputTest, WriteFailureIsReported) {
    YSmartPtr<YStdoutTextOutput> output = YStdoutTextOutput::create(-1);
    EXPECT_EQ(output->appendBytes("x", 1), kYResultFail);
}

TEST(YStdoutTextOutputTest, TypeQuery) {
    YSmartPtr<YStdoutTextOutput> output = YStdoutTextOutput::create(1);
    EXPECT_NE(yQuery<MTextOutput>(static_cast<YObject*>(output.get())), nullptr);
    EXPECT_EQ(output->retainCount(), 1);
}

}  // namespace
