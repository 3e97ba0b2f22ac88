/*
 * Checks the text formatter by running one format through an 8-bit engine and a UTF-16 engine,
 * each writing once into a mutable string and once into an MTextOutput. Most cases go through
 * formatAll, which requires the four texts and conversion counts to agree and hands back the
 * shared result. Cases that formatAll cannot express, such as non-ASCII formats, cut-off lengths
 * or failing sinks, call the engines directly. A recording sink keeps both the text and the
 * sequence of operations, so tests can also pin down how output is delivered. The last group uses
 * that sink to exercise the default behaviour MTextOutput supplies on top of a few overridden
 * operations.
 */
#include "foundation/YFormatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "foundation/MTextOutput.h"
#include "foundation/YInherits.h"
#include "foundation/YMutableString.h"
#include "foundation/YNumber.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"
#include "foundation/YUnicode.h"
#include "tests/foundation/YFormatterTestSupport.h"

namespace {

using namespace yformattertest;

// A text sink that records the units it receives and, per call, which operation delivered them.
Y_STATICS(YRecordingOutput);
// The overrides log first, then store the text, and the direct ones finish with next(). Text is
// therefore kept even when the call answers a failure, which lets a test see what was attempted
// after an error.
class YRecordingOutput final
    : public YInheritsImplements1<YObject, MTextOutput, YRecordingOutput_statics::typeNameVal> {
public:
    // The constructor is private, so a sink can only be obtained already held by a smart pointer.
    static YSmartPtr<YRecordingOutput> create() { return YSmartPtr<YRecordingOutput>(new YRecordingOutput); }

    YResult appendCString(const char* text, YStringEncoding encoding) override {
        // The encoding number becomes part of the logged name, for example "cstring4". The bytes
        // are decoded as UTF-8 whatever number is given.
        log("cstring" + std::to_string(encoding));
        decodeUTF8(text, strlen(text));
        return next();
    }
    YResult appendString(YString* string) override {
        log("string");
        m_text.append(string->characters(), string->length());
        return next();
    }
    YResult appendString(YString* string, uint64_t start, uint64_t length) override {
        log("range");
        // Start and length count UTF-16 units and are used unchecked, so the caller must keep the
        // range inside the string.
        m_text.append(string->characters() + start, length);
        return next();
    }
    YResult appendBuffer(const char16_t* units, uint64_t count) override {
        log("buffer");
        m_text.append(units, count);
        return next();
    }
    YResult appendBytes(const char* bytes, uint64_t length) override {
        log("bytes");
        decodeUTF8(bytes, length);
        return next();
    }
    // Counted, then handed to the base implementation (which calls appendBuffer).
    YResult appendCharacterRepeated(char16_t character, uint64_t count) override {
        // The entry is logged before the base runs, so it precedes the appendBuffer entries the
        // base causes: a count of 2 records "repeat2", "buffer", "buffer". This call does not
        // consult next() itself; a failure comes from the nested calls.
        log("repeat" + std::to_string(count));
        return MTextOutput::appendCharacterRepeated(character, count);
    }

    const std::u16string& text() const { return m_text; }
    const std::vector<std::string>& calls() const { return m_calls; }
    // The calls answer 0 until this many calls have been made, then failCode.
    void failAfter(size_t calls, YResult failCode) {
        m_failAfter = calls;
        m_failCode = failCode;
    }

private:
    YRecordingOutput() = default;
    void log(std::string name) { m_calls.push_back(std::move(name)); }
    // The current call is already in the log when this runs, so its size includes that call. With
    // failAfter(3), the third call sees 3 > 3 and succeeds, and the fourth sees 4 > 3 and fails.
    YResult next() { return m_calls.size() > m_failAfter ? m_failCode : kYResultOK; }
    void decodeUTF8(const char* bytes, uint64_t length) {
        // UTF-8 never needs more UTF-16 units than it has bytes (four bytes give at most two
        // units), so length is enough room. The extra unit keeps data() pointing at real storage
        // when length is 0.
        std::vector<char16_t> units(length + 1);
        uint64_t count = 0;
        // Text that fails to decode adds nothing to m_text, yet the call that brought it stays in
        // the log.
        if (utf8ToUTF16(units.data(), bytes, static_cast<int64_t>(length), &count))
            m_text.append(units.data(), count);
    }

    std::u16string m_text;
    std::vector<std::string> m_calls;
    // With SIZE_MAX the log can never grow past the limit, so a sink succeeds until failAfter is
    // called.
    size_t m_failAfter = SIZE_MAX;
    YResult m_failCode = kYResultOK;
};

// An object whose description is a fixed text.
Y_STATICS(YDescribed);
class YDescribed final : public YInherits<YObject, YDescribed_statics::typeNameVal> {
public:
    YSmartPtr<YString> description() override { return YString::stringWithUTF8String("<described 42>"); }
};

// The text a format produced, together with the number of conversions the engine reported.
struct Formatted {
    std::u16string text;
    uint64_t count;
};

// Runs one format with the same arguments through all four engine/target pairs and checks that they
// agree; answers the common result. The format is ASCII, so its UTF-16 form is its widening.
template <class... Args>
Formatted formatAll(const char* format, Args... args) {
    const std::u16string wide = widen(format);

    YSmartPtr<YMutableString> s8 = YMutableString::string();
    // The arguments are passed afresh to each of the four runs, so each engine starts reading at
    // the first one. Pointer arguments still refer to the same data in all runs.
    const uint64_t n1 = utf8IntoString(s8, format, args...);
    YSmartPtr<YRecordingOutput> o8 = YRecordingOutput::create();
    const uint64_t n2 = utf8IntoOutput(o8, format, args...);
    YSmartPtr<YMutableString> s16 = YMutableString::string();
    const uint64_t n3 = utf16IntoString(s16, wide.c_str(), wide.size(), args...);
    YSmartPtr<YRecordingOutput> o16 = YRecordingOutput::create();
    const uint64_t n4 = utf16IntoOutput(o16, wide.c_str(), wide.size(), args...);

    // The 8-bit string result is the reference for the other three. These are EXPECT checks, so a
    // mismatch is reported and the reference text is still returned for the caller's own
    // comparison.
    const std::u16string text = textOf(s8);
    EXPECT_EQ(o8->text(), text) << "8-bit engine: MTextOutput differs from string";
    EXPECT_EQ(textOf(s16), text) << "UTF-16 engine into a string differs";
    EXPECT_EQ(o16->text(), text) << "UTF-16 engine into MTextOutput differs";
    EXPECT_EQ(n2, n1);
    EXPECT_EQ(n3, n1);
    EXPECT_EQ(n4, n1);
    return {text, n1};
}

// The expected text must be a string literal, because u"" is joined to it at compile time to make
// it UTF-16. SCOPED_TRACE adds the format and arguments to failures inside formatAll, and the
// do/while block limits that trace to one check.
#define EXPECT_FORMAT(expected, ...)                          \
    do {                                                      \
        SCOPED_TRACE(#__VA_ARGS__);                           \
        EXPECT_EQ(formatAll(__VA_ARGS__).text, u"" expected); \
    } while (0)

TEST(YFormatterTest, SignedDecimal) {
    EXPECT_FORMAT("-42", "%d", -42);
    EXPECT_FORMAT("  -42", "%5d", -42);
    // The width includes the sign: 42 is filled to 00042, then the minus replaces the first zero,
    // giving five units instead of six.
    EXPECT_FORMAT("-0042", "%05d", -42);
    EXPECT_FORMAT("+7", "%+d", 7);
    EXPECT_FORMAT(" 7", "% d", 7);
    EXPECT_FORMAT("   42", "%-5d", 42);  // "-" only turns zero padding off
    // A "0" after "-" does not turn zero padding back on, and the number stays right-aligned.
    EXPECT_FORMAT("   42", "%-05d", 42);
    EXPECT_FORMAT("0", "%d", 0);
    EXPECT_FORMAT("-42", "%i", -42);
    EXPECT_FORMAT("-42", "%3d", -42);   // width not larger than the text
    EXPECT_FORMAT("-42", "%03d", -42);  // zeros fill to 3, the sign takes the first zero
    EXPECT_FORMAT("+0042", "%+05d", 42);
    EXPECT_FORMAT(" 0042", "% 05d", 42);
    EXPECT_FORMAT("-42", "%+d", -42);  // "-" beats "+"
    // The magnitude 2147483648 does not fit in a signed 32-bit integer, so this case catches a
    // conversion that simply negates the value. The 64-bit minimum below does the same for %lld.
    EXPECT_FORMAT("-2147483648", "%d", std::numeric_limits<int32_t>::min());
    EXPECT_FORMAT("2147483647", "%d", std::numeric_limits<int32_t>::max());
    EXPECT_FORMAT("-9223372036854775808", "%lld", std::numeric_limits<long long>::min());
    EXPECT_FORMAT("42", "%hhd", 42);  // hh, h and l have no effect
    EXPECT_FORMAT("42", "%hd", 42);
    EXPECT_FORMAT("42", "%ld", 42);
}

TEST(YFormatterTest, OnlyLLReadsSixtyFourBits) {
    // On x86-64 va_arg(int) of a long long slot reads its low 32 bits: the documented behaviour.
    EXPECT_FORMAT("1", "%d", 4294967297LL);
    // The value is 2^32 + 1: its low 32 bits are 1, while a full 64-bit read gives every digit.
    EXPECT_FORMAT("4294967297", "%lld", 4294967297LL);
    EXPECT_FORMAT("18446744073709551615", "%llu", std::numeric_limits<unsigned long long>::max());
    EXPECT_FORMAT("4294967295", "%u", 0xFFFFFFFFu);
    EXPECT_FORMAT("ffffffffffffffff", "%llx", ~0ULL);
}

TEST(YFormatterTest, UnsignedBases) {
    EXPECT_FORMAT("ff", "%x", 255);
    EXPECT_FORMAT("FF", "%X", 255);
    EXPECT_FORMAT("0000BEEF", "%08X", 0xBEEF);
    EXPECT_FORMAT("101", "%b", 5);
    // 0x10000 is 2^16, so the text is a one followed by sixteen zeros.
    EXPECT_FORMAT("10000000000000000", "%b", 0x10000);
    EXPECT_FORMAT("10", "%o", 8);
    EXPECT_FORMAT("0", "%x", 0);
    EXPECT_FORMAT("+ff", "%+x", 255);  // flags apply to every numeric conversion
    // 64 binary digits is the longest digit text a 64-bit value can need, so this fills the digit
    // storage as far as any base can.
    EXPECT_FORMAT("1111111111111111111111111111111111111111111111111111111111111111", "%llb", ~0ULL);
    // Octal takes three bits per digit: 21 sevens cover 63 bits and the leading 1 holds the last.
    EXPECT_FORMAT("1777777777777777777777", "%llo", ~0ULL);
}

// Pointers print as bare lower-case hexadecimal without a 0x prefix, and null is a plain 0. The
// twelve-digit case proves that more than 32 bits are read.
TEST(YFormatterTest, Pointers) {
    EXPECT_FORMAT("ff", "%p", reinterpret_cast<void*>(255));
    EXPECT_FORMAT("000000ff", "%08p", reinterpret_cast<void*>(255));
    EXPECT_FORMAT("0", "%p", static_cast<void*>(nullptr));
    EXPECT_FORMAT("deadbeefcafe", "%p", reinterpret_cast<void*>(0xdeadbeefcafeULL));
}

TEST(YFormatterTest, FixedPoint) {
    EXPECT_FORMAT("1.500000", "%f", 1.5);
    // In binary floating point 0.29 x 100 comes out just under 29, so cutting off the fraction
    // would print 0.28. The scaled value has to be rounded.
    EXPECT_FORMAT("0.29", "%.2f", 0.29);
    EXPECT_FORMAT("123.46", "%.2f", 123.456);
    EXPECT_FORMAT("3", "%.0f", 2.5);  // halves away from zero
    EXPECT_FORMAT("-3", "%.0f", -2.5);
    EXPECT_FORMAT("  -1.250", "%8.3f", -1.25);
    // Zero padding of a fixed-point number keeps the first column for the sign: 1.50 is filled to
    // 001.50 and a space completes the width of 7. The negative case below puts its minus in that
    // column. Integers differ, since %08X fills all eight columns with zeros.
    EXPECT_FORMAT(" 001.50", "%07.2f", 1.5);
    EXPECT_FORMAT("-001.50", "%07.2f", -1.5);
    EXPECT_FORMAT("2", "%.f", 2.4);  // a point without digits is precision 0
    EXPECT_FORMAT("0.000000", "%f", 0.0);
    EXPECT_FORMAT("0.000000", "%f", -0.0);   // negative zero prints no sign
    EXPECT_FORMAT("-0.00", "%.2f", -0.001);  // x < 0 although it rounds to zero
    EXPECT_FORMAT("+1.000000", "%+f", 1.0);
    EXPECT_FORMAT(" 1.000000", "% f", 1.0);
    EXPECT_FORMAT("    1.50", "%-8.2f", 1.5);  // "-" has no effect
    EXPECT_FORMAT("0.05", "%.2f", 0.05);
    EXPECT_FORMAT("1.0000000000", "%.10f", 1.0);
    EXPECT_FORMAT("1.500000", "%llf", 1.5);                                      // any modifier
    // This is 2^64 - 2048, the largest double below 2^64. It fits in 64 bits itself, but not once
    // scaled by 10^6 for the six decimals.
    EXPECT_FORMAT("18446744073709549568.000000", "%f", 18446744073709549568.0);  // fallback text
}

TEST(YFormatterTest, FixedPointLeftToTheImplementer) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FORMAT("inf", "%f", inf);
    EXPECT_FORMAT("-inf", "%f", -inf);
    EXPECT_FORMAT("+inf", "%+f", inf);
    EXPECT_FORMAT("nan", "%f", std::numeric_limits<double>::quiet_NaN());
    EXPECT_FORMAT("  inf", "%05f", inf);  // non-finite values are padded with spaces only
    // 2^64 and more: the C library's "%.*f" text.
    EXPECT_FORMAT("18446744073709551616.00", "%.2f", 18446744073709551616.0);
    EXPECT_FORMAT("-100000000000000000000", "%.0f", -1e20);
    // The value is far below 2^64, but scaling by 10^6 gives 10^21, well above the limit of about
    // 1.8 x 10^19. The choice of path thus depends on the precision as well as the value.
    EXPECT_FORMAT("1000000000000000.000000", "%f", 1e15);  // |x| x 10^6 >= 2^64
    // Precision is clamped to 19 (10^19 is the largest power of ten below 2^64).
    EXPECT_FORMAT("0.5000000000000000000", "%.25f", 0.5);
    EXPECT_FORMAT("0.5000000000000000000", "%.19f", 0.5);
    // Width is clamped to 256.
    const Formatted wide = formatAll("%300f", 1.0);
    // A width of 300 is cut to 256, so 248 spaces precede the eight units of 1.000000.
    EXPECT_EQ(wide.text.size(), 256u);
    EXPECT_EQ(wide.text.substr(248), u"1.000000");
    // The largest double: 309 integer digits, no overflow of the scratch buffer.
    EXPECT_EQ(formatAll("%.19f", std::numeric_limits<double>::max()).text.size(), 309u + 1 + 19);
}

TEST(YFormatterTest, Characters) {
    EXPECT_FORMAT("A", "%c", 'A');
    // 0xE9 as a signed byte is -23, which sign-extends to the 16-bit unit 0xFFE9. In the next case
    // 0x180 keeps only 0x80, or -128, and becomes 0xFF80.
    EXPECT_FORMAT("\uFFE9", "%c", 0xE9);  // low 8 bits taken as a signed byte
    EXPECT_FORMAT("\uFF80", "%c", 0x180);
    EXPECT_FORMAT("\u20AC", "%C", 0x20AC);
    // Dropping the bits above the low 16 turns 0x120AC into 0x20AC; no surrogate pair is made.
    EXPECT_FORMAT("\u20AC", "%C", 0x120AC);  // low 16 bits
    EXPECT_FORMAT("x", "%5c", 'x');          // width does not apply
}

TEST(YFormatterTest, UTF8Text) {
    // A null text pointer prints nothing, unlike a null object, which prints "(null)".
    EXPECT_FORMAT("", "%s", static_cast<const char*>(nullptr));
    EXPECT_FORMAT("       abc", "%10s", "abc");
    // For text, "-" does move the padding to the right, whereas for numbers it leaves the
    // alignment alone.
    EXPECT_FORMAT("abc       ", "%-10s", "abc");
    // Width is a minimum only, so longer text is never cut.
    EXPECT_FORMAT("abc", "%2s", "abc");
    // The two-byte sequence becomes one UTF-16 unit and the four-byte one a surrogate pair.
    EXPECT_FORMAT("h\u00E9\U0001F600", "%s", "h\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_FORMAT("   ", "%3s", "");
    EXPECT_FORMAT("[]", "[%s]", "\xC3");  // invalid UTF-8 writes nothing
}

TEST(YFormatterTest, UTF8TextAroundTheStackLimit) {
    // The lengths lie just below, at and well above 4096 bytes, so text that fits a fixed buffer
    // and text that does not must give the same result.
    for (size_t length : {size_t{4095}, size_t{4096}, size_t{10000}}) {
        SCOPED_TRACE(length);
        std::string text(length, 'a');
        // A different last letter reveals a lost or overwritten tail that a run of equal letters
        // would hide. The opening "<" shifts the text by one, so the letter is found at index
        // length.
        text[length - 1] = 'z';
        const Formatted result = formatAll("<%s>", text.c_str());
        ASSERT_EQ(result.text.size(), length + 2);
        EXPECT_EQ(result.text[length], u'z');
        EXPECT_EQ(result.text.back(), u'>');
    }
    // Here the byte count is over 4096 while the unit count is under it, so a mix-up between the
    // two sizes would show.
    std::string multi;
    for (int i = 0; i < 3000; ++i)
        multi += "\xE2\x82\xAC";  // 9000 bytes, 3000 units
    const Formatted result = formatAll("%s", multi.c_str());
    EXPECT_EQ(result.text, std::u16string(3000, u'\u20AC'));
}

TEST(YFormatterTest, UTF16Text) {
    const char16_t* text = u"h\u00E9llo";
    EXPECT_FORMAT("h\u00E9llo", "%S", text);
    EXPECT_FORMAT("h\u00E9llo", "%ls", text);
    // Width counts UTF-16 units: the text has five, so three spaces make up eight.
    EXPECT_FORMAT("   h\u00E9llo", "%8S", text);
    EXPECT_FORMAT("h\u00E9llo   |", "%-8S|", text);
    EXPECT_FORMAT("", "%S", static_cast<const char16_t*>(nullptr));
}

TEST(YFormatterTest, Objects) {
    EXPECT_FORMAT("(null)", "%N", static_cast<YObject*>(nullptr));
    EXPECT_FORMAT("(null)", "%O", static_cast<YObject*>(nullptr));
    YSmartPtr<YDescribed> described(new YDescribed);
    // A variadic argument is not converted to the type the engine reads, so objects are cast to
    // YObject* before being passed. The same holds for the null pointers above.
    EXPECT_FORMAT("<described 42>", "%N", static_cast<YObject*>(described.get()));
    EXPECT_FORMAT("<described 42>", "%20n", static_cast<YObject*>(described.get()));  // width ignored
    YSmartPtr<YString> string = YString::stringWithUTF8String("caf\xC3\xA9");
    EXPECT_FORMAT("[caf\u00E9]", "[%N]", static_cast<YObject*>(string.get()));
    // The object has been formatted eight times by now, in two checks of four runs, so a reference
    // kept by any engine would raise the count.
    EXPECT_EQ(described->retainCount(), 1);  // descriptions are released

    // A number object: its own description, whatever its text.
    YSmartPtr<YNumber> number = YNumber::numberWithInt(42);
    YSmartPtr<YString> numberText = number->description();
    ASSERT_NE(numberText.get(), nullptr);
    EXPECT_EQ(formatAll("%N", static_cast<YObject*>(number.get())).text, textOf(numberText));
}

TEST(YFormatterTest, SwallowAndPercent) {
    int anything = 0;
    // %@ prints nothing but still consumes its pointer. If it did not, %d would read the pointer
    // instead of 5.
    EXPECT_FORMAT(" 5", "%@ %d", static_cast<void*>(&anything), 5);
    EXPECT_FORMAT("%", "%%");
    EXPECT_FORMAT("%", "%5%");
    EXPECT_FORMAT("100%", "%d%%", 100);
}

TEST(YFormatterTest, UnknownConversions) {
    EXPECT_FORMAT("", "%q");
    EXPECT_FORMAT("7", "%q%d", 7);  // no argument consumed
    // "z" is itself the unknown conversion and ends the specification, so "u" is ordinary text.
    EXPECT_FORMAT("u", "%zu", static_cast<size_t>(3));
    // Width and precision vanish together with the unknown conversion they belong to.
    EXPECT_FORMAT("ab", "a%5.3qb");
    // The 11th digit of a precision ends it and becomes the conversion character (unknown here).
    EXPECT_FORMAT("f", "%.00000000001f", 2.4);
    EXPECT_FORMAT("25", "%.1.25");  // a second "." is the (unknown) conversion character
}

// A specification cut off by the end of the format is written out as it stands if it is a bare "%"
// or has reached a width, precision or length modifier. One that ends right after a flag is
// dropped, "%" included.
TEST(YFormatterTest, FormatEndsInsideASpecification) {
    EXPECT_FORMAT("abc%", "abc%");
    EXPECT_FORMAT("abc%5", "abc%5");
    EXPECT_FORMAT("abc", "abc%-");
    EXPECT_FORMAT("abc", "abc%0");  // "0" is a flag
    EXPECT_FORMAT("abc%5.", "abc%5.");
    EXPECT_FORMAT("abc%.12", "abc%.12");
    EXPECT_FORMAT("abc%-5", "abc%-5");
    EXPECT_FORMAT("abc%ll", "abc%ll");  // after a length modifier: kept, as for a width
    EXPECT_FORMAT("", "");
}

TEST(YFormatterTest, LengthAndZeroUnitEndTheFormat) {
    YSmartPtr<YMutableString> string = YMutableString::string();
    EXPECT_EQ(utf16IntoString(string, u"abcdef", 3), 0u);
    EXPECT_EQ(textOf(string), u"abc");

    // A specification cut by the length.
    string = YMutableString::string();
    // The length of 2 hides the "d", so the specification is unfinished: "%" is written as text,
    // the argument is unused and the count is 0.
    EXPECT_EQ(utf16IntoString(string, u"x%d", 2, 5), 0u);
    EXPECT_EQ(textOf(string), u"x%");

    // A zero unit before the length: the text stops there (inside a specification as well).
    const char16_t embedded[] = {u'a', u'b', 0, u'c', u'd', 0};
    string = YMutableString::string();
    EXPECT_EQ(utf16IntoString(string, embedded, 5), 0u);
    EXPECT_EQ(textOf(string), u"ab");
    const char16_t inSpec[] = {u'a', u'%', u'5', 0, u'd', 0};
    string = YMutableString::string();
    // The text stops at the zero unit, and the unfinished "%5" is kept by the same rule as at the
    // end of a format.
    EXPECT_EQ(utf16IntoString(string, inSpec, 5, 1), 0u);
    EXPECT_EQ(textOf(string), u"a%5");

    // A null format or a first unit of 0 writes nothing.
    string = YMutableString::string();
    EXPECT_EQ(utf16IntoString(string, nullptr, 10), 0u);
    EXPECT_EQ(utf16IntoString(string, u"", 10), 0u);
    // Neither call above may write, so one length check covers both on the same string.
    EXPECT_EQ(string->length(), 0u);
}

TEST(YFormatterTest, CountsConversions) {
    int anything = 0;
    // "%%" counts as a conversion, which makes three here. The lines below show that a swallowed
    // argument and null values count too, while unknown conversions do not.
    EXPECT_EQ(formatAll("%d %s %%", 1, "x").count, 3u);
    EXPECT_EQ(formatAll("%@", static_cast<void*>(&anything)).count, 1u);
    EXPECT_EQ(formatAll("%q %z").count, 0u);
    EXPECT_EQ(formatAll("plain").count, 0u);
    EXPECT_EQ(formatAll("%s%N", static_cast<const char*>(nullptr), static_cast<YObject*>(nullptr)).count, 2u);
}

// These formats bypass formatAll because its widening is only right for ASCII. Each engine gets
// the format in its own encoding.
TEST(YFormatterTest, NonASCIILiteralText) {
    YSmartPtr<YMutableString> string = YMutableString::string();
    utf8IntoString(string, "\xC3\xA9=%d \xE2\x82\xAC", 5);
    EXPECT_EQ(textOf(string), u"\u00E9=5 \u20AC");

    const std::u16string format = u"\u00E9=%d \U0001F600";
    string = YMutableString::string();
    utf16IntoString(string, format.c_str(), format.size(), 5);
    EXPECT_EQ(textOf(string), u"\u00E9=5 \U0001F600");
}

TEST(YFormatterTest, InvalidUTF8LiteralRunIsSkipped) {
    YSmartPtr<YMutableString> string = YMutableString::string();
    testing::internal::CaptureStdout();  // the UTF-8 append prints why
    // The text before %d is appended as one run, so the bad byte loses "ok " along with it. The
    // conversion and the run after it are unaffected.
    utf8IntoString(string, "ok \xC3%d rest", 5);
    // This ends the capture begun above; the captured message is discarded since its wording is
    // not under test.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(textOf(string), u"5 rest");
}

TEST(YFormatterTest, AppendsToExistingText) {
    YSmartPtr<YMutableString> string = YMutableString::string();
    string->appendUTF8("head ");
    utf8IntoString(string, "%d", 1);
    EXPECT_EQ(textOf(string), u"head 1");
}

TEST(YFormatterTest, OutputOperationsUsed) {
    // The loop picks the argument by comparing name, so a row's name is more than a label:
    // renaming the null object or padded text row would pass the wrong argument type.
    struct Row {
        const char* name;
        const char* format;
        std::vector<std::string> utf8Calls;
        std::vector<std::string> utf16Calls;
    };
    // Literal text goes in one append per run; padding through appendCharacterRepeated.
    const Row rows[] = {
        {"literal run", "abc", {"bytes"}, {"buffer"}},
        {"number between literals", "a%db", {"bytes", "buffer", "bytes"}, {"buffer", "buffer", "buffer"}},
        {"null object", "%N", {"cstring4"}, {"cstring4"}},
        {"padded text",
         "%5s",
         {"repeat2", "buffer", "buffer", "buffer"},
         {"repeat2", "buffer", "buffer", "buffer"}},
        {"percent", "%%", {"buffer"}, {"buffer"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YRecordingOutput> output = YRecordingOutput::create();
        if (strcmp(row.name, "null object") == 0)
            utf8IntoOutput(output, row.format, static_cast<YObject*>(nullptr));
        else if (strcmp(row.name, "padded text") == 0)
            utf8IntoOutput(output, row.format, "abc");
        else
            utf8IntoOutput(output, row.format, 1);
        // Comparing the whole sequence catches an extra, missing or reordered call that would
        // still produce the right text.
        EXPECT_EQ(output->calls(), row.utf8Calls);

        const std::u16string wide = widen(row.format);
        output = YRecordingOutput::create();
        if (strcmp(row.name, "null object") == 0)
            utf16IntoOutput(output, wide.c_str(), wide.size(), static_cast<YObject*>(nullptr));
        else if (strcmp(row.name, "padded text") == 0)
            utf16IntoOutput(output, wide.c_str(), wide.size(), "abc");
        else
            utf16IntoOutput(output, wide.c_str(), wide.size(), 1);
        EXPECT_EQ(output->calls(), row.utf16Calls);
    }
}

TEST(YFormatterTest, ObjectDescriptionGoesWholeThroughAppendString) {
    YSmartPtr<YRecordingOutput> output = YRecordingOutput::create();
    YSmartPtr<YDescribed> described(new YDescribed);
    utf8IntoOutput(output, "%N", static_cast<YObject*>(described.get()));
    // A single "string" entry means the description was neither split into ranges nor copied out
    // through a buffer.
    EXPECT_EQ(output->calls(), std::vector<std::string>{"string"});
}

TEST(YFormatterTest, OutputFailuresDoNotStopTheEngine) {
    YSmartPtr<YRecordingOutput> output = YRecordingOutput::create();
    output->failAfter(0, kYResultFail);
    // Each append fails from the first on, yet both conversions are counted and the later text
    // still arrives, because the sink stores text before answering its code.
    EXPECT_EQ(utf8IntoOutput(output, "a%db%sc", 1, "x"), 2u);
    EXPECT_EQ(output->text(), u"a1bxc");
}

// --- MTextOutput base slots ---------------------------------------------------------------------

TEST(MTextOutputTest, TypeQuery) {
    YSmartPtr<YRecordingOutput> output = YRecordingOutput::create();
    MTextOutput* asOutput = yQuery<MTextOutput>(static_cast<YObject*>(output.get()));
    ASSERT_NE(asOutput, nullptr);
    EXPECT_EQ(asOutput, static_cast<MTextOutput*>(output.get()));
    // Asking for the base object interface must lead back to the address of the object itself, so
    // the same object reached through different interfaces can be recognised.
    EXPECT_EQ(asOutput->queryClass(MObject::typeNameVal), static_cast<void*>(output.get()));
    EXPECT_EQ(asOutput->object(), static_cast<YObject*>(output.get()));
}

TEST(MTextOutputTest, AppendUTF8IsCodeFour) {
    YSmartPtr<YRecordingOutput> output = YRecordingOutput::create();
    // Calling through the MTextOutput pointer tests the inherited operation, which must reach the
    // recorder through its virtual overrides.
    MTextOutput* sink = output.get();
    EXPECT_EQ(sink->appendUTF8("h\xC3\xA9"), 0);
    EXPECT_EQ(output->calls(), std::vector<std::string>{"cstring4"});
    EXPECT_EQ(output->text(), u"h\u00E9");
}

TEST(MTextOutputTest, AppendCharacterIsOneUnitBuffer) {
    YSmartPtr<YRecordingOutput> output = YRecordingOutput::create();
    MTextOutput* sink = output.get();
    EXPECT_EQ(sink->appendCharacter(u'\u20AC'), 0);
    EXPECT_EQ(output->calls(), std::vector<std::string>{"buffer"});
    EXPECT_EQ(output->text(), u"\u20AC");
}

TEST(MTextOutputTest, AppendCharacterRepeated) {
    YSmartPtr<YRecordingOutput> output = YRecordingOutput::create();
    MTextOutput* sink = output.get();
    EXPECT_EQ(sink->appendCharacterRepeated(u'x', 0), 0);
    // A count of zero is a success that sends no buffer at all.
    EXPECT_EQ(output->calls(), std::vector<std::string>{"repeat0"});
    EXPECT_EQ(sink->appendCharacterRepeated(u'x', 3), 0);
    EXPECT_EQ(output->text(), u"xxx");

    // Stops at the first negative result and answers it.
    output = YRecordingOutput::create();
    // The raw pointer must be fetched again, since it still refers to the sink that output held
    // before the assignment.
    sink = output.get();
    output->failAfter(3, kYResultFail);  // calls 1 (repeat), 2, 3 succeed; call 4 fails
    EXPECT_EQ(sink->appendCharacterRepeated(u'y', 10), kYResultFail);
    // The four entries are the repeat call and three buffers, the last of which failed. Without
    // the early stop there would be eleven.
    EXPECT_EQ(output->calls().size(), 4u);
}

TEST(MTextOutputTest, FormattedSlotsAnswerZero) {
    YSmartPtr<YRecordingOutput> output = YRecordingOutput::create();
    MTextOutput* sink = output.get();
    // With each append failing, a formatted call that passed sink errors on would not answer 0.
    output->failAfter(0, kYResultFail);
    EXPECT_EQ(sink->appendUTF8Format("%d-%s", 12, "ab"), 0);
    YSmartPtr<YString> format = YString::stringWithUTF8String("|%04x|%N");
    EXPECT_EQ(sink->appendFormat(format, 0xAB, static_cast<YObject*>(nullptr)), 0);
    // The second call continues after the first one's text, and %04x pads ab to 00ab.
    EXPECT_EQ(output->text(), u"12-ab|00ab|(null)");
}

// A va_list passed down through two levels, and copied where it is used twice.
void formatTwice(MTextOutput* sink, const char* format, va_list args) {
    va_list copy;
    // Reading arguments uses up a va_list, so the copy must be made before the first formatting
    // call. Using args for both passes would leave the second with an indeterminate list.
    va_copy(copy, args);
    (void)sink->appendUTF8Formatv(format, copy);
    // Only the copy is ended here; args belongs to the caller that started it.
    va_end(copy);
    (void)sink->appendUTF8Formatv(format, args);
}
void formatTwiceVariadic(MTextOutput* sink, const char* format, ...) {
    va_list args;
    va_start(args, format);
    formatTwice(sink, format, args);
    // The callee has already consumed args, so ending it is the only thing left to do with it.
    va_end(args);
}

TEST(MTextOutputTest, ArgumentListPassedDown) {
    YSmartPtr<YRecordingOutput> output = YRecordingOutput::create();
    // The list mixes 32-bit, pointer, floating-point and 64-bit arguments, so a copy that loses
    // its place for one kind shows up as a difference between the two bracketed halves.
    formatTwiceVariadic(output, "[%d %s %f %lld]", 1, "two", 3.0, 4LL);
    EXPECT_EQ(output->text(), u"[1 two 3.000000 4][1 two 3.000000 4]");
}

}  // namespace
