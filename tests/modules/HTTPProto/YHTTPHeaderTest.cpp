/*
 * Checks how YHTTPHeader stores, joins, looks up and copies fields. Entries are kept under the
 * exact spelling of the name, while valueForName ignores case, so one header can hold two entries
 * that a lookup treats alike. Tests mostly write through one path, such as a setter or the parser,
 * and read back through another, such as the dictionary.
 */
#include "modules/HTTPProto/YHTTPHeader.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/YConstantString.h"
#include "foundation/YDictionary.h"
#include "modules/HTTPProto/YHTTPMessage.h"

namespace {

std::string httpHeaderStr(YString* s) {
    return s ? std::string(s->UTF8String()) : std::string("(null)");
}

YSmartPtr<YString> httpHeaderText(const char* s) {
    return YString::stringWithUTF8String(s);
}

}  // namespace

TEST(YHTTPHeader, ParsedLowerCaseLengthIsFoundOnlyByTheLookup) {
    YSmartPtr<YHTTPMessage> m = YHTTPMessage::emptyResponseMessage();
    std::string head = "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\n";
    ASSERT_EQ(m->appendBytes(head.data(), head.size(), nullptr, true), 0);
    EXPECT_EQ(httpHeaderStr(m->header()->valueForName(YSTR("Content-Length"))), "5");
    // contentLength reads only the spelling "Content-Length", so this entry goes unseen and the
    // answer is -1, as for no entry.
    EXPECT_EQ(m->header()->contentLength(), -1);
}

TEST(YHTTPHeader, AddJoinsAndSetReplaces) {
    YSmartPtr<YHTTPHeader> h = YHTTPHeader::header();
    h->addValue(YSTR("a"), YSTR("Accept"));
    h->addValue(YSTR("b"), YSTR("Accept"));
    EXPECT_EQ(httpHeaderStr(h->valueForName(YSTR("accept"))), "a, b");
    h->addValue(YSTR("c"), YSTR("accept"));  // another name: a second entry
    EXPECT_EQ(h->dictionary()->count(), 2u);
    // Replaces only the entry spelled this way: "a, b" becomes "z", and "accept" keeps "c".
    h->setValue(YSTR("z"), YSTR("Accept"));
    EXPECT_EQ(httpHeaderStr(h->dictionary()->stringForKey(YSTR("Accept"))), "z");
    EXPECT_EQ(httpHeaderStr(h->dictionary()->stringForKey(YSTR("accept"))), "c");
}

TEST(YHTTPHeader, LookupAnswersTheFirstEntryInIterationOrder) {
    YSmartPtr<YHTTPHeader> h = YHTTPHeader::header();
    h->setValue(YSTR("upper"), YSTR("Content-Type"));
    h->setValue(YSTR("lower"), YSTR("content-type"));
    // The dictionary decides which spelling comes first, so the expected value comes from an
    // iterator and is not assumed.
    YDictionaryIterator it(h->dictionary(), kYDictionaryIterateKeys);
    YSmartPtr<YObject> value;
    YSmartPtr<YObject> first = it.nextKey(value);
    EXPECT_EQ(httpHeaderStr(h->valueForName(YSTR("CONTENT-TYPE"))),
              httpHeaderStr(yQuery<YString>(value.get())));
    EXPECT_EQ(httpHeaderStr(h->contentType()), "upper");
    EXPECT_FALSE(h->valueForName(YSTR("Content-Typ")));
}

TEST(YHTTPHeader, LookupOfANonStringValueAnswersNull) {
    YSmartPtr<YHTTPHeader> h = YHTTPHeader::header();
    // The name matches here, but the stored integer must not be turned into the text "5".
    h->dictionary()->setIntegerForKey(5, YSTR("X-Number"));
    EXPECT_FALSE(h->valueForName(YSTR("x-number")));
}

TEST(YHTTPHeader, ContentLength) {
    struct Row {
        const char* name;
        const char* value;  // null: no entry
        // -1 means absent or malformed as well as a stored -1; a caller cannot tell these apart.
        int64_t expected;
    };
    // With wrap-around the last two values would give INT64_MIN and 1, since they are 2^63 and
    // 2^64 + 1.
    const Row rows[] = {
        {"absent", nullptr, -1},
        {"plain", "42", 42},
        {"white space around", " \t42 \r\n", 42},
        {"plus sign", "+7", 7},
        {"digits and letters", "4a2", -1},
        {"empty", "", -1},
        {"negative", "-5", -5},
        {"stored -1", "-1", -1},
        {"largest signed 64-bit", "9223372036854775807", INT64_MAX},
        {"beyond signed 64-bit does not wrap", "9223372036854775808", -1},
        {"beyond 64 bits does not wrap", "18446744073709551617", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YHTTPHeader> h = YHTTPHeader::header();
        if (row.value)
            h->setValue(httpHeaderText(row.value), YSTR("Content-Length"));
        EXPECT_EQ(h->contentLength(), row.expected);
    }
}

TEST(YHTTPHeader, SettersAndCopies) {
    YSmartPtr<YHTTPHeader> h = YHTTPHeader::header();
    h->setContentLength(0);
    EXPECT_EQ(httpHeaderStr(h->dictionary()->stringForKey(YSTR("Content-Length"))), "0");
    h->setContentType(YSTR("text/html"));
    EXPECT_EQ(httpHeaderStr(h->contentType()), "text/html");
    // copy answers null for a header; mutableCopy is the call that duplicates it.
    EXPECT_FALSE(h->copy());
    YSmartPtr<YHTTPHeader> copy(yQuery<YHTTPHeader>(h->mutableCopy().get()));
    ASSERT_TRUE(copy);
    copy->setValue(YSTR("x"), YSTR("X"));
    EXPECT_FALSE(h->valueForName(YSTR("X")));
    EXPECT_NE(copy->dictionary().get(), h->dictionary().get());
    EXPECT_EQ(httpHeaderStr(h->description()), httpHeaderStr(h->dictionary()->description()));
}

TEST(YHTTPHeader, ConstructorCopiesTheDictionary) {
    YSmartPtr<YMutableDictionary> d = YMutableDictionary::dictionary();
    d->setObjectForKey(YSTR("v"), YSTR("K"));
    YSmartPtr<YHTTPHeader> h = YHTTPHeader::headerWithDictionary(d);
    // Changes the source after the header was built; "v" below shows that the header kept its own
    // dictionary.
    d->setObjectForKey(YSTR("w"), YSTR("K"));
    EXPECT_EQ(httpHeaderStr(h->valueForName(YSTR("k"))), "v");
}
