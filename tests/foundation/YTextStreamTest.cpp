/*
 * Checks text going out to byte streams and coming in from strings and byte streams. YTextToStream
 * turns UTF-16 units into UTF-8 and writes them in steps to an output stream; a recording stream
 * shows where each write was cut and can be told to fail. YStringTextInput and YStreamToString are
 * read through the same two calls, one for units and one for code points, and the helpers collect
 * the outcome of each read so that a whole sequence can be compared. Failures that should leave a
 * trace are looked up in the shared logger's memory.
 */
#include "foundation/YStreamToString.h"
#include "foundation/YStringTextInput.h"
#include "foundation/YTextToStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/MTextInput.h"
#include "foundation/MTextOutput.h"
#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YDataInputStream.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YFileHandle.h"
#include "foundation/YFileOutputStream.h"
#include "foundation/YLogger.h"
#include "foundation/YOutputStream.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"
#include "tests/foundation/YFileTestSupport.h"
#include "tests/foundation/YStreamTestSupport.h"
#include "tests/support/YTestEnvironment.h"

namespace {

using yfiletest::str;

// Keeps every write as one piece, so that the step boundaries show. Fails from the write numbered
// failFrom (1-based) on with failCode when failFrom is set.
Y_STATICS(YRecordingOutputStream);

class YRecordingOutputStream final
    : public YInherits<YOutputStream, YRecordingOutputStream_statics::typeNameVal> {
public:
    YResult write(const void* bytes, uint64_t length) override {
        // Counted before the failure check, so refused writes count too. A test can thus tell an
        // operation that stopped at the first failure from one that went on trying.
        ++m_attempts;
        if (m_failFrom > 0 && m_attempts >= m_failFrom)
            return m_failCode;
        // Built from pointer and length, so a zero byte in the data would not cut the piece short.
        m_pieces.emplace_back(static_cast<const char*>(bytes), length);
        return kYResultOK;
    }
    // For tests that care about the bytes and not about how they were split into writes.
    std::string joined() const {
        std::string all;
        for (const std::string& piece : m_pieces)
            all += piece;
        return all;
    }

    std::vector<std::string> m_pieces;
    int m_attempts = 0;
    // 0 means that no write fails. With 2 the first write is kept, and the second and later ones
    // are refused without keeping their bytes.
    int m_failFrom = 0;
    // The tests compare an operation's result with this code to see that it is handed on
    // unchanged.
    YResult m_failCode = -109;
};

// The order of the members matters: text is initialised from stream, and members are initialised
// in the order of their declaration. The stream stays reachable here for checking what arrived.
struct Sink {
    YSmartPtr<YRecordingOutputStream> stream{new YRecordingOutputStream()};
    YSmartPtr<YTextToStream> text = YTextToStream::textToStream(stream);
};

// The same character in both forms used below: four UTF-8 bytes and two UTF-16 units, 0xD83D and
// 0xDE00.
const std::string kSmile = "\xF0\x9F\x98\x80";  // U+1F600
const std::u16string kSmileUnits = u"\U0001F600";

std::u16string repeated(char16_t unit, size_t count) {
    return std::u16string(count, unit);
}

// Repeats a whole sequence, so that a character of several bytes stays intact.
std::string repeatedBytes(const std::string& bytes, size_t count) {
    std::string all;
    for (size_t i = 0; i < count; ++i)
        all += bytes;
    return all;
}

// --- YTextToStream --------------------------------------------------------------------------

TEST(YTextToStreamTest, OneWritePerStepOf170Units) {
    struct Row {
        const char* name;
        std::u16string units;
        // One entry for each expected write, so the test fixes the boundaries as well as the
        // bytes.
        std::vector<std::string> pieces;
    };
    // Steps count units and not bytes: 341 euro signs make writes of 170, 170 and 1 characters,
    // which are 510, 510 and 3 bytes. In the row for the second step, units 0 to 169 fill the
    // first write, and the second would end on the pair's high half at unit 339. It therefore
    // stops after 169 units, and the third write begins with the whole pair.
    const Row rows[] = {
        {"two- and three-byte characters", u"\u00E9\u20AC", {"\xC3\xA9\xE2\x82\xAC"}},
        {"400 ASCII units",
         repeated(u'a', 400),
         {std::string(170, 'a'), std::string(170, 'a'), std::string(60, 'a')}},
        {"exactly one step", repeated(u'a', 170), {std::string(170, 'a')}},
        {"three-byte characters",
         repeated(u'\u20AC', 341),
         {repeatedBytes("\xE2\x82\xAC", 170), repeatedBytes("\xE2\x82\xAC", 170), "\xE2\x82\xAC"}},
        // The pair's high half is the step's last unit: the pair moves whole into the next step.
        {"pair straddles the first step",
         repeated(u'a', 169) + kSmileUnits + repeated(u'b', 30),
         {std::string(169, 'a'), kSmile + std::string(30, 'b')}},
        {"pair ends the first step",
         repeated(u'a', 168) + kSmileUnits + u"b",
         {std::string(168, 'a') + kSmile, "b"}},
        {"pair straddles the second step",
         repeated(u'a', 339) + kSmileUnits + u"b",
         {std::string(170, 'a'), std::string(169, 'a'), kSmile + "b"}},
        {"pairs only", kSmileUnits + kSmileUnits, {kSmile + kSmile}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sink sink;
        EXPECT_EQ(sink.text->appendBuffer(row.units.data(), row.units.size()), kYResultOK);
        EXPECT_EQ(sink.stream->m_pieces, row.pieces);
    }
}

// Python's encoder is the independent reference. The same units go through YTextToStream into one
// file and through Python into another, and the two files must match byte for byte.
TEST(YTextToStreamTest, MatchesPythonsEncoderOverAFileStream) {
    if (!ytest::requirePeer(yfiletest::commandExists("python3"), "python3"))
        return;
    yfiletest::TemporaryDirectory dir;
    ASSERT_TRUE(dir.valid());
    // Characters of every UTF-8 width, with pairs placed across many step boundaries.
    std::u16string units;
    // A fixed start value gives the same text on each run, so a failure can be repeated.
    uint32_t state = 7;
    // One-, two- and three-byte characters, among them the edges of the ranges: 0x07FF is the last
    // with two bytes, 0x0800 the first with three, and 0xE000 the first unit after the surrogates.
    const char16_t palette[] = {u'a', u'~', 0x00E9, 0x07FF, 0x0800, 0x20AC, 0xFFFD, 0xE000};
    // A pair adds two units at once, so the text may end up with 5001.
    while (units.size() < 5000) {
        state = state * 1103515245u + 12345u;
        // Taken from the upper bits, because the low bits of this kind of generator repeat after
        // short periods.
        const uint32_t pick = (state >> 16) % 10;
        // True when the next unit would be the last of a group of 170 counted from the start of
        // the text. A pair is then forced, so that its halves fall on both sides of that mark.
        const bool atBoundary =
            units.size() % YTextToStream::kUnitsPerStep == YTextToStream::kUnitsPerStep - 1;
        // Picks 8 and 9 must come here: the palette has eight entries, so just 0 to 7 may index
        // it.
        if (pick >= 8 || atBoundary) {
            const uint32_t codePoint = 0x10000 + (state % 0x100000);
            // The offset from 0x10000 has 20 bits, ten for each half. For 0x1F600 the offset is
            // 0xF600; its upper bits 0x3D give 0xD83D and its lower bits 0x200 give 0xDE00.
            units += static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        } else {
            units += palette[pick];
        }
    }
    std::string unitBytes;
    for (char16_t unit : units) {
        // Low byte first whatever the machine's own order, because the Python command decodes
        // utf-16-le.
        unitBytes += static_cast<char>(unit & 0xFF);
        unitBytes += static_cast<char>(unit >> 8);
    }
    yfiletest::writeFile(dir / "units", unitBytes);

    YSmartPtr<YFileOutputStream> file = YFileOutputStream::outputStreamToFileAtPath(str(dir / "ours"));
    ASSERT_NE(file.get(), nullptr);
    YSmartPtr<YTextToStream> text = YTextToStream::textToStream(file);
    EXPECT_EQ(text->appendBuffer(units.data(), units.size()), kYResultOK);
    // text shares the stream, so both references have to go before the stream itself can be
    // released. That happens before the file is read back.
    file = nullptr;
    text = nullptr;

    yfiletest::runCommand(
        "python3 -c \"import sys; t = open(sys.argv[1], 'rb').read().decode('utf-16-le'); "
        "open(sys.argv[2], 'wb').write(t.encode('utf-8'))\" " +
        yfiletest::shellQuote(dir / "units") + " " + yfiletest::shellQuote(dir / "python"));
    const std::string expected = yfiletest::readFile(dir / "python");
    // An empty reference means that Python produced nothing, and a comparison with it would say
    // nothing about the encoder.
    ASSERT_FALSE(expected.empty());
    // Compared with ==, so a mismatch does not print two texts of several kilobytes.
    EXPECT_TRUE(yfiletest::readFile(dir / "ours") == expected);
}

TEST(YTextToStreamTest, TextWithoutUTF8FormFails) {
    struct Row {
        const char* name;
        std::u16string units;
        std::string written;  // what reached the stream before the failure
    };
    // The good text before the bad unit is still written. In the last row the first step writes
    // 170 units and the second gets 130 further before the lone surrogate, which makes 300. In the
    // row before it, the high surrogate is held back from the full step, so 169 units go out and
    // the next step fails on the surrogate alone.
    const Row rows[] = {
        {"lone low surrogate", u"\xDC00", ""},
        {"lone low after text", u"ok\xDC00", "ok"},
        {"high surrogate ends the text", u"ok\xD800", "ok"},
        {"high surrogate before a letter",
         u"\xD800"
         u"a",
         ""},
        {"high surrogate ends a full step", repeated(u'a', 169) + u"\xD800", std::string(169, 'a')},
        {"lone surrogate in the second step", repeated(u'a', 300) + u"\xDC00zz", std::string(300, 'a')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sink sink;
        // A failure does not mean that nothing was written: the caller gets the same code whether
        // or not text went out first.
        EXPECT_EQ(sink.text->appendBuffer(row.units.data(), row.units.size()), kYResultFail);
        EXPECT_EQ(sink.stream->joined(), row.written);
    }
    // appendCharacter of half a pair has no form either.
    Sink sink;
    // Characters are converted one call at a time, so a pair cannot be sent as two halves; the
    // first half already fails.
    EXPECT_EQ(sink.text->appendCharacter(0xD83D), kYResultFail);
    EXPECT_TRUE(sink.stream->m_pieces.empty());
}

TEST(YTextToStreamTest, Operations) {
    Sink sink;
    // The calls go through the interface pointer, as a user of MTextOutput would make them.
    // sink.text owns the object and has to outlive it.
    MTextOutput* text = sink.text.get();
    // The encoding decides and not the content: these two letters would be valid UTF-8 as well,
    // yet ASCII is turned down.
    EXPECT_EQ(text->appendCString("no", YStringEncodingASCII), kYResultNotImplemented);
    EXPECT_EQ(text->appendCString("", YStringEncodingUTF8), kYResultOK);
    EXPECT_EQ(text->appendCharacterRepeated(u'-', 0), kYResultOK);
    EXPECT_TRUE(sink.stream->m_pieces.empty()) << "nothing to write makes no write";

    EXPECT_EQ(text->appendUTF8("h\xC3\xA9"), kYResultOK);
    // The length counts bytes: three for the euro sign and one for the exclamation mark.
    EXPECT_EQ(text->appendBytes("\xE2\x82\xAC!", 4), kYResultOK);
    YSmartPtr<YString> string = YString::stringWithUTF8String("0123456789");
    EXPECT_EQ(text->appendString(string), kYResultOK);
    // Start and length in units: three units from index 2, which are 234.
    EXPECT_EQ(text->appendString(string, 2, 3), kYResultOK);
    EXPECT_EQ(text->appendCharacter(u'\u00E9'), kYResultOK);
    EXPECT_EQ(text->appendCharacterRepeated(u'-', 3), kYResultOK);
    // %5d pads 42 to five places, and %S takes text in UTF-16 units.
    EXPECT_EQ(text->appendUTF8Format("[%5d|%S]", 42, u"\u20AC"), kYResultOK);
    EXPECT_EQ(sink.stream->joined(), "h\xC3\xA9\xE2\x82\xAC!0123456789234\xC3\xA9---[   42|\xE2\x82\xAC]");
    // The text and the bytes each in one write, the repeated character one write a time.
    const std::vector<std::string> firstPieces(sink.stream->m_pieces.begin(),
                                               sink.stream->m_pieces.begin() + 8);
    // Five calls with one write each and three writes for the repeated character make eight. The
    // formatted text comes after them and is left out here, so the number of its writes is not
    // fixed by this test.
    EXPECT_EQ(firstPieces, (std::vector<std::string>{"h\xC3\xA9", "\xE2\x82\xAC!", "0123456789", "234",
                                                     "\xC3\xA9", "-", "-", "-"}));

    // Ranges outside the string and null text are refused before anything is written.
    const size_t before = sink.stream->m_pieces.size();
    // The string has ten units, and 8 + 3 is 11, one past its end.
    EXPECT_EQ(text->appendString(string, 8, 3), kYResultInvalidArguments);
    // A start beyond the end is refused even when no units are asked for.
    EXPECT_EQ(text->appendString(string, 11, 0), kYResultInvalidArguments);
    // Start plus length wraps round to 1 in 64 bits, so a check that only adds the two and
    // compares with the length would let this range through.
    EXPECT_EQ(text->appendString(string, UINT64_MAX, 2), kYResultInvalidArguments);
    EXPECT_EQ(text->appendString(nullptr), kYResultInvalidArguments);
    EXPECT_EQ(text->appendCString(nullptr, YStringEncodingUTF8), kYResultInvalidArguments);
    EXPECT_EQ(text->appendBytes(nullptr, 3), kYResultInvalidArguments);
    EXPECT_EQ(sink.stream->m_pieces.size(), before);

    // A new stream takes over; the old one keeps what it had.
    YSmartPtr<YRecordingOutputStream> other(new YRecordingOutputStream());
    EXPECT_EQ(sink.text->setStream(other), kYResultOK);
    EXPECT_EQ(sink.text->stream().get(), other.get());
    EXPECT_EQ(text->appendUTF8("new"), kYResultOK);
    EXPECT_EQ(other->joined(), "new");
    // The count is unchanged since before the refused calls, so text written after the switch did
    // not reach the old stream too.
    EXPECT_EQ(sink.stream->m_pieces.size(), before);
}

TEST(YTextToStreamTest, WithoutAStream) {
    YSmartPtr<YTextToStream> text(new YTextToStream());
    EXPECT_EQ(text->stream().get(), nullptr);
    EXPECT_EQ(text->appendCString("x", YStringEncodingUTF8), kYResultNotReady);
    // The missing stream is noticed before the encoding: the same ASCII argument gives
    // kYResultNotImplemented once there is a stream.
    EXPECT_EQ(text->appendCString("x", YStringEncodingASCII), kYResultNotReady);
    EXPECT_EQ(text->appendUTF8("x"), kYResultNotReady);
    EXPECT_EQ(text->appendBytes("x", 1), kYResultNotReady);
    EXPECT_EQ(text->appendCharacter(u'x'), kYResultNotReady);
    EXPECT_EQ(text->appendString(YString::stringWithUTF8String("x")), kYResultNotReady);
    // The formatter ignores what its sink answers; it must simply not crash.
    EXPECT_EQ(text->appendUTF8Format("%d", 1), kYResultOK);
    // The cast starts the query from the plain object type, so the interface has to be found at
    // run time and not by the compiler.
    EXPECT_NE(yQuery<MTextOutput>(static_cast<YObject*>(text.get())), nullptr);
}

TEST(YTextToStreamTest, WriteFailuresEndTheOperation) {
    {
        SCOPED_TRACE("second step fails");
        Sink sink;
        sink.stream->m_failFrom = 2;
        const std::u16string units = repeated(u'a', 400);
        EXPECT_EQ(sink.text->appendBuffer(units.data(), units.size()), -109);
        // 400 units need three steps. Two attempts show that the third was not tried after the
        // second had failed.
        EXPECT_EQ(sink.stream->m_attempts, 2);
        EXPECT_EQ(sink.stream->joined(), std::string(170, 'a'));
    }
    {
        SCOPED_TRACE("repeated character stops at the first failure");
        Sink sink;
        sink.stream->m_failFrom = 2;
        EXPECT_EQ(sink.text->appendCharacterRepeated(u'-', 5), -109);
        // One character got through and the second was refused; the remaining three of the five
        // were not tried.
        EXPECT_EQ(sink.stream->m_attempts, 2);
    }
    {
        SCOPED_TRACE("bytes and text pass the code on");
        Sink sink;
        sink.stream->m_failFrom = 1;
        // A code other than the recording stream's preset one, which shows that it is handed on
        // and not replaced by a fixed failure.
        sink.stream->m_failCode = kYResultCancelled;
        EXPECT_EQ(sink.text->appendUTF8("x"), kYResultCancelled);
        EXPECT_EQ(sink.text->appendBytes("x", 1), kYResultCancelled);
    }
    {
        SCOPED_TRACE("a file stream whose handle was closed");
        YSmartPtr<YFileHandle> handle = YFileHandle::fileHandleForWritingAtPath(str("/dev/null"));
        ASSERT_NE(handle.get(), nullptr);
        YSmartPtr<YTextToStream> text =
            YTextToStream::textToStream(YFileOutputStream::outputStreamWithFileHandle(handle));
        EXPECT_EQ(text->appendUTF8("fine"), kYResultOK);
        // The stream still holds the handle, but the test closes it from outside. Later writes
        // must then fail, both for ready UTF-8 and for units that are converted first.
        EXPECT_EQ(handle->closeFile(), kYResultOK);
        EXPECT_EQ(text->appendUTF8("lost"), kYResultFail);
        const std::u16string units = u"lost";
        EXPECT_EQ(text->appendBuffer(units.data(), units.size()), kYResultFail);
    }
}

// --- Text inputs ------------------------------------------------------------------------------

YSmartPtr<YString> stringOfUnits(const std::u16string& units) {
    // Empty text is made by the UTF-8 call, so the byte call below always gets at least one unit.
    if (units.empty())
        return YString::stringWithUTF8String("");
    // The length is in bytes, two for each unit. Lone surrogates have to survive this step,
    // because the tests below read them back.
    return YString::stringWithBytes(units.data(), units.size() * 2, YStringEncodingUnicode);
}

// A read's outcome: the code and, for 0, the value.
struct Read {
    YResult result;
    uint32_t value;
    bool operator==(const Read& other) const {
        // The value counts only for a successful read, so the expected rows can put 0 beside a
        // failure whatever the variable held.
        return result == other.result && (result != kYResultOK || value == other.value);
    }
};

// Lets googletest print a mismatch in readable form. std::hex stays set on a stream, so std::dec
// puts it back for whatever is printed next.
std::ostream& operator<<(std::ostream& out, const Read& read) {
    return out << "{" << read.result << ", 0x" << std::hex << read.value << std::dec << "}";
}

// Reads exactly count times and does not stop at a failure or at the end, so a test also sees what
// the input does afterwards.
std::vector<Read> readCodePoints(MTextInput* input, size_t count) {
    std::vector<Read> reads;
    for (size_t i = 0; i < count; ++i) {
        uint32_t value = 0;
        const YResult result = input->readCodePoint(&value);
        reads.push_back({result, value});
    }
    return reads;
}

std::vector<Read> readUnits(MTextInput* input, size_t count) {
    std::vector<Read> reads;
    for (size_t i = 0; i < count; ++i) {
        // Set afresh for each read, so a value from the read before cannot pass for a new one.
        char16_t unit = 0;
        const YResult result = input->readChar(&unit);
        reads.push_back({result, unit});
    }
    return reads;
}

constexpr YResult kEnd = kYResultEndOfStream;

TEST(YStringTextInputTest, ReadsUnitsAndCodePoints) {
    struct Row {
        const char* name;
        std::u16string units;
        std::vector<Read> codePoints;
    };
    // In the first row the high surrogate takes b as its partner, fails, and has used up both
    // units, so the end follows and b is not seen again. A high surrogate with nothing behind it
    // gives the end and not a failure. The pair 0xDBFF 0xDFFF carries ten set bits in each half:
    // 0x10000 + 0xFFC00 + 0x3FF is 0x10FFFF.
    const Row rows[] = {
        {"bad low surrogate",
         u"a\xD800"
         u"b",
         {{0, 0x61}, {kYResultFail, 0}, {kEnd, 0}}},
        {"pair", u"\U0001F600z", {{0, 0x1F600}, {0, 'z'}, {kEnd, 0}, {kEnd, 0}}},
        {"pair of the highest plane", u"\xDBFF\xDFFF", {{0, 0x10FFFF}, {kEnd, 0}}},
        {"text ends inside a pair", u"x\xD800", {{0, 'x'}, {kEnd, 0}}},
        {"lone low surrogate is its own", u"\xDC00y", {{0, 0xDC00}, {0, 'y'}, {kEnd, 0}}},
        {"empty", u"", {{kEnd, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YStringTextInput> input = YStringTextInput::textInputWithString(stringOfUnits(row.units));
        EXPECT_EQ(readCodePoints(input.get(), row.codePoints.size()), row.codePoints);
        // Unit by unit, the same string gives its units unchanged, then the end.
        YSmartPtr<YStringTextInput> units = YStringTextInput::textInputWithString(stringOfUnits(row.units));
        // Reading by unit does not look at pairs, so each unit is expected to succeed, even those
        // that fail as code points. The second end shows that the end is repeated.
        std::vector<Read> expected;
        for (char16_t unit : row.units)
            expected.push_back({0, unit});
        expected.push_back({kEnd, 0});
        expected.push_back({kEnd, 0});
        EXPECT_EQ(readUnits(units.get(), expected.size()), expected);
    }
    // A missing string reads like an empty one. The reads give no value here, so they may be asked
    // without a place to put it.
    YSmartPtr<YStringTextInput> none = YStringTextInput::textInputWithString(nullptr);
    EXPECT_EQ(none->readChar(nullptr), kEnd);
    EXPECT_EQ(none->readCodePoint(nullptr), kEnd);
    EXPECT_NE(yQuery<MTextInput>(static_cast<YObject*>(none.get())), nullptr);
}

// The shared logger's lines while it lives (a memory output, which takes every level).
class LoggedLines {
public:
    LoggedLines() : m_logger(YLogger::sharedLogger()) { m_logger->setMemoryLineCount(64); }
    // The logger is shared by the whole process, so the memory is switched off again for later
    // tests. Two of these objects must not overlap, since the first to go would switch it off for
    // the other.
    ~LoggedLines() { m_logger->setMemoryLineCount(0); }
    // A copy would switch the memory off at its own end while the original was still in use.
    LoggedLines(const LoggedLines&) = delete;
    LoggedLines& operator=(const LoggedLines&) = delete;

    std::vector<std::string> lines() const {
        std::vector<std::string> all;
        YSmartPtr<YArray> lines = m_logger->memoryLines();
        // memoryLines may give null, which then counts as no lines. The elements are borrowed from
        // the array, which stays alive until their text is copied.
        for (uint64_t i = 0; lines && i < lines->count(); ++i)
            all.push_back(yfiletest::text(yQuery<YString>(lines->objectAtIndexNoRetain(i))));
        return all;
    }
    // The lines that hold text.
    std::vector<std::string> linesWith(const std::string& text) const {
        std::vector<std::string> found;
        for (const std::string& line : lines()) {
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        }
        return found;
    }

private:
    YSmartPtr<YLogger> m_logger;
};

TEST(YStringTextInputTest, BadLowSurrogateIsLoggedAtDebugLevel) {
    const std::u16string units =
        u"\xD800"
        u"b";
    LoggedLines logged;
    // Debug level: not on the console.
    testing::internal::CaptureStdout();
    YSmartPtr<YStringTextInput> input = YStringTextInput::textInputWithString(stringOfUnits(units));
    // One read uses up both units; the check below expects exactly one log line from it.
    EXPECT_EQ(input->readCodePoint(nullptr), kYResultFail);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The number in the message is the unit found in place of the low half, in decimal: b is 0x62,
    // which is 98.
    const std::vector<std::string> lines = logged.linesWith("bad low surrogate 98");
    // ASSERT, because the next line reads the first element.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("YStringTextInput"), std::string::npos) << lines[0];
}

YSmartPtr<YStreamToString> inputOverBytes(const std::string& bytes,
                                          YStringEncoding encoding = YStringEncodingUTF8) {
    YSmartPtr<YData> data = YData::dataWithBytes(bytes.data(), bytes.size());
    return YStreamToString::textInputWithStream(YDataInputStream::inputStreamWithData(data), encoding);
}

TEST(YStreamToStringTest, DecodesUTF8) {
    // One character of each UTF-8 width, from one byte to four.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC" + kSmile;
    YSmartPtr<YStreamToString> units = inputOverBytes(text);
    EXPECT_EQ(readUnits(units.get(), 7),
              (std::vector<Read>{
                  {0, 'a'}, {0, 0xE9}, {0, 0x20AC}, {0, 0xD83D}, {0, 0xDE00}, {kEnd, 0}, {kEnd, 0}}));
    YSmartPtr<YStreamToString> codePoints = inputOverBytes(text);
    EXPECT_EQ(readCodePoints(codePoints.get(), 5),
              (std::vector<Read>{{0, 'a'}, {0, 0xE9}, {0, 0x20AC}, {0, 0x1F600}, {kEnd, 0}}));
    // A code point asked for halfway through a pair is the half still held back.
    YSmartPtr<YStreamToString> mixed = inputOverBytes(kSmile + "z");
    EXPECT_EQ(readUnits(mixed.get(), 1), (std::vector<Read>{{0, 0xD83D}}));
    // The second half comes back as a code point of its own, without being joined to the first,
    // and the reading then goes on with z.
    EXPECT_EQ(readCodePoints(mixed.get(), 3), (std::vector<Read>{{0, 0xDE00}, {0, 'z'}, {kEnd, 0}}));
    EXPECT_NE(yQuery<MTextInput>(static_cast<YObject*>(mixed.get())), nullptr);
}

TEST(YStreamToStringTest, DecodesAStreamCutAtManyChunkSizes) {
    const std::string text =
        "Gr\xC3\xBC\xC3\x9F"
        "e \xE2\x82\xAC" +
        kSmile + " \xF0\xA0\x80\x80 end";
    // YString decodes the same bytes in one go and so supplies the expected units.
    YSmartPtr<YString> decoded = YString::stringWithUTF8String(text.c_str());
    ASSERT_NE(decoded.get(), nullptr);
    std::vector<Read> expected;
    for (uint64_t i = 0; i < decoded->length(); ++i)
        expected.push_back({0, decoded->characters()[i]});
    expected.push_back({kEnd, 0});
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    // The longest character has four bytes. Size 1 cuts between all bytes, and the larger sizes
    // shift the cuts to different places inside the characters.
    for (size_t chunk = 1; chunk <= 5; ++chunk) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        // Made anew for each size, so the check below sees the lines of this round.
        LoggedLines logged;
        YSmartPtr<YStreamToString> input = YStreamToString::textInputWithStream(
            ytest::YScriptedInputStream::chunked(bytes, chunk), YStringEncodingUTF8);
        EXPECT_EQ(readUnits(input.get(), expected.size()), expected);
        EXPECT_TRUE(logged.linesWith("Fail ").empty()) << "the end of the text is not a failure";
    }
}

TEST(YStreamToStringTest, OtherEncodingsGiveOneUnitPerByte) {
    // The bytes 0xE9 and 0xFF lie outside ASCII but are not refused: each becomes the unit of the
    // same number.
    YSmartPtr<YStreamToString> units = inputOverBytes("a\xE9\xFF", YStringEncodingASCII);
    EXPECT_EQ(readUnits(units.get(), 4), (std::vector<Read>{{0, 'a'}, {0, 0xE9}, {0, 0xFF}, {kEnd, 0}}));
    YSmartPtr<YStreamToString> codePoints = inputOverBytes("\xE9\x80", YStringEncodingASCII);
    EXPECT_EQ(readCodePoints(codePoints.get(), 3), (std::vector<Read>{{0, 0xE9}, {0, 0x80}, {kEnd, 0}}));
    // setStream switches both together.
    codePoints->setStream(YDataInputStream::inputStreamWithData(YData::dataWithBytes("\xC3\xA9", 2)),
                          YStringEncodingUTF8);
    // The two bytes now make one character. Under the old encoding they would have come out as
    // 0xC3 and 0xA9.
    EXPECT_EQ(readCodePoints(codePoints.get(), 2), (std::vector<Read>{{0, 0xE9}, {kEnd, 0}}));
}

TEST(YStreamToStringTest, UndecodableBytes) {
    struct Row {
        const char* name;
        std::string bytes;
    };
    // The last two rows are well-formed bit patterns with forbidden values: ED A0 80 works out as
    // 0xD800, a surrogate, and F4 90 80 80 as 0x110000, one above the highest code point. In the
    // row with the missing continuation, z stands where a byte from 0x80 to 0xBF would have to
    // follow.
    const Row rows[] = {
        {"continuation byte as lead", "\x80z"},      {"0xFF lead", "\xFFz"},
        {"five-byte lead", "\xF8\x88\x80\x80\x80z"}, {"missing continuation", "\xC3z"},
        {"encoded surrogate", "\xED\xA0\x80z"},      {"above U+10FFFF", "\xF4\x90\x80\x80z"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YStreamToString> units = inputOverBytes(row.bytes);
        // Units and code points are read from separate inputs, because the first failing read uses
        // up bytes.
        EXPECT_EQ(units->readChar(nullptr), kYResultFail);
        YSmartPtr<YStreamToString> codePoints = inputOverBytes(row.bytes);
        EXPECT_EQ(codePoints->readCodePoint(nullptr), kYResultFail);
    }
    // The bytes of the bad character are consumed; reading goes on after them.
    YSmartPtr<YStreamToString> input = inputOverBytes("\xED\xA0\x80z");
    EXPECT_EQ(readCodePoints(input.get(), 3), (std::vector<Read>{{kYResultFail, 0}, {0, 'z'}, {kEnd, 0}}));
}

TEST(YStreamToStringTest, StreamFailuresAreReportedAndPassedOn) {
    {
        SCOPED_TRACE("the stream ends inside a character");
        LoggedLines logged;
        // The lead byte 0xF0 announces four bytes, but the stream ends after two.
        YSmartPtr<YStreamToString> input = inputOverBytes("\xF0\x9F");
        // The caller gets the plain end, as after a complete text. The log is what tells the two
        // apart: an end between characters leaves no Fail line, an end inside one leaves exactly
        // one.
        EXPECT_EQ(input->readChar(nullptr), kEnd);
        EXPECT_EQ(logged.linesWith("Fail ").size(), 1u);
        // The number behind the colon is 36 here and 26 in the next case, so the log shows at
        // which of the two checks the read failed.
        EXPECT_EQ(logged.linesWith("Fail YStreamToString:36 with -103 (EOF)").size(), 1u);
    }
    {
        SCOPED_TRACE("the stream fails before a character");
        LoggedLines logged;
        YSmartPtr<ytest::YScriptedInputStream> source(new ytest::YScriptedInputStream());
        // One good byte comes first, so the failure meets the reader between two characters.
        source->addData("a", 1);
        source->addFail(kYResultConnectionReset);
        YSmartPtr<YStreamToString> input = YStreamToString::textInputWithStream(source, YStringEncodingUTF8);
        // The reader hands the stream's own code on and does not turn it into a decoding failure.
        EXPECT_EQ(readUnits(input.get(), 2), (std::vector<Read>{{0, 'a'}, {kYResultConnectionReset, 0}}));
        EXPECT_EQ(logged.linesWith("Fail ").size(), 1u);
        EXPECT_EQ(logged.linesWith("Fail YStreamToString:26 with -106 (Socket: reset by peer)").size(), 1u);
    }
    {
        SCOPED_TRACE("no stream");
        // An input without a stream can still be made; its reads then answer that it is not ready.
        YSmartPtr<YStreamToString> input = YStreamToString::textInputWithStream(nullptr, YStringEncodingUTF8);
        EXPECT_EQ(input->readChar(nullptr), kYResultNotReady);
        EXPECT_EQ(input->readCodePoint(nullptr), kYResultNotReady);
    }
}

}  // namespace
