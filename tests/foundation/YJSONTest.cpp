// JSON reading and writing, checked against Python's json module (a strict, complete
// implementation) over one corpus in both directions, plus the reader's documented leniencies and
// the documents it must refuse.
#include "foundation/YJSON.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YDate.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YDictionary.h"
#include "foundation/YMutableString.h"
#include "foundation/YNull.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"
#include "tests/support/YTestLogging.h"
#include "tests/foundation/YPythonTestSupport.h"
#include "tests/support/YTestEnvironment.h"

namespace {

using ypython::bytesOfHex;
using ypython::hexOf;
using ypython::runPython;

// The length comes from the string's size and not from a terminator, so a NUL byte inside the text
// would be passed on with the rest.
YSmartPtr<YString> jsonStr(const std::string& jsonUtf8) {
    return YString::stringWithBytes(jsonUtf8.data(), jsonUtf8.size(), YStringEncodingUTF8);
}

// Neither placeholder is JSON, so a refused write or a string without a UTF-8 form fails the
// caller's text comparison as a readable mismatch instead of a crash on a null pointer.
std::string jsonUtf8(YString* s) {
    if (!s)
        return "(null)";
    // The smart pointer holds the data until its bytes have been copied into the returned string.
    YSmartPtr<YData> data = s->dataUsingEncoding(YStringEncodingUTF8);
    if (!data)
        return "(not UTF-8)";
    return std::string(static_cast<const char*>(data->bytes()), data->length());
}

// A canonical text of a parsed value that shows every kind: "i32:1", "i64:5000000000", "d:2.5",
// "true", "null", strings as their UTF-16 units in hex, arrays in order, dictionaries with their
// entries sorted (so that the table's order does not matter).
std::string jsonDescribe(YObject* object) {
    // A refused document ends up here as "(none)", while a JSON null gives "null". The two must
    // stay different, or a failed parse would pass for a null value.
    if (!object)
        return "(none)";
    if (yQuery<YNull>(object))
        return "null";
    if (YNumber* n = yQuery<YNumber>(object)) {
        char buffer[64];
        // The kind is part of the text, so 1, 1.0 and true come out as "i32:1", "d:1" and "true"
        // and can't be mistaken for each other.
        switch (n->kind()) {
            case YNumberKindBool:
                return n->boolValue() ? "true" : "false";
            case YNumberKindInt32:
                snprintf(buffer, sizeof buffer, "i32:%d", n->intValue());
                return buffer;
            case YNumberKindInt64:
                snprintf(buffer, sizeof buffer, "i64:%lld", static_cast<long long>(n->int64Value()));
                return buffer;
            case YNumberKindDouble:
                // Seventeen significant digits tell any two different doubles apart, and %g drops
                // trailing zeros, so 1e3 shows as "d:1000". Infinities print as "inf" and "-inf",
                // which the kinds table relies on.
                snprintf(buffer, sizeof buffer, "d:%.17g", n->doubleValue());
                return buffer;
            default:
                return "other-number";
        }
    }
    if (YString* s = yQuery<YString>(object)) {
        // Units are listed instead of UTF-8 because an unpaired surrogate has no UTF-8 form and
        // would otherwise be lost from the comparison. U+00E9 gives "00e9.".
        std::string out = "s:";
        // Four hex digits, the dot and the terminator take six bytes, and a 16-bit unit never
        // needs more than four digits.
        char buffer[8];
        for (uint64_t i = 0; i < s->length(); ++i) {
            snprintf(buffer, sizeof buffer, "%04x.", static_cast<unsigned>(s->characterAtIndex(i)));
            out += buffer;
        }
        return out;
    }
    if (YArray* a = yQuery<YArray>(object)) {
        std::string out = "[";
        for (uint64_t i = 0; i < a->count(); ++i) {
            out += i ? "," : "";
            // The recursion has no bound of its own. It relies on being given parsed values, whose
            // nesting the reader limits; an array that holds itself would never return.
            out += jsonDescribe(a->objectAtIndexNoRetain(i));
        }
        return out + "]";
    }
    if (YDictionary* d = yQuery<YDictionary>(object)) {
        std::vector<std::string> entries;
        YDictionaryIterator it(d, kYDictionaryIterateKeys);
        YSmartPtr<YObject> value;
        // Each call returns a key and fills in its value; a null key ends the loop. Keys are
        // described like values, since the reader accepts keys that are not strings.
        while (YSmartPtr<YObject> key = it.nextKey(value))
            entries.push_back(jsonDescribe(key) + "=" + jsonDescribe(value));
        // The finished entry texts are sorted, not the keys. For {1:2,[3]:true,null:null} the
        // first characters '[', 'i' and 'n' decide, which gives
        // "{[i32:3]=true,i32:1=i32:2,null=null}".
        std::sort(entries.begin(), entries.end());
        std::string out = "{";
        for (size_t i = 0; i < entries.size(); ++i) {
            out += i ? "," : "";
            out += entries[i];
        }
        return out + "}";
    }
    return "(unknown)";
}

// The parsed object is a temporary that lives until the description has been built, so nothing has
// to be held here.
std::string jsonParsed(const std::string& text) {
    return jsonDescribe(YJSON::objectWithString(jsonStr(text)));
}

// The strings' UTF-16 units as describe() writes them.
std::string jsonUnits(const std::u16string& s) {
    // The prefix and the unit format must match the string branch of jsonDescribe character for
    // character, since tests compare the two results directly. An empty string gives just "s:".
    std::string out = "s:";
    char buffer[8];
    for (char16_t c : s) {
        snprintf(buffer, sizeof buffer, "%04x.", static_cast<unsigned>(c));
        out += buffer;
    }
    return out;
}

// Documents both sides must agree on. Floating values have at most six decimals, since the writer
// prints them with "%f" (see WriterKeepsSixDecimals); negative zero is left out because the
// formatter prints it without its sign.
const std::vector<std::string> kCorpus = {
    "{}",
    "[]",
    "null",
    "true",
    "false",
    "0",
    "-1",
    "2147483647",
    "-2147483648",
    "2147483648",
    "-2147483649",
    "9223372036854775807",
    "-9223372036854775808",
    "2.5",
    "-0.125",
    "1e20",
    "0.0015",
    "\"\"",
    "\"plain\"",
    "\"quote \\\" backslash \\\\ slash \\/\"",
    "\"tab\\tlf\\ncr\\r bs\\b ff\\f\"",
    "\"ctl \\u0001\\u001f del \\u007f\"",
    "\"caf\\u00e9 \\u20ac \\ud83d\\ude00\"",
    "\"raw caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"",
    "\"nul \\u0000 inside\"",
    "[1, 2.5, true, null, \"x\", [], {}]",
    "{\"a\": {\"b\": [1, {\"c\": null}]}, \"\xC3\xA9\": \"\\u00e9\"}",
    "{\"k1\": 1, \"k2\": 2, \"k3\": 3, \"k4\": 4, \"k5\": 5, \"k6\": 6, \"k7\": 7, \"k8\": 8, \"k9\": 9}",
    "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"deep\"]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
    "  {\"spaced\" :  [ 1 ,2 ]  }  ",
};

TEST(YJSONTest, CorpusAgreesWithPythonInBothDirections) {
    // Ours first: the corpus parsed and written back by us.
    std::vector<std::string> ours;
    // A document that can't be read or written ends the test at once. Going on would leave the
    // list of our texts shorter than the corpus and shift every later pair.
    for (const std::string& doc : kCorpus) {
        YSmartPtr<YObject> value = YJSON::objectWithString(jsonStr(doc));
        ASSERT_TRUE(value) << doc;
        YSmartPtr<YMutableString> jsonWritten = YJSON::stringWithObject(value);
        ASSERT_TRUE(jsonWritten) << doc;
        ours.push_back(jsonUtf8(jsonWritten));
    }
    // Corpus text and our text alternate, because the script takes even arguments as the corpus
    // and odd ones as ours. It drops the first character of each argument and decodes the rest
    // from hex.
    std::vector<std::string> inputs;
    for (size_t i = 0; i < kCorpus.size(); ++i) {
        inputs.push_back(kCorpus[i]);
        inputs.push_back(ours[i]);
    }
    // Per pair: whether Python reads our text as the corpus value (types included, so 1 and 1.0
    // differ), then Python's own dumps of the corpus value, ASCII-escaped and raw UTF-8.
    const std::vector<std::string> lines = runPython(
        "import sys, json\n"
        "def canon(v): return json.dumps(v, sort_keys=True)\n"
        "a = [bytes.fromhex(x[1:]).decode() for x in sys.argv[1:]]\n"
        "for corpus, ours in zip(a[0::2], a[1::2]):\n"
        "  v = json.loads(corpus)\n"
        "  try: same = canon(json.loads(ours)) == canon(v)\n"
        "  except ValueError: same = False\n"
        "  print(1 if same else 0)\n"
        "  print(json.dumps(v).encode().hex())\n"
        "  print(json.dumps(v, ensure_ascii=False).encode().hex())",
        inputs);
    // No output at all counts as a missing python3, so the test ends here, before the line count
    // is checked.
    if (!ytest::requirePeer(!lines.empty(), "python3"))
        return;
    ASSERT_EQ(lines.size(), 3 * kCorpus.size());
    for (size_t i = 0; i < kCorpus.size(); ++i) {
        SCOPED_TRACE(kCorpus[i]);
        // This is the direction from our writer to Python. 2.5 leaves us as "2.500000", Python
        // reads it as the float 2.5, and both sides then dump as the same text.
        EXPECT_EQ(lines[3 * i], "1") << "Python reads our " << ours[i] << " as another value";
        // The other direction: Python's dumps must read as the same value and the same number
        // kinds that we get from the corpus text itself.
        const std::string expected = jsonParsed(kCorpus[i]);
        for (size_t k = 1; k <= 2; ++k) {
            const std::string python = bytesOfHex(lines[3 * i + k]);
            EXPECT_EQ(jsonParsed(python), expected) << "Python wrote " << python;
        }
    }
}

TEST(YJSONTest, ReadsKindsAndStructure) {
    struct Row {
        const char* name;
        std::string input;
        std::string expected;
    };
    const Row rows[] = {
        {"object with spaced separators", " { \"a\" : [ 1 , 2.5 , true , null ] } ",
         std::string("{") + jsonUnits(u"a") + "=[i32:1,d:2.5,true,null]}"},
        {"empty array", "[]", "[]"},
        {"empty array with spaces", "[ \t\r\n ]", "[]"},
        {"empty object", "{}", "{}"},
        {"empty object with spaces", "{  }", "{}"},
        {"leading plus is int32", "+5", "i32:5"},
        {"above int32 is int64", "2147483648", "i64:2147483648"},
        {"below int32 is int64", "-2147483649", "i64:-2147483649"},
        {"int64 limits", "[9223372036854775807,-9223372036854775808]",
         "[i64:9223372036854775807,i64:-9223372036854775808]"},
        {"minus zero integer", "-0", "i32:0"},
        {"exponent is double", "1e3", "d:1000"},
        {"exponent with sign", "2.5E-1", "d:0.25"},
        {"digits then letters read the leading number", "12abc", "d:12"},
        {"sscanf reads hexadecimal floats", "0x10", "d:16"},
        {"infinity token", "[inf,-Infinity]", "[d:inf,d:-inf]"},
        // %lf turns an overflowing exponent into infinity; the token is a number all the same.
        {"overflowing exponent", "1e400", "d:inf"},
        {"text after the value is ignored", "true false ]", "true"},
        {"text after a container is ignored", "[1] trailing", "[i32:1]"},
        {"escapes", "\"\\n\\t\\r\\u0041\\u00e9\"", jsonUnits(u"\n\t\rA\u00e9")},
        {"backspace and form feed", "\"\\b\\f\"", jsonUnits(u"\b\f")},
        {"unknown escapes give the character", "\"\\q\\/\\'\"", jsonUnits(u"q/'")},
        {"escaped surrogate pair", "\"\\uD83D\\uDE00\"", jsonUnits(u"\U0001F600")},
        // Each escape gives the one unit it names, paired or not (see LoneEscapedSurrogates...).
        {"lone high surrogate", "[\"\\ud800\"]", std::string("[").append(jsonUnits(u"\xD800")).append("]")},
        {"lone surrogate as a key", "{\"\\uDBFF\":1}",
         std::string("{").append(jsonUnits(u"\xDBFF")).append("=i32:1}")},
        {"raw control characters are kept", "\"a\x01\tb\"", jsonUnits(u"a\x01\tb")},
        {"non-string keys", "{1:2,[3]:true,null:null}", "{[i32:3]=true,i32:1=i32:2,null=null}"},
        {"later duplicate key wins", "{\"a\":1,\"a\":2}", std::string("{") + jsonUnits(u"a") + "=i32:2}"},
    };
    for (const Row& row : rows) {
        // The row is traced by name because some inputs hold raw control characters that would
        // garble the output.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(jsonParsed(row.input), row.expected);
    }
}

// An escaped surrogate without its other half is kept as the one unit it names, as Python's json
// keeps it; the document still reads.
TEST(YJSONTest, LoneEscapedSurrogatesReadAsPythonReadsThem) {
    // The cases cover single halves, two high halves, a reversed pair, a half followed by ordinary
    // text, and one true pair as a control. The script needs "surrogatepass", since Python
    // otherwise refuses to encode a lone half. It joins bytes low first, so 3d d8 becomes d83d.
    const std::vector<std::string> docs = {
        "\"\\ud800\"",        "\"\\uDC00\"",
        "\"\\uDBFF\\uDBFF\"", "\"\\uD800\\u0041\"",
        "\"\\uD800x\"",       "\"a\\uDFFF\"",
        "\"\\uDE00\\uD83D\"", "\"\\uD83D\\uDE00\"",
        "\"\\uD800\\n\"",     "[\"\\ud800\", \"\\udc00\"]",
    };
    // The value's UTF-16 units as describe() writes them (a list of strings as a bracketed list).
    const std::vector<std::string> lines = runPython(
        "import sys, json\n"
        "def units(s):\n"
        "  b = s.encode(\"utf-16-le\", \"surrogatepass\")\n"
        "  return \"s:\" + \"\".join(\"%04x.\" % (b[i] | b[i + 1] << 8) for i in range(0, len(b), 2))\n"
        "for a in sys.argv[1:]:\n"
        "  v = json.loads(bytes.fromhex(a[1:]).decode())\n"
        "  print(\"[\" + \",\".join(units(x) for x in v) + \"]\" if isinstance(v, list) else units(v))",
        docs);
    if (!ytest::requirePeer(!lines.empty(), "python3"))
        return;
    ASSERT_EQ(lines.size(), docs.size());
    for (size_t i = 0; i < docs.size(); ++i) {
        SCOPED_TRACE(docs[i]);
        EXPECT_EQ(jsonParsed(docs[i]), lines[i]);
    }
}

TEST(YJSONTest, SharedLiterals) {
    // Pointers are compared, not values: the reader must hand out the shared objects themselves,
    // so an equal but newly made number would fail.
    EXPECT_EQ(YJSON::objectWithString(jsonStr("true")).get(), YNumber::trueNumber().get());
    EXPECT_EQ(YJSON::objectWithString(jsonStr("false")).get(), YNumber::falseNumber().get());
    EXPECT_EQ(YJSON::objectWithString(jsonStr("null")).get(), static_cast<YObject*>(YNull::null().get()));
    YSmartPtr<YObject> nan = YJSON::objectWithString(jsonStr("nan"));
    // The type is asserted first because the next line dereferences the result. NaN is not equal
    // to itself, so only isnan can check it.
    ASSERT_TRUE(yQuery<YNumber>(nan.get()));
    EXPECT_TRUE(std::isnan(yQuery<YNumber>(nan.get())->doubleValue()));
}

// Repeats open and close around inner: depth 2 with "[", "7", "]" gives "[[7]]". With "{", "1",
// ":1}" it gives "{{1:1}:1}", which nests through the keys instead of the values.
std::string jsonNested(int32_t depth, const char* open, const char* inner, const char* close) {
    std::string s;
    for (int32_t i = 0; i < depth; ++i)
        s += open;
    s += inner;
    for (int32_t i = 0; i < depth; ++i)
        s += close;
    return s;
}

TEST(YJSONTest, RefusesInvalidDocuments) {
    struct Row {
        const char* name;
        std::string input;
    };
    // Integers past int64 are refused, not turned into doubles. In the row with the escaped
    // closing quote, the backslash takes the quote as a character, so the string never ends. The
    // 100000-level rows go down through arrays, object values and object keys, so each path has to
    // meet the depth limit before the stack runs out.
    const Row rows[] = {
        {"empty text", ""},
        {"white space only", " \t\r\n"},
        {"trailing comma in array", "[1,2,]"},
        {"trailing comma in object", "{\"a\":1,}"},
        {"leading comma", "[,1]"},
        {"missing comma", "[1 2]"},
        {"missing colon", "{\"a\" 1}"},
        {"missing value", "{\"a\":}"},
        {"unterminated array", "[1,2"},
        {"unterminated object", "{\"a\":1"},
        {"unterminated string", "\"abc"},
        {"backslash at the end", "\"abc\\"},
        {"short unicode escape at the end", "\"\\u12"},
        {"unicode escape with a non-hex digit", "\"\\u12G4\""},
        {"unicode escape with a sign", "\"\\u+123\""},
        {"escaped closing quote after a high surrogate", "\"\\uD800\\\""},
        {"integer above int64", "9223372036854775808"},
        {"integer below int64", "-9223372036854775809"},
        {"twenty digits", "[99999999999999999999]"},
        {"huge integer in an object", "{\"n\":123456789012345678901234567890}"},
        {"not a token", "tru"},
        {"lone minus", "-"},
        {"lone dot", "."},
        {"unknown character", "@"},
        {"one level too deep", jsonNested(YJSON::kMaxDepth + 1, "[", "", "]")},
        {"far too deep", jsonNested(100000, "[", "", "]")},
        {"far too deep objects", jsonNested(100000, "{\"a\":", "1", "}")},
        {"deep keys", jsonNested(100000, "{", "1", ":1}")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The out-parameter starts with an object in it, so a parse that cleared it on failure
        // would be noticed. Starting from null would hide that.
        YSmartPtr<YObject> value = YString::string();
        YObject* before = value.get();
        EXPECT_EQ(YJSON::parse(jsonStr(row.input), &value), kYResultFail);
        EXPECT_EQ(value.get(), before) << "the out-parameter must stay as it was";
        EXPECT_FALSE(YJSON::objectWithString(jsonStr(row.input)));
    }
    EXPECT_EQ(YJSON::parse(nullptr, nullptr), kYResultFail);
}

// Pairs with the "one level too deep" row: exactly kMaxDepth levels must read and one more must
// not, which pins the limit from both sides.
TEST(YJSONTest, NestingUpToTheLimitReads) {
    YSmartPtr<YObject> deepest =
        YJSON::objectWithString(jsonStr(jsonNested(YJSON::kMaxDepth, "[", "7", "]")));
    ASSERT_TRUE(deepest);
    YSmartPtr<YObject> jsonWritten = YJSON::stringWithObject(deepest);
    ASSERT_TRUE(jsonWritten);
    // The writer puts no white space between tokens, so the text must come back identical to the
    // input, and the writer must accept the full depth too.
    EXPECT_EQ(jsonUtf8(yQuery<YString>(jsonWritten.get())), jsonNested(YJSON::kMaxDepth, "[", "7", "]"));
    EXPECT_TRUE(YJSON::objectWithString(jsonStr(jsonNested(YJSON::kMaxDepth, "{\"k\":", "1", "}"))));
}

// A refused write gives "(null)" and a written null gives "null", so the expectations below can
// tell them apart.
std::string jsonWritten(YObject* object) {
    return jsonUtf8(YJSON::stringWithObject(object));
}

TEST(YJSONTest, Writes) {
    YSmartPtr<YMutableDictionary> accent = YMutableDictionary::dictionary();
    // The object comes first and the key second. The accent is therefore the value, and it is
    // written as an escape with upper-case hex digits.
    accent->setObjectForKey(jsonStr("\xC3\xA9"), jsonStr("k"));
    EXPECT_EQ(jsonWritten(accent), "{\"k\":\"\\u00E9\"}");
    EXPECT_EQ(jsonWritten(YNumber::numberWithDouble(0.5)), "0.500000");
    EXPECT_EQ(jsonWritten(YNumber::numberWithFloat(0.25f)), "0.250000");
    // This is above the int32 maximum of 2147483647; formatted as a signed 32-bit number it would
    // come out as -294967296.
    EXPECT_EQ(jsonWritten(YNumber::numberWithUnsignedInt(4000000000u)), "4000000000");
    // The largest unsigned 64-bit value would appear as -1 if it were written as signed.
    EXPECT_EQ(jsonWritten(YNumber::numberWithUnsignedInt64(18446744073709551615ull)), "18446744073709551615");
    EXPECT_EQ(jsonWritten(YNumber::numberWithInt64(-5000000000)), "-5000000000");
    EXPECT_EQ(jsonWritten(YNumber::trueNumber()), "true");
    EXPECT_EQ(jsonWritten(nullptr), "null");
    EXPECT_EQ(jsonWritten(YNull::null()), "null");
    EXPECT_EQ(jsonWritten(jsonStr("q\"b\\s/t\tn\nr\r\x01\x7f")), "\"q\\\"b\\\\s/t\\tn\\nr\\r\\u0001\x7f\"");
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give D83D and its lower ten,
    // 0x200, give DE00.
    EXPECT_EQ(jsonWritten(jsonStr("\xF0\x9F\x98\x80")), "\"\\uD83D\\uDE00\"");
    EXPECT_EQ(jsonWritten(YJSON::objectWithString(jsonStr("[1,[],{},[null,\"a\"]]"))),
              "[1,[],{},[null,\"a\"]]");
    // A number used as a key is written without quotes, in the same form the reader accepts.
    EXPECT_EQ(jsonWritten(YJSON::objectWithString(jsonStr("{1:[2]}"))), "{1:[2]}");
}

TEST(YJSONTest, WriterKeepsSixDecimals) {
    // The number's description is the written form: digits past the sixth decimal are lost.
    EXPECT_EQ(jsonWritten(YNumber::numberWithDouble(3.14159265)), "3.141593");
    // A small value can vanish altogether: the text written here reads back as zero.
    EXPECT_EQ(jsonWritten(YNumber::numberWithDouble(1e-7)), "0.000000");
}

TEST(YJSONTest, WriterRefusesWhatItCannotWrite) {
    // The console level is shared by the whole process, so it is saved here and put back after the
    // capture. The checks in between are EXPECTs, which don't leave the test early and skip the
    // restore.
    const int32_t level = consoleLogLevel;
    ySetTestConsoleLevel(3);
    YSmartPtr<YMutableArray> array = YMutableArray::array();
    // The first element can be written, so the refusal comes partway through. The result must
    // still be null and not the text produced so far.
    array->addObject(YNumber::numberWithInt(1));
    array->addObject(YDate::dateWithTimeIntervalSince1970(0));
    // Capture starts only once the array is built, and must be ended by GetCapturedStdout before
    // another capture can begin.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(YJSON::stringWithObject(array));
    const std::string log = testing::internal::GetCapturedStdout();
    ySetTestConsoleLevel(level);
    EXPECT_NE(log.find("don't know how to jsonize YDate: "), std::string::npos) << log;

    // A container that holds itself ends at the depth bound instead of recursing without end.
    YSmartPtr<YMutableArray> cycle = YMutableArray::array();
    cycle->addObject(cycle);
    EXPECT_FALSE(YJSON::stringWithObject(cycle));
    // Emptying the array drops its reference to itself; otherwise it would keep itself alive after
    // the last pointer outside it is gone.
    cycle->removeAllObjects();

    YSmartPtr<YObject> tooDeep = YNumber::numberWithInt(1);
    // The loop includes kMaxDepth itself, so it wraps the number in kMaxDepth + 1 arrays, one more
    // than the writer accepts.
    for (int32_t i = 0; i <= YJSON::kMaxDepth; ++i)
        tooDeep = YMutableArray::arrayWithObject(tooDeep);
    EXPECT_FALSE(YJSON::stringWithObject(tooDeep));
}

}  // namespace
