#include "modules/HTTPProto/YHTTPBufferedInputStream.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "foundation/YConstantString.h"
#include "foundation/YString.h"
#include "modules/HTTPProto/YHTTPHeader.h"
#include "modules/HTTPProto/YHTTPMessage.h"
#include "tests/modules/HTTPProto/YWebSocketTestSupport.h"

namespace {

using ywstest::YWSTestScriptedStream;

const std::string kHead =
    "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nX-Field: some value\r\n\r\n";
const std::string kBody = "hello world";

// Everything the stream hands out after the head, up to its end; the final code in *last.
std::string drain(YHTTPBufferedInputStream* stream, uint64_t readSize, YResult* last) {
    std::string out;
    std::string buffer(readSize, '\0');
    for (int guard = 0; guard < 100000; ++guard) {
        uint64_t count = 0;
        const YResult rc = stream->read(buffer.data(), readSize, &count);
        out.append(buffer.data(), count);
        if (rc == kYResultWouldBlockRead || (rc == 0 && count == 0))
            continue;
        if (rc < 0) {
            *last = rc;
            return out;
        }
    }
    *last = kYResultOK;
    return out;
}

// One response cut into pieces of every size the rows name, each piece announced by a would-block
// answer first: the head parses the same, and every byte after it reaches the reader exactly once,
// whether the reader reads in small pieces or in reads larger than the block size.
TEST(YHTTPBufferedInputStreamTest, HeadThenBodyAtEveryCut) {
    const std::string all = kHead + kBody;
    const struct {
        const char* name;
        size_t piece;
        uint64_t readSize;
    } rows[] = {
        {"one byte a piece", 1, 3},
        {"pieces of 7", 7, 5},
        {"head and body in one piece", all.size(), 4},
        {"reads larger than a block go to the source", 9, YHTTPBufferedInputStream::kCapacity + 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::set<size_t> cuts;
        for (size_t at = 0; at < all.size(); at += row.piece)
            cuts.insert(at);
        YSmartPtr<YWSTestScriptedStream> source(new YWSTestScriptedStream(all, cuts));
        YSmartPtr<YHTTPBufferedInputStream> stream = YHTTPBufferedInputStream::streamWithSource(source.get());
        YSmartPtr<YHTTPMessage> message = YHTTPMessage::emptyResponseMessage();
        ASSERT_EQ(stream->readHead(message.get()), kYResultOK);
        EXPECT_EQ(message->statusCode(), 200);
        YSmartPtr<YString> field = message->header()->valueForName(YSTR("x-field"));
        ASSERT_TRUE(field);
        EXPECT_STREQ(field->UTF8String(), "some value");
        YResult last = kYResultOK;
        EXPECT_EQ(drain(stream.get(), row.readSize, &last), kBody);
        EXPECT_EQ(last, kYResultEndOfStream);
        EXPECT_EQ(stream->bufferedLength(), 0u);
    }
}

// What a block read took past the head is counted, so the owner can tell that the connection is not
// at a message boundary.
TEST(YHTTPBufferedInputStreamTest, BytesPastTheHeadAreCounted) {
    YSmartPtr<YWSTestScriptedStream> source(new YWSTestScriptedStream(kHead + kBody, {}));
    YSmartPtr<YHTTPBufferedInputStream> stream = YHTTPBufferedInputStream::streamWithSource(source.get());
    YSmartPtr<YHTTPMessage> message = YHTTPMessage::emptyResponseMessage();
    ASSERT_EQ(stream->readHead(message.get()), kYResultOK);
    EXPECT_EQ(stream->bufferedLength(), kBody.size());
    char five[5];
    uint64_t count = 0;
    ASSERT_EQ(stream->read(five, sizeof five, &count), kYResultOK);
    EXPECT_EQ(std::string(five, count), "hello");
    EXPECT_EQ(stream->bufferedLength(), kBody.size() - 5);
}

// A source that ends inside the head fails the head with the end; a parser failure is answered with
// the parser's code; no source is no stream.
TEST(YHTTPBufferedInputStreamTest, FailuresOfTheHead) {
    const struct {
        const char* name;
        std::string bytes;
        YResult expected;
    } rows[] = {
        {"end inside the head", kHead.substr(0, 20), kYResultEndOfStream},
        // Longer than a block: the parser's line limit decides, not where the blocks end.
        {"a head line over the parser's limit", "HTTP/1.1 200 OK\r\nX: " + std::string(20000, 'a') + "\r\n\r\n", -602},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YWSTestScriptedStream> source(new YWSTestScriptedStream(row.bytes, {}));
        YSmartPtr<YHTTPBufferedInputStream> stream = YHTTPBufferedInputStream::streamWithSource(source.get());
        YSmartPtr<YHTTPMessage> message = YHTTPMessage::emptyResponseMessage();
        EXPECT_EQ(stream->readHead(message.get()), row.expected);
    }
    EXPECT_FALSE(YHTTPBufferedInputStream::streamWithSource(nullptr));
}

}  // namespace
