/*
 * Exercises the logger from the layout of a single line up to several threads logging at once. The
 * layout cases give a hand-made record straight to an output, with no logger involved. The
 * dispatch cases share a fixture whose logger has no console and writes to a memory buffer, so
 * exact bytes can be compared after each call. The shared logger lives as long as the process, so
 * a case that gives it a memory output or changes the console level has to undo that for the cases
 * that follow.
 */
#include "foundation/YLogger.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/MTextOutput.h"
#include "foundation/YArray.h"
#include "foundation/YConstantString.h"
#include "foundation/YData.h"
#include "foundation/YDataOutputStream.h"
#include "foundation/YDate.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YLoggerOutputMemory.h"
#include "foundation/YLoggerOutputStream.h"
#include "foundation/YMutableString.h"
#include "foundation/YNumber.h"
#include "foundation/YOutputStream.h"
#include "foundation/YString.h"
#include "foundation/YTextToStream.h"
#include "foundation/YTextToString.h"
#include "tests/foundation/YFileTestSupport.h"
#include "tests/support/YTestEnvironment.h"

namespace {

using yfiletest::readFile;
using yfiletest::runCommand;
using yfiletest::TemporaryDirectory;
using yfiletest::trimmed;
using yfiletest::writeFile;

// Building a std::string from a null pointer is undefined, so a null string and a null UTF-8
// result both become empty text and show up as a plain mismatch.
std::string loggerText(YString* string) {
    const char* utf8 = string ? string->UTF8String() : nullptr;
    return utf8 ? utf8 : "";
}

// Built from pointer and length, so a zero byte in the output is kept and counts in a comparison.
std::string loggerBytesOf(YMutableData* data) {
    return std::string(static_cast<const char*>(data->bytes()), data->length());
}

// True when actual equals pattern, where each 'D' of the pattern stands for one decimal digit (the
// masked time stamp) and every other character must match itself.
bool matchesMasked(const std::string& actual, const std::string& pattern) {
    // The loop indexes pattern with positions of actual, so the sizes must agree first. "12:05"
    // matches "DD:DD", while "1:05" is refused here for its length.
    if (actual.size() != pattern.size())
        return false;
    for (size_t i = 0; i < actual.size(); ++i) {
        if (pattern[i] == 'D') {
            if (actual[i] < '0' || actual[i] > '9')
                return false;
        } else if (pattern[i] != actual[i]) {
            return false;
        }
    }
    return true;
}

// getline drops the newline, and a newline at the very end adds no empty entry: "a\nb\n" gives two
// lines.
std::vector<std::string> splitLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(bytes);
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// A logger of its own without the console output, and one stream output over memory: what the
// output writes is exactly the bytes of m_data.
class YLoggerTest : public testing::Test {
protected:
    void SetUp() override {
        m_logger = YLogger::newLogger();
        m_logger->setConsoleOutput(nullptr);
        m_data = YMutableData::data();
        m_output =
            m_logger->createStreamOutput(kYLogLevelDebug, YDataOutputStream::outputStreamToData(m_data));
        // A fatal failure in SetUp keeps the test body from running, so the tests can use m_output
        // without checking it.
        ASSERT_TRUE(m_output);
        ASSERT_EQ(m_logger->addOutput(m_output), kYResultOK);
    }

    // YLogger::log takes a va_list, so the arguments are packed here. The record goes to the
    // fixture's own logger and not to the shared one.
    void log(int32_t level, const char* tag, const void* object, const char* format, ...) {
        va_list args;
        va_start(args, format);
        m_logger->log(level, tag, object, format, args);
        va_end(args);
    }

    // Returns what has been written since m_data was last emptied; a test that wants a fresh start
    // calls m_data->setLength(0) first.
    std::string written() { return loggerBytesOf(m_data); }

