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

class ConsoleLevel {
public:
    explicit ConsoleLevel(int32_t level) : m_saved(consoleLogLevel) { consoleLogLevel = level; }
    ~ConsoleLevel() { consoleLogLevel = m_saved; }
    ConsoleLevel(const ConsoleLevel&) = delete;
    ConsoleLevel& operator=(const ConsoleLevel&) = delete;

private:
    int32_t m_saved;
};

template <class F>
std::string capturedStdout(F&& run) {
    testing::internal::CaptureStdout();
    run();
    return testing::internal::GetCapturedStdout();
}

YSmartPtr<YString> str(const char* text) {
    return YString::stringWithUTF8String(text);
}

std::string utf8Of(YString* string) {
    if (!string)
        return "<null>";
    const char* text = string->UTF8String();
    return text ? std::string(text) : std::string("<no utf8>");
}

Units unitsOf(YString* string) {
    return Units(string->characters(), string->characters() + string->length());
}

std::vector<std::string> texts(YArray* array) {
    std::vector<std::string> result;
    YArrayIterator it(array);
    while (YSmartPtr<YObject> object = it.nextObject())
        result.push_back(utf8Of(yQuery<YString>(object.get())));
    return result;
}

// --- Integer parse ----------------------------------------------------------------------------

struct SignedRow {
    const char* name;
    const char* text;
    int32_t base;
    YResult result;
    int64_t value;
};

void PrintTo(const SignedRow& row, std::ostream* out) {
    *out << row.name;
}

class YStringSignedParseTest : public testing::TestWithParam<SignedRow> {};

TEST_P(YStringSignedParseTest, Parses) {
    const SignedRow& row = GetParam();
    int64_t value = 12345;
    EXPECT_EQ(str(row.text)->getLongLongValue(&value, row.base), row.result);
    EXPECT_EQ(value, row.result == 0 ? row.value : 12345);
}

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

TEST(YStringOperationsTest, UnsignedParseTakesPlusOnly) {
    uint64_t value = 7;
    EXPECT_EQ(str("-5")->getUnsignedLongLongValue(&value, 10), -1);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(str(" +5 ")->getUnsignedLongLongValue(&value, 10), 0);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(str("18446744073709551615")->getUnsignedLongLongValue(&value, 10), 0);
    EXPECT_EQ(value, UINT64_MAX);
}

TEST(YStringOperationsTest, IntValueOutsideThirtyTwoBitsIsOverflow) {
    int32_t value = 3;
    EXPECT_EQ(str("3000000000")->getIntValue(&value, 10), -4);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(str("-2147483648")->getIntValue(&value, 10), 0);
    EXPECT_EQ(value, INT32_MIN);
    EXPECT_EQ(str("2147483648")->getIntValue(&value, 10), -4);
    EXPECT_EQ(str("x")->getIntValue(&value, 10), -1);
    int64_t wide = 0;
    EXPECT_EQ(str("3000000000")->getLongValue(&wide, 10), 0);
    EXPECT_EQ(wide, 3000000000);
}

// --- Search -----------------------------------------------------------------------------------

TEST(YStringOperationsTest, SearchForwardBackwardAndCaseInsensitive) {
    YSmartPtr<YString> text = str("hello world");
    YRange r = text->rangeOfString(str("lo"));
    EXPECT_EQ(r.location, 3u);
    EXPECT_EQ(r.length, 2u);
    r = text->rangeOfString(str("o"), YBackwardsSearch);
    EXPECT_EQ(r.location, 7u);
    EXPECT_EQ(r.length, 1u);
    r = text->rangeOfString(str("WORLD"), YCaseInsensitiveSearch);
    EXPECT_EQ(r.location, 6u);
    EXPECT_EQ(r.length, 5u);
    r = text->rangeOfString(str("xyz"), 0);
    EXPECT_EQ(r.location, 0x7FFFFFFFFFFFFFFFu);
    EXPECT_EQ(r.length, 0u);
    r = text->rangeOfString(YString::string(), 0, 4, 3);
    EXPECT_EQ(r.location, 4u);
    EXPECT_EQ(r.length, 0u);
}

