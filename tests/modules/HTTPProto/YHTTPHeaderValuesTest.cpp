/*
 * Exercises the list that valuesForName answers, first on a parsed head and its copy, then on
 * headers built by hand and changed afterwards. The joined text cannot be split back reliably, as
 * a value may hold ", " itself, so the separate values have to be kept beside it. The tests check
 * that both views agree after setValue, addValue and a direct write to the dictionary.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/YConstantString.h"
#include "foundation/YString.h"
#include "modules/HTTPProto/YHTTPHeader.h"
#include "modules/HTTPProto/YHTTPMessage.h"

namespace {

std::vector<std::string> texts(YArray* values) {
    std::vector<std::string> out;
    for (uint64_t i = 0; i < values->count(); ++i)
        out.push_back(values->objectAtIndexAs<YString>(i)->UTF8String());
    return out;
}

// Repeated fields are joined into one value for valueForName, yet each value stays apart for
// valuesForName, also where a value holds ", " itself (a cookie's expiry date).
TEST(YHTTPHeaderValuesTest, RepeatedFieldsOfAParsedHeadStayApart) {
    const char head[] =
        "HTTP/1.1 200 OK\r\n"
        "Set-Cookie: a=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT\r\n"
        "Content-Length: 0\r\n"
        "Set-Cookie: b=2\r\n"
        "set-cookie: c=3\r\n"
        "\r\n";
    YSmartPtr<YHTTPMessage> message = YHTTPMessage::emptyResponseMessage();
    // sizeof counts the closing NUL of the literal, which is not part of the head.
    ASSERT_EQ(message->appendBytes(head, sizeof head - 1, nullptr, true), 0);
    YSmartPtr<YHTTPHeader> header = message->header();
    EXPECT_STREQ(header->dictionary()->stringForKey(YSTR("Set-Cookie"))->UTF8String(),
                 "a=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT, b=2");
    // Listed in sorted order, because the results are sorted before the comparison.
    std::vector<std::string> expected = {"a=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT", "b=2", "c=3"};
    std::vector<std::string> got = texts(header->valuesForName(YSTR("SET-COOKIE")));
    std::sort(got.begin(), got.end());  // the two spellings are two entries in dictionary order
    EXPECT_EQ(got, expected);
    // A copy (as a response makes of the parsed header) keeps them apart too.
    got = texts(header->headerCopy()->valuesForName(YSTR("Set-Cookie")));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
}

TEST(YHTTPHeaderValuesTest, ValuesFollowLaterChanges) {
    const struct {
        const char* name;
        void (*change)(YHTTPHeader*);
        std::vector<std::string> expected;
    } rows[] = {
        {"setValue replaces every kept value",
         [](YHTTPHeader* h) { h->setValue(YSTR("z"), YSTR("X")); },
         {"z"}},
        {"addValue after setValue",
         [](YHTTPHeader* h) {
             // setValue drops "1" and "2"; addValue then appends "y, w", which stays one value
             // although it holds the separator.
             h->setValue(YSTR("z"), YSTR("X"));
             h->addValue(YSTR("y, w"), YSTR("X"));
         },
         {"z", "y, w"}},
        {"a change through the dictionary wins",
         [](YHTTPHeader* h) { h->dictionary()->setObjectForKey(YSTR("q, r"), YSTR("X")); },
         {"q, r"}},
        {"no change", [](YHTTPHeader*) {}, {"1", "2"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YHTTPHeader> header = YHTTPHeader::header();
        header->addValue(YSTR("1"), YSTR("X"));
        header->addValue(YSTR("2"), YSTR("X"));
        // A direct dictionary write bypasses the kept values "1" and "2". They no longer match the
        // stored text, so that text is answered whole, as the single value "q, r".
        row.change(header);
        EXPECT_EQ(texts(header->valuesForName(YSTR("x"))), row.expected);
    }
    // A name without an entry gives an empty array, not null, so callers can loop without a check.
    EXPECT_EQ(YHTTPHeader::header()->valuesForName(YSTR("X"))->count(), 0u);
}

}  // namespace