    YSmartPtr<YLogger> m_logger;
    YSmartPtr<YMutableData> m_data;
    // The logger dispatches to this same object, so a level or column changed through this pointer
    // applies to the records logged afterwards.
    YSmartPtr<YLoggerOutputStream> m_output;
};

// --- Line layout ---------------------------------------------------------------------------------

YLogRecord recordAt(const char* tag, const void* object) {
    YLogRecord record;
    record.time = referenceTimeNow();
    record.level = kYLogLevelInfo;
    record.tag = tag;
    record.object = object;
    // The thread column shows the low 32 bits as eight hex digits, so this id must print as
    // 23456789 with its upper half cut off.
    record.threadId = 0xABCDEF0123456789ull;
    return record;
}

// Runs the layout step alone, with a mutable string as the sink. formatRecord does not end the
// line, so the expected texts compared with this result have no newline.
std::string formatted(YLoggerOutput* output, const YLogRecord& record, const char* format, ...) {
    YSmartPtr<YMutableString> string = YMutableString::string();
    YSmartPtr<YTextToString> sink = YTextToString::textToString(string);
    va_list args;
    va_start(args, format);
    output->formatRecord(sink, &record, format, args);
    va_end(args);
    return loggerText(string);
}

// Every combination of the five columns, with a tag and an object present. 'D' marks a digit of
// the time stamp.
TEST(YLoggerOutputTest, LineForEveryColumnCombination) {
    YSmartPtr<YLoggerOutputMemory> output = YLoggerOutputMemory::output(kYLogLevelDebug, 0);
    // The address is printed and never dereferenced, so no object has to exist there.
    const void* object = reinterpret_cast<const void*>(uintptr_t{0x1234abcd});
    const YLogRecord record = recordAt("YTag", object);
    // Each bit of the mask switches one column, which gives 32 cases. Mask 10, for instance, is
    // time and tag, and expects "DD:DD:DD.DDD [YTag            ] hello 42 (null)".
    for (int mask = 0; mask < 32; ++mask) {
        const bool date = mask & 1, time = mask & 2, thread = mask & 4, tag = mask & 8, obj = mask & 16;
        output->setShowDate(date);
        output->setShowTime(time);
        output->setShowThread(thread);
        output->setShowTag(tag);
        output->setShowObject(obj);
        std::string stamp;
        // The stamp's text hangs on the time setting: the date is put in front of a time but is
        // not printed alone.
        if (time)
            stamp = date ? "DDDD-DD-DD DD:DD:DD.DDD" : "DD:DD:DD.DDD";
        std::string expected;
        // The stamp has brackets of its own only while the tag column is off; with the tag on, a
        // single space separates the two. Date without time still produces the frame, so it leaves
        // "[] " or one space.
        if (date || time)
            expected += tag ? stamp + " " : "[" + stamp + "] ";
        if (thread)
            expected += "23456789 ";
        if (tag)
            expected += "[YTag            ] ";
        if (obj)
            expected += "[1234abcd] ";
        expected += "hello 42 (null)";
        const std::string line = formatted(output, record, "hello %d %N", 42, static_cast<YObject*>(nullptr));
        SCOPED_TRACE("columns date " + std::to_string(date) + " time " + std::to_string(time) + " thread " +
                     std::to_string(thread) + " tag " + std::to_string(tag) + " object " +
                     std::to_string(obj));
        EXPECT_TRUE(matchesMasked(line, expected))
            << "line:     [" << line << "]\nexpected: [" << expected << "]";
    }
}

TEST(YLoggerOutputTest, TagColumnIsCutOrPaddedToSixteenBytes) {
    // The width counts bytes inside the brackets. Fifteen letters and a two-byte character make 17
    // bytes, so the cut would fall inside the character: it is dropped and one space fills byte
    // 16. After fourteen letters the same character takes bytes 15 and 16 and stays whole.
    struct Row {
        const char* name;
        const char* tag;
        const char* expected;
    } rows[] = {
        {"null tag prints no column", nullptr, "m"},
        {"empty tag stays empty", "", "[] m"},
        {"three bytes, thirteen spaces", "abc", "[abc             ] m"},
        {"exactly sixteen", "ABCDEFGHIJKLMNOP", "[ABCDEFGHIJKLMNOP] m"},
        {"twenty bytes keep the first sixteen", "ABCDEFGHIJKLMNOPQRST", "[ABCDEFGHIJKLMNOP] m"},
        // A two-byte character across the cut would leave half a character: it becomes padding.
        {"no character split at the cut", "ABCDEFGHIJKLMNO\xC3\xA9Z", "[ABCDEFGHIJKLMNO ] m"},
        {"a character ending at the cut stays", "ABCDEFGHIJKLMN\xC3\xA9Z", "[ABCDEFGHIJKLMN\xC3\xA9] m"},
    };
    YSmartPtr<YLoggerOutputMemory> output = YLoggerOutputMemory::output(kYLogLevelDebug, 0);
    output->setShowTime(false);
    output->setShowObject(false);
    output->setShowTag(true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(formatted(output, recordAt(row.tag, nullptr), "m"), row.expected);
    }
}

TEST(YLoggerOutputTest, DateWithoutTimeGivesAnEmptyStamp) {
    YSmartPtr<YLoggerOutputMemory> output = YLoggerOutputMemory::output(kYLogLevelDebug, 0);
    output->setShowDate(true);
    output->setShowTime(false);
    output->setShowObject(false);
    EXPECT_EQ(formatted(output, recordAt("T", nullptr), "m"), "[] m");
    output->setShowTag(true);
    EXPECT_EQ(formatted(output, recordAt("T", nullptr), "m"), " [T               ] m");
}

// The stamp against Python's local-time conversion of the same instant (same TZ), milliseconds
// truncated, never rounded up to 1000.
TEST(YLoggerOutputTest, TimestampIsLocalTimeWithTruncatedMilliseconds) {
    if (!ytest::requirePeer(yfiletest::commandExists("python3"), "python3"))
        return;
    struct Row {
        const char* name;
        int64_t unixSeconds;
        double fraction;
        const char* milliseconds;
    } rows[] = {
        {"plain", 1614834367, 0.789, "789"},
        {"just below the next second", 1700000000, 0.9999, "999"},
        {"whole second", 1262304000, 0.0, "000"},
        // Records in the same second share a conversion: a new second, and a return to an
        // earlier one, must each be converted again.
        {"the second after", 1262304001, 0.5, "500"},
        {"the same second again", 1262304001, 0.25, "250"},
        {"back to an earlier second", 1614834367, 0.001, "001"},
    };
    YSmartPtr<YLoggerOutputMemory> output = YLoggerOutputMemory::output(kYLogLevelDebug, 0);
    output->setShowDate(true);
    // Turning the tag column on removes the brackets around the stamp, and the null tag of these
    // records prints nothing itself. The line is then just stamp, space and message.
    output->setShowTag(true);
    output->setShowObject(false);
    // The rows have to pass through one output in this order, since a conversion kept from an
    // earlier second could not show up in a fresh output.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YLogRecord record = recordAt(nullptr, nullptr);
        // Record times count seconds from the reference date. The shift is done in integers and
        // the fraction added last, so the whole second is exact before it becomes a double.
        record.time = static_cast<double>(row.unixSeconds - kYReferenceDateOffset) + row.fraction;
        const std::string expected =
            trimmed(runCommand("python3 -c 'import time; print(time.strftime(\"%Y-%m-%d %H:%M:%S\", "
                               "time.localtime(" +
                               std::to_string(row.unixSeconds) + ")))'")) +
            "." + row.milliseconds + " m";
        EXPECT_EQ(formatted(output, record, "m"), expected);
    }
}