TEST(YStringOperationsTest, SearchStaysInsideTheRange) {
    YSmartPtr<YString> text = str("abcabcabc");
    EXPECT_EQ(text->rangeOfString(str("abc"), 0, 1, 8).location, 3u);
    EXPECT_EQ(text->rangeOfString(str("abc"), YBackwardsSearch, 0, 8).location, 3u);
    EXPECT_EQ(text->rangeOfString(str("abc"), 0, 1, 4).location, kYNotFound);
    EXPECT_EQ(text->rangeOfString(str("abcabcabcabc"), 0).location, kYNotFound);
    EXPECT_EQ(text->rangeOfString(str("c"), YBackwardsSearch, 0, 9).location, 8u);
    EXPECT_EQ(text->rangeOfString(str("a"), YBackwardsSearch, 0, 9).location, 6u);
}

// --- Comparison -------------------------------------------------------------------------------

TEST(YStringOperationsTest, Compare) {
    EXPECT_LT(str("abc")->compare(str("abd")), 0);
    EXPECT_EQ(str("abc")->compare(str("ab")), 1);
    EXPECT_EQ(str("ab")->compare(str("abc")), -1);
    EXPECT_EQ(str("abc")->compare(str("abc")), 0);
    EXPECT_EQ(str("ABC")->compare(str("abc"), YCaseInsensitiveSearch), 0);
    EXPECT_NE(str("ABC")->compare(str("abc"), 0), 0);
    EXPECT_EQ(str("abcdef")->compare(str("cd"), 0, 2, 2), 0);
    EXPECT_EQ(str("b")->compare(str("a")), 1);
    EXPECT_EQ(YString::compareStrings(nullptr, nullptr, 0), 0);
    EXPECT_EQ(YString::compareStrings(nullptr, str("a"), 0), -1);
    EXPECT_EQ(YString::compareStrings(str("a"), nullptr, 0), 1);
    EXPECT_EQ(YString::compareStrings(str("a"), str("b"), 0), -1);
}

TEST(YStringOperationsTest, CompareRangeNeverReadsPastTheEnd) {
    // The receiver's units from 4 are "ef" even though 10 were asked for.
    EXPECT_EQ(str("abcdef")->compare(str("ef"), 0, 4, 10), 0);
    EXPECT_LT(str("abcdef")->compare(str("efg"), 0, 4, 10), 0);
}

// --- Replacing --------------------------------------------------------------------------------

TEST(YStringOperationsTest, ReplaceOccurrences) {
    YSmartPtr<YMutableString> text = YMutableString::stringWithString(str("a////b"));
    EXPECT_EQ(text->replaceOccurrencesOfString(str("//"), str("/"), 0), 2u);
    EXPECT_EQ(utf8Of(text), "a//b");

    text = YMutableString::stringWithString(str("one two one two"));
    EXPECT_EQ(text->replaceOccurrencesOfString(str("one"), str("three"), 0), 2u);
    EXPECT_EQ(utf8Of(text), "three two three two");
    EXPECT_EQ(text->replaceOccurrencesOfString(str("TWO"), str("2"), YCaseInsensitiveSearch), 2u);
    EXPECT_EQ(utf8Of(text), "three 2 three 2");
    EXPECT_EQ(text->replaceOccurrencesOfString(str("three"), str("x"), 0, 1, 14), 1u);
    EXPECT_EQ(utf8Of(text), "three 2 x 2");
    EXPECT_EQ(text->replaceOccurrencesOfString(str("2"), str("22"), 0, 0, 0), 0u);
    // The replacement is never searched again.
    EXPECT_EQ(text->replaceOccurrencesOfString(str("2"), str("22"), 0), 2u);
    EXPECT_EQ(utf8Of(text), "three 22 x 22");
}

TEST(YStringOperationsTest, ReplaceWithAnEmptyTargetEnds) {
    YSmartPtr<YMutableString> text = YMutableString::stringWithString(str("abc"));
    EXPECT_EQ(text->replaceOccurrencesOfString(YString::string(), str("x"), 0), 0u);
    EXPECT_EQ(utf8Of(text), "abc");
}

