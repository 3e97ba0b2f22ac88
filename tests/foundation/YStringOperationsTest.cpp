/*
 * Pins down how YString and YMutableString parse numbers, search, compare, replace, trim, split,
 * escape and handle paths. Tests build strings from UTF-8 literals, run an operation and compare
 * its status, range, text, raw UTF-16 units or list of pieces. Signed parsing is table driven,
 * while the rest are plain tests grouped by topic. The state shared between tests is the global
 * console log level and the process's stdout; tests that expect a diagnostic raise the level
 * first, then capture output around the call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"

namespace {

using Units = std::vector<char16_t>;

// Scoped override of the global consoleLogLevel. Because the destructor restores the old value,
// the level is put back even when a failed ASSERT returns from the test early.
class StringOperationsConsoleLevel {
public:
    // The initializer list reads the global before the body overwrites it; with the order swapped,
    // the destructor would restore the new level instead of the old one.
    explicit StringOperationsConsoleLevel(int32_t level) : m_saved(consoleLogLevel) {
        consoleLogLevel = level;
    }
    ~StringOperationsConsoleLevel() { consoleLogLevel = m_saved; }
    // A copy would write the same saved level back a second time, at the end of its own lifetime,
    // so copying is ruled out.
    StringOperationsConsoleLevel(const StringOperationsConsoleLevel&) = delete;
    StringOperationsConsoleLevel& operator=(const StringOperationsConsoleLevel&) = delete;

private:
    // Level in force before this object was built. Nested objects unwind in reverse order, so the
    // outermost one restores the original level.
    int32_t m_saved;
};

// Runs the callable synchronously and returns what it wrote to stdout. Lambdas may therefore
// capture locals by reference and assign results to them. GoogleTest allows one stdout capture at
// a time, so calls must not be nested.
template <class F>
std::string capturedStdout(F&& run) {
    testing::internal::CaptureStdout();
    run();
    return testing::internal::GetCapturedStdout();
}

// Returns an owning pointer. Used as a temporary inside an EXPECT line, it lives until the end of
// that full expression, long enough for the calls chained on it.
YSmartPtr<YString> stringOperationsStr(const char* text) {
    return YString::stringWithUTF8String(text);
}

// Maps a null string and a failed conversion to two different marker texts. A wrong result then
// shows up as a readable mismatch, and std::string is never built from a null pointer.
std::string utf8Of(YString* string) {
    if (!string)
        return "<null>";
    const char* text = string->UTF8String();
    return text ? std::string(text) : std::string("<no utf8>");
}

// Exposes the raw UTF-16 units, for results that UTF-8 text would hide or could not express, such
// as a lone surrogate. Unlike utf8Of, it needs a non-null string, because it dereferences the
// argument unchecked.
Units unitsOf(YString* string) {
    return Units(string->characters(), string->characters() + string->length());
}

// Flattens an array into plain strings so that a whole split result can be compared at once,
// including order, count and empty pieces.
std::vector<std::string> stringOperationsTexts(YArray* array) {
    std::vector<std::string> result;
    YArrayIterator it(array);
    // A null from nextObject ends the loop. An element for which yQuery gives null still adds an
    // entry, "<null>", so it cannot vanish from the comparison.
    while (YSmartPtr<YObject> object = it.nextObject())
        result.push_back(utf8Of(yQuery<YString>(object.get())));
    return result;
}

// --- Integer parse ----------------------------------------------------------------------------

struct SignedRow {
    // Becomes the last part of the generated test name, so it must be unique among the rows and
    // hold only letters, digits and underscores.
    const char* name;
    const char* text;
    int32_t base;
    // Expected status: 0 for success, -1 in the rows whose text is rejected.
    YResult result;
    // Compared only when result is 0; the zeros in the failing rows are placeholders.
    int64_t value;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the same namespace
// as SignedRow. Without it a failure would print the row as a byte dump.
void PrintTo(const SignedRow& row, std::ostream* out) {
    *out << row.name;
}

class YStringSignedParseTest : public testing::TestWithParam<SignedRow> {};

// Checks the status and also that a failed parse leaves the output variable alone.
TEST_P(YStringSignedParseTest, Parses) {
    const SignedRow& row = GetParam();
    // No row expects 12345, so a parse that fails but still writes its output, or succeeds without
    // writing, is caught.
    int64_t value = 12345;
    EXPECT_EQ(stringOperationsStr(row.text)->getLongLongValue(&value, row.base), row.result);
    EXPECT_EQ(value, row.result == 0 ? row.value : 12345);
}

// Together the rows fix the accepted form: optional outer whitespace, at most one sign directly
// before the digits, and digits of either case that are valid in the base. "zz" in base 36 is 35 *
// 36 + 35 = 1295. "Wraps" is 2^64 + 1, which leaves 1.
INSTANTIATE_TEST_SUITE_P(Rows,
                         YStringSignedParseTest,
                         testing::Values(SignedRow{"SpacedNegative", " -42 ", 10, 0, -42},
                                         SignedRow{"AllWhitespaceKinds", " \t-17\r\n", 10, 0, -17},
                                         SignedRow{"Plus", "+8", 10, 0, 8},
                                         SignedRow{"LonePlus", "+", 10, -1, 0},
                                         SignedRow{"Empty", "", 10, -1, 0},
                                         SignedRow{"OnlyWhitespace", " \t ", 10, -1, 0},
                                         SignedRow{"Hex", "1f", 16, 0, 31},
                                         SignedRow{"HexUpper", "-FF", 16, 0, -255},
                                         SignedRow{"LettersInBase10", "12ab", 10, -1, 0},
                                         SignedRow{"HexPrefixRejected", "0x10", 10, -1, 0},
                                         SignedRow{"InnerSpace", "1 2", 10, -1, 0},
                                         SignedRow{"DoubleSign", "--1", 10, -1, 0},
                                         SignedRow{"SignAfterSpace", "- 1", 10, -1, 0},
                                         SignedRow{"Base36", "zz", 36, 0, 35 * 36 + 35},
                                         // No overflow test: the value wraps in 64 bits.
                                         SignedRow{"Wraps", "18446744073709551617", 10, 0, 1}),
                         [](const testing::TestParamInfo<SignedRow>& info) {
                             return std::string(info.param.name);
                         });

// A minus sign is refused rather than wrapped into a large value, and the refused call leaves the
// earlier 7 in place. The last input is 2^64 - 1, the largest value that fits.
TEST(YStringOperationsTest, UnsignedParseTakesPlusOnly) {
    uint64_t value = 7;
    EXPECT_EQ(stringOperationsStr("-5")->getUnsignedLongLongValue(&value, 10), -1);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(stringOperationsStr(" +5 ")->getUnsignedLongLongValue(&value, 10), 0);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(stringOperationsStr("18446744073709551615")->getUnsignedLongLongValue(&value, 10), 0);
    EXPECT_EQ(value, UINT64_MAX);
}

// Separates two failures: -4 for a well-formed number that does not fit in 32 bits, and -1 for
// text that is no number. Both edges are probed: -2147483648 is accepted, while 2147483648, one
// above the maximum, is not.
TEST(YStringOperationsTest, IntValueOutsideThirtyTwoBitsIsOverflow) {
    int32_t value = 3;
    EXPECT_EQ(stringOperationsStr("3000000000")->getIntValue(&value, 10), -4);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(stringOperationsStr("-2147483648")->getIntValue(&value, 10), 0);
    EXPECT_EQ(value, INT32_MIN);
    EXPECT_EQ(stringOperationsStr("2147483648")->getIntValue(&value, 10), -4);
    EXPECT_EQ(stringOperationsStr("x")->getIntValue(&value, 10), -1);
    // The same digits succeed through getLongValue, which writes to a 64-bit variable.
    int64_t wide = 0;
    EXPECT_EQ(stringOperationsStr("3000000000")->getLongValue(&wide, 10), 0);
    EXPECT_EQ(wide, 3000000000);
}

// --- Search -----------------------------------------------------------------------------------

TEST(YStringOperationsTest, SearchForwardBackwardAndCaseInsensitive) {
    YSmartPtr<YString> text = stringOperationsStr("hello world");
    YRange r = text->rangeOfString(stringOperationsStr("lo"));
    EXPECT_EQ(r.location, 3u);
    EXPECT_EQ(r.length, 2u);
    // A backward search picks the last match, the "o" at 7 rather than the one at 4, but its
    // location still counts from the start of the string.
    r = text->rangeOfString(stringOperationsStr("o"), YBackwardsSearch);
    EXPECT_EQ(r.location, 7u);
    EXPECT_EQ(r.length, 1u);
    r = text->rangeOfString(stringOperationsStr("WORLD"), YCaseInsensitiveSearch);
    EXPECT_EQ(r.location, 6u);
    EXPECT_EQ(r.length, 5u);
    r = text->rangeOfString(stringOperationsStr("xyz"), 0);
    // Spells out the not-found location as the largest signed 64-bit value. Other tests compare
    // with kYNotFound, so the two must stay equal.
    EXPECT_EQ(r.location, 0x7FFFFFFFFFFFFFFFu);
    EXPECT_EQ(r.length, 0u);
    // An empty target matches at once at the start of the range, here 4, with length 0.
    r = text->rangeOfString(YString::string(), 0, 4, 3);
    EXPECT_EQ(r.location, 4u);
    EXPECT_EQ(r.length, 0u);
}

// The last two arguments are a start and a length. A match must lie wholly inside that range, yet
// the reported location is relative to the whole string.
TEST(YStringOperationsTest, SearchStaysInsideTheRange) {
    YSmartPtr<YString> text = stringOperationsStr("abcabcabc");
    EXPECT_EQ(text->rangeOfString(stringOperationsStr("abc"), 0, 1, 8).location, 3u);
    // The range covers units 0 to 7. The match at 6 would need unit 8, so the backward search
    // falls back to 3.
    EXPECT_EQ(text->rangeOfString(stringOperationsStr("abc"), YBackwardsSearch, 0, 8).location, 3u);
    // Units 1 to 4 are "bcab"; the "abc" starting at 3 needs unit 5 and so does not count.
    EXPECT_EQ(text->rangeOfString(stringOperationsStr("abc"), 0, 1, 4).location, kYNotFound);
    // A target longer than the string, 12 units against 9, gives not found.
    EXPECT_EQ(text->rangeOfString(stringOperationsStr("abcabcabcabc"), 0).location, kYNotFound);
    // Backward search must try the very last position that fits: 8 for a one-unit target in nine
    // units.
    EXPECT_EQ(text->rangeOfString(stringOperationsStr("c"), YBackwardsSearch, 0, 9).location, 8u);
    EXPECT_EQ(text->rangeOfString(stringOperationsStr("a"), YBackwardsSearch, 0, 9).location, 6u);
}

// --- Comparison -------------------------------------------------------------------------------

TEST(YStringOperationsTest, Compare) {
    // Only the sign is fixed here, whereas the prefix cases below demand exactly 1 and -1.
    EXPECT_LT(stringOperationsStr("abc")->compare(stringOperationsStr("abd")), 0);
    EXPECT_EQ(stringOperationsStr("abc")->compare(stringOperationsStr("ab")), 1);
    EXPECT_EQ(stringOperationsStr("ab")->compare(stringOperationsStr("abc")), -1);
    EXPECT_EQ(stringOperationsStr("abc")->compare(stringOperationsStr("abc")), 0);
    EXPECT_EQ(stringOperationsStr("ABC")->compare(stringOperationsStr("abc"), YCaseInsensitiveSearch), 0);
    EXPECT_NE(stringOperationsStr("ABC")->compare(stringOperationsStr("abc"), 0), 0);
    // The range applies to the receiver alone: two units from 2 are "cd", compared with the whole
    // argument.
    EXPECT_EQ(stringOperationsStr("abcdef")->compare(stringOperationsStr("cd"), 0, 2, 2), 0);
    EXPECT_EQ(stringOperationsStr("b")->compare(stringOperationsStr("a")), 1);
    // The static form accepts null on either side: two nulls are equal, and null sorts before a
    // string.
    EXPECT_EQ(YString::compareStrings(nullptr, nullptr, 0), 0);
    EXPECT_EQ(YString::compareStrings(nullptr, stringOperationsStr("a"), 0), -1);
    EXPECT_EQ(YString::compareStrings(stringOperationsStr("a"), nullptr, 0), 1);
    EXPECT_EQ(YString::compareStrings(stringOperationsStr("a"), stringOperationsStr("b"), 0), -1);
}

TEST(YStringOperationsTest, CompareRangeNeverReadsPastTheEnd) {
    // The receiver's units from 4 are "ef" even though 10 were asked for.
    EXPECT_EQ(stringOperationsStr("abcdef")->compare(stringOperationsStr("ef"), 0, 4, 10), 0);
    // The receiver is cut to "ef", a prefix of "efg", so it sorts first.
    EXPECT_LT(stringOperationsStr("abcdef")->compare(stringOperationsStr("efg"), 0, 4, 10), 0);
}

// --- Replacing --------------------------------------------------------------------------------

TEST(YStringOperationsTest, ReplaceOccurrences) {
    YSmartPtr<YMutableString> text = YMutableString::stringWithString(stringOperationsStr("a////b"));
    // Matches do not overlap: the four slashes are two matches, each turned into one slash. The
    // new "//" in the result is not collapsed again.
    EXPECT_EQ(text->replaceOccurrencesOfString(stringOperationsStr("//"), stringOperationsStr("/"), 0), 2u);
    EXPECT_EQ(utf8Of(text), "a//b");

    text = YMutableString::stringWithString(stringOperationsStr("one two one two"));
    // The replacement is longer than the target, so the second match, at 8 in the old text, moves
    // to 10 after the first change. The count must still be 2.
    EXPECT_EQ(text->replaceOccurrencesOfString(stringOperationsStr("one"), stringOperationsStr("three"), 0),
              2u);
    EXPECT_EQ(utf8Of(text), "three two three two");
    EXPECT_EQ(text->replaceOccurrencesOfString(stringOperationsStr("TWO"), stringOperationsStr("2"),
                                               YCaseInsensitiveSearch),
              2u);
    EXPECT_EQ(utf8Of(text), "three 2 three 2");
    // The range starts at 1, so the "three" at 0 is only partly inside and stays; the one at 8 is
    // replaced.
    EXPECT_EQ(
        text->replaceOccurrencesOfString(stringOperationsStr("three"), stringOperationsStr("x"), 0, 1, 14),
        1u);
    EXPECT_EQ(utf8Of(text), "three 2 x 2");
    // A zero-length range replaces nothing, even though the text contains the target.
    EXPECT_EQ(text->replaceOccurrencesOfString(stringOperationsStr("2"), stringOperationsStr("22"), 0, 0, 0),
              0u);
    // The replacement is never searched again.
    EXPECT_EQ(text->replaceOccurrencesOfString(stringOperationsStr("2"), stringOperationsStr("22"), 0), 2u);
    EXPECT_EQ(utf8Of(text), "three 22 x 22");
}

TEST(YStringOperationsTest, ReplaceWithAnEmptyTargetEnds) {
    YSmartPtr<YMutableString> text = YMutableString::stringWithString(stringOperationsStr("abc"));
    // rangeOfString reports a match for an empty target without moving forward, so repeating that
    // search would not end. Replacing must return 0 and leave the text as it was.
    EXPECT_EQ(text->replaceOccurrencesOfString(YString::string(), stringOperationsStr("x"), 0), 0u);
    EXPECT_EQ(utf8Of(text), "abc");
}

TEST(YStringOperationsTest, ReplacingCopies) {
    YSmartPtr<YString> text = stringOperationsStr("a-b-c");
    EXPECT_EQ(utf8Of(text->stringByReplacingOccurrencesOfString(stringOperationsStr("-"),
                                                                stringOperationsStr("+"))),
              "a+b+c");
    // The range covers "b-c", units 2 to 4. The dash at 1 lies outside and stays, while the one at
    // 3 is replaced by nothing.
    EXPECT_EQ(utf8Of(text->stringByReplacingOccurrencesOfString(stringOperationsStr("-"),
                                                                stringOperationsStr(""), 0, 2, 3)),
              "a-bc");
    // Takes a start and a length: units 1 to 3, "-b-", give way to the three dots.
    EXPECT_EQ(utf8Of(text->stringByReplacingCharactersInRange(1, 3, stringOperationsStr("..."))), "a...c");
    // The receiver must be unchanged after all the copying calls above.
    EXPECT_EQ(utf8Of(text), "a-b-c");
}

// --- Trimming ---------------------------------------------------------------------------------

TEST(YStringOperationsTest, Trim) {
    EXPECT_EQ(utf8Of(stringOperationsStr("  x  ")->stringByTrimmingWhitespace()), "x");
    EXPECT_EQ(utf8Of(stringOperationsStr("    x ")->stringByTrimmingWhitespace()), "x");
    // Text made up only of whitespace gives an empty string, not null, which utf8Of would show as
    // "<null>".
    EXPECT_EQ(utf8Of(stringOperationsStr(" \t\r\n")->stringByTrimmingWhitespace()), "");
    EXPECT_EQ(utf8Of(stringOperationsStr("\ta b\n")->stringByTrimmingWhitespace()), "a b");
    // Vertical tab and form feed are not trimmed. They also shield the spaces behind them, since
    // trimming stops at the first unit it does not remove.
    EXPECT_EQ(utf8Of(stringOperationsStr("\v x \f")->stringByTrimmingWhitespace()), "\v x \f");
    EXPECT_EQ(utf8Of(YString::string()->stringByTrimmingWhitespace()), "");
}

// --- Splitting --------------------------------------------------------------------------------

TEST(YStringOperationsTest, ComponentsSeparatedByString) {
    using V = std::vector<std::string>;
    // An empty piece between two separators is kept, and so is one before a leading separator in
    // the next check.
    EXPECT_EQ(stringOperationsTexts(
                  stringOperationsStr("a,,b")->componentsSeparatedByString(stringOperationsStr(","))),
              (V{"a", "", "b"}));
    EXPECT_EQ(stringOperationsTexts(
                  stringOperationsStr(",a")->componentsSeparatedByString(stringOperationsStr(","))),
              (V{"", "a"}));
    // A trailing separator adds no empty last piece, unlike a leading one.
    EXPECT_EQ(stringOperationsTexts(
                  stringOperationsStr("a,b,")->componentsSeparatedByString(stringOperationsStr(","))),
              (V{"a", "b"}));
    EXPECT_EQ(stringOperationsTexts(
                  stringOperationsStr("abc")->componentsSeparatedByString(stringOperationsStr(","))),
              (V{"abc"}));
    EXPECT_EQ(stringOperationsTexts(
                  stringOperationsStr("a::b")->componentsSeparatedByString(stringOperationsStr("::"))),
              (V{"a", "b"}));
    // An empty receiver gives an empty array, not an array with one empty string.
    EXPECT_EQ(stringOperationsTexts(YString::string()->componentsSeparatedByString(stringOperationsStr(","))),
              (V{}));
    // An empty separator does not split; the whole text comes back as one piece.
    EXPECT_EQ(
        stringOperationsTexts(stringOperationsStr("abc")->componentsSeparatedByString(YString::string())),
        (V{"abc"}));
}

// --- Percent escapes --------------------------------------------------------------------------

TEST(YStringOperationsTest, AddPercentEscapes) {
    // Spaces become "+" rather than "%20", so a literal plus needs its own escape to survive
    // decoding.
    EXPECT_EQ(utf8Of(stringOperationsStr("a b&c")->stringByAddingPercentEscapes(YStringEncodingUTF8)),
              "a+b%26c");
    EXPECT_EQ(utf8Of(stringOperationsStr("\xC3\xA9")->stringByAddingPercentEscapes(YStringEncodingUTF8)),
              "%C3%A9");
    // These punctuation marks pass through unescaped along with letters and digits; the next check
    // shows that "/", "?" and "=" do not.
    EXPECT_EQ(
        utf8Of(stringOperationsStr("Az09~_.!'()*,-|")->stringByAddingPercentEscapes(YStringEncodingUTF8)),
        "Az09~_.!'()*,-|");
    EXPECT_EQ(utf8Of(stringOperationsStr("/?=")->stringByAddingPercentEscapes(YStringEncodingUTF8)),
              "%2F%3F%3D");
    // The surrogate pair is joined into one code point first, giving a four-byte UTF-8 sequence
    // instead of two separate three-byte ones.
    EXPECT_EQ(
        utf8Of(stringOperationsStr("\xF0\x9F\x98\x80")->stringByAddingPercentEscapes(YStringEncodingUTF8)),
        "%F0%9F%98%80");
    // With the ASCII encoding the unit's own value is escaped, even above 0x7F: U+00E9 gives one
    // escape, where UTF-8 gives two.
    EXPECT_EQ(utf8Of(stringOperationsStr("\xC3\xA9")->stringByAddingPercentEscapes(YStringEncodingASCII)),
              "%E9");
}

TEST(YStringOperationsTest, AsciiEscapesOfWideUnitsRunPastF) {
    // U+0100: the high "digit" is 0x10, written as the character after 'F'.
    const char16_t wide[] = {0x0100, 0};
    // 0x0100 splits into 0x0100 >> 4 = 16 and a low digit of 0. The first is written as 'A' + (16
    // - 10) = 'G', the second as '0'.
    EXPECT_EQ(
        unitsOf(YString::stringWithCharacters(wide)->stringByAddingPercentEscapes(YStringEncodingASCII)),
        (Units{'%', 'G', '0'}));
}

TEST(YStringOperationsTest, EscapingFailureKeepsTheEscapedPart) {
    StringOperationsConsoleLevel level(3);
    // 0xDC00 is a low surrogate with no high one before it, so it has no valid UTF-8 form. The
    // final 0 ends the string.
    const char16_t units[] = {'a', ' ', 0xDC00, ' ', 0};
    YSmartPtr<YMutableString> escaped;
    const std::string printed = capturedStdout([&] {
        escaped = YString::stringWithCharacters(units)->stringByAddingPercentEscapes(YStringEncodingUTF8);
    });
    EXPECT_THAT(printed, testing::HasSubstr("invalid UTF16 sequence"));
    ASSERT_TRUE(escaped);
    // Text before the bad unit is escaped, so the first space is "+". From the bad unit on the
    // source stays as it was, so the second space is still a space.
    EXPECT_EQ(unitsOf(escaped), (Units{'a', '+', 0xDC00, ' '}));
}

TEST(YStringOperationsTest, EscapingUnsupportedEncoding) {
    StringOperationsConsoleLevel level(3);
    YSmartPtr<YMutableString> escaped;
    const std::string printed = capturedStdout(
        [&] { escaped = stringOperationsStr("a b")->stringByAddingPercentEscapes(YStringEncodingUTF16BE); });
    EXPECT_THAT(printed, testing::HasSubstr("unsupported encoding"));
    // An unsupported encoding hands the text back unescaped, not null; the decoding direction
    // returns null instead.
    EXPECT_EQ(utf8Of(escaped), "a b");
}

// Covers both hex cases, "+" turning into a space, and the malformed inputs, each of which must
// give null instead of partly decoded text.
TEST(YStringOperationsTest, RemovePercentEscapes) {
    StringOperationsConsoleLevel level(0);
    EXPECT_EQ(unitsOf(stringOperationsStr("%C3%A9")->stringByRemovingPercentEscapes(YStringEncodingUTF8)),
              (Units{0xE9}));
    EXPECT_EQ(unitsOf(stringOperationsStr("%c3%a9")->stringByRemovingPercentEscapes(YStringEncodingUTF8)),
              (Units{0xE9}));
    EXPECT_EQ(utf8Of(stringOperationsStr("a+b")->stringByRemovingPercentEscapes(YStringEncodingUTF8)), "a b");
    EXPECT_EQ(utf8Of(stringOperationsStr("a%26c%2f")->stringByRemovingPercentEscapes(YStringEncodingUTF8)),
              "a&c/");
    // One four-byte sequence decodes to two UTF-16 units, and the plain character after it must
    // still be read in its place.
    EXPECT_EQ(
        unitsOf(stringOperationsStr("%F0%9F%98%80!")->stringByRemovingPercentEscapes(YStringEncodingUTF8)),
        (Units{0xD83D, 0xDE00, '!'}));
    EXPECT_EQ(unitsOf(stringOperationsStr("%E9")->stringByRemovingPercentEscapes(YStringEncodingASCII)),
              (Units{0xE9}));
    // 0xC3 announces a second byte. The text ends here, and in the next check the second escape
    // lacks a digit.
    EXPECT_FALSE(stringOperationsStr("%C3")->stringByRemovingPercentEscapes(YStringEncodingUTF8));
    EXPECT_FALSE(stringOperationsStr("%C3%4")->stringByRemovingPercentEscapes(YStringEncodingUTF8));
    EXPECT_FALSE(stringOperationsStr("ab%4")->stringByRemovingPercentEscapes(YStringEncodingUTF8));
    EXPECT_FALSE(stringOperationsStr("%")->stringByRemovingPercentEscapes(YStringEncodingUTF8));
    EXPECT_FALSE(stringOperationsStr("%zz")->stringByRemovingPercentEscapes(YStringEncodingUTF8));
    // 0x80 is a continuation byte with no lead byte before it.
    EXPECT_FALSE(stringOperationsStr("%80")->stringByRemovingPercentEscapes(YStringEncodingUTF8));
    // The second byte must come from another escape, so an "x" where "%" is due fails.
    EXPECT_FALSE(stringOperationsStr("%C3xA9")->stringByRemovingPercentEscapes(YStringEncodingUTF8));
    // These bytes would encode U+D800, a surrogate, which UTF-8 does not allow.
    EXPECT_FALSE(stringOperationsStr("%ED%A0%80")->stringByRemovingPercentEscapes(YStringEncodingUTF8));
}

TEST(YStringOperationsTest, RemovingEscapesUnsupportedEncoding) {
    StringOperationsConsoleLevel level(3);
    YSmartPtr<YMutableString> decoded;
    const std::string printed = capturedStdout(
        [&] { decoded = stringOperationsStr("a")->stringByRemovingPercentEscapes(YStringEncodingUTF32LE); });
    EXPECT_THAT(printed, testing::HasSubstr("Unsupported string encoding"));
    EXPECT_FALSE(decoded);
}

// The sample mixes reserved characters, spaces, a two-byte and a four-byte sequence, so both
// directions must agree on all of them.
TEST(YStringOperationsTest, EscapeRoundTrip) {
    YSmartPtr<YString> text = stringOperationsStr("key=v\xC3\xA4lue & more/\xF0\x9F\x98\x80~");
    YSmartPtr<YMutableString> escaped = text->stringByAddingPercentEscapes(YStringEncodingUTF8);
    YSmartPtr<YMutableString> back = escaped->stringByRemovingPercentEscapes(YStringEncodingUTF8);
    // Decoding returns null on failure, so the test stops here rather than dereferencing it below.
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(text));
}

// --- Paths ------------------------------------------------------------------------------------

TEST(YStringOperationsTest, PathComponents) {
    using V = std::vector<std::string>;
    // A leading slash becomes its own "/" component, while repeated and trailing slashes add
    // nothing.
    EXPECT_EQ(stringOperationsTexts(stringOperationsStr("/usr//lib/")->pathComponents()),
              (V{"/", "usr", "lib"}));
    EXPECT_EQ(stringOperationsTexts(stringOperationsStr("/a/b")->pathComponents()), (V{"/", "a", "b"}));
    EXPECT_EQ(stringOperationsTexts(stringOperationsStr("a//b/")->pathComponents()), (V{"a", "b"}));
    EXPECT_EQ(stringOperationsTexts(stringOperationsStr("/")->pathComponents()), (V{"/"}));
    // Any run of leading slashes counts as one root.
    EXPECT_EQ(stringOperationsTexts(stringOperationsStr("///")->pathComponents()), (V{"/"}));
    EXPECT_EQ(stringOperationsTexts(YString::string()->pathComponents()), (V{}));
}

TEST(YStringOperationsTest, LastComponentAndExtension) {
    EXPECT_EQ(utf8Of(stringOperationsStr("a/b.tar.gz")->lastPathComponent()), "b.tar.gz");
    EXPECT_EQ(utf8Of(stringOperationsStr("a/b.tar.gz")->pathExtension()), "gz");
    EXPECT_EQ(utf8Of(stringOperationsStr("a/b")->pathExtension()), "");
    // A trailing slash is ignored, so the result is "x" and not empty; the root alone yields
    // itself.
    EXPECT_EQ(utf8Of(stringOperationsStr("/x/")->lastPathComponent()), "x");
    EXPECT_EQ(utf8Of(stringOperationsStr("/")->lastPathComponent()), "/");
    EXPECT_EQ(utf8Of(YString::string()->lastPathComponent()), "");
}

TEST(YStringOperationsTest, DeletingExtensionAndLastComponent) {
    // The cut falls at the last dot in the string, even when a slash follows it.
    EXPECT_EQ(utf8Of(stringOperationsStr("a.b/c")->stringByDeletingPathExtension()), "a");
    EXPECT_EQ(utf8Of(stringOperationsStr("/d/f.txt")->stringByDeletingPathExtension()), "/d/f");
    EXPECT_EQ(utf8Of(stringOperationsStr("noext")->stringByDeletingPathExtension()), "noext");
    EXPECT_EQ(utf8Of(stringOperationsStr("/a/b/c")->stringByDeletingLastPathComponent()), "/a/b");
    // A trailing slash does not count as a component, so "c" is still the one removed.
    EXPECT_EQ(utf8Of(stringOperationsStr("/a/b/c/")->stringByDeletingLastPathComponent()), "/a/b");
    // The root survives when its only child is removed, whereas removeLastPathComponent turns the
    // same input into an empty string.
    EXPECT_EQ(utf8Of(stringOperationsStr("/a")->stringByDeletingLastPathComponent()), "/");
    EXPECT_EQ(utf8Of(stringOperationsStr("name")->stringByDeletingLastPathComponent()), "");
    EXPECT_EQ(utf8Of(stringOperationsStr("/")->stringByDeletingLastPathComponent()), "/");
    // A lone backslash is kept just like a lone slash.
    EXPECT_EQ(utf8Of(stringOperationsStr("\\")->stringByDeletingLastPathComponent()), "\\");
    // A last "/" at index 1 is treated like any later one.
    EXPECT_EQ(utf8Of(stringOperationsStr("a/b")->stringByDeletingLastPathComponent()), "a");
}

TEST(YStringOperationsTest, AppendingPathComponents) {
    // An empty receiver gets no separator in the copying form, and a receiver that already ends in
    // a slash gets no second one.
    EXPECT_EQ(utf8Of(YString::string()->stringByAppendingPathComponent(stringOperationsStr("x"))), "x");
    EXPECT_EQ(utf8Of(stringOperationsStr("/tmp")->stringByAppendingPathComponent(stringOperationsStr("x"))),
              "/tmp/x");
    EXPECT_EQ(utf8Of(stringOperationsStr("/tmp/")->stringByAppendingPathComponent(stringOperationsStr("x"))),
              "/tmp/x");
    YSmartPtr<YMutableString> path = YMutableString::string();
    // The in-place form differs: it puts a slash first even when the path is empty.
    path->appendPathComponent(stringOperationsStr("x"));
    EXPECT_EQ(utf8Of(path), "/x");
}

TEST(YStringOperationsTest, JoiningAndStandardizing) {
    // The result matches splitting into components and joining them again with "/", which drops
    // the extra slashes but keeps a single root.
    EXPECT_EQ(utf8Of(stringOperationsStr("//a///b/")->stringByStandardizingPath()), "/a/b");
    EXPECT_EQ(utf8Of(stringOperationsStr("a/b")->stringByJoiningPathComponents(stringOperationsStr("\\"))),
              "a\\b");
    // The root turns into the chosen separator and is not followed by another, so the result
    // starts with one backslash.
    EXPECT_EQ(utf8Of(stringOperationsStr("/a/b")->stringByJoiningPathComponents(stringOperationsStr("\\"))),
              "\\a\\b");
    EXPECT_EQ(utf8Of(stringOperationsStr("/")->stringByStandardizingPath()), "/");
    EXPECT_EQ(utf8Of(YString::string()->stringByStandardizingPath()), "");
}

// The in-place form cuts at the last slash and does no more: "a/b/" loses just its trailing slash,
// "/a" becomes empty, and a name without a slash stays whole. A lone separator is kept.
TEST(YStringOperationsTest, RemoveLastPathComponentInPlace) {
    auto removed = [](const char* text) {
        YSmartPtr<YMutableString> path = YMutableString::stringWithString(stringOperationsStr(text));
        path->removeLastPathComponent();
        return utf8Of(path);
    };
    EXPECT_EQ(removed("/a/b"), "/a");
    EXPECT_EQ(removed("/a"), "");
    EXPECT_EQ(removed("/"), "/");
    EXPECT_EQ(removed("\\"), "\\");
    EXPECT_EQ(removed("name"), "name");
    EXPECT_EQ(removed("a/b/"), "a/b");
}

}  // namespace
