/*
 * Tests the conversion between dictionaries and key=value text in both directions. Reading tests
 * turn bytes into a dictionary and compare its entries as sorted texts, or check the line and
 * message left in the error record. Writing tests compare the exact text produced, with its
 * comments, key order and line ends, and a round trip joins both halves. The helpers in front
 * translate between std::string and the library's objects, so that the tables can hold plain
 * literals. The last test takes the same paths through files in a temporary directory.
 */
#include "foundation/YPropertyListINIReader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YDate.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YDictionary.h"
#include "foundation/YMutableString.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"
#include "tests/support/YTestLogging.h"
#include "tests/support/YTestTemporaryDirectory.h"

namespace {

// The size is passed along with the bytes, so the text is not measured by a terminating zero.
YSmartPtr<YString> propertyListINIReaderStr(const std::string& utf8) {
    return YString::stringWithBytes(utf8.data(), utf8.size(), YStringEncodingUTF8);
}

// The bytes go through without an encoding check, which lets the tests hand invalid UTF-8 to the
// reader.
YSmartPtr<YData> propertyListINIReaderBytes(const std::string& propertyListINIReaderText) {
    return YData::dataWithBytes(propertyListINIReaderText.data(), propertyListINIReaderText.size());
}

// Null and unconvertible strings become marker texts, so a missing error message shows up as a
// readable mismatch and not as a crash.
std::string propertyListINIReaderText(YString* s) {
    if (!s)
        return "(null)";
    const char* utf8 = s->UTF8String();
    return utf8 ? utf8 : "(not UTF-8)";
}

// Keeps null data apart from empty data: the first gives "(null)", the second "". The tests that
// expect "" therefore also demand that an object was returned.
std::string dataText(YData* data) {
    if (!data)
        return "(null)";
    return std::string(static_cast<const char*>(data->bytes()), data->length());
}

// The entries as sorted "key=value" texts (every key and value must be a string).
std::vector<std::string> entries(YDictionary* dictionary) {
    std::vector<std::string> out;
    YDictionaryIterator it(dictionary, kYDictionaryIterateKeys);
    YSmartPtr<YObject> value;
    // nextKey returns the key and fills in the value through its argument; a null key ends the
    // walk.
    while (YSmartPtr<YObject> key = it.nextKey(value)) {
        YString* k = yQuery<YString>(key.get());
        YString* v = yQuery<YString>(value.get());
        out.push_back((k ? propertyListINIReaderText(k) : "(key not a string)") + "=" +
                      (v ? propertyListINIReaderText(v) : "(value not a string)"));
    }
    // Sorting makes the result independent of the dictionary's iteration order, so expected lists
    // must be written in sorted order too.
    std::sort(out.begin(), out.end());
    return out;
}

using Entries = std::vector<std::string>;

TEST(YPropertyListINIReaderTest, Reads) {
    struct Row {
        const char* name;
        std::string input;
        Entries expected;
    };
    // The expected texts are key, equals sign and value as entries() joins them. White space goes
    // at both ends of key and value but stays inside: " \tkey \t=\t value with inner space \r\n"
    // must give "key=value with inner space". The same trimming takes the CR of a CRLF line end,
    // while the CR in "a=x\ry" is part of the value and stays.
    const Row rows[] = {
        {"empty data", "", {}},
        {"one line", "a=b", {"a=b"}},
        {"value keeps further equals signs", "url=http://h/?a=1&b=2\n", {"url=http://h/?a=1&b=2"}},
        {"empty value", "key=\n", {"key="}},
        {"white space around key and value",
         " \tkey \t=\t value with inner space \r\n",
         {"key=value with inner space"}},
        {"comments and blank lines", "; header\n\n   \n\t; indented comment\nx=1\n;y=2\n", {"x=1"}},
        {"a comment holding equals signs", "; a=b\n", {}},
        {"CRLF reads as LF", "a=1\r\nb=2\r\n", {"a=1", "b=2"}},
        {"a lone CR at a line end is trimmed", "a=1\r\nb=2\r", {"a=1", "b=2"}},
        {"a CR inside a value stays", "a=x\ry\n", {"a=x\ry"}},
        {"later key wins", "a=1\na=2\n", {"a=2"}},
        {"UTF-8 text", "name=Jos\xC3\xA9 \xE6\x97\xA5\n", {"name=Jos\xC3\xA9 \xE6\x97\xA5"}},
        {"a byte-order mark stays in the first key", "\xEF\xBB\xBFkey=v\n", {"\xEF\xBB\xBFkey=v"}},
        {"no line end after the last line", "a=1\nb=2", {"a=1", "b=2"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YPropertyListINIError error;
        // Stale contents are put in first, so the checks below prove that a successful read resets
        // the record to line -1 and no message.
        error.line = 7;
        error.message = propertyListINIReaderStr("stale");
        YSmartPtr<YMutableDictionary> result =
            YPropertyListINIReader::propertyListWithData(propertyListINIReaderBytes(row.input), &error);
        // This holds for the empty row too: data without bytes reads as an empty dictionary,
        // whereas a null data object is refused in FailsAsAWhole.
        ASSERT_TRUE(result);
        EXPECT_EQ(entries(result), row.expected);
        EXPECT_EQ(error.line, -1);
        EXPECT_FALSE(error.message);
    }
}

TEST(YPropertyListINIReaderTest, FailsAtTheOffendingLine) {
    struct Row {
        const char* name;
        std::string input;
        int64_t line;
        const char* message;
    };
    const Row rows[] = {
        {"equals sign first", "a=1\n=value\n", 2, "=value"},
        {"equals sign first after blanks", "  = value  \n", 1, "= value"},
        {"section header", "a=1\n[section]\nb=2\n", 2, "[section]"},
        {"line without equals sign", "a=1\n\n  just words \t\n", 3, "just words"},
        {"counted past comments", "; one\n; two\n;three\n; four\nbroken\n", 5, "broken"},
        {"counted past CRLF lines", "a=1\r\n\r\nbroken\r\n", 3, "broken"},
        {"a byte-order mark makes a first comment no comment", "\xEF\xBB\xBF; comment\na=1\n", 1,
         "\xEF\xBB\xBF; comment"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YPropertyListINIError error;
        EXPECT_FALSE(
            YPropertyListINIReader::propertyListWithData(propertyListINIReaderBytes(row.input), &error));
        EXPECT_EQ(error.line, row.line);
        EXPECT_EQ(propertyListINIReaderText(error.message), row.message);
        // The record is optional.
        EXPECT_FALSE(
            YPropertyListINIReader::propertyListWithData(propertyListINIReaderBytes(row.input), nullptr));
    }
}

TEST(YPropertyListINIReaderTest, FailsAsAWhole) {
    YPropertyListINIError error;
    // Any value other than -1 will do here; it shows that the reader itself writes the -1 for
    // failures that belong to no single line.
    error.line = 3;
    EXPECT_FALSE(YPropertyListINIReader::propertyListWithData(nullptr, &error));
    EXPECT_EQ(error.line, -1);
    EXPECT_FALSE(error.message);

    // Three ways to break UTF-8: 0xFF occurs in no sequence, 0xC3 needs a continuation byte but a
    // line feed follows, and ED A0 80 would encode a surrogate. The encoding is judged for the
    // input as a whole, so no line is reported even though each text has only one.
    for (const char* invalid : {"a=\xFF\n", "a=\xC3\n", "k=\xED\xA0\x80\n"}) {
        SCOPED_TRACE(invalid);
        error.line = 3;
        EXPECT_FALSE(
            YPropertyListINIReader::propertyListWithData(propertyListINIReaderBytes(invalid), &error));
        EXPECT_EQ(error.line, -1);
        EXPECT_FALSE(error.message);
    }
}

TEST(YPropertyListINIReaderTest, LogsItsFailures) {
    // The level outlives this test, so it is remembered here and put back once the output has been
    // captured.
    const int32_t level = consoleLogLevel;
    ySetTestConsoleLevel(3);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(YPropertyListINIReader::propertyListWithData(nullptr, nullptr));
    EXPECT_FALSE(YPropertyListINIReader::propertyListWithData(propertyListINIReaderBytes("a=\xFF"), nullptr));
    // The four comment lines count, which makes "bad" the fifth line named in the log.
    EXPECT_FALSE(YPropertyListINIReader::propertyListWithData(
        propertyListINIReaderBytes("; 1\n; 2\n; 3\n; 4\nbad\n"), nullptr));
    const std::string log = testing::internal::GetCapturedStdout();
    ySetTestConsoleLevel(level);
    EXPECT_NE(log.find("parsing failed due to empty data."), std::string::npos) << log;
    EXPECT_NE(log.find("parsing dailed due to bad data encoding."), std::string::npos) << log;
    EXPECT_NE(log.find("parsing failed at line 5."), std::string::npos) << log;
}

// The raw pointers often come from temporary smart pointers that live only until the end of the
// calling expression. The array has to hold its members by the time this returns.
YSmartPtr<YArray> arrayOf(std::initializer_list<YObject*> objects) {
    YSmartPtr<YMutableArray> array = YMutableArray::array();
    for (YObject* object : objects)
        array->addObject(object);
    return array;
}

// Writes the value as the only entry, under the key "k", with no order, header or comments and
// with LF line ends. A value that cannot be written leaves an empty text, not null data.
std::string rendered(YObject* value) {
    YSmartPtr<YMutableDictionary> one = YMutableDictionary::dictionary();
    one->setObjectForKey(value, propertyListINIReaderStr("k"));
    return dataText(YPropertyListINIReader::dataWithPropertyList(one, nullptr, nullptr, nullptr, false));
}

TEST(YPropertyListINIReaderTest, RendersValues) {
    struct Row {
        const char* name;
        YSmartPtr<YObject> value;
        const char* expected;  // the whole text written for the key "k"
    };
    YSmartPtr<YMutableDictionary> nestedDictionary = YMutableDictionary::dictionary();
    nestedDictionary->setObjectForKey(propertyListINIReaderStr("v"), propertyListINIReaderStr("x"));
    // Without a header the text still starts with a blank line, so 5 gives "\nk=5\n"; when the
    // only entry is left out, that blank line goes too and the text is "". A single unsuitable
    // member drops the whole array: ["a", ["b"]] writes nothing rather than "k=a". The integer
    // rows exceed 32 bits, and 18446744073709551615 is 2^64 - 1, which would come out as -1 if it
    // were treated as signed.
    const Row rows[] = {
        {"true", YNumber::trueNumber(), "\nk=true\n"},
        {"int32", YNumber::numberWithInt(5), "\nk=5\n"},
        {"int64", YNumber::numberWithInt64(-5000000000), "\nk=-5000000000\n"},
        {"uint64", YNumber::numberWithUnsignedInt64(18446744073709551615ull), "\nk=18446744073709551615\n"},
        {"double with six decimals", YNumber::numberWithDouble(1.5), "\nk=1.500000\n"},
        {"string unchanged", propertyListINIReaderStr("a;b=c  "), "\nk=a;b=c  \n"},
        {"array of strings", arrayOf({propertyListINIReaderStr("a"), propertyListINIReaderStr("b")}),
         "\nk=a,b\n"},
        {"array of mixed values",
         arrayOf({YNumber::numberWithInt(1), propertyListINIReaderStr("x y"), YNumber::falseNumber()}),
         "\nk=1,x y,false\n"},
        {"empty array", YMutableArray::array(), "\nk=\n"},
        {"date in UTC", YDate::dateWithComponents(9, 3, 2024, 17, 5, 7, true), "\nk=2024-03-09T17:05:07\n"},
        {"dictionary left out", nestedDictionary, ""},
        {"nested array left out",
         arrayOf({propertyListINIReaderStr("a"), arrayOf({propertyListINIReaderStr("b")})}), ""},
        {"array with a dictionary left out", arrayOf({nestedDictionary}), ""},
        {"data left out", propertyListINIReaderBytes("x"), ""},
        // Written unchanged it would read back as a line of its own.
        {"line feed left out", propertyListINIReaderStr("one\ntwo=2"), ""},
        {"carriage return kept", propertyListINIReaderStr("one\rtwo"), "\nk=one\rtwo\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(rendered(row.value), row.expected);
    }
}

TEST(YPropertyListINIReaderTest, WritesTheFileForm) {
    YSmartPtr<YMutableDictionary> settings = YMutableDictionary::dictionary();
    settings->setObjectForKey(propertyListINIReaderStr("1"), propertyListINIReaderStr("first"));
    settings->setObjectForKey(propertyListINIReaderStr("2"), propertyListINIReaderStr("second"));
    settings->setObjectForKey(propertyListINIReaderStr("3"), propertyListINIReaderStr("third"));
    settings->setObjectForKey(propertyListINIReaderStr("4"), propertyListINIReaderStr("fourth"));
    // Six names lead to four entries: "absent" has no value in the dictionary and is passed over,
    // and the second "first" does not write its entry again.
    YSmartPtr<YArray> order =
        arrayOf({propertyListINIReaderStr("first"), propertyListINIReaderStr("absent"),
                 propertyListINIReaderStr("second"), propertyListINIReaderStr("first"),
                 propertyListINIReaderStr("third"), propertyListINIReaderStr("fourth")});
    YSmartPtr<YMutableDictionary> comments = YMutableDictionary::dictionary();
    // Comments are looked up by the key they belong to. This one breaks its line with CRLF on
    // purpose, to show that its own line ends are replaced by those of the output.
    comments->setObjectForKey(propertyListINIReaderStr("Second key.\r\nTwo lines."),
                              propertyListINIReaderStr("second"));
    comments->setObjectForKey(YNumber::numberWithInt(1),
                              propertyListINIReaderStr("third"));  // not a string: no comment
    YSmartPtr<YString> header = propertyListINIReaderStr("Exported settings\nversion 1");

    // The first line of a header or comment starts with "; ", further lines with ";" alone. Blank
    // lines stand after the header and around the commented entry, while "third" and "fourth"
    // follow each other directly.
    EXPECT_EQ(
        dataText(YPropertyListINIReader::dataWithPropertyList(settings, order, header, comments, false)),
        "; Exported settings\n"
        ";version 1\n"
        "\n"
        "first=1\n"
        "\n"
        "; Second key.\n"
        ";Two lines.\n"
        "second=2\n"
        "\n"
        "third=3\n"
        "fourth=4\n");
    // With the last argument true each line ends in CRLF, including the breaks inside header and
    // comment. The comment's own CRLF must not turn into CR CR LF.
    EXPECT_EQ(dataText(YPropertyListINIReader::dataWithPropertyList(settings, order, header, comments, true)),
              "; Exported settings\r\n"
              ";version 1\r\n"
              "\r\n"
              "first=1\r\n"
              "\r\n"
              "; Second key.\r\n"
              ";Two lines.\r\n"
              "second=2\r\n"
              "\r\n"
              "third=3\r\n"
              "fourth=4\r\n");
    // A commented first key gets the blank line and the comment only once.
    YSmartPtr<YMutableDictionary> commented = YMutableDictionary::dictionary();
    // The comments also hold an entry for "third", a key this dictionary lacks; it must leave no
    // trace in the text.
    commented->setObjectForKey(propertyListINIReaderStr("x"), propertyListINIReaderStr("second"));
    EXPECT_EQ(
        dataText(YPropertyListINIReader::dataWithPropertyList(commented, nullptr, nullptr, comments, false)),
        "\n; Second key.\n;Two lines.\nsecond=x\n");
}

TEST(YPropertyListINIReaderTest, KeyOrderThenTheRest) {
    YSmartPtr<YMutableDictionary> settings = YMutableDictionary::dictionary();
    for (const char* key : {"a", "b", "c", "d", "e"})
        settings->setObjectForKey(propertyListINIReaderStr("v"), propertyListINIReaderStr(key));
    // The order names only two of the five keys. These come first, as listed, and the others must
    // follow without loss or repetition.
    const std::string all = dataText(YPropertyListINIReader::dataWithPropertyList(
        settings, arrayOf({propertyListINIReaderStr("d"), propertyListINIReaderStr("b")}), nullptr, nullptr,
        false));
    // Nine characters: the leading line feed and two entries of four, "d=v\n" and "b=v\n". It is
    // an assertion because the loop below starts at that position.
    ASSERT_EQ(all.substr(0, 9), "\nd=v\nb=v\n") << all;
    std::vector<std::string> rest;
    for (size_t start = 9; start < all.size();) {
        // The walk relies on a line feed after each entry, the last one included: start then lands
        // on the end of the text and the loop stops.
        size_t stop = all.find('\n', start);
        rest.push_back(all.substr(start, stop - start));
        start = stop + 1;
    }
    // The order among the keys not listed is left open, so they are compared sorted.
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (Entries{"a=v", "c=v", "e=v"})) << all;

    // Non-string keys are rendered like values, but never as lists.
    YSmartPtr<YMutableDictionary> odd = YMutableDictionary::dictionary();
    odd->setObjectForKey(propertyListINIReaderStr("n"), YNumber::numberWithInt(7));
    // The value alone could be written, but the array as key drops the entry, leaving just "7=n".
    odd->setObjectForKey(propertyListINIReaderStr("list"), arrayOf({propertyListINIReaderStr("a")}));
    EXPECT_EQ(dataText(YPropertyListINIReader::dataWithPropertyList(odd, nullptr, nullptr, nullptr, false)),
              "\n7=n\n");
}

TEST(YPropertyListINIReaderTest, WrittenTextReadsBack) {
    YSmartPtr<YMutableDictionary> settings = YMutableDictionary::dictionary();
    settings->setObjectForKey(propertyListINIReaderStr("value = with = equals"),
                              propertyListINIReaderStr("equals"));
    settings->setObjectForKey(propertyListINIReaderStr(""), propertyListINIReaderStr("empty"));
    settings->setObjectForKey(YNumber::numberWithInt(42), propertyListINIReaderStr("number"));
    // Types do not survive the trip: the array comes back as the string "x,y" and the number above
    // as "42".
    settings->setObjectForKey(arrayOf({propertyListINIReaderStr("x"), propertyListINIReaderStr("y")}),
                              propertyListINIReaderStr("list"));
    settings->setObjectForKey(propertyListINIReaderStr("caf\xC3\xA9 \xF0\x9F\x98\x80"),
                              propertyListINIReaderStr("unicode"));
    YSmartPtr<YMutableDictionary> comments = YMutableDictionary::dictionary();
    // The text tries to pass for entries. If its second line lacked the semicolon, it would be a
    // line without an equals sign and the whole read would fail.
    comments->setObjectForKey(propertyListINIReaderStr("with = and ; inside\nand a second line"),
                              propertyListINIReaderStr("number"));
    for (bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CRLF" : "LF");
        YSmartPtr<YData> data = YPropertyListINIReader::dataWithPropertyList(
            settings, nullptr, propertyListINIReaderStr("header\nlines"), comments, crlf);
        ASSERT_TRUE(data);
        YSmartPtr<YMutableDictionary> back = YPropertyListINIReader::propertyListWithData(data, nullptr);
        ASSERT_TRUE(back);
        // Exactly five entries for both line ends: neither header nor comment may add one, and no
        // CR may remain in a value.
        EXPECT_EQ(entries(back), (Entries{"empty=", "equals=value = with = equals", "list=x,y", "number=42",
                                          "unicode=caf\xC3\xA9 \xF0\x9F\x98\x80"}));
    }
}

TEST(YPropertyListINIReaderTest, NotADictionary) {
    EXPECT_FALSE(YPropertyListINIReader::dataWithPropertyList(nullptr, nullptr, nullptr, nullptr, false));
    EXPECT_FALSE(YPropertyListINIReader::dataWithPropertyList(arrayOf({propertyListINIReaderStr("a")}),
                                                              nullptr, nullptr, nullptr, false));
    // The file variant reports the refusal as a negative result, where the data variant returns
    // null.
    EXPECT_LT(YPropertyListINIReader::writePropertyListToFile(propertyListINIReaderStr("a"), nullptr, nullptr,
                                                              nullptr,
                                                              propertyListINIReaderStr("/tmp/unused"), false),
              0);
    // An empty dictionary is valid input and gives data without bytes; null data would show here
    // as "(null)".
    EXPECT_EQ(dataText(YPropertyListINIReader::dataWithPropertyList(YMutableDictionary::dictionary(), nullptr,
                                                                    nullptr, nullptr, false)),
              "");
}

class YPropertyListINIReaderFileTest : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works with an unusable
    // directory.
    void SetUp() override { ASSERT_TRUE(m_temporary.valid()); }
    std::string path(const std::string& name) { return m_temporary.path(name); }

    ytest::TemporaryDirectory m_temporary{"yini"};
    // Bound to the path inside m_temporary during construction, so it must stay declared after
    // that member.
    const std::string& m_dir = m_temporary.path();
};

TEST_F(YPropertyListINIReaderFileTest, WritesAndReadsFiles) {
    YSmartPtr<YMutableDictionary> settings = YMutableDictionary::dictionary();
    settings->setObjectForKey(propertyListINIReaderStr("1"), propertyListINIReaderStr("a"));
    settings->setObjectForKey(propertyListINIReaderStr("two words"), propertyListINIReaderStr("b"));
    const std::string file = path("exported.agentsettings");
    ASSERT_EQ(YPropertyListINIReader::writePropertyListToFile(
                  settings, arrayOf({propertyListINIReaderStr("a"), propertyListINIReaderStr("b")}),
                  propertyListINIReaderStr("header"), nullptr, propertyListINIReaderStr(file), true),
              kYResultOK);
    // Binary mode keeps the stream from translating line ends, so the CRLF pairs are compared as
    // they are on disk.
    std::ifstream in(file, std::ios::binary);
    const std::string onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(onDisk, "; header\r\n\r\na=1\r\nb=two words\r\n");

    YPropertyListINIError error;
    YSmartPtr<YMutableDictionary> back =
        YPropertyListINIReader::propertyListWithContentsOfFile(propertyListINIReaderStr(file), &error);
    ASSERT_TRUE(back);
    EXPECT_EQ(entries(back), (Entries{"a=1", "b=two words"}));

    // A file that cannot be read leaves the record alone.
    error.line = 9;
    EXPECT_FALSE(YPropertyListINIReader::propertyListWithContentsOfFile(
        propertyListINIReaderStr(m_dir + "/missing"), &error));
    // Unlike null data, which resets the line to -1, an unreadable file leaves the caller's 9 in
    // place; the record tells something only once there was content to parse.
    EXPECT_EQ(error.line, 9);

    // The file's own failures come with their line.
    const std::string broken = path("broken.agentsettings");
    {
        // The enclosing block closes the stream, so the text is flushed to disk before the reader
        // opens the file.
        std::ofstream out(broken, std::ios::binary);
        out << "a=1\n[section]\n";
    }
    EXPECT_FALSE(
        YPropertyListINIReader::propertyListWithContentsOfFile(propertyListINIReaderStr(broken), &error));
    EXPECT_EQ(error.line, 2);

    // Missing parent directories are not created; the write fails with a negative result.
    EXPECT_LT(YPropertyListINIReader::writePropertyListToFile(
                  settings, nullptr, nullptr, nullptr, propertyListINIReaderStr(m_dir + "/no/such/dir/file"),
                  false),
              0);
}

}  // namespace
