/*
 * Checks the debug console by comparing the exact bytes that reach descriptor 1. A test passes a
 * print call as a lambda to one of two capture helpers and matches the returned string.
 * Timestamped output first goes through withoutTimestamp, which checks the clock prefix and leaves
 * the text. The tests share the global consoleLogLevel, so those that change it do so through a
 * scoped guard, and the others count on the default of 2.
 */
#include "foundation/YDebugConsole.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/MTextOutput.h"
#include "foundation/YFileHandle.h"
#include "foundation/YFileOutputStream.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"
#include "foundation/YTextToStream.h"

namespace {

// Captures what the console writes to descriptor 1 during one call.
template <class F>
std::string captured(F&& print) {
    testing::internal::CaptureStdout();
    print();
    return testing::internal::GetCapturedStdout();
}

// Runs print with descriptor 1 on the write end of a pipe (the console's own path, as when the
// agent's output is piped) and answers what came through. The text must fit the pipe's buffer.
template <class F>
std::string capturedThroughPipe(F&& print) {
    // Anything stdio still holds has to go to the old descriptor first, or it would turn up in the
    // pipe and be counted as print's output.
    fflush(stdout);
    int ends[2];
    if (pipe(ends) != 0)
        return "<no pipe>";
    const int saved = dup(1);
    dup2(ends[1], 1);
    // Descriptor 1 is now the sole write end. Restoring it below therefore closes the pipe for
    // writing, and the read loop ends with 0 instead of blocking for ever.
    close(ends[1]);
    print();
    dup2(saved, 1);
    close(saved);
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    while ((n = read(ends[0], buffer, sizeof(buffer))) > 0)
        bytes.append(buffer, static_cast<size_t>(n));
    close(ends[0]);
    return bytes;
}

// Restores consoleLogLevel after a test that changes it.
class ConsoleLevel {
public:
    // The initializer saves the old level before the body overwrites it; the new level holds until
    // the guard's scope ends.
    explicit ConsoleLevel(int32_t level) : m_saved(consoleLogLevel) { consoleLogLevel = level; }
    ~ConsoleLevel() { consoleLogLevel = m_saved; }

private:
    int32_t m_saved;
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
    // Each thread writes only its own slot, so the vector needs no lock, and the joins come before
    // the slots are read.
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

TEST(YDebugConsoleTest, SharedOutputIsTextToStreamOverDescriptorOne) {
    YSmartPtr<MTextOutput> output = debugConsoleOutput();
    // Unwraps the output layer by layer, from text sink to stream to file handle; each ASSERT
    // stops the test before a null layer is used.
    YTextToStream* sink = yQuery<YTextToStream>(output->object());
    ASSERT_NE(sink, nullptr);
    YSmartPtr<YOutputStream> stream = sink->stream();
    YFileOutputStream* file = yQuery<YFileOutputStream>(static_cast<YObject*>(stream.get()));
    ASSERT_NE(file, nullptr);
    YSmartPtr<YFileHandle> handle = file->fileHandle();
    ASSERT_NE(handle.get(), nullptr);
    EXPECT_EQ(handle->fileDescriptor(), 1);
}

TEST(YDebugConsoleTest, PrintsReachDescriptorOneThroughAPipe) {
    const std::string bytes = capturedThroughPipe([] {
        debugPrintLine("piped \xC3\xA9");
        YSmartPtr<YString> string = YString::stringWithUTF8String("\xF0\x9F\x98\x80!");
        debugPrintString(string);
    });
    EXPECT_EQ(bytes, "piped \xC3\xA9\n\xF0\x9F\x98\x80!");
    // The console still prints afterwards: nothing closed descriptor 1.
    EXPECT_EQ(capturedThroughPipe([] { debugPrintLine("again"); }), "again\n");
}

TEST(YDebugConsoleTest, HexDumpOfFiveUnprintableBytes) {
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    // A space follows each full group of four bytes and one more precedes the text. Five bytes end
    // in a partial group, so a single space stands before the dots, and short rows are not padded.
    EXPECT_EQ(captured([&] { debugHexDumpInfo(bytes, 5); }), "0000  01020304 05 .....\n");
}

TEST(YDebugConsoleTest, HexDumpOfSixteenPrintableBytes) {
    const char* text = "0123456789ABCDEF";
    EXPECT_EQ(captured([&] { debugHexDumpInfo(text, 16); }),
              "0000  30313233 34353637 38394142 43444546  0123456789ABCDEF\n");
}

TEST(YDebugConsoleTest, HexDumpOfSeventeenBytes) {
    // Bytes 0x7F, 0x80 and 0xFF all show as dots. The 17th byte starts a second row, whose offset
    // is hexadecimal: 0010.
    const char* text = "Hello, world!\x7f\x80\xff!";
    EXPECT_EQ(captured([&] { debugHexDumpInfo(text, 17); }),
              "0000  48656C6C 6F2C2077 6F726C64 217F80FF  Hello, world!...\n"
              "0010  21 !\n");
}

TEST(YDebugConsoleTest, HexDumpRowsOfMultiplesOfFour) {
    const uint8_t bytes[] = {0x20, 0x7E, 0x1F, 0x7F, 'a', 'b', 'c', 'd'};
    // Three spaces come before the tilde: the one closing the full group, the separator, and the
    // byte 0x20 printed as itself. 0x20 and 0x7E are the ends of the printable range; 0x1F and
    // 0x7F lie just outside.
    EXPECT_EQ(captured([&] { debugHexDumpInfo(bytes, 4); }), "0000  207E1F7F   ~..\n");
    EXPECT_EQ(captured([&] { debugHexDumpInfo(bytes, 8); }), "0000  207E1F7F 61626364   ~..abcd\n");
}

TEST(YDebugConsoleTest, HexDumpOffsetsGrowPastFourDigits) {
    // 0x10010 bytes make the last full row start at 0x10000, the first offset with five digits,
    // while the row before it, FFF0, still has four.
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
    // The last argument is the dump's level: it prints when that is not above consoleLogLevel, so
    // 3 is silent at 2. debugHexDumpInfo behaves as level 2, printing at 2 and silent at 1.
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
    // A null string prints nothing, whereas debugPrintObject prints NULL for a null object.
    EXPECT_EQ(captured([] { debugPrintString(nullptr); }), "");
}

TEST(YDebugConsoleTest, PrintObject) {
    EXPECT_EQ(captured([] { debugPrintObject(nullptr); }), "NULL");
    YSmartPtr<YDescribedForConsole> object(new YDescribedForConsole);
    EXPECT_EQ(captured([&] { debugPrintObject(object); }), "<thing>");
    YSmartPtr<YString> string = YString::stringWithUTF8String("itself");
    EXPECT_EQ(captured([&] { debugPrintObject(string); }), "itself");
}

// Group 1 is the hour, so the text is group 2. The dot does not match a newline, so only a single
// line ending in one newline is accepted.
const std::regex kTimestamped(R"(^([01][0-9]|2[0-3]):[0-5][0-9]:[0-6][0-9]\.[0-9]{3} (.*)\n$)");

std::string withoutTimestamp(const std::string& line) {
    std::smatch match;
    if (!std::regex_match(line, match, kTimestamped))
        return "<no timestamp: " + line + ">";
    return match[2].str();
}

TEST(YDebugConsoleTest, PrintWithTextFormat) {
    // 2.25 is an exact tie and is expected to round up to 2.3; glibc's printf would give 002.2
    // here.
    EXPECT_EQ(withoutTimestamp(captured([] { debugPrint("x=%d s=%s %05.1f", 5, "ab", 2.25); })),
              "x=5 s=ab  02.3");  // zeros to one short of the width, the sign place stays a space
}

TEST(YDebugConsoleTest, PrintWithStringFormat) {
    YSmartPtr<YString> format = YString::stringWithUTF8String("obj %N, null %N, %b");
    YSmartPtr<YDescribedForConsole> object(new YDescribedForConsole);
    EXPECT_EQ(withoutTimestamp(captured([&] {
                  // The casts give both arguments the plain YObject pointer type. %N prints an
                  // object's description, or (null), and %b prints binary: 5 becomes 101.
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
    // 1LL << 40 does not fit in 32 bits, so a formatter reading %lld too narrowly would show.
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
    // The + 1 keeps the newline, which kTimestamped requires. Only this first line has a
    // timestamp; the formatted message follows bare on its own line.
    EXPECT_EQ(withoutTimestamp(out.substr(0, firstLineEnd + 1)), "ASSERTION FAILED at g.cpp:7:");
    EXPECT_EQ(out.substr(firstLineEnd + 1), "value 9\n");
}

TEST(YDebugConsoleTest, StopwatchReportsOnlyAboveLevelTwo) {
    YDebugStopwatch stopwatch("step");
    stopwatch.start();
    EXPECT_EQ(captured([&] { stopwatch.report(); }), "");
    // Raised only after the silent report at level 2. The second report needs no new start, and
    // its elapsed time varies, so only the shape with six decimals is matched.
    ConsoleLevel level(3);
    const std::string line = withoutTimestamp(captured([&] { stopwatch.report(); }));
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(step timeout [0-9]+\.[0-9]{6})"))) << line;
}

}  // namespace
