// Percent escaping and decoding checked against Python's urllib.parse, a real implementation of
// the same form encoding: quote_plus with our set of unescaped punctuation, and unquote_plus with
// strict UTF-8 decoding (a sequence that is not UTF-8 fails in both).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/YMutableString.h"
#include "foundation/YString.h"
#include "tests/foundation/YPythonTestSupport.h"
#include "tests/support/YTestEnvironment.h"

namespace {

using ypython::bytesOfHex;
using ypython::hexOf;
using ypython::runPython;

const char* utf8Or(YString* s, const char* absent) {
    const char* bytes = s ? s->UTF8String() : nullptr;
    return bytes ? bytes : absent;
}

TEST(YStringPercentEscapesTest, EscapingMatchesPythonQuotePlus) {
    const std::vector<std::string> inputs = {
        "",
        "plain",
        "a b&c",
        "key=value&other=1+2",
        "/path/with spaces/and?query#frag",
        "Az09~_.!'()*,-|",
        "\"<>\\^`{}[]@$;:",
        "\t\r\n",
        "caf\xC3\xA9",
        "\xE2\x82\xAC 100",
        "\xF0\x9F\x98\x80 smile",
        "\xE4\xB8\xAD\xE6\x96\x87",
    };
    // quote_plus keeps letters, digits and "_.-~" plus what safe names.
    const std::vector<std::string> expected = runPython(
        "import sys, urllib.parse\n"
        "for a in sys.argv[1:]: print(urllib.parse.quote_plus(bytes.fromhex(a[1:]).decode(), "
        "safe=\"!\\x27()*,|\"))",
        inputs);
    if (!ytest::requirePeer(!expected.empty(), "python3"))
        return;
    ASSERT_EQ(expected.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(inputs[i]);
        YSmartPtr<YString> source = YString::stringWithUTF8String(inputs[i].c_str());
        ASSERT_TRUE(source);
        YSmartPtr<YMutableString> escaped = source->stringByAddingPercentEscapes(YStringEncodingUTF8);
        EXPECT_STREQ(utf8Or(escaped, "(null)"), expected[i].c_str());
    }
}

TEST(YStringPercentEscapesTest, DecodingMatchesPythonUnquotePlus) {
    const std::vector<std::string> inputs = {
        "a+b%26c",
        "%C3%A9",
        "%c3%a9",
        "%E2%82%AC+100",
        "%F0%9F%98%80",
        "no+escapes+here",
        "100%25",
        // Escapes that decode to bytes that are not UTF-8.
        "%80",
        "%C3",
        "%C3%28",
        "%FF%FE",
        "%ED%A0%80",
    };
    const std::vector<std::string> expected = runPython(
        "import sys, urllib.parse\n"
        "for a in sys.argv[1:]:\n"
        "  try: print(urllib.parse.unquote_plus(bytes.fromhex(a[1:]).decode(), errors=\"strict\"))\n"
        "  except UnicodeDecodeError: print(\"(null)\")",
        inputs);
    if (!ytest::requirePeer(!expected.empty(), "python3"))
        return;
    ASSERT_EQ(expected.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(inputs[i]);
        YSmartPtr<YString> source = YString::stringWithUTF8String(inputs[i].c_str());
        ASSERT_TRUE(source);
        YSmartPtr<YMutableString> decoded = source->stringByRemovingPercentEscapes(YStringEncodingUTF8);
        EXPECT_STREQ(utf8Or(decoded, "(null)"), expected[i].c_str());
    }
}

// Python decodes escapes leniently where ours refuses malformed ones: those rows are ours alone.
TEST(YStringPercentEscapesTest, MalformedEscapesFail) {
    for (const char* input : {"%", "%4", "abc%4", "%G0", "%%41"}) {
        SCOPED_TRACE(input);
        YSmartPtr<YString> source = YString::stringWithUTF8String(input);
        EXPECT_FALSE(source->stringByRemovingPercentEscapes(YStringEncodingUTF8));
    }
}

}  // namespace