// The object column against the formatter's own "%p", over addresses of every digit count.
TEST(YLoggerOutputTest, ObjectColumnIsTheFormattersPointerText) {
    YSmartPtr<YLoggerOutputMemory> output = YLoggerOutputMemory::output(kYLogLevelDebug, 0);
    output->setShowTime(false);
    // These addresses have one, two, eight, twelve and sixteen hex digits. The last two have the
    // top bit set, so treating the value as signed would show.
    for (uint64_t address : {uint64_t{1}, uint64_t{0xf}, uint64_t{0x10}, uint64_t{0x1234abcd},
                             uint64_t{0x7ffd00000000}, uint64_t{0x8000000000000000}, ~uint64_t{0}}) {
        const void* object = reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
        SCOPED_TRACE(address);
        EXPECT_EQ(formatted(output, recordAt(nullptr, object), "m"),
                  loggerText(YString::stringWithUTF8Format("[%p] m", object).get()));
    }
}

// --- Dispatch ------------------------------------------------------------------------------------

TEST_F(YLoggerTest, StreamOutputWritesOneWholeLinePerRecordWithinItsLevel) {
    m_output->setShowTime(false);
    // A record passes when its level is not above the output's maximum. With the limit at info,
    // debug is dropped, while warn and none lie below it and are written.
    m_output->setMaxLevel(kYLogLevelInfo);
    log(kYLogLevelDebug, "T", nullptr, "debug %d", 3);
    log(kYLogLevelInfo, "T", nullptr, "info %d", 2);
    log(kYLogLevelWarn, "T", nullptr, "warn %s", "x");
    log(kYLogLevelNone, "T", nullptr, "none");
    EXPECT_EQ(written(), "info 2\nwarn x\nnone\n");

    // Level none reaches even an output at level 0.
    m_output->setMaxLevel(kYLogLevelNone);
    m_data->setLength(0);
    log(kYLogLevelWarn, "T", nullptr, "warn");
    log(kYLogLevelNone, "T", nullptr, "none");
    EXPECT_EQ(written(), "none\n");
}

// Counts the writes it receives; the logger must hand each line over in one.
Y_STATICS(YCountingOutputStream);
class YCountingOutputStream final
    : public YInherits<YOutputStream, YCountingOutputStream_statics::typeNameVal> {
public:
    YResult write(const void* bytes, uint64_t length) override {
        // Each call becomes its own entry, so a line handed over in two pieces would be counted as
        // two writes. The bytes are copied because the buffer belongs to the caller.
        m_writes.push_back(std::string(static_cast<const char*>(bytes), length));
        return kYResultOK;
    }
    std::vector<std::string> m_writes;
};

