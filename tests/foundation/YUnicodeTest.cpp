/*
 * Tests the conversions between UTF-8, UTF-16 and UTF-32 and the string class built on them,
 * partly against fixed tables and partly against iconv. Small helpers put the input into
 * exact-size heap blocks, call the converter and turn its success flag and out parameters into an
 * optional vector, so that a rejection compares as simply as a result. Parameterised suites run
 * rows of named inputs through those helpers, while the vector path tests hold each length counter
 * and byte swapper the machine can run against the portable one or a computed answer. Printed
 * messages depend on one global console level, which tests set through a scope object while they
 * capture stdout.
 */
#include "foundation/YUnicode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "foundation/YData.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YString.h"
#include "foundation/YUnicodePrivate.h"

namespace {

using UnicodeBytes = std::vector<uint8_t>;
using UnicodeUnits = std::vector<char16_t>;

// Sets the global console level for one scope. The destructor puts the old level back on every way
// out, including the early return a failed ASSERT makes, so one test's level does not leak into
// the next.
class UnicodeConsoleLevel {
public:
    // The initialiser list reads the global before the body overwrites it; saving inside the body
    // after the assignment would keep the new level instead of the old one.
    explicit UnicodeConsoleLevel(int32_t level) : m_saved(consoleLogLevel) { consoleLogLevel = level; }
    ~UnicodeConsoleLevel() { consoleLogLevel = m_saved; }
    // A copy would restore the level a second time, at the end of its own lifetime, and could undo
    // a level set in between.
    UnicodeConsoleLevel(const UnicodeConsoleLevel&) = delete;
    UnicodeConsoleLevel& operator=(const UnicodeConsoleLevel&) = delete;

private:
    int32_t m_saved;
};

// Runs the callable with stdout redirected and returns what was printed. GoogleTest allows one
// stdout capture at a time, so these calls must not be nested. The callable's own result has to
// leave through a captured variable, as only the text is returned.
template <class F>
std::string unicodeCapturedStdout(F&& run) {
    testing::internal::CaptureStdout();
    run();
    return testing::internal::GetCapturedStdout();
}

// A heap copy of exactly the bytes, so that AddressSanitizer catches any read past them.
std::unique_ptr<uint8_t[]> unicodeExactCopy(const UnicodeBytes& bytes) {
    auto copy = std::make_unique<uint8_t[]>(bytes.size());
    // An empty vector may have a null data pointer, which memcpy does not accept even for zero
    // bytes. The zero-length block itself is still a valid non-null pointer.
    if (!bytes.empty())
        memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

// Decodes through utf8ToUTF16 and gives the units, or nullopt when the decoder returns false. An
// empty input is a success, so it gives an engaged optional holding no units, which differs from a
// rejection.
std::optional<UnicodeUnits> decode16(const UnicodeBytes& bytes) {
    auto input = unicodeExactCopy(bytes);
    // One unit per input byte is the most UTF-8 can need: ASCII gives one unit for one byte, while
    // a four-byte sequence gives two units. The extra element keeps the output pointer non-null
    // for empty input, and the 0xFFFF fill makes units the decoder counted but did not write stand
    // out.
    UnicodeUnits out(bytes.size() + 1, u'\xFFFF');
    // A start value no test input could produce: if the decoder reported success without setting
    // the count, the resize below would give 12345 units and the comparison would fail.
    uint64_t count = 12345;
    if (!utf8ToUTF16(out.data(), input.get(), static_cast<int64_t>(bytes.size()), &count))
        return std::nullopt;
    out.resize(count);
    return out;
}

// Encodes through utf16ToUTF8 and gives the bytes, or nullopt when it stops early. The two
// optional out pointers receive the progress in both cases: units taken from the input and bytes
// put in the output.
std::optional<UnicodeBytes> encode8(const UnicodeUnits& units,
                                    bool allowNonASCII,
                                    uint64_t* consumed = nullptr,
                                    uint64_t* written = nullptr) {
    auto input = std::make_unique<char16_t[]>(units.size() + 1);
    std::copy(units.begin(), units.end(), input.get());
    // A heap block of exactly the counted length, so that a write past it is caught (under the
    // address sanitizer) whatever the outcome.
    const uint64_t length = utf16ToUTF8Length(input.get(), units.size());
    auto out = std::make_unique<char[]>(length);
    uint64_t used = 0;
    uint64_t bytes = 0;
    const bool ok = utf16ToUTF8(out.get(), input.get(), units.size(), &used, &bytes, allowNonASCII);
    // Progress is handed out before the result is looked at, because the failure tests need it
    // precisely when this function returns nullopt.
    if (consumed)
        *consumed = used;
    if (written)
        *written = bytes;
    // Holds on failure too, where fewer bytes are written than counted: for 'a' followed by a lone
    // 0xD800 only the one byte of 'a' is written. EXPECT is used since ASSERT returns without a
    // value and does not compile in a function that has to return one.
    EXPECT_LE(bytes, length);
    if (!ok)
        return std::nullopt;
    // A complete conversion writes exactly the counted length.
    EXPECT_EQ(bytes, length);
    return UnicodeBytes(out.get(), out.get() + bytes);
}

// glibc's iconv, the reference implementation. Null when it rejects the input (invalid or
// incomplete sequences).
std::optional<UnicodeBytes> iconvConvert(const char* from, const char* to, const UnicodeBytes& input) {
    // iconv_open takes the target first and the source second, the reverse of this helper's
    // parameters.
    iconv_t cd = iconv_open(to, from);
    // The error value of iconv_open is -1 cast to the descriptor type, not null. This case is a
    // broken test setup, not a rejected input, so it also records a test failure.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv_open " << from << " -> " << to;
        return std::nullopt;
    }
    // iconv wants a pointer to a non-const char pointer, so it works on a private copy and the
    // caller's bytes stay const without a cast.
    UnicodeBytes in = input;
    // Ample for the conversions used here: one UTF-8 byte grows to at most two bytes of UTF-16,
    // and two UTF-16 bytes to at most three of UTF-8. If the buffer ran out, iconv would return -1
    // and a valid input would look rejected. The constant 16 gives empty input a real buffer.
    UnicodeBytes out(input.size() * 4 + 16);
    char* inPtr = reinterpret_cast<char*>(in.data());
    size_t inLeft = in.size();
    char* outPtr = reinterpret_cast<char*>(out.data());
    size_t outLeft = out.size();
    size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    // A call with null input asks iconv to finish: it writes whatever it still holds and returns
    // to the initial state. It is skipped after an error so that the error result is not
    // overwritten.
    if (result != static_cast<size_t>(-1))
        result = iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    iconv_close(cd);
    // The descriptor is already closed here, so both ways out release it. Input left over counts
    // as a rejection just as an error does.
    if (result == static_cast<size_t>(-1) || inLeft != 0)
        return std::nullopt;
    // iconv lowers outLeft as it writes, so the difference is the written size. For the three
    // bytes 68 C3 A9 the buffer has 28 bytes, 4 are written, outLeft ends at 24 and the vector
    // shrinks to 4.
    out.resize(out.size() - outLeft);
    return out;
}

// Splits units low byte first with shifts, so the result does not depend on the host's byte order:
// 0x043F becomes 3F 04. This feeds both iconv and the string class under the name UTF-16LE.
UnicodeBytes unitsAsLEBytes(const UnicodeUnits& units) {
    UnicodeBytes bytes;
    for (char16_t u : units) {
        bytes.push_back(static_cast<uint8_t>(u));
        bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
    return bytes;
}

UnicodeUnits leBytesAsUnits(const UnicodeBytes& bytes) {
    UnicodeUnits units;
    // Comparing i + 1 with the size, not i with the size less one, keeps an empty vector from
    // wrapping around, and leaves out an odd last byte.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return units;
}

// Goes through the string class instead of the bare decoder, so it covers the other encodings as
// well. A null string becomes nullopt.
std::optional<UnicodeUnits> ourStringUnits(const UnicodeBytes& bytes, YStringEncoding encoding) {
    auto input = unicodeExactCopy(bytes);
    YSmartPtr<YString> string = YString::stringWithBytes(input.get(), bytes.size(), encoding);
    if (!string)
        return std::nullopt;
    // The units are copied into the returned vector before the local smart pointer lets go of the
    // string, so the result does not depend on the string's lifetime.
    return UnicodeUnits(string->characters(), string->characters() + string->length());
}

// UTF-8 of one code point (test oracle input; the code point is taken as valid).
void appendUTF8(UnicodeBytes& out, uint32_t cp) {
    // The ranges choose the shortest form, the only one a decoder may accept. Surrogate values are
    // not filtered here and would come out as three bytes that iconv rejects, so callers must
    // replace them first.
    if (cp < 0x80) {
        out.push_back(static_cast<uint8_t>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<uint8_t>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // For 0x20AC: 0x20AC >> 12 is 2, giving E2; the middle six bits are 2, giving 82; the low
        // six bits are 0x2C, giving AC.
        out.push_back(static_cast<uint8_t>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
    } else {
        // For 0x1F600: the top three bits are 0, giving F0; the next six are 0x1F, giving 9F; then
        // 0x18 gives 98 and 0 gives 80.
        out.push_back(static_cast<uint8_t>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
    }
}

// --- utf8ToUTF16 ------------------------------------------------------------------------------

TEST(YUnicodeTest, DecodesTwoByteSequence) {
    // The lead C3 carries 3 and the continuation A9 carries 0x29, so the value is 3 * 64 + 0x29 =
    // 0xE9.
    EXPECT_EQ(decode16({0x68, 0xC3, 0xA9}), (UnicodeUnits{0x0068, 0x00E9}));
}

TEST(YUnicodeTest, DecodesFourByteSequenceAsSurrogatePair) {
    // The bytes spell 0x1F600. Less 0x10000 that is 0xF600, whose upper ten bits are 0x3D and
    // lower ten 0x200, hence 0xD83D and 0xDE00.
    EXPECT_EQ(decode16({0xF0, 0x9F, 0x98, 0x80}), (UnicodeUnits{0xD83D, 0xDE00}));
}

TEST(YUnicodeTest, EmptyAndNegativeCountsSucceedWithNoUnits) {
    // The marker 'x' shows that neither call writes a unit, and the count starts at 99 to show
    // that it is really set to zero.
    char16_t out[1] = {u'x'};
    uint64_t count = 99;
    EXPECT_TRUE(utf8ToUTF16(out, "abc", 0, &count));
    EXPECT_EQ(count, 0u);
    // Reset, or the zero left by the first call would hide a second call that never touched the
    // count.
    count = 99;
    EXPECT_TRUE(utf8ToUTF16(out, "abc", -5, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(out[0], u'x');
}

// The shortest form of each length still decodes; the over-long ones fail in the table below.
TEST(YUnicodeTest, DecodesTheShortestFormsAtEachLengthBoundary) {
    // C2 80 is 0x80, the first value that needs two bytes; the form just below it, C1 BF, spells
    // 0x7F and has to fail.
    EXPECT_EQ(decode16({0xC2, 0x80}), (UnicodeUnits{0x0080}));
    EXPECT_EQ(decode16({0xE0, 0xA0, 0x80}), (UnicodeUnits{0x0800}));
    EXPECT_EQ(decode16({0xF0, 0x90, 0x80, 0x80}), (UnicodeUnits{0xD800, 0xDC00}));
    // The upper end rather than a shortest form: F4 8F BF BF is U+10FFFF, the last code point, and
    // gives the last possible pair. One step further, F4 90 80 80, is in the failure table.
    EXPECT_EQ(decode16({0xF4, 0x8F, 0xBF, 0xBF}), (UnicodeUnits{0xDBFF, 0xDFFF}));
}

// On failure the decoder returns false and leaves the count alone, so a caller must check the
// result before it reads the count. The encoder differs: it reports its progress when it fails.
TEST(YUnicodeTest, FailureLeavesTheOutCountUnwritten) {
    char16_t out[4];
    uint64_t count = 777;
    EXPECT_FALSE(utf8ToUTF16(out, "\xC3", 1, &count));
    EXPECT_EQ(count, 777u);
}

// One input the 16-bit decoder must reject, with text its debug message must contain.
struct DecodeFailureRow {
    // Also becomes the GoogleTest parameter name, so it has to be unique within the table and made
    // of letters, digits and underscores.
    const char* name;
    UnicodeBytes input;
    const char* message;
};

// GoogleTest finds this overload through the argument's namespace and uses it to describe the row;
// otherwise it would fall back to a generic dump of the struct's bytes.
void PrintTo(const DecodeFailureRow& row, std::ostream* out) {
    *out << row.name;
}

// Carries no state of its own; it ties the table rows to the tests below, each of which runs once
// for each row.
class YUnicodeDecodeFailureTest : public testing::TestWithParam<DecodeFailureRow> {};

TEST_P(YUnicodeDecodeFailureTest, FailsWithItsMessage) {
    const DecodeFailureRow& row = GetParam();
    // Level 3 is where the decoder's failure messages appear; the next test sets 2 and expects
    // silence.
    UnicodeConsoleLevel level(3);
    // Declared outside the lambda because the capture helper returns only the printed text.
    std::optional<UnicodeUnits> result;
    const std::string printed = unicodeCapturedStdout([&] { result = decode16(row.input); });
    EXPECT_FALSE(result.has_value());
    EXPECT_THAT(printed, testing::HasSubstr(row.message));
}

// Lowering the level must silence the message without changing the verdict, so the rejection is
// checked here again.
TEST_P(YUnicodeDecodeFailureTest, PrintsNothingBelowDebugLevel) {
    const DecodeFailureRow& row = GetParam();
    UnicodeConsoleLevel level(2);
    std::optional<UnicodeUnits> result;
    const std::string printed = unicodeCapturedStdout([&] { result = decode16(row.input); });
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(printed, "");
}

// The message tells which step gave up: fail1 for a two-byte sequence, fail2 for a three- or
// four-byte one, fail3 for a byte that cannot start a sequence. The surrogate messages are for
// values: ED A0 80 spells 0xD800 and F4 90 80 80 spells 0x110000. F0 8D A0 80 also spells 0xD800
// and is over-long as well, yet the surrogate message is expected, whereas F0 8F BF BF, an
// over-long 0xFFFF, gives fail2. The order of those checks therefore shows in the output.
INSTANTIATE_TEST_SUITE_P(
    Rows,
    YUnicodeDecodeFailureTest,
    testing::Values(DecodeFailureRow{"EncodedHighSurrogate", {0xED, 0xA0, 0x80}, "conv utf8 fail surrogate1"},
                    DecodeFailureRow{"EncodedLowSurrogate", {0xED, 0xBF, 0xBF}, "conv utf8 fail surrogate1"},
                    // A four-byte form of a surrogate value and one above U+10FFFF have their own message.
                    DecodeFailureRow{"FourByteSurrogate", {0xF0, 0x8D, 0xA0, 0x80}, "utf8 fail surrogate1"},
                    DecodeFailureRow{"AboveLastPlane", {0xF4, 0x90, 0x80, 0x80}, "utf8 fail surrogate1"},
                    // Over-long forms never decode: "/" and "." written long must not pass a path
                    // or host check as the characters they spell.
                    DecodeFailureRow{"OverlongSlash", {0xC0, 0xAF}, "conv utf8 fail1"},
                    DecodeFailureRow{"OverlongNul", {0xC0, 0x80}, "conv utf8 fail1"},
                    DecodeFailureRow{"OverlongTwoByteC1", {0xC1, 0xBF}, "conv utf8 fail1"},
                    DecodeFailureRow{"OverlongThreeByteDot", {0xE0, 0x80, 0xAE}, "conv utf8 fail2"},
                    DecodeFailureRow{"OverlongThreeByteLast", {0xE0, 0x9F, 0xBF}, "conv utf8 fail2"},
                    DecodeFailureRow{"OverlongFourByteSlash", {0xF0, 0x80, 0x80, 0xAF}, "conv utf8 fail2"},
                    DecodeFailureRow{"OverlongFourByteLast", {0xF0, 0x8F, 0xBF, 0xBF}, "conv utf8 fail2"},
                    DecodeFailureRow{"OverlongInsideText", {'a', '.', 0xC0, 0xAE, 'b'}, "conv utf8 fail1"},
                    DecodeFailureRow{"TruncatedTwoByte", {0xC3}, "conv utf8 fail1"},
                    DecodeFailureRow{"TwoByteWithoutContinuation", {0xC3, 0x41}, "conv utf8 fail1"},
                    DecodeFailureRow{"TruncatedThreeByte", {0xE2, 0x82}, "conv utf8 fail2"},
                    DecodeFailureRow{"TruncatedFourByte", {0xF0, 0x9F, 0x98}, "conv utf8 fail2"},
                    DecodeFailureRow{"FourByteWithBadThird", {0xF0, 0x9F, 0x41, 0x80}, "conv utf8 fail2"},
                    DecodeFailureRow{"LoneContinuation", {0x80}, "conv utf8 fail3"},
                    DecodeFailureRow{"FiveByteLead", {0xF8, 0x88, 0x80, 0x80, 0x80}, "conv utf8 fail3"},
                    DecodeFailureRow{"ByteFF", {0xFF}, "conv utf8 fail3"},
                    // The failure sits behind a long ASCII run, past the vector fast path's first blocks.
                    DecodeFailureRow{"AfterLongASCIIRun",
                                     {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k',
                                      'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 0x80},
                                     "conv utf8 fail3"}),
    [](const testing::TestParamInfo<DecodeFailureRow>& info) { return std::string(info.param.name); });

TEST(YUnicodeTest, FailurePrintsAHexDumpAtDebugLevel) {
    UnicodeConsoleLevel level(3);
    // The input is a good byte followed by a cut-off lead, and both are looked for: the dump has
    // to show the text before the broken place too, in upper-case hex.
    const std::string printed = unicodeCapturedStdout([] { (void)decode16({0x41, 0xC3}); });
    EXPECT_THAT(printed, testing::HasSubstr("41"));
    EXPECT_THAT(printed, testing::HasSubstr("C3"));
}

// --- utf8ToUTF32 ------------------------------------------------------------------------------

TEST(YUnicodeTest, UTF32GivesOneValuePerSequence) {
    // Fourteen bytes in five sequences of 1, 2, 3, 4 and 4 bytes. The last two take one value each
    // here, where UTF-16 would need a pair for both.
    const UnicodeBytes bytes = {0x41, 0xC3, 0xA9, 0xEF, 0xBF, 0xBD, 0xF4,
                                0x8F, 0xBF, 0xBF, 0xF0, 0x9F, 0x98, 0x80};
    auto input = unicodeExactCopy(bytes);
    uint32_t out[16];
    uint64_t count = 0;
    ASSERT_TRUE(utf8ToUTF32(out, input.get(), static_cast<int64_t>(bytes.size()), &count));
    // An ASSERT, because the array is uninitialised and the reads below are meaningful only if
    // five values were written.
    ASSERT_EQ(count, 5u);
    EXPECT_EQ(out[0], 0x41u);
    EXPECT_EQ(out[1], 0xE9u);
    EXPECT_EQ(out[2], 0xFFFDu);
    EXPECT_EQ(out[3], 0x10FFFFu);
    EXPECT_EQ(out[4], 0x1F600u);
}

// One case for each structural message: a two-byte lead with nothing after it, a three-byte
// sequence cut after its second byte, and a continuation byte with no lead.
TEST(YUnicodeTest, UTF32FailsOnBrokenSequences) {
    UnicodeConsoleLevel level(3);
    uint32_t out[8];
    uint64_t count = 0;
    std::string printed = unicodeCapturedStdout([&] { EXPECT_FALSE(utf8ToUTF32(out, "\xC3", 1, &count)); });
    EXPECT_THAT(printed, testing::HasSubstr("conv utf8 fail1"));
    printed = unicodeCapturedStdout([&] { EXPECT_FALSE(utf8ToUTF32(out, "\xE2\x82", 2, &count)); });
    EXPECT_THAT(printed, testing::HasSubstr("conv utf8 fail2"));
    printed = unicodeCapturedStdout([&] { EXPECT_FALSE(utf8ToUTF32(out, "\x80", 1, &count)); });
    EXPECT_THAT(printed, testing::HasSubstr("conv utf8 fail3"));
}

// The 32-bit decoder refuses what the 16-bit one refuses: no value it gives is a surrogate, above
// U+10FFFF or the long form of a shorter sequence.
TEST(YUnicodeTest, UTF32RefusesWhatIsNoCharacter) {
    // F7 BF BF BF carries 21 set bits, 0x1FFFFF, the most the four-byte pattern can hold. F0 82 82
    // AC spells 0x20AC, whose proper form is the three bytes E2 82 AC.
    struct Row {
        const char* name;
        UnicodeBytes input;
        const char* message;
    } rows[] = {
        {"encoded surrogate", {0xED, 0xA0, 0x80}, "conv utf8 fail surrogate1"},
        {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, "utf8 fail surrogate1"},
        {"largest four-byte value", {0xF7, 0xBF, 0xBF, 0xBF}, "utf8 fail surrogate1"},
        {"over-long slash", {0xC0, 0xAF}, "conv utf8 fail1"},
        {"over-long three-byte", {0xE0, 0x80, 0xAF}, "conv utf8 fail2"},
        {"over-long four-byte", {0xF0, 0x82, 0x82, 0xAC}, "conv utf8 fail2"},
    };
    UnicodeConsoleLevel level(3);
    for (const Row& row : rows) {
        // The rows run in one plain loop, not as separate parameterised tests, so the trace is
        // what names the row in a failure report.
        SCOPED_TRACE(row.name);
        auto input = unicodeExactCopy(row.input);
        uint32_t out[8];
        // Checked again after the call: like the 16-bit decoder, this one leaves the count
        // unwritten when it fails.
        uint64_t count = 99;
        // Starts as true, so the check below passes only if the call really ran and returned
        // false.
        bool decoded = true;
        const std::string printed = unicodeCapturedStdout(
            [&] { decoded = utf8ToUTF32(out, input.get(), static_cast<int64_t>(row.input.size()), &count); });
        EXPECT_FALSE(decoded);
        EXPECT_EQ(count, 99u);
        EXPECT_THAT(printed, testing::HasSubstr(row.message));
    }
}

// --- utf16ToUTF8 ------------------------------------------------------------------------------

TEST(YUnicodeTest, EncodesEachUnitClass) {
    EXPECT_EQ(encode8({0x41}, true), (UnicodeBytes{0x41}));
    EXPECT_EQ(encode8({0xE9}, true), (UnicodeBytes{0xC3, 0xA9}));
    EXPECT_EQ(encode8({0x20AC}, true), (UnicodeBytes{0xE2, 0x82, 0xAC}));
    // 0xD840 contributes 0x40 << 10, so the pair stands for 0x10000 + 0x10000 = 0x20000. The next
    // line is the smallest pair, 0x10000.
    EXPECT_EQ(encode8({0xD840, 0xDC00}, true), (UnicodeBytes{0xF0, 0xA0, 0x80, 0x80}));
    EXPECT_EQ(encode8({0xD800, 0xDC00}, true), (UnicodeBytes{0xF0, 0x90, 0x80, 0x80}));
}

TEST(YUnicodeTest, EncodeFailureReportsProgress) {
    uint64_t consumed = 0;
    uint64_t written = 0;
    // A low surrogate without a high one before it stops the walk at index 2. Both counts are 2
    // since the two letters take a byte each.
    EXPECT_FALSE(encode8({'a', 'b', 0xDC00, 'c'}, true, &consumed, &written));
    EXPECT_EQ(consumed, 2u);
    EXPECT_EQ(written, 2u);
    EXPECT_FALSE(encode8({'a', 0xD800}, true, &consumed, &written));
    EXPECT_EQ(consumed, 1u);
    // The high surrogate is what fails, not the 'x' behind it, so nothing counts as consumed. A
    // caller can thus take the consumed count as the index of the offending unit.
    EXPECT_FALSE(encode8({0xD800, 'x'}, true, &consumed, &written));
    EXPECT_EQ(consumed, 0u);
    // Without non-ASCII, the first unit of 128 or more stops the walk, even behind a long run.
    UnicodeUnits units(20, u'a');
    units.push_back(0xE9);
    EXPECT_FALSE(encode8(units, false, &consumed, &written));
    EXPECT_EQ(consumed, 20u);
    EXPECT_EQ(written, 20u);
}

// --- Vector paths -----------------------------------------------------------------------------

struct UnicodePath {
    // One implementation of the two vectorised operations. The length function takes units and
    // their number and returns UTF-8 bytes; the swap function takes the destination first, then
    // the source, and its count is in 16-bit units, not bytes.
    const char* name;
    uint64_t (*length)(const char16_t*, uint64_t);
    void (*swap)(void*, const void*, uint64_t);
};

// The portable path first, then every vector path this machine can run.
std::vector<UnicodePath> unicodePaths() {
    std::vector<UnicodePath> paths{
        {"scalar", yunicode::utf16ToUTF8LengthScalar, yunicode::utf16SwapBytesScalar}};
#if defined(__SSE2__)
    // The compiler's target settles this one: when the macro is defined the whole program may
    // already use SSE2, so no check at run time is needed.
    paths.push_back({"sse2", yunicode::utf16ToUTF8LengthSSE2, yunicode::utf16SwapBytesSSE2});
#endif
#if defined(__x86_64__)
    // Being compiled in does not mean the processor has AVX2, and running those instructions
    // without it would kill the process, so this path is added only after a check at run time.
    if (yunicode::hasAVX2())
        paths.push_back({"avx2", yunicode::utf16ToUTF8LengthAVX2, yunicode::utf16SwapBytesAVX2});
#endif
    return paths;
}

// Every unit value in order (so 0xDBFF meets 0xDC00: one pair), then the same with each start and
// end cut off by up to 33 units, which moves every unit through every lane and leaves a high
// surrogate last where the cut falls after it.
TEST(YUnicodeTest, EveryPathCountsEveryUnitValueAtEveryOffset) {
    UnicodeUnits all(0x10000);
    // The counter is wider than a unit on purpose: a char16_t wraps from 0xFFFF to 0 and would
    // never reach the end of the loop.
    for (uint32_t u = 0; u < 0x10000; ++u)
        all[u] = static_cast<char16_t>(u);
    const std::vector<UnicodePath> paths = unicodePaths();
    for (uint64_t cut = 0; cut <= 33; ++cut) {
        SCOPED_TRACE(cut);
        const uint64_t count = all.size() - cut;
        // Reference values for this cut, from the portable counter. That counter is tied down
        // separately by the sum after the loop, which works out to 128 + 3840 + 190458 + 4 =
        // 194430 bytes.
        const uint64_t fromStart = yunicode::utf16ToUTF8LengthScalar(all.data() + cut, count);
        const uint64_t toEnd = yunicode::utf16ToUTF8LengthScalar(all.data(), count);
        for (const UnicodePath& path : paths) {
            SCOPED_TRACE(path.name);
            EXPECT_EQ(path.length(all.data() + cut, count), fromStart);
            EXPECT_EQ(path.length(all.data(), count), toEnd);
        }
    }
    // 0x80 one-byte units, 0x780 two-byte ones, one pair (4) among the rest three bytes a unit.
    EXPECT_EQ(yunicode::utf16ToUTF8LengthScalar(all.data(), all.size()),
              0x80u + 0x780u * 2 + (0x10000u - 0x800u - 2) * 3 + 4);
}

// A surrogate pair, a lone high and a lone low at each position of windows around the vector
// widths, on one-, two- and three-byte backgrounds: the count is what utf16ToUTF8 writes.
TEST(YUnicodeTest, EveryPathCountsSurrogatesAtEachPosition) {
    const std::vector<UnicodePath> paths = unicodePaths();
    for (char16_t background : {u'a', u'\u00E9', u'\u4E16'}) {
        // The sizes up to 40 with each position in them make 820 windows, times three shapes and
        // three backgrounds: 7380 inputs for each path. The small sizes also reach whatever code
        // handles the units left over after the last full vector.
        for (uint64_t size = 1; size <= 40; ++size) {
            for (uint64_t at = 0; at < size; ++at) {
                for (int shape = 0; shape < 3; ++shape) {
                    UnicodeUnits units(size, background);
                    // Shape 0 is a pair, shape 1 a lone high surrogate, shape 2 a lone low one.
                    if (shape == 0) {
                        units[at] = 0xD83D;
                        // At the last position only the high half fits, so shape 0 turns into a
                        // lone high surrogate there, and writing the low half would run past the
                        // vector.
                        if (at + 1 < size)
                            units[at + 1] = 0xDE00;
                    } else {
                        units[at] = shape == 1 ? 0xD83D : 0xDE00;
                    }
                    SCOPED_TRACE(testing::Message() << "size " << size << " at " << at << " shape " << shape
                                                    << " background " << static_cast<int>(background));
                    const uint64_t expected = yunicode::utf16ToUTF8LengthScalar(units.data(), size);
                    // Only windows with a complete pair can be encoded, as a lone surrogate makes
                    // utf16ToUTF8 fail and leaves no size to compare. With 'a' as background, size
                    // 3 and the pair at 1, both sides give 1 + 4 = 5 bytes.
                    if (shape == 0 && at + 1 < size) {
                        const std::optional<UnicodeBytes> bytes = encode8(units, true);
                        ASSERT_TRUE(bytes);
                        EXPECT_EQ(bytes->size(), expected);
                    }
                    for (const UnicodePath& path : paths)
                        EXPECT_EQ(path.length(units.data(), size), expected) << path.name;
                }
            }
        }
    }
}

// Long runs cross the points where the vector paths fold their 16-bit sums: the largest sum a step
// (three-byte units), pairs (a high and a low in every lane pair) and pairs cut by those points.
TEST(YUnicodeTest, EveryPathCountsLongRuns) {
    // Odd, so that the pairs array ends on a high surrogate with no partner. It is also long
    // enough to overflow 16-bit sums that are never folded: split over eight lanes, each gets
    // about 37500 units, or 112500 bytes at three a unit, well over 65535.
    const uint64_t count = 300001;
    UnicodeUnits threeByte(count, 0xFFFF);
    UnicodeUnits pairs(count);
    for (uint64_t i = 0; i < count; ++i)
        pairs[i] = i % 2 ? 0xDE00 : 0xD83D;
    UnicodeUnits shifted(count, u'x');
    // Unit 0 stays 'x', so the pairs start at odd indices and straddle the boundaries that the
    // pairs array lines up with. The last pair fills indices 299999 and 300000, leaving no other
    // 'x'.
    for (uint64_t i = 1; i + 1 < count; i += 2) {
        shifted[i] = 0xD83D;
        shifted[i + 1] = 0xDE00;
    }
    for (const UnicodePath& path : unicodePaths()) {
        SCOPED_TRACE(path.name);
        EXPECT_EQ(path.length(threeByte.data(), count), count * 3);
        // 150000 pairs of four bytes and a lone high surrogate counted as three, 600003 in all.
        EXPECT_EQ(path.length(pairs.data(), count), (count / 2) * 4 + 3);
        // One byte for the 'x' and 150000 pairs of four bytes, 600001 in all.
        EXPECT_EQ(path.length(shifted.data(), count), 1 + ((count - 1) / 2) * 4);
    }
}

// Every unit value byte-swapped, from and to unaligned places, at lengths around the vector widths.
TEST(YUnicodeTest, EveryPathSwapsBytesLikeThePortableOne) {
    // The unused first byte shifts the units to an odd offset, so a path that needed aligned loads
    // would fail here.
    UnicodeBytes source(2 * 0x10000 + 1);
    for (uint32_t u = 0; u < 0x10000; ++u) {
        source[1 + 2 * u] = static_cast<uint8_t>(u);
        source[2 + 2 * u] = static_cast<uint8_t>(u >> 8);
    }
    UnicodeBytes expected(2 * 0x10000);
    for (uint32_t u = 0; u < 0x10000; ++u) {
        // Built byte by byte, high byte first, so the answer does not come from any of the swap
        // functions. 0x043F lies in the source as 3F 04 and is expected as 04 3F.
        expected[2 * u] = static_cast<uint8_t>(u >> 8);
        expected[2 * u + 1] = static_cast<uint8_t>(u);
    }
    for (const UnicodePath& path : unicodePaths()) {
        SCOPED_TRACE(path.name);
        // One guard byte in front and two behind, all 0xAA. The swapped data fills indices 1 to
        // 131072.
        UnicodeBytes out(2 * 0x10000 + 3, 0xAA);
        path.swap(out.data() + 1, source.data() + 1, 0x10000);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + 1));
        EXPECT_EQ(out[0], 0xAA);
        // Size less two is index 131073, the first byte after the data, so a write even one byte
        // too far shows.
        EXPECT_EQ(out[out.size() - 2], 0xAA);
        // Short counts, zero included, exercise the leftover units after the last full vector. The
        // last element of each small buffer is a guard directly behind the data.
        for (uint64_t count = 0; count <= 40; ++count) {
            UnicodeBytes small(2 * count + 2, 0xAA);
            path.swap(small.data() + 1, source.data() + 1, count);
            EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + static_cast<int64_t>(2 * count),
                                   small.begin() + 1))
                << count;
            EXPECT_EQ(small.back(), 0xAA) << count;
        }
    }
}

// Checks both ends of each lead byte range. The function judges by the bit pattern of a single
// byte: C0 gives 2 and F8 gives 5 although the decoders refuse sequences starting with them, so a
// positive length does not mean the sequence is valid.
TEST(YUnicodeTest, SequenceLengthOfLeadBytes) {
    EXPECT_EQ(utf8SequenceLength(0x00), 1);
    EXPECT_EQ(utf8SequenceLength(0x7F), 1);
    EXPECT_EQ(utf8SequenceLength(0x80), -1);
    EXPECT_EQ(utf8SequenceLength(0xBF), -1);
    EXPECT_EQ(utf8SequenceLength(0xC0), 2);
    EXPECT_EQ(utf8SequenceLength(0xDF), 2);
    EXPECT_EQ(utf8SequenceLength(0xE0), 3);
    EXPECT_EQ(utf8SequenceLength(0xEF), 3);
    EXPECT_EQ(utf8SequenceLength(0xF0), 4);
    EXPECT_EQ(utf8SequenceLength(0xF7), 4);
    EXPECT_EQ(utf8SequenceLength(0xF8), 5);
    EXPECT_EQ(utf8SequenceLength(0xFB), 5);
    EXPECT_EQ(utf8SequenceLength(0xFC), 6);
    EXPECT_EQ(utf8SequenceLength(0xFD), 6);
    EXPECT_EQ(utf8SequenceLength(0xFE), -1);
    EXPECT_EQ(utf8SequenceLength(0xFF), -1);
}

TEST(YUnicodeTest, CheckSequencesClassifiesStructure) {
    // Three letters, a two-byte and a four-byte sequence: 3 + 2 + 4 = 9 bytes.
    EXPECT_EQ(utf8CheckSequences("abc\xC3\xA9\xF0\x9F\x98\x80", 9), YUTF8Check::kValid);
    // Value tests are the decoder's: an encoded surrogate is structurally fine.
    EXPECT_EQ(utf8CheckSequences("\xED\xA0\x80", 3), YUTF8Check::kValid);
    EXPECT_EQ(utf8CheckSequences("\xC3", 1), YUTF8Check::kBadTwoByte);
    EXPECT_EQ(utf8CheckSequences("\xF0\x9F\x98", 3), YUTF8Check::kBadMultiByte);
    EXPECT_EQ(utf8CheckSequences("\xE2\x41\x41", 3), YUTF8Check::kBadMultiByte);
    // Twelve letters come first, so the bad byte has to be found behind a run of ASCII.
    EXPECT_EQ(utf8CheckSequences("abcdefghijkl\x80", 13), YUTF8Check::kBadLead);
    // A bad lead here even though utf8SequenceLength gives 5 for the same byte: this check stops
    // at four-byte forms.
    EXPECT_EQ(utf8CheckSequences("\xF8", 1), YUTF8Check::kBadLead);
}

// --- Conversions checked against glibc iconv ----------------------------------------------------

// What a row expects of our decoder next to iconv's.
enum class Expect {
    kSameAsIconv,     // both accept with the same units, or both reject
    kOursDocumented,  // iconv rejects or differs; we give `documented` by our own rules
};

// The same input bytes go to both sides: encoding selects our decoder and iconvName the reference
// one. The two need not have matching names, as the row that decodes YStringEncodingASCII against
// UTF-8 shows.
struct IconvRow {
    const char* name;
    YStringEncoding encoding;
    const char* iconvName;
    UnicodeBytes input;
    Expect expect;
    std::optional<UnicodeUnits> documented;  // for kOursDocumented: our units, or nullopt for a rejection
};

void PrintTo(const IconvRow& row, std::ostream* out) {
    *out << row.name;
}

class YUnicodeIconvTest : public testing::TestWithParam<IconvRow> {};

TEST_P(YUnicodeIconvTest, DecodesLikeIconvOrAsDocumented) {
    const IconvRow& row = GetParam();
    // Rows that are rejected would otherwise print; level 0 together with the discarded capture
    // keeps the test log quiet.
    UnicodeConsoleLevel level(0);
    std::optional<UnicodeUnits> ours;
    unicodeCapturedStdout([&] { ours = ourStringUnits(row.input, row.encoding); });
    // Naming the byte order matters: for plain UTF-16 glibc puts a byte order mark in front of its
    // output, and the units would no longer line up.
    std::optional<UnicodeBytes> reference = iconvConvert(row.iconvName, "UTF-16LE", row.input);
    // Stays empty when iconv rejects the input. Comparing the two optionals then covers both kinds
    // of agreement, equal units and a shared rejection.
    std::optional<UnicodeUnits> theirs;
    if (reference)
        theirs = leBytesAsUnits(*reference);
    if (row.expect == Expect::kSameAsIconv) {
        EXPECT_EQ(ours, theirs);
    } else {
        EXPECT_EQ(ours, row.documented);
        // Keeps the documented rows honest: one that no longer differs from iconv fails, so the
        // list of exceptions cannot go stale unnoticed.
        EXPECT_NE(ours, theirs) << "iconv agrees now: make this row kSameAsIconv";
    }
}

// Eleven units that need one, two, three and four bytes in UTF-8, 18 bytes in total, so one string
// covers each encoded length.
const UnicodeUnits kHelloCyrillicEmoji = {'h', 'i',    ' ', 0x043F, 0x0440, 0x0438,
                                          ' ', 0x4E16, ' ', 0xD83D, 0xDE00};

// Where the byte order is named, a byte order mark is an ordinary character, so the rows ending in
// BomKept expect it on both sides. In the documented UTF-32 rows, 0x0001F600 is cut to 0xF600 and
// 0x00110041 to 0x0041, while iconv gives a pair for the first and rejects the second.
// Utf16HostOrder pairs the host-order encoding with UTF-16LE, so it holds on a little-endian
// machine only.
INSTANTIATE_TEST_SUITE_P(
    Rows,
    YUnicodeIconvTest,
    testing::Values(
        // UTF-8.
        IconvRow{"Utf8Ascii",
                 YStringEncodingUTF8,
                 "UTF-8",
                 {'A', 'S', 'C', 'I', 'I', ' ', '~', 0x7F},
                 Expect::kSameAsIconv,
                 {}},
        IconvRow{"Utf8Bmp",
                 YStringEncodingUTF8,
                 "UTF-8",
                 {0xD0, 0xBF, 0xE4, 0xB8, 0x96, 0xE2, 0x82, 0xAC, 0xEF, 0xBF, 0xBD},
                 Expect::kSameAsIconv,
                 {}},
        IconvRow{"Utf8SurrogatePair",
                 YStringEncodingUTF8,
                 "UTF-8",
                 {0xF0, 0x9F, 0x98, 0x80, 0xF4, 0x8F, 0xBF, 0xBF},
                 Expect::kSameAsIconv,
                 {}},
        IconvRow{"Utf8Bom", YStringEncodingUTF8, "UTF-8", {0xEF, 0xBB, 0xBF, 'a'}, Expect::kSameAsIconv, {}},
        IconvRow{"Utf8ASCIICodeIsUTF8",
                 YStringEncodingASCII,
                 "UTF-8",
                 {'a', 0xC3, 0xA9},
                 Expect::kSameAsIconv,
                 {}},
        IconvRow{"Utf8LoneContinuation", YStringEncodingUTF8, "UTF-8", {'a', 0x80}, Expect::kSameAsIconv, {}},
        IconvRow{"Utf8Truncated", YStringEncodingUTF8, "UTF-8", {'a', 0xE2, 0x82}, Expect::kSameAsIconv, {}},
        IconvRow{"Utf8EncodedSurrogate",
                 YStringEncodingUTF8,
                 "UTF-8",
                 {0xED, 0xA0, 0x80},
                 Expect::kSameAsIconv,
                 {}},
        IconvRow{"Utf8AboveLastPlane",
                 YStringEncodingUTF8,
                 "UTF-8",
                 {0xF4, 0x90, 0x80, 0x80},
                 Expect::kSameAsIconv,
                 {}},
        IconvRow{"Utf8FiveByteLead",
                 YStringEncodingUTF8,
                 "UTF-8",
                 {0xF8, 0x88, 0x80, 0x80, 0x80},
                 Expect::kSameAsIconv,
                 {}},
        // Over-long forms are refused, as iconv refuses them.
        IconvRow{"Utf8OverlongNul", YStringEncodingUTF8, "UTF-8", {0xC0, 0x80}, Expect::kSameAsIconv, {}},
        IconvRow{"Utf8OverlongSlash",
                 YStringEncodingUTF8,
                 "UTF-8",
                 {'/', 0xE0, 0x80, 0xAF},
                 Expect::kSameAsIconv,
                 {}},
        IconvRow{"Utf8OverlongFourByte",
                 YStringEncodingUTF8,
                 "UTF-8",
                 {0xF0, 0x82, 0x82, 0xAC},
                 Expect::kSameAsIconv,
                 {}},
        // UTF-16 big-endian.
        IconvRow{"Utf16BeAscii",
                 YStringEncodingUTF16BE,
                 "UTF-16BE",
                 {0, 'h', 0, 'i'},
                 Expect::kSameAsIconv,
                 {}},
        IconvRow{"Utf16BeBmp",
                 YStringEncodingUTF16BE,
                 "UTF-16BE",
                 {0x04, 0x3F, 0x4E, 0x16},
                 Expect::kSameAsIconv,
                 {}},
        IconvRow{"Utf16BePair",
                 YStringEncodingUTF16BE,
                 "UTF-16BE",
                 {0xD8, 0x3D, 0xDE, 0x00},
                 Expect::kSameAsIconv,
                 {}},
        IconvRow{"Utf16BeBomKept",
                 YStringEncodingUTF16BE,
                 "UTF-16BE",
                 {0xFE, 0xFF, 0, 'a'},
                 Expect::kSameAsIconv,
                 {}},
        // Units are copied as they are: lone surrogates stay, an odd last byte is dropped.
        IconvRow{"Utf16BeLoneLowSurrogate",
                 YStringEncodingUTF16BE,
                 "UTF-16BE",
                 {0xDC, 0x00, 0, 'a'},
                 Expect::kOursDocumented,
                 UnicodeUnits{0xDC00, 'a'}},
        IconvRow{"Utf16BeOddLength",
                 YStringEncodingUTF16BE,
                 "UTF-16BE",
                 {0, 'a', 0},
                 Expect::kOursDocumented,
                 UnicodeUnits{'a'}},
        // UTF-16 little-endian.
        IconvRow{"Utf16LeAscii",
                 YStringEncodingUTF16LE,
                 "UTF-16LE",
                 {'h', 0, 'i', 0},
                 Expect::kSameAsIconv,
                 {}},
        IconvRow{"Utf16LeBmp",
                 YStringEncodingUTF16LE,
                 "UTF-16LE",
                 {0x3F, 0x04, 0x16, 0x4E},
                 Expect::kSameAsIconv,
                 {}},
        IconvRow{"Utf16LePair",
                 YStringEncodingUTF16LE,
                 "UTF-16LE",
                 {0x3D, 0xD8, 0x00, 0xDE},
                 Expect::kSameAsIconv,
                 {}},
        IconvRow{"Utf16LeBomKept",
                 YStringEncodingUTF16LE,
                 "UTF-16LE",
                 {0xFF, 0xFE, 'a', 0},
                 Expect::kSameAsIconv,
                 {}},
        IconvRow{"Utf16LeLoneHighSurrogate",
                 YStringEncodingUTF16LE,
                 "UTF-16LE",
                 {'a', 0, 0x00, 0xD8},
                 Expect::kOursDocumented,
                 UnicodeUnits{'a', 0xD800}},
        IconvRow{"Utf16LeOddLength",
                 YStringEncodingUTF16LE,
                 "UTF-16LE",
                 {'a', 0, 'b'},
                 Expect::kOursDocumented,
                 UnicodeUnits{'a'}},
        IconvRow{"Utf16HostOrder",
                 YStringEncodingUnicode,
                 "UTF-16LE",
                 {0x3F, 0x04, 'a', 0},
                 Expect::kSameAsIconv,
                 {}},
        // UTF-32 little-endian: each value cut to its low 16 bits, so only the BMP agrees.
        IconvRow{"Utf32LeAscii",
                 YStringEncodingUTF32LE,
                 "UTF-32LE",
                 {'h', 0, 0, 0, 'i', 0, 0, 0},
                 Expect::kSameAsIconv,
                 {}},
        IconvRow{"Utf32LeBmp",
                 YStringEncodingUTF32LE,
                 "UTF-32LE",
                 {0x3F, 0x04, 0, 0, 0x16, 0x4E, 0, 0},
                 Expect::kSameAsIconv,
                 {}},
        IconvRow{"Utf32LeBomKept",
                 YStringEncodingUTF32LE,
                 "UTF-32LE",
                 {0xFF, 0xFE, 0, 0, 'a', 0, 0, 0},
                 Expect::kSameAsIconv,
                 {}},
        IconvRow{"Utf32LeAstralCut",
                 YStringEncodingUTF32LE,
                 "UTF-32LE",
                 {0x00, 0xF6, 0x01, 0x00},
                 Expect::kOursDocumented,
                 UnicodeUnits{0xF600}},
        IconvRow{"Utf32LeBeyondUnicodeCut",
                 YStringEncodingUTF32LE,
                 "UTF-32LE",
                 {0x41, 0x00, 0x11, 0x00},
                 Expect::kOursDocumented,
                 UnicodeUnits{0x0041}},
        IconvRow{"Utf32LeSurrogateValueKept",
                 YStringEncodingUTF32LE,
                 "UTF-32LE",
                 {0x00, 0xD8, 0, 0},
                 Expect::kOursDocumented,
                 UnicodeUnits{0xD800}},
        IconvRow{"Utf32LeTrailingBytesDropped",
                 YStringEncodingUTF32LE,
                 "UTF-32LE",
                 {'a', 0, 0, 0, 'b', 0},
                 Expect::kOursDocumented,
                 UnicodeUnits{'a'}}),
    [](const testing::TestParamInfo<IconvRow>& info) { return std::string(info.param.name); });

// Input for the encoding direction. There is no expected output, as iconv supplies it; a row must
// not contain a zero unit, because the test measures the UTF-8 result with strlen.
struct EncodeRow {
    const char* name;
    UnicodeUnits units;
};

void PrintTo(const EncodeRow& row, std::ostream* out) {
    *out << row.name;
}

class YUnicodeIconvEncodeTest : public testing::TestWithParam<EncodeRow> {};

// From units to UTF-8 and UTF-16BE, where our encoders and iconv reject the same inputs.
TEST_P(YUnicodeIconvEncodeTest, EncodesLikeIconv) {
    const EncodeRow& row = GetParam();
    const UnicodeBytes le = unitsAsLEBytes(row.units);
    // UTF-16 input is taken unit by unit without checking pairs, so even the rows with a lone
    // surrogate must give a string here; the rejection is expected later, from UTF8String.
    YSmartPtr<YString> string = YString::stringWithBytes(le.data(), le.size(), YStringEncodingUTF16LE);
    ASSERT_TRUE(string);

    std::optional<UnicodeBytes> utf8Ours;
    // A null result means the units have no UTF-8 form. The optional then stays empty and has to
    // match an iconv rejection.
    if (const char* utf8 = string->UTF8String())
        utf8Ours = UnicodeBytes(utf8, utf8 + strlen(utf8));
    EXPECT_EQ(utf8Ours, iconvConvert("UTF-16LE", "UTF-8", le));

    std::optional<UnicodeBytes> beOurs;
    // The data object lives until the end of this block, so its bytes are copied out inside it.
    if (YSmartPtr<YData> data = string->dataUsingEncoding(YStringEncodingUTF16BE)) {
        const auto* bytes = static_cast<const uint8_t*>(data->bytes());
        beOurs = UnicodeBytes(bytes, bytes + data->length());
    }
    // UTF-16BE data is the units byte-swapped, lone surrogates included; iconv refuses those.
    const bool hasLoneSurrogate = !iconvConvert("UTF-16LE", "UTF-8", le).has_value();
    // iconv's refusal to produce UTF-8 serves as the test for a lone surrogate. Such rows have no
    // reference bytes, so only the presence of our data is checked.
    if (!hasLoneSurrogate)
        EXPECT_EQ(beOurs, iconvConvert("UTF-16LE", "UTF-16BE", le));
    else
        EXPECT_TRUE(beOurs.has_value());
}

// The last three rows are the ways a surrogate can lack its partner: a low one alone, a high one
// at the end, and a high one before an ordinary unit. In Pairs, 0xDBFF 0xDFFF is the highest code
// point, U+10FFFF.
INSTANTIATE_TEST_SUITE_P(Rows,
                         YUnicodeIconvEncodeTest,
                         testing::Values(EncodeRow{"Ascii", {'a', 'b', 'c'}},
                                         EncodeRow{"Bmp", {0x00E9, 0x043F, 0x4E16, 0xFFFD}},
                                         EncodeRow{"Pairs", {0xD83D, 0xDE00, 'x', 0xDBFF, 0xDFFF}},
                                         EncodeRow{"Mixed", kHelloCyrillicEmoji},
                                         EncodeRow{"Bom", {0xFEFF, 'a'}},
                                         EncodeRow{"LoneLow", {'a', 0xDC00}},
                                         EncodeRow{"LoneHighAtEnd", {'a', 0xD800}},
                                         EncodeRow{"HighBeforeNonSurrogate", {0xD800, 'a'}}),
                         [](const testing::TestParamInfo<EncodeRow>& info) {
                             return std::string(info.param.name);
                         });

// Random valid text of every length around the vector widths, at every alignment: the fast paths
// must give exactly what iconv gives.
TEST(YUnicodeTest, RandomValidTextMatchesIconvInBothDirections) {
    // The fixed seed makes each run draw the same texts, so the round number in a failure is
    // enough to find the input again.
    std::mt19937 random(20240611);
    // Ten equally likely draws: 0 to 5 give ASCII, 6 a two-byte value, 7 and 8 a three-byte one
    // and 9 a four-byte one. Mostly ASCII text has runs long enough for a fast path, broken at
    // random places.
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<uint32_t> ascii(0x01, 0x7F);
    std::uniform_int_distribution<uint32_t> twoByte(0x80, 0x7FF);
    std::uniform_int_distribution<uint32_t> bmp(0x800, 0xFFFD);
    std::uniform_int_distribution<uint32_t> astral(0x10000, 0x10FFFF);
    for (int round = 0; round < 400; ++round) {
        UnicodeBytes text;
        // Cycles through 0 to 69 code points, so in 400 rounds each length comes up at least five
        // times, each time with different text.
        const int codePoints = round % 70;
        for (int i = 0; i < codePoints; ++i) {
            const int k = kind(random);
            uint32_t cp = k < 6   ? ascii(random)
                          : k < 7 ? twoByte(random)
                          : k < 9 ? bmp(random)
                                  : astral(random);
            // The three-byte range runs across the surrogates. Left in, such a value would be
            // encoded as it stands, iconv would reject it and the ASSERT below would fail.
            if (cp >= 0xD800 && cp <= 0xDFFF)
                cp = 'z';
            appendUTF8(text, cp);
        }
        SCOPED_TRACE(round);
        std::optional<UnicodeUnits> ours = decode16(text);
        std::optional<UnicodeBytes> reference = iconvConvert("UTF-8", "UTF-16LE", text);
        // Both must hold before the optionals are dereferenced; the text is valid by construction,
        // so a rejection on either side is an error.
        ASSERT_TRUE(reference);
        ASSERT_TRUE(ours);
        EXPECT_EQ(*ours, leBytesAsUnits(*reference));
        // The way back must give the very same bytes, since each code point has one shortest form
        // and the text was built from those.
        EXPECT_EQ(encode8(*ours, true), std::optional<UnicodeBytes>(text));
    }
}

// Random bytes never make the decoders read past the input (run under AddressSanitizer), and we
// accept exactly what iconv accepts, with the same units.
TEST(YUnicodeTest, RandomBytesAreSafeAndAgreeWhereIconvAccepts) {
    UnicodeConsoleLevel level(0);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    // Three draws in four clear the top bit and the fourth keeps a full random byte, so about one
    // byte in eight is 0x80 or more. Uniform bytes would make nearly every longer input invalid
    // and leave the accepting side untested.
    std::uniform_int_distribution<int> mostlyASCII(0, 3);
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 0 to 40 in turn, so sequences are also cut off by the end of the input
        // at many different offsets.
        UnicodeBytes text(static_cast<size_t>(round % 41));
        for (uint8_t& b : text)
            b = static_cast<uint8_t>(mostlyASCII(random) != 0 ? byte(random) & 0x7F : byte(random));
        std::optional<UnicodeUnits> ours = decode16(text);
        auto input = unicodeExactCopy(text);
        // One value per input byte is the most the decoder can give, reached by pure ASCII; the
        // extra element keeps the pointer non-null for an empty input.
        std::vector<uint32_t> values(text.size() + 1);
        uint64_t valueCount = 0;
        (void)utf8ToUTF32(values.data(), input.get(), static_cast<int64_t>(text.size()), &valueCount);
        (void)utf8CheckSequences(input.get(), text.size());
        std::optional<UnicodeBytes> reference = iconvConvert("UTF-8", "UTF-16LE", text);
        // Compares the verdicts in both directions: accepting what iconv refuses fails just as
        // refusing what it accepts. It also makes the dereference of our result below valid.
        ASSERT_EQ(ours.has_value(), reference.has_value()) << "round " << round;
        if (reference) {
            EXPECT_EQ(*ours, leBytesAsUnits(*reference));
        }
    }
}

}  // namespace