TEST(YStringOperationsTest, ReplacingCopies) {
    YSmartPtr<YString> text = str("a-b-c");
    EXPECT_EQ(utf8Of(text->stringByReplacingOccurrencesOfString(str("-"), str("+"))), "a+b+c");
    EXPECT_EQ(utf8Of(text->stringByReplacingOccurrencesOfString(str("-"), str(""), 0, 2, 3)), "a-bc");
    EXPECT_EQ(utf8Of(text->stringByReplacingCharactersInRange(1, 3, str("..."))), "a...c");
    EXPECT_EQ(utf8Of(text), "a-b-c");
}

// --- Trimming ---------------------------------------------------------------------------------

TEST(YStringOperationsTest, Trim) {
    EXPECT_EQ(utf8Of(str("  x  ")->stringByTrimmingWhitespace()), "x");
    EXPECT_EQ(utf8Of(str("    x ")->stringByTrimmingWhitespace()), "x");
    EXPECT_EQ(utf8Of(str(" \t\r\n")->stringByTrimmingWhitespace()), "");
    EXPECT_EQ(utf8Of(str("\ta b\n")->stringByTrimmingWhitespace()), "a b");
    EXPECT_EQ(utf8Of(str("\v x \f")->stringByTrimmingWhitespace()), "\v x \f");
    EXPECT_EQ(utf8Of(YString::string()->stringByTrimmingWhitespace()), "");
}

// --- Splitting --------------------------------------------------------------------------------

TEST(YStringOperationsTest, ComponentsSeparatedByString) {
    using V = std::vector<std::string>;
    EXPECT_EQ(texts(str("a,,b")->componentsSeparatedByString(str(","))), (V{"a", "", "b"}));
    EXPECT_EQ(texts(str(",a")->componentsSeparatedByString(str(","))), (V{"", "a"}));
    EXPECT_EQ(texts(str("a,b,")->componentsSeparatedByString(str(","))), (V{"a", "b"}));
    EXPECT_EQ(texts(str("abc")->componentsSeparatedByString(str(","))), (V{"abc"}));
    EXPECT_EQ(texts(str("a::b")->componentsSeparatedByString(str("::"))), (V{"a", "b"}));
    EXPECT_EQ(texts(YString::string()->componentsSeparatedByString(str(","))), (V{}));
    EXPECT_EQ(texts(str("abc")->componentsSeparatedByString(YString::string())), (V{"abc"}));
}

// --- Percent escapes --------------------------------------------------------------------------

TEST(YStringOperationsTest, AddPercentEscapes) {
    EXPECT_EQ(utf8Of(str("a b&c")->stringByAddingPercentEscapes(YStringEncodingUTF8)), "a+b%26c");
    EXPECT_EQ(utf8Of(str("\xC3\xA9")->stringByAddingPercentEscapes(YStringEncodingUTF8)), "%C3%A9");
    EXPECT_EQ(utf8Of(str("Az09~_.!'()*,-|")->stringByAddingPercentEscapes(YStringEncodingUTF8)),
              "Az09~_.!'()*,-|");
    EXPECT_EQ(utf8Of(str("/?=")->stringByAddingPercentEscapes(YStringEncodingUTF8)), "%2F%3F%3D");
    EXPECT_EQ(utf8Of(str("\xF0\x9F\x98\x80")->stringByAddingPercentEscapes(YStringEncodingUTF8)),
              "%F0%9F%98%80");
    EXPECT_EQ(utf8Of(str("\xC3\xA9")->stringByAddingPercentEscapes(YStringEncodingASCII)), "%E9");
}

TEST(YStringOperationsTest, AsciiEscapesOfWideUnitsRunPastF) {
    // U+0100: the high "digit" is 0x10, written as the character after 'F'.
    const char16_t wide[] = {0x0100, 0};
    EXPECT_EQ(
        unitsOf(YString::stringWithCharacters(wide)->stringByAddingPercentEscapes(YStringEncodingASCII)),
        (Units{'%', 'G', '0'}));
}