TEST_F(YLoggerTest, EveryColumnAndTheMessageReachTheStreamInOneWrite) {
    YSmartPtr<YCountingOutputStream> stream(new YCountingOutputStream());
    YSmartPtr<YLoggerOutputStream> output = m_logger->createStreamOutput(kYLogLevelDebug, stream);
    output->setShowDate(true);
    output->setShowThread(true);
    output->setShowTag(true);
    ASSERT_EQ(m_logger->addOutput(output), kYResultOK);
    int object = 0;
    // Long enough to take several steps of the UTF-8 conversion, with a non-ASCII part.
    const std::string longText(1000, 'x');
    log(kYLogLevelDebug, "YTag", &object, "a %s \xE2\x82\xAC %N", longText.c_str(), YSTR("str").get());
    log(kYLogLevelWarn, "YTag", nullptr, "second");
    // Two records must give exactly two writes. The fixture's m_output receives them as well, but
    // writes to m_data and so does not add to this count.
    ASSERT_EQ(stream->m_writes.size(), 2u);
    EXPECT_NE(stream->m_writes[0].find("[YTag            ] "), std::string::npos);
    EXPECT_NE(stream->m_writes[0].find("a " + longText + " \xE2\x82\xAC str\n"), std::string::npos);
    EXPECT_EQ(stream->m_writes[0].back(), '\n');
    // The columns in front vary with time and thread, so only the last seven bytes are compared:
    // the six letters of the message and the newline.
    EXPECT_EQ(stream->m_writes[1].substr(stream->m_writes[1].size() - 7), "second\n");
}

// Lays the record out through the stream output and, with the same arguments, into the sink.
void writeBoth(YLoggerOutputStream* output, MTextOutput* sink, const YLogRecord* record, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Reading the arguments uses a va_list up, so the second layout needs a copy, and it must be
    // taken before write consumes the first.
    va_list copy;
    va_copy(copy, args);
    (void)output->write(record, format, args);
    output->formatRecord(sink, record, format, copy);
    va_end(copy);
    va_end(args);
}

// A stream output's line holds the bytes a YTextToStream gives for the same record, also for text
// that has no UTF-8 form: the append with the lone surrogate keeps only its steps before it, and
// the appends after it go on.
TEST(YLoggerOutputTest, StreamLineIsWhatTheTextSinkWrites) {
    // With 169 letters in front, the two halves of the pair are units 169 and 170, counted from
    // zero. Changing the count moves the pair away from the break between conversion steps that
    // this row is meant to hit.
    std::u16string pairAcrossStep(169, u'a');
    pairAcrossStep.append(u"\U0001F600b");
    std::u16string loneAfterSteps(200, u'c');
    loneAfterSteps.push_back(u'\xD800');
    loneAfterSteps.append(u"tail");
    // A low surrogate without a high one before it has no UTF-8 form, so here the conversion fails
    // before it has produced anything.
    std::u16string loneFirst(1, u'\xDC00');
    loneFirst.push_back(u'z');
    struct Row {
        const char* name;
        const char16_t* units;
        char16_t unit;
    } rows[] = {
        {"ASCII", u"abc", u'q'},
        {"two- and three-byte characters", u"\u00e9\u20ac", u'\u20ac'},
        {"a surrogate pair across a conversion step", pairAcrossStep.c_str(), u'a'},
        {"a lone surrogate after two steps", loneAfterSteps.c_str(), u'\xD800'},
        {"a lone surrogate first", loneFirst.c_str(), u'b'},
    };
    YSmartPtr<YCountingOutputStream> stream(new YCountingOutputStream());
    YSmartPtr<YLoggerOutputStream> output = YLoggerOutputStream::outputWithStream(kYLogLevelDebug, stream);
    output->setShowTag(true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int object = 0;
        // Both sides lay out this one record, so its time stamp and object address agree without a
        // mask.
        const YLogRecord record = recordAt("T\xC3\xA9", &object);
        YSmartPtr<YMutableData> expected = YMutableData::data();
        // This sink supplies the reference bytes. The output's write ends the line itself but
        // formatRecord does not, so the newline is appended to the sink by hand before the
        // comparison.
        YSmartPtr<YTextToStream> sink = YTextToStream::textToStream(YDataOutputStream::outputStreamToData(expected));
        // One format takes in a number, byte text, UTF-16 text and a single unit padded on either
        // side. The literal pieces in between, up to the closing "after", show whether the line
        // goes on behind an append that could not be converted.
        writeBoth(output, sink, &record, "plain %d %s \xC3\xA9 <%S> [%5C] [%-3C] after", 7, "x", row.units,
                  static_cast<int>(row.unit), static_cast<int>(row.unit));
        (void)sink->appendBytes("\n", 1);
        ASSERT_EQ(stream->m_writes.size(), 1u);
        EXPECT_EQ(stream->m_writes[0], loggerBytesOf(expected));
        // Emptied so that the next row can again expect exactly one write.
        stream->m_writes.clear();
    }
}

