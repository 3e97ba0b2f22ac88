/*
 * Checks how YHTTPResponse turns a status, a header and a body into HTTP bytes, and how it takes
 * over a parsed message. Most tests build a response, serialize it and compare the bytes with
 * fixed text or search the head for a field. Two go through a second reader instead: YHTTPMessage
 * parses the bytes back, and Python's http.client reads them in a separate process. The helpers
 * map a null string to "(null)" and null data to "", so a missing value shows up as a failed
 * comparison rather than a crash.
 */
#include "modules/HTTPProto/YHTTPResponse.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "foundation/YConstantString.h"
#include "modules/HTTPProto/YHTTPHeader.h"
#include "modules/HTTPProto/YHTTPMessage.h"
#include "tests/modules/HTTPProto/YHTTPTestSupport.h"

namespace {

std::string httpResponseStr(YString* s) {
    return s ? std::string(s->UTF8String()) : std::string("(null)");
}

// The length is passed on explicitly, so zero bytes inside the data survive the conversion.
std::string httpResponseBytesOf(YData* d) {
    return d ? std::string(static_cast<const char*>(d->bytes()), d->length()) : std::string();
}

// Feeds the serialized bytes to an empty response message in one call. It uses EXPECT rather than
// ASSERT because gtest's ASSERT macros need a function that returns void.
YSmartPtr<YHTTPMessage> httpResponseParsed(YHTTPResponse* response) {
    std::string bytes = httpResponseBytesOf(response->serializedData());
    YSmartPtr<YHTTPMessage> m = YHTTPMessage::emptyResponseMessage();
    EXPECT_EQ(m->appendBytes(bytes.data(), bytes.size(), nullptr, false), 0) << bytes;
    EXPECT_TRUE(m->isComplete()) << bytes;
    return m;
}

}  // namespace