TEST(YStringOperationsTest, EscapingFailureKeepsTheEscapedPart) {
    ConsoleLevel level(3);
    const char16_t units[] = {'a', ' ', 0xDC00, ' ', 0};
    YSmartPtr<YMutableString> escaped;
    const std::string printed = capturedStdout([&] {
        escaped = YString::stringWithCharacters(units)->stringByAddingPercentEscapes(YStringEncodingUTF8);
    });
    EXPECT_THAT(printed, testing::HasSubstr("invalid UTF16 sequence"));
    ASSERT_TRUE(escaped);
    EXPECT_EQ(unitsOf(escaped), (Units{'a', '+', 0xDC00, ' '}));
}

TEST(YStringOperationsTest, EscapingUnsupportedEncoding) {
    ConsoleLevel level(3);
    YSmartPtr<YMutableString> escaped;
    const std::string printed =
        capturedStdout([&] { escaped = str("a b")->stringByAddingPercentEscapes(YStringEncodingUTF16BE); });
    EXPECT_THAT(printed, testing::HasSubstr("unsupported encoding"));
    EXPECT_EQ(utf8Of(escaped), "a b");
}

TEST(YStringOperationsTest, RemovePercentEscapes) {
    ConsoleLevel level(0);
    EXPECT_EQ(unitsOf(str("%C3%A9")->stringByRemovingPercentEscapes(YStringEncodingUTF8)), (Units{0xE9}));
    EXPECT_EQ(unitsOf(str("%c3%a9")->stringByRemovingPercentEscapes(YStringEncodingUTF8)), (Units{0xE9}));
    EXPECT_EQ(utf8Of(str("a+b")->stringByRemovingPercentEscapes(YStringEncodingUTF8)), "a b");
    EXPECT_EQ(utf8Of(str("a%26c%2f")->stringByRemovingPercentEscapes(YStringEncodingUTF8)), "a&c/");
    EXPECT_EQ(unitsOf(str("%F0%9F%98%80!")->stringByRemovingPercentEscapes(YStringEncodingUTF8)),
              (Units{0xD83D, 0xDE00, '!'}));
    EXPECT_EQ(unitsOf(str("%E9")->stringByRemovingPercentEscapes(YStringEncodingASCII)), (Units{0xE9}));
    EXPECT_FALSE(str("%C3")->stringByRemovingPercentEscapes(YStringEncodingUTF8));
    EXPECT_FALSE(str("%C3%4")->stringByRemovingPercentEscapes(YStringEncodingUTF8));
    EXPECT_FALSE(str("ab%4")->stringByRemovingPercentEscapes(YStringEncodingUTF8));
    EXPECT_FALSE(str("%")->stringByRemovingPercentEscapes(YStringEncodingUTF8));
    EXPECT_FALSE(str("%zz")->stringByRemovingPercentEscapes(YStringEncodingUTF8));
    EXPECT_FALSE(str("%80")->stringByRemovingPercentEscapes(YStringEncodingUTF8));
    EXPECT_FALSE(str("%C3xA9")->stringByRemovingPercentEscapes(YStringEncodingUTF8));
    EXPECT_FALSE(str("%ED%A0%80")->stringByRemovingPercentEscapes(YStringEncodingUTF8));
}

TEST(YStringOperationsTest, RemovingEscapesUnsupportedEncoding) {
    ConsoleLevel level(3);
    YSmartPtr<YMutableString> decoded;
    const std::string printed =
        capturedStdout([&] { decoded = str("a")->stringByRemovingPercentEscapes(YStringEncodingUTF32LE); });
    EXPECT_THAT(printed, testing::HasSubstr("Unsupported string encoding"));
    EXPECT_FALSE(decoded);
}

TEST(YStringOperationsTest, EscapeRoundTrip) {
    YSmartPtr<YString> text = str("key=v\xC3\xA4lue & more/\xF0\x9F\x98\x80~");
    YSmartPtr<YMutableString> escaped = text->stringByAddingPercentEscapes(YStringEncodingUTF8);
    YSmartPtr<YMutableString> back = escaped->stringByRemovingPercentEscapes(YStringEncodingUTF8);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(text));
}

// --- Paths ------------------------------------------------------------------------------------