TEST_F(YLoggerTest, EachOutputUsesItsOwnLevelAndColumns) {
    m_output->setShowTime(false);
    m_output->setMaxLevel(kYLogLevelWarn);
    YSmartPtr<YMutableData> second = YMutableData::data();
    YSmartPtr<YLoggerOutputStream> output =
        m_logger->createStreamOutput(kYLogLevelDebug, YDataOutputStream::outputStreamToData(second));
    output->setShowTime(false);
    output->setShowTag(true);
    ASSERT_EQ(m_logger->addOutput(output), kYResultOK);
    int object = 0;
    log(kYLogLevelWarn, "W", &object, "one %d", 1);
    log(kYLogLevelDebug, "D", nullptr, "two %d", 2);
    char pointer[32];
    // The object column prints an address as lower-case hex without a 0x prefix, which "%lx"
    // reproduces.
    snprintf(pointer, sizeof pointer, "%lx",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&object)));
    EXPECT_EQ(written(), std::string("[") + pointer + "] one 1\n");
    // The debug record lies above m_output's limit of warn and so reaches this buffer alone. It
    // has no object, so its object column is left out although that column is switched on.
    EXPECT_EQ(loggerBytesOf(second),
              std::string("[W               ] [") + pointer + "] one 1\n[D               ] two 2\n");
}

TEST_F(YLoggerTest, MutedTagIsDroppedForEveryOutput) {
    m_output->setShowTime(false);
    // A second kind of output is installed so that the muted record can be shown to be missing
    // there too, and not just from the stream.
    m_logger->setMemoryLineCount(10);
    m_logger->muteTag(YSTR("Quiet"));
    log(kYLogLevelWarn, "Quiet", nullptr, "muted");
    // Muting compares the whole tag exactly: another case, a longer tag or a null tag does not
    // match "Quiet".
    log(kYLogLevelWarn, "quiet", nullptr, "other case");
    log(kYLogLevelWarn, nullptr, nullptr, "no tag");
    log(kYLogLevelWarn, "Quiet2", nullptr, "longer tag");
    EXPECT_EQ(written(), "other case\nno tag\nlonger tag\n");
    YSmartPtr<YArray> lines = m_logger->memoryLines();
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->count(), 3u);

    // A mutable tag changed after muting does not change what is muted.
    YSmartPtr<YMutableString> tag = YMutableString::stringWithString(YSTR("Changing"));
    m_logger->muteTag(tag);
    tag->appendUTF8("X");
    m_data->setLength(0);
    log(kYLogLevelWarn, "Changing", nullptr, "a");
    log(kYLogLevelWarn, "ChangingX", nullptr, "b");
    EXPECT_EQ(written(), "b\n");
}

TEST_F(YLoggerTest, MemoryOutputKeepsTheLastLinesWithoutNewlines) {
    // Without a memory output there is no list at all: the result is null, not an empty array.
    EXPECT_FALSE(m_logger->memoryLines());
    m_logger->setMemoryLineCount(3);
    // The memory output writes every level, also above its own.
    for (int i = 1; i <= 5; ++i)
        log(i == 5 ? 7 : kYLogLevelDebug, "Tag", nullptr, "record %d", i);
    // Five records went into room for three, so records 1 and 2 have dropped out and index i holds
    // record i + 3. The fifth was logged at level 7 and is kept like the others.
    YSmartPtr<YArray> lines = m_logger->memoryLines();
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->count(), 3u);
    for (uint64_t i = 0; i < 3; ++i) {
        const std::string line = loggerText(yQuery<YString>(lines->objectAtIndexNoRetain(i)));
        SCOPED_TRACE(line);
        // All five columns: date and time, thread, tag.
        EXPECT_TRUE(matchesMasked(line.substr(0, 24), "DDDD-DD-DD DD:DD:DD.DDD "));
        // The stamp with its space takes 24 bytes and the thread column nine, eight digits and a
        // space, so the tag column begins at byte 33.
        EXPECT_EQ(line.substr(33), "[Tag             ] record " + std::to_string(i + 3));
    }
    // The snapshot does not change with later records.
    log(kYLogLevelDebug, "Tag", nullptr, "record 6");
    EXPECT_EQ(lines->count(), 3u);

    // A count of zero takes the memory output out of the list again, which leaves the fixture's
    // stream output as the single entry.
    m_logger->setMemoryLineCount(0);
    EXPECT_FALSE(m_logger->memoryLines());
    ASSERT_EQ(m_logger->outputs()->count(), 1u);
}

TEST_F(YLoggerTest, ReplacingAFieldOutputLeavesOneAtTheEnd) {
    YSmartPtr<YLoggerOutputStdErr> first = YLoggerOutputStdErr::output(kYLogLevelWarn);
    YSmartPtr<YLoggerOutputStdErr> second = YLoggerOutputStdErr::output(kYLogLevelWarn);
    m_logger->setStdErrOutput(first);
    m_logger->setStdOutOutput(YLoggerOutputStdOut::output(kYLogLevelWarn));
    // Replacing removes the old output and appends the new one instead of reusing its slot. The
    // order is now m_output, standard output, second.
    m_logger->setStdErrOutput(second);
    YSmartPtr<YArray> outputs = m_logger->outputs();
    ASSERT_EQ(outputs->count(), 3u);
    EXPECT_EQ(outputs->objectAtIndexNoRetain(0), m_output.get());
    EXPECT_EQ(outputs->lastObject().get(), second.get());
    EXPECT_EQ(m_logger->stdErrOutput().get(), second.get());
    // Setting the same one again keeps it (once); null removes it.
    m_logger->setStdErrOutput(second);
    EXPECT_EQ(m_logger->outputs()->count(), 3u);
    m_logger->setStdErrOutput(nullptr);
    m_logger->setStdOutOutput(nullptr);
    EXPECT_EQ(m_logger->outputs()->count(), 1u);
    EXPECT_FALSE(m_logger->stdErrOutput());
    // A null output is refused with a result code and does not enter the list.
    EXPECT_EQ(m_logger->addOutput(nullptr), kYResultInvalidArguments);
}

