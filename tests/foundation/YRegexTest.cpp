// Regular expressions over UTF-16 strings: captures (non-BMP text included), ranges matched on
// their own, options, compile and match failures, concurrent matching, and the regex cache.
#include "foundation/YRegex.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YClassFactory.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YDictionary.h"
#include "foundation/YError.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"

namespace {

// A null text pointer becomes "<null>", since a std::string must not be built from a null pointer.
std::string regexUtf8(YString* string) {
    const char* text = YString::UTF8String(string);
    return text ? text : "<null>";
}

YSmartPtr<YString> regexStr(const std::string& text) {
    return YString::stringWithBytes(text.data(), text.size(), YStringEncodingUTF8);
}

// A null array becomes the single entry "<null>". That keeps a refused match apart from an empty
// array, which means the pattern was not found.
std::vector<std::string> regexEntries(YArray* array) {
    std::vector<std::string> out;
    if (!array)
        return {"<null>"};
    for (uint64_t i = 0; i < array->count(); ++i)
        out.push_back(regexUtf8(array->objectAtIndexAs<YString>(i)));
    return out;
}

// Sets the console level for a scope and captures standard output.
class CapturedConsole {
public:
    // m_saved takes the old level in the initializer list, before the body overwrites the global.
    explicit CapturedConsole(int32_t level) : m_saved(consoleLogLevel) {
        consoleLogLevel = level;
        testing::internal::CaptureStdout();
    }
    // gtest allows one stdout capture at a time, so a capture that was not taken must be ended
    // here or the next one would abort. The level is restored in both cases.
    ~CapturedConsole() {
        if (!m_taken)
            testing::internal::GetCapturedStdout();
        consoleLogLevel = m_saved;
    }
    // Ends the capture as well as reading it, so call it at most once for each object. m_taken
    // tells the destructor not to end it again.
    std::string take() {
        m_taken = true;
        return testing::internal::GetCapturedStdout();
    }

private:
    int32_t m_saved;
    bool m_taken = false;
};

// In expected, entry 0 is the whole match and one entry follows for each capturing group, with ""
// for a group that took no part. An empty list means no match.
struct MatchRow {
    const char* name;
    const char* pattern;
    uint32_t options;
    const char* subject;
    std::vector<std::string> expected;
};

// A pattern that does not compile ends this helper at the ASSERT, so the rows after it are not
// run. The trace puts the row's name in the failure message.
void checkMatches(const std::vector<MatchRow>& rows) {
    for (const MatchRow& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YRegex> regex = YRegex::regexWithPattern(regexStr(row.pattern), row.options);
        ASSERT_TRUE(regex);
        EXPECT_EQ(regexEntries(regex->matchesInString(regexStr(row.subject))), row.expected);
    }
}

// The array's length depends on the pattern, not on which groups took part: "(a)|(b)(c)?" on "a"
// gives the match, "a" and two empty strings. An empty match still counts as a match, so "x*" on
// "abc" gives one empty entry where a failed search gives none.
TEST(YRegexTest, MatchesAndCaptures) {
    checkMatches({
        {"whole match only", "ab", 0, "xaby", {"ab"}},
        {"no match is an empty array", "ab", 0, "xy", {}},
        {"group that did not take part", "a(b)?c", 0, "ac", {"ac", ""}},
        {"first alternative unset", "(a)|(b)", 0, "b", {"b", "", "b"}},
        {"trailing unset groups are filled", "(a)|(b)(c)?", 0, "a", {"a", "a", "", ""}},
        {"empty match", "x*", 0, "abc", {""}},
        {"drive model pattern", "^(ST|WDC )([0-9]+)[A-Z]*$", 0, "WDC 1234AB", {"WDC 1234AB", "WDC ", "1234"}},
        {"named group counts as a group",
         "(?<year>[0-9]{4})-(?<month>[0-9]{2})",
         0,
         "on 2024-05",
         {"2024-05", "2024", "05"}},
    });
}

// Subjects are written as UTF-8 bytes and matched as UTF-16, where U+1F600 takes two units. "^.$"
// can match it only if the pair counts as one character. Some literals are split before a "b"
// because a hex escape takes in every hex digit after it, so "\x80b" would be read as a single
// escape.
TEST(YRegexTest, UTF16TextWithSurrogatePairs) {
    checkMatches({
        {"dot takes a whole surrogate pair", "^.$", 0, "\xF0\x9F\x98\x80", {"\xF0\x9F\x98\x80"}},
        {"captures around non-BMP text",
         "(.)(\\x{1F600})(.)",
         0,
         "a\xF0\x9F\x98\x80"
         "b",
         {"a\xF0\x9F\x98\x80"
          "b",
          "a", "\xF0\x9F\x98\x80", "b"}},
        {"class of non-BMP characters",
         "[\\x{1F600}-\\x{1F602}]+",
         0,
         "x\xF0\x9F\x98\x81\xF0\x9F\x98\x82y",
         {"\xF0\x9F\x98\x81\xF0\x9F\x98\x82"}},
        {"literal non-BMP in the pattern",
         "\xF0\x9D\x84\x9E(.)",
         0,
         "\xE4\xB8\xAD\xF0\x9D\x84\x9E\xE6\x96\x87",
         {"\xF0\x9D\x84\x9E\xE6\x96\x87", "\xE6\x96\x87"}},
        {"counted repeat of pairs",
         "^(?:\\x{1F600}){2}$",
         0,
         "\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
         {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80"}},
        {"BMP and caseless",
         "\xC3\xA9T\xC3\xA9",
         kYRegexCaseless,
         "L'\xC3\x89t\xC3\x89",
         {"\xC3\x89t\xC3\x89"}},
    });
}

TEST(YRegexTest, RangeIsMatchedOnItsOwn) {
    YSmartPtr<YRegex> anchored = YRegex::regexWithPattern(regexStr("^abc"), 0);
    ASSERT_TRUE(anchored);
    YSmartPtr<YString> text = regexStr("xxabc");
    // Start and length count UTF-16 units. The range starts at unit 2 of "xxabc", and "^" matches
    // there because the text before the range is not part of the subject. Over the whole string
    // the same pattern finds nothing.
    EXPECT_EQ(regexEntries(anchored->matchesInRange(text, 2, 3, nullptr)), (std::vector<std::string>{"abc"}));
    EXPECT_EQ(regexEntries(anchored->matchesInString(text)), std::vector<std::string>{});

    // End anchor at the range's end; captures are the original's units, pairs included.
    YSmartPtr<YRegex> tail = YRegex::regexWithPattern(regexStr("(.)(.)$"), 0);
    YSmartPtr<YString> wide = regexStr("z\xF0\x9F\x98\x80q\xF0\x9F\x98\x81tail");  // z, pair, q, pair, ...
    // z is unit 0, the first pair units 1 and 2, q unit 3 and the second pair units 4 and 5. Start
    // 1 with length 5 therefore ends just before "tail", where "$" has to match, and the two dots
    // take q and the second pair.
    EXPECT_EQ(regexEntries(tail->matchesInRange(wide, 1, 5, nullptr)),
              (std::vector<std::string>{"q\xF0\x9F\x98\x81", "q", "\xF0\x9F\x98\x81"}));
    // An empty range is an empty subject.
    YSmartPtr<YRegex> empty = YRegex::regexWithPattern(regexStr("^$"), 0);
    EXPECT_EQ(regexEntries(empty->matchesInRange(wide, 3, 0, nullptr)), (std::vector<std::string>{""}));
}

// Several rows come in pairs that differ only in the option, so the result can be traced to that
// bit. With kYRegexNoAutoCapture the plain "(a)" yields no entry while the named group still does.
// With kYRegexNewlineAny the vertical tab (0x0B) is a line end that "." refuses, so "a." skips the
// first "a" and matches the later "ab". With kYRegexDupNames the two groups share a name but keep
// separate entries.
TEST(YRegexTest, OptionsKeepTheirMeaning) {
    checkMatches({
        {"caseless", "ABC", kYRegexCaseless, "xabcx", {"abc"}},
        {"multiline", "^b", kYRegexMultiline, "a\nb", {"b"}},
        {"without multiline", "^b", 0, "a\nb", {}},
        {"dot all", "a.b", kYRegexDotAll, "a\nb", {"a\nb"}},
        {"dot without dot all", "a.b", 0, "a\nb", {}},
        {"extended", "a b # comment", kYRegexExtended, "ab", {"ab"}},
        {"anchored", "b", kYRegexAnchored, "ab", {}},
        {"dollar end only", "a$", kYRegexDollarEndOnly, "a\n", {}},
        {"dollar before final newline", "a$", 0, "a\n", {"a"}},
        {"ungreedy", "a+", kYRegexUngreedy, "aaa", {"a"}},
        {"no auto capture", "(a)(?<n>b)", kYRegexNoAutoCapture, "ab", {"ab", "b"}},
        {"newline CR", "^b", kYRegexMultiline | kYRegexNewlineCR, "a\rb", {"b"}},
        {"newline LF ignores CR", "^b", kYRegexMultiline | kYRegexNewlineLF, "a\rb", {}},
        {"newline any",
         "a.",
         kYRegexNewlineAny,
         "a\x0B"
         "ab",
         {"ab"}},
        {"BSR any CRLF", "a\\Rb", kYRegexBSRAnyCRLF, "a\r\nb", {"a\r\nb"}},
        {"first line", "b", kYRegexFirstLine, "a\nb", {}},
        {"duplicate names", "(?<n>a)|(?<n>b)", kYRegexDupNames, "b", {"b", "", "b"}},
        {"unicode properties for \\w", "^\\w$", kYRegexUCP, "\xC3\xA9", {"\xC3\xA9"}},
        {"ascii \\w without UCP", "^\\w$", 0, "\xC3\xA9", {}},
        {"javascript \\u escape", "\\u0041", kYRegexJavaScriptCompat, "xA", {"A"}},
        {"UTF16 bit is implied", ".", kYRegexUTF16, "\xF0\x9F\x98\x80", {"\xF0\x9F\x98\x80"}},
    });
}

// Each row goes through both ways of compiling: the factory, which answers null, and
// compilePattern on an existing object, which answers -1 and fills in the error.
TEST(YRegexTest, InvalidPatternsFailWithErrorCodeMinusOne) {
    struct Row {
        const char* name;
        std::u16string pattern;
        uint32_t options;
    };
    const Row rows[] = {
        {"unbalanced parenthesis", u"a(b", 0},
        {"unclosed class", u"[a", 0},
        {"nothing to repeat", u"*a", 0},
        {"reversed counts", u"a{2,1}", 0},
        {"trailing backslash", u"ab\\", 0},
        {"unknown escape", u"\\y", 0},
        {"unknown escape with extra", u"\\y", kYRegexExtra},
        {"lone surrogate in the pattern", std::u16string(u"a") + char16_t(0xD800), 0},
        {"match-time option bit", u"a", 0x00000080},
        {"inconsistent newline bits", u"a", 0x00600000},
        {"both BSR bits", u"a", kYRegexBSRAnyCRLF | kYRegexBSRUnicode},
        {"never UTF with UTF", u"a", kYRegexNeverUTF},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YString> pattern = YString::stringWithCharacters(row.pattern.c_str());
        EXPECT_FALSE(YRegex::regexWithPattern(pattern, row.options));

        // This object starts with a working pattern, so the match on "ok" further down would
        // succeed if the failed compilation had left the old one in place.
        YSmartPtr<YRegex> regex = YRegex::regexWithPattern(YString::stringWithUTF8String("ok"), 0);
        ASSERT_TRUE(regex);
        // The error starts with code 5, so reading -1 afterwards proves that compilePattern
        // replaced it.
        YSmartPtr<YError> error = YError::errorWithCode(5, nullptr);
        EXPECT_EQ(regex->compilePattern(pattern, &error, row.options), -1);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), -1);
        EXPECT_FALSE(error->userInfo());
        // The failed compilation left nothing to match with.
        YSmartPtr<YError> matchError;
        EXPECT_FALSE(regex->matchesInRange(regexStr("ok"), 0, 2, &matchError));
        ASSERT_TRUE(matchError);
        EXPECT_EQ(matchError->code(), -1);
    }
}

// The offset counts from the start of the pattern. In "a(b" the missing parenthesis is noticed at
// the end, after 3 units. At level 2 the same failure must print nothing.
TEST(YRegexTest, CompileErrorIsPrintedWithItsOffsetAtDebugLevel) {
    {
        CapturedConsole console(3);
        EXPECT_FALSE(YRegex::regexWithPattern(regexStr("a(b"), 0));
        const std::string output = console.take();
        EXPECT_NE(output.find("regex compile error at 3: missing closing parenthesis"), std::string::npos)
            << output;
    }
    {
        CapturedConsole console(2);
        EXPECT_FALSE(YRegex::regexWithPattern(regexStr("a(b"), 0));
        EXPECT_EQ(console.take(), "");
    }
}

TEST(YRegexTest, PatternEndsAtItsFirstZeroUnit) {
    const char16_t units[] = {u'a', u'b', 0};
    YSmartPtr<YMutableString> pattern = YMutableString::string();
    pattern->appendCharacters(units, 3);  // "ab" and a zero unit
    pattern->appendCharacter(u'(');       // never seen by the compiler
    // The unclosed "(" behind the zero unit would make the compilation fail if it were read, so
    // getting a regex at all shows that the pattern stopped at "ab".
    YSmartPtr<YRegex> regex = YRegex::regexWithPattern(pattern, 0);
    ASSERT_TRUE(regex);
    EXPECT_EQ(regexEntries(regex->matchesInString(regexStr("xab"))), (std::vector<std::string>{"ab"}));
}

TEST(YRegexTest, MatchingErrorsAnswerNull) {
    YSmartPtr<YRegex> regex = YRegex::regexWithPattern(regexStr("a."), 0);
    ASSERT_TRUE(regex);
    // A lone surrogate is not UTF-16: the engine refuses the subject.
    const char16_t broken[] = {u'a', char16_t(0xDC00), u'b', 0};
    {
        CapturedConsole console(3);
        YSmartPtr<YError> error;
        EXPECT_FALSE(regex->matchesInRange(YString::stringWithCharacters(broken), 0, 3, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), -1);
        // The text is matched only up to the minus sign, which leaves the engine's particular
        // error number open.
        EXPECT_NE(console.take().find("Rematch fail with code -"), std::string::npos);
    }
    // Ranges outside the string and null strings never reach the engine.
    YSmartPtr<YString> text = regexStr("abc");
    YSmartPtr<YError> error;
    // Start 2 plus length 2 reaches unit 4 of a 3-unit string.
    EXPECT_FALSE(regex->matchesInRange(text, 2, 2, &error));
    EXPECT_TRUE(error);
    // UINT64_MAX + 2 wraps round to 1, so a bounds check on the plain sum would let this range
    // through. It also shows that a null error pointer is accepted on failure.
    EXPECT_FALSE(regex->matchesInRange(text, UINT64_MAX, 2, nullptr));
    EXPECT_FALSE(regex->matchesInString(nullptr));
}

// A result needs one entry for the whole match and one for each group. With 30 groups that is 31,
// which no longer fits, and the successful match comes back as an empty array instead of null. By
// its count alone a caller cannot tell this from "no match".
TEST(YRegexTest, MoreGroupsThanTheOffsetVectorHoldsGivesAnEmptyArray) {
    std::string pattern;
    std::string subject;
    for (int i = 0; i < 30; ++i) {
        pattern += "(a)";
        subject += "a";
    }
    YSmartPtr<YRegex> thirty = YRegex::regexWithPattern(regexStr(pattern), 0);
    ASSERT_TRUE(thirty);
    YSmartPtr<YMutableArray> matches = thirty->matchesInString(regexStr(subject));
    ASSERT_TRUE(matches);
    EXPECT_EQ(matches->count(), 0u);
    // The group count is still reported in full, although the array is empty.
    EXPECT_EQ(thirty->captureCount(), 30);

    // Dropping one "(a)" (three characters) and one "a" leaves 29 groups, which make 30 entries,
    // the largest result that fits.
    YSmartPtr<YRegex> twentyNine = YRegex::regexWithPattern(regexStr(pattern.substr(3)), 0);
    EXPECT_EQ(twentyNine->matchesInString(regexStr(subject.substr(1)))->count(), 30u);
}

// The count is 0 after compiling and is filled in by matching, even when the match finds nothing,
// as with "zz". The result is 2 because "(?:c)" does not capture, while the optional "(b)?" counts
// whether or not it takes part.
TEST(YRegexTest, CaptureCountIsReadByEveryMatch) {
    YSmartPtr<YRegex> regex = YRegex::regexWithPattern(regexStr("(a)(b)?(?:c)"), 0);
    EXPECT_EQ(regex->captureCount(), 0);
    regex->matchesInString(regexStr("zz"));
    EXPECT_EQ(regex->captureCount(), 2);
}

TEST(YRegexTest, OneCompiledRegexServesSeveralThreads) {
    YSmartPtr<YRegex> regex = YRegex::regexWithPattern(regexStr("([0-9]+)-(\\x{1F600}+)"), 0);
    ASSERT_TRUE(regex);
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run. Each
        // thread writes only its own element of failures, so no lock is needed, and the vector is
        // read after the joins.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // Numbers differ between threads (thread 2 at i = 7 looks for "2007"), so a result
                // mixed up with another thread's match would be noticed.
                const std::string number = std::to_string(t * 1000 + i);
                YSmartPtr<YMutableArray> matches = regex->matchesInString(
                    regexStr("id " + number + "-\xF0\x9F\x98\x80\xF0\x9F\x98\x80 end"));
                // Three entries are expected: the whole match, the number and the run of emoji.
                if (!matches || matches->count() != 3 ||
                    regexUtf8(matches->objectAtIndexAs<YString>(1)) != number)
                    ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(YRegexTest, CacheAnswersOneRegexPerPattern) {
    YSmartPtr<YRegexCache> cache = YRegexCache::regexCache();
    YSmartPtr<YMutableString> pattern = YMutableString::stringWithString(regexStr("^ST([0-9]+)"));
    YSmartPtr<YRegex> first = cache->regexForPattern(pattern, nullptr);
    ASSERT_TRUE(first);
    // The lookup goes by the pattern's text: a different string object with the same characters
    // must give the same regex object.
    EXPECT_EQ(cache->regexForPattern(regexStr("^ST([0-9]+)"), nullptr).get(), first.get());
    // Changing the caller's string afterwards does not disturb the cache.
    pattern->appendUTF8("x");
    EXPECT_EQ(cache->regexForPattern(regexStr("^ST([0-9]+)"), nullptr).get(), first.get());
    // The caller's string now reads "^ST([0-9]+)x", which is a different key and so gets a regex
    // of its own.
    EXPECT_NE(cache->regexForPattern(pattern, nullptr).get(), first.get());

    YSmartPtr<YError> error;
    EXPECT_FALSE(cache->regexForPattern(regexStr("("), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -1);
    // Nothing was stored for the failed pattern: asking again fails again.
    error = nullptr;
    // The error was cleared first, so finding it set again shows that the second request reported
    // the failure itself.
    EXPECT_FALSE(cache->regexForPattern(regexStr("("), &error));
    EXPECT_TRUE(error);
}

// Looks up the cache's type name in the class registry, then asks twice for one pattern through
// the static call. Getting the same object both times shows that the two calls share one cache.
TEST(YRegexTest, SharedCacheComesFromTheRegistry) {
    YSmartPtr<YClassFactory> registry = YClassFactory::shared();
    EXPECT_NE(registry->indexOfClassName(true, YRegexCache_statics::typeNameVal), kYClassNotFound);
    YSmartPtr<YRegex> first = YRegexCache::sharedRegexForPattern(regexStr("^WD(C)?"), nullptr);
    ASSERT_TRUE(first);
    EXPECT_EQ(YRegexCache::sharedRegexForPattern(regexStr("^WD(C)?"), nullptr).get(), first.get());
    EXPECT_EQ(regexEntries(first->matchesInString(regexStr("WDC"))), (std::vector<std::string>{"WDC", "C"}));
}

}  // namespace