TEST(YStringOperationsTest, PathComponents) {
    using V = std::vector<std::string>;
    EXPECT_EQ(texts(str("/usr//lib/")->pathComponents()), (V{"/", "usr", "lib"}));
    EXPECT_EQ(texts(str("/a/b")->pathComponents()), (V{"/", "a", "b"}));
    EXPECT_EQ(texts(str("a//b/")->pathComponents()), (V{"a", "b"}));
    EXPECT_EQ(texts(str("/")->pathComponents()), (V{"/"}));
    EXPECT_EQ(texts(str("///")->pathComponents()), (V{"/"}));
    EXPECT_EQ(texts(YString::string()->pathComponents()), (V{}));
}

TEST(YStringOperationsTest, LastComponentAndExtension) {
    EXPECT_EQ(utf8Of(str("a/b.tar.gz")->lastPathComponent()), "b.tar.gz");
    EXPECT_EQ(utf8Of(str("a/b.tar.gz")->pathExtension()), "gz");
    EXPECT_EQ(utf8Of(str("a/b")->pathExtension()), "");
    EXPECT_EQ(utf8Of(str("/x/")->lastPathComponent()), "x");
    EXPECT_EQ(utf8Of(str("/")->lastPathComponent()), "/");
    EXPECT_EQ(utf8Of(YString::string()->lastPathComponent()), "");
}

TEST(YStringOperationsTest, DeletingExtensionAndLastComponent) {
    EXPECT_EQ(utf8Of(str("a.b/c")->stringByDeletingPathExtension()), "a");
    EXPECT_EQ(utf8Of(str("/d/f.txt")->stringByDeletingPathExtension()), "/d/f");
    EXPECT_EQ(utf8Of(str("noext")->stringByDeletingPathExtension()), "noext");
    EXPECT_EQ(utf8Of(str("/a/b/c")->stringByDeletingLastPathComponent()), "/a/b");
    EXPECT_EQ(utf8Of(str("/a/b/c/")->stringByDeletingLastPathComponent()), "/a/b");
    EXPECT_EQ(utf8Of(str("/a")->stringByDeletingLastPathComponent()), "/");
    EXPECT_EQ(utf8Of(str("name")->stringByDeletingLastPathComponent()), "");
    EXPECT_EQ(utf8Of(str("/")->stringByDeletingLastPathComponent()), "/");
    EXPECT_EQ(utf8Of(str("\\")->stringByDeletingLastPathComponent()), "\\");
    // A last "/" at index 1 is treated like any later one.
    EXPECT_EQ(utf8Of(str("a/b")->stringByDeletingLastPathComponent()), "a");
}

TEST(YStringOperationsTest, AppendingPathComponents) {
    EXPECT_EQ(utf8Of(YString::string()->stringByAppendingPathComponent(str("x"))), "x");
    EXPECT_EQ(utf8Of(str("/tmp")->stringByAppendingPathComponent(str("x"))), "/tmp/x");
    EXPECT_EQ(utf8Of(str("/tmp/")->stringByAppendingPathComponent(str("x"))), "/tmp/x");
    YSmartPtr<YMutableString> path = YMutableString::string();
    path->appendPathComponent(str("x"));
    EXPECT_EQ(utf8Of(path), "/x");
}

TEST(YStringOperationsTest, JoiningAndStandardizing) {
    EXPECT_EQ(utf8Of(str("//a///b/")->stringByStandardizingPath()), "/a/b");
    EXPECT_EQ(utf8Of(str("a/b")->stringByJoiningPathComponents(str("\\"))), "a\\b");
    EXPECT_EQ(utf8Of(str("/a/b")->stringByJoiningPathComponents(str("\\"))), "\\a\\b");
    EXPECT_EQ(utf8Of(str("/")->stringByStandardizingPath()), "/");
    EXPECT_EQ(utf8Of(YString::string()->stringByStandardizingPath()), "");
}

TEST(YStringOperationsTest, RemoveLastPathComponentInPlace) {
    auto removed = [](const char* text) {
        YSmartPtr<YMutableString> path = YMutableString::stringWithString(str(text));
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