// A level raised after the output was installed takes effect for the next record, although the
// logger refuses records above every output's level before it locks.
TEST_F(YLoggerTest, LevelChangedAfterInstallingIsHonoured) {
    m_output->setShowTime(false);
    m_output->setMaxLevel(kYLogLevelInfo);
    // This record is lost for good: raising the level afterwards affects later records but does
    // not bring it back.
    log(kYLogLevelDebug, "T", nullptr, "before");
    m_output->setMaxLevel(kYLogLevelDebug);
    log(kYLogLevelDebug, "T", nullptr, "after");
    // The change must work downwards as well, and the info record that follows is now above the
    // limit.
    m_output->setMaxLevel(kYLogLevelWarn);
    log(kYLogLevelInfo, "T", nullptr, "lowered");
    EXPECT_EQ(written(), "after\n");
}

// An output whose stream logs while it writes (a failure report of its own): the nested record is
// dropped, the line in progress is not disturbed, nothing deadlocks.
Y_STATICS(YLoggingOutputStream);
class YLoggingOutputStream final
    : public YInherits<YOutputStream, YLoggingOutputStream_statics::typeNameVal> {
public:
    explicit YLoggingOutputStream(YLogger* logger) : m_logger(logger) {}
    YResult write(const void* bytes, uint64_t length) override {
        // Tries three ways back into logging from inside a write: the logger that is writing, the
        // shared logger, and the failure line of Y_FAIL.
        m_logger->logWithLevel(kYLogLevelWarn, "Nested", nullptr, "nested %d", 1);
        logMessage("Nested", nullptr, kYLogLevelWarn, "nested shared");
        (void)Y_FAIL(kYResultFail);
        m_lines.append(static_cast<const char*>(bytes), length);
        // Reports a failure although the bytes were kept. The logger must still send the next
        // record to this stream and to the fixture's output.
        return kYResultFail;
    }
    // Not retained: the logger holds the output and the output holds this stream, so a strong
    // reference here would close a cycle. The logger has to outlive every write.
    YLogger* m_logger;
    std::string m_lines;
};

TEST_F(YLoggerTest, OutputThatLogsWhileWritingDoesNotReenter) {
    m_output->setShowTime(false);
    YSmartPtr<YLoggingOutputStream> stream(new YLoggingOutputStream(m_logger));
    YSmartPtr<YLoggerOutputStream> output = m_logger->createStreamOutput(kYLogLevelDebug, stream);
    output->setShowTime(false);
    ASSERT_EQ(m_logger->addOutput(output), kYResultOK);
    log(kYLogLevelWarn, "T", nullptr, "outer %d", 1);
    // A second record shows that logging is open again once the first call has returned; a guard
    // left set would swallow this line.
    log(kYLogLevelWarn, "T", nullptr, "outer %d", 2);
    EXPECT_EQ(stream->m_lines, "outer 1\nouter 2\n");
    EXPECT_EQ(written(), "outer 1\nouter 2\n");
}

TEST_F(YLoggerTest, CreateFileOutputAppendsOrCreates) {
    TemporaryDirectory directory;
    ASSERT_TRUE(directory.valid());
    const std::string existing = directory / "existing.log";
    writeFile(existing, "old\n");
    YSmartPtr<YLoggerOutputStream> appending =
        m_logger->createFileOutput(kYLogLevelDebug, yfiletest::str(existing));
    const std::string created = directory / "created.log";
    YSmartPtr<YLoggerOutputStream> creating =
        m_logger->createFileOutput(kYLogLevelDebug, yfiletest::str(created));
    ASSERT_TRUE(appending);
    ASSERT_TRUE(creating);
    EXPECT_EQ(m_logger->outputs()->count(), 1u);  // not installed
    appending->setShowTime(false);
    creating->setShowTime(false);
    ASSERT_EQ(m_logger->addOutput(appending), kYResultOK);
    ASSERT_EQ(m_logger->addOutput(creating), kYResultOK);
    log(kYLogLevelWarn, "T", nullptr, "new");
    // Both outputs are still open when the files are read, so each line must have reached its file
    // by the time the log call returns.
    EXPECT_EQ(readFile(existing), "old\nnew\n");
    EXPECT_EQ(readFile(created), "new\n");
    // Where the file cannot be opened, here for want of its directory, the caller gets null
    // instead of an output that loses its lines. A null path gives the same result.
    EXPECT_FALSE(m_logger->createFileOutput(kYLogLevelDebug, yfiletest::str(directory / "missing/dir.log")));
    EXPECT_FALSE(m_logger->createFileOutput(kYLogLevelDebug, nullptr));
}