TEST(YHTTPResponse, StatusLineUsesTheTablePhrase) {
    struct Row {
        const char* name;
        int32_t code;
        const char* reason;  // given to the constructor
        const char* phrase;  // on the wire
    };
    const Row rows[] = {
        {"given reason is not sent", 404, "Missing", "Not Found"},
        {"no reason", 101, nullptr, "Switching Protocols"},
        {"outside the table", 299, nullptr, "Unknown"},
        {"505", 505, "x", "HTTP Version Not Supported"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YString> reason = row.reason ? YString::stringWithUTF8String(row.reason) : nullptr;
        YSmartPtr<YHTTPResponse> response = YHTTPResponse::responseWithStatus(row.code, reason);
        // reason() gives back the constructor's text and falls back to the table phrase only when
        // none was given. The wire ignores that text: 404 with "Missing" reports "Missing" here
        // but is sent as "404 Not Found".
        EXPECT_EQ(httpResponseStr(response->reason()), row.reason ? row.reason : row.phrase);
        std::string bytes = httpResponseBytesOf(response->serializedData());
        // Comparing all the bytes also shows that a response without a body gets no header field:
        // the blank line follows the status line directly.
        EXPECT_EQ(bytes, "HTTP/1.1 " + std::to_string(row.code) + " " + row.phrase + "\r\n\r\n");
    }
}

TEST(YHTTPResponse, BodyLength) {
    struct Row {
        const char* name;
        YSmartPtr<YHTTPResponse> response;
        const char* length;  // null: no field
        // Null means the body is not compared.
        const char* body;
    };
    // A response holds one body, data or text, and the setter called last decides which. The
    // length field must follow that body: "zzz" and then "t" gives 1, not 3 or 4.
    YSmartPtr<YHTTPResponse> dataThenText = YHTTPResponse::response();
    dataThenText->setBodyData(YData::dataWithBytes("zzz", 3));
    dataThenText->appendText(YSTR("t"));
    YSmartPtr<YHTTPResponse> textThenData = YHTTPResponse::responseWithText(YSTR("text"));
    textThenData->setBodyData(YData::dataWithBytes("dd", 2));
    YSmartPtr<YHTTPResponse> ownLength = YHTTPResponse::responseWithText(YSTR("abc"));
    // The field says 7 while the body has 3 bytes, so a 7 on the wire can only come from the
    // header.
    ownLength->header()->setValue(YSTR("7"), YSTR("Content-Length"));
    const Row rows[] = {
        {"text", YHTTPResponse::responseWithText(YSTR("hi")), "2", "hi"},
        {"UTF-8 text counts bytes", YHTTPResponse::responseWithText(YSTR("\xc3\xa9"), 201), "2", "\xc3\xa9"},
        {"empty data", YHTTPResponse::responseWithData(YData::dataWithBytes(nullptr, 0), YSTR("a/b"), 200),
         "0", ""},
        {"empty text", YHTTPResponse::responseWithText(YSTR("")), nullptr, ""},
        {"no body", YHTTPResponse::response(), nullptr, ""},
        {"text drops data", dataThenText, "1", "t"},
        {"data drops text", textThenData, "2", "dd"},
        {"own length field wins", ownLength, "7", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string bytes = httpResponseBytesOf(row.response->serializedData());
        size_t end = bytes.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos);
        // The head keeps its closing blank line, so the pattern below can ask for "\r\n" right
        // after the number. Without that end, a length of 2 would also match 20.
        std::string head = bytes.substr(0, end + 4);
        if (row.length) {
            EXPECT_NE(head.find(std::string("\r\nContent-Length: ") + row.length + "\r\n"), std::string::npos)
                << head;
        } else {
            EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
        }
        if (row.body) {
            EXPECT_EQ(bytes.substr(end + 4), row.body);
        }
    }
}

TEST(YHTTPResponse, FromMessageAndFields) {
    std::string bytes = "HTTP/1.0 302 Moved Elsewhere\r\nLocation: /x\r\nContent-Length: 2\r\n\r\nab";
    YSmartPtr<YHTTPMessage> m = YHTTPMessage::emptyResponseMessage();
    ASSERT_EQ(m->appendBytes(bytes.data(), bytes.size(), nullptr, false), 0);
    YSmartPtr<YHTTPResponse> response = YHTTPResponse::responseFromMessage(m);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode(), 302);
    EXPECT_EQ(httpResponseStr(response->reason()), "Moved Elsewhere");
    EXPECT_EQ(httpResponseStr(response->version()), "HTTP/1.0");
    EXPECT_EQ(httpResponseStr(response->header()->valueForName(YSTR("location"))), "/x");
    // The response must have a header object of its own, so that changing it later leaves the
    // message alone.
    EXPECT_NE(response->header().get(), m->header().get());
    // The message was parsed with the body "ab", but only status, reason, version and header are
    // carried over.
    EXPECT_FALSE(response->dataBody());
    EXPECT_FALSE(response->textBody());
    EXPECT_FALSE(YHTTPResponse::responseFromMessage(nullptr));

    YSmartPtr<YHTTPHeader> header = YHTTPHeader::header();
    header->setValue(YSTR("v"), YSTR("X-A"));
    YSmartPtr<YHTTPResponse> built =
        YHTTPResponse::responseWithStatus(200, nullptr, YSTR("HTTP/1.0"), header);
    // Changed after the response was built: the "v" read back below shows that the constructor
    // copied the header.
    header->setValue(YSTR("changed"), YSTR("X-A"));
    YSmartPtr<YHTTPMessage> back = httpResponseParsed(built);
    EXPECT_EQ(httpResponseStr(back->version()), "HTTP/1.0");
    EXPECT_EQ(httpResponseStr(back->header()->valueForName(YSTR("X-A"))), "v");
}

// What we send as a server reads the same in Python's http.client.
TEST(YHTTPResponse, PythonHttpClientReadsOurResponses) {
    YSmartPtr<YHTTPResponse> response = YHTTPResponse::responseWithText(YSTR("hello"), 404);
    response->header()->setContentType(YSTR("text/plain; charset=utf-8"));
    response->header()->setValue(YSTR("a=1"), YSTR("Set-Cookie"));
    std::string bytes = httpResponseBytesOf(response->serializedData());
    yhttptest::ProcessResult python = yhttptest::runPython(yhttptest::kPythonReadResponse, bytes);
    ASSERT_TRUE(python.ran);
    ASSERT_EQ(python.status, 0) << python.err;
    std::vector<std::string> lines = yhttptest::splitLines(python.out);
    ASSERT_FALSE(lines.empty());
    // http.client reports HTTP/1.1 as the number 11. The phrase is the table's, since no reason
    // was given.
    EXPECT_EQ(lines[0], "404\tNot Found\t11");
    // A set, because the order of the fields on the wire is not part of the check. An unexpected
    // extra field still fails it.
    std::set<std::string> fields(lines.begin() + 1, lines.end());
    EXPECT_EQ(fields, (std::set<std::string>{"Content-Length\t5", "Content-Type\ttext/plain; charset=utf-8",
                                             "Set-Cookie\ta=1"}));
}