TEST_F(YLoggerTest, SmallEntryPoints) {
    m_output->setShowTime(false);
    m_logger->logInfo("T", nullptr, "info %d", 1);
    m_logger->logWithLevel(kYLogLevelDebug, "T", nullptr, "debug %d", 3);
    EXPECT_EQ(written(), "info 1\ndebug 3\n");
}

// --- Shared logger -------------------------------------------------------------------------------

TEST(YSharedLoggerTest, StartsWithTheConsoleOnStandardOutputAtInfo) {
    YSmartPtr<YLogger> logger = YLogger::sharedLogger();
    ASSERT_TRUE(logger);
    EXPECT_EQ(logger.get(), YLogger::sharedLogger().get());
    YSmartPtr<YLoggerOutput> console = logger->consoleOutput();
    // The query gives null for an output of another class, so this checks in one step that a
    // console is there and that it is the debug kind.
    ASSERT_TRUE(yQuery<YLoggerOutputDebug>(console.get()));
    EXPECT_EQ(console->maxLevel(), kYLogLevelInfo);
    EXPECT_EQ(consoleLogLevel, 2);
    EXPECT_TRUE(console->showTime());
    EXPECT_FALSE(console->showDate());
    EXPECT_FALSE(console->showThread());
    EXPECT_FALSE(console->showTag());
    EXPECT_TRUE(console->showObject());
    EXPECT_EQ(yQuery<YLoggerOutputDebug>(console.get())->textOutput().get(), debugConsoleOutput().get());

    int object = 0;
    char pointer[32];
    snprintf(pointer, sizeof pointer, "%lx",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&object)));
    testing::internal::CaptureStdout();
    logMessage("Tag", &object, kYLogLevelInfo, "hello %d", 7);
    logMessage("Tag", nullptr, kYLogLevelDebug, "not shown");
    logMessage("Tag", nullptr, kYLogLevelNone, "level none");
    const std::string printed = testing::internal::GetCapturedStdout();
    // The debug record must be missing, since the console's limit is info, while level none
    // passes. The tag column is off, which is why the stamps stand in brackets, and the second
    // record has no object to show.
    EXPECT_TRUE(matchesMasked(
        printed, std::string("[DD:DD:DD.DDD] [") + pointer + "] hello 7\n[DD:DD:DD.DDD] level none\n"))
        << printed;
}

// Every Y_FAIL and Y_RETURN_IF_FAILED line goes through the logger at debug level.
YResult failingStep() {
    // The macro hands the failing code back to the caller, so the return below it is not reached.
    Y_RETURN_IF_FAILED(kYResultTimeout);
    return kYResultOK;
}

TEST(YSharedLoggerTest, FailureLinesGoThroughTheLoggerAtDebugLevel) {
    YSmartPtr<YLogger> logger = YLogger::sharedLogger();
    testing::internal::CaptureStdout();
    EXPECT_EQ(failingStep(), kYResultTimeout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // debug level: not on the console

    // The console does not show debug records, so a memory output, which takes every level, is
    // installed to catch the line.
    logger->setMemoryLineCount(4);
    // The failure line names the source line of Y_FAIL, so the statement below must stay directly
    // under this one. Anything inserted between them makes the expected number wrong.
    const int line = __LINE__ + 1;
    EXPECT_EQ(Y_FAIL(kYResultEndOfStream), kYResultEndOfStream);
    YSmartPtr<YArray> lines = logger->memoryLines();
    // Removed ahead of the assertions, so that a failing one cannot leave the memory output
    // installed in the shared logger. The lines already fetched are a snapshot and stay valid.
    logger->setMemoryLineCount(0);
    ASSERT_TRUE(lines);
    ASSERT_GE(lines->count(), 1u);
    const std::string last = loggerText(yQuery<YString>(lines->lastObject().get()));
    EXPECT_NE(last.find(std::string("Fail ") + __FILE__ + ":" + std::to_string(line) + " with -103 (EOF)"),
              std::string::npos)
        << last;
}

TEST(YSharedLoggerTest, ObjectActionAndHexDumpEntryPoints) {
    YSmartPtr<YLogger> logger = YLogger::sharedLogger();
    YSmartPtr<YNumber> number = YNumber::numberWithInt(42);
    testing::internal::CaptureStdout();
    logObject("T", nullptr, kYLogLevelInfo, number);
    logAction("step %d", 5);
    const std::string printed = testing::internal::GetCapturedStdout();
    // An object is logged as its own text, and logAction puts "action: " in front of the message.
    // It takes no level, tag or object, yet its line has to pass the console's info limit.
    EXPECT_TRUE(matchesMasked(printed, "[DD:DD:DD.DDD] 42\n[DD:DD:DD.DDD] action: step 5\n")) << printed;

    // The rows are those of the debug console's own hex dump.
    uint8_t bytes[37];
    // The 37 bytes are expected to fill three rows, and as 37 is not a multiple of three, the rows
    // cannot all be equally long. The values wrap past 255: index 33 gives 261, which is stored as
    // 5.
    for (size_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 30);
    // The dump below is asked for at level 3, above the console's usual 2. The limit is raised for
    // that one call and put back right after it, because the shared logger's start values are
    // checked elsewhere.
    const int32_t savedLevel = consoleLogLevel;
    consoleLogLevel = 3;
    testing::internal::CaptureStdout();
    debugHexDump(bytes, sizeof bytes, 3);
    const std::string consoleRows = testing::internal::GetCapturedStdout();
    consoleLogLevel = savedLevel;
    logger->setMemoryLineCount(10);
    logHexDump("T", nullptr, kYLogLevelDebug, bytes, sizeof bytes);
    logHexDump("T", nullptr, kYLogLevelDebug, bytes, 0);
    YSmartPtr<YArray> lines = logger->memoryLines();
    logger->setMemoryLineCount(0);
    ASSERT_TRUE(lines);
    const std::vector<std::string> rows = splitLines(consoleRows);
    ASSERT_EQ(rows.size(), 3u);
    // Three lines from two dumps: the one of length zero adds no row.
    ASSERT_EQ(lines->count(), 3u);
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string line = loggerText(yQuery<YString>(lines->objectAtIndexNoRetain(i)));
        // A logged row has the record's columns in front, so only its tail, as long as the
        // console's row, is compared.
        EXPECT_EQ(line.substr(line.size() - rows[i].size()), rows[i]);
    }
}

// --- Threads -------------------------------------------------------------------------------------

// Several threads log through one logger while another changes the columns and levels of a second
// output: every line of the first output comes out whole, once, and in order per thread.
TEST(YLoggerConcurrencyTest, RecordsFromAllThreadsComeOutWholeAndInOrder) {
    YSmartPtr<YLogger> logger = YLogger::newLogger();
    logger->setConsoleOutput(nullptr);
    YSmartPtr<YMutableData> data = YMutableData::data();
    YSmartPtr<YLoggerOutputStream> output =
        logger->createStreamOutput(kYLogLevelDebug, YDataOutputStream::outputStreamToData(data));
    output->setShowDate(true);
    output->setShowThread(true);
    output->setShowTag(true);
    ASSERT_EQ(logger->addOutput(output), kYResultOK);
    // This output is here to be changed while records pass through; its own lines are not
    // examined.
    YSmartPtr<YLoggerOutputMemory> churned = YLoggerOutputMemory::output(kYLogLevelDebug, 5);
    ASSERT_EQ(logger->addOutput(churned), kYResultOK);

    constexpr int kThreads = 4;
    constexpr int kRecords = 400;
    std::atomic<bool> done{false};
    std::thread changer([&] {
        // Bit 0 drives the tag and bit 1 the date, while the level runs from 0 to 3. The checked
        // output stays at debug throughout, so no record may be lost, whatever limit this one has
        // at the moment.
        for (int i = 0; !done.load(); ++i) {
            churned->setShowTag(i & 1);
            churned->setShowDate(i & 2);
            churned->setMaxLevel(i % 4);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, since the loop goes on changing the original. Inside the lambda,
        // &t is the address of that thread's own copy and fills the object column.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRecords; ++i)
                logger->logWithLevel(kYLogLevelDebug, "Worker", &t, "thread %d record %d end", t, i);
        });
    }
    // The workers are joined first, so the changer keeps running until their last record. done
    // must be set before the changer is joined, or its loop would not end and the join would wait
    // forever.
    for (std::thread& thread : threads)
        thread.join();
    done = true;
    changer.join();

    // Holds, for each thread, the record number expected next. Lines of different threads may mix
    // freely, but within one thread a lost, repeated or swapped record breaks the count.
    std::vector<int> next(kThreads, 0);
    const std::vector<std::string> lines = splitLines(loggerBytesOf(data));
    // Four threads with 400 records each must give 1600 lines. A torn line would change this
    // number or fail the parsing below.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kRecords));
    for (const std::string& line : lines) {
        int t = -1, i = -1;
        const size_t at = line.find("thread ");
        ASSERT_NE(at, std::string::npos) << line;
        ASSERT_EQ(sscanf(line.c_str() + at, "thread %d record %d end", &t, &i), 2) << line;
        // Fatal on failure, because t is used as an index into next straight afterwards.
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(i, next[t]) << line;
        next[t] = i + 1;
        EXPECT_TRUE(matchesMasked(line.substr(0, 24), "DDDD-DD-DD DD:DD:DD.DDD ")) << line;
        // The tag column is 19 bytes long: sixteen for the padded tag, two brackets and a space.
        EXPECT_EQ(line.substr(33, 19), "[Worker          ] ") << line;
    }
}

}  // namespace
