#include "modules/HTTPProto/YHTTPMessageInputStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/YConstantString.h"
#include "foundation/YData.h"
#include "foundation/YRunLoop.h"
#include "foundation/YURL.h"
#include "modules/HTTPProto/YHTTPMessage.h"
#include "modules/HTTPProto/YHTTPRequest.h"
#include "modules/HTTPProto/YHTTPResponse.h"
#include "modules/HTTPProto/YWebSocketInputStream.h"
#include "modules/HTTPProto/YWebSocketOutputStream.h"
#include "net/YSocket.h"
#include "net/YSocketInputStream.h"
#include "net/YSocketOutputStream.h"
#include "tests/modules/HTTPProto/YWebSocketTestSupport.h"
#include "tests/net/YSocketTestSupport.h"
#include "tests/support/YTestEnvironment.h"

namespace {

using namespace ywstest;

std::string text(YString* s) {
    return s ? s->UTF8String() : "(null)";
}

Y_STATICS(YMsgTestListener);

// Records what the two listener lists report; optionally reads the body from the head listener.
class YMsgTestListener final : public YInherits<YObject, YMsgTestListener_statics::typeNameVal> {
public:
    void onHead(YSmartPtr<YHTTPMessageInputStream> stream, YResult result) {
        heads.push_back(result);
        if (result == 0 && readBody)
            stream->readAsync(loop);
    }
    void onMessage(YSmartPtr<YHTTPMessageInputStream>, YResult result) { messages.push_back(result); }
    void attach(YHTTPMessageInputStream* stream) {
        stream->headListeners().add(ySelector(this, &YMsgTestListener::onHead).get());
        stream->messageListeners().add(ySelector(this, &YMsgTestListener::onMessage).get());
    }
    std::vector<YResult> heads;
    std::vector<YResult> messages;
    bool readBody = false;
    YRunLoop* loop = nullptr;
};

class YHTTPMessageInputStreamRunLoop : public ::testing::Test {
protected:
    void SetUp() override {
        m_loop = YRunLoop::newRunLoop();
        ASSERT_TRUE(m_loop);
        m_listener = YSmartPtr<YMsgTestListener>(new YMsgTestListener());
        m_listener->loop = m_loop.get();
    }
    YSmartPtr<YHTTPMessageInputStream> streamOver(YInputStream* source, YHTTPMessageInputStream::Kind kind) {
        YSmartPtr<YHTTPMessageInputStream> stream = YHTTPMessageInputStream::streamWithSource(source, kind);
        m_listener->attach(stream.get());
        return stream;
    }
    bool waitForHeads(size_t n) {
        return ytest::runUntil(m_loop.get(), [&] { return m_listener->heads.size() >= n; });
    }
    std::string readAll(YInputStream* stream) {
        std::string out;
        char buffer[7];
        for (int i = 0; i < 100000; ++i) {
            uint64_t count = 0;
            YResult result = stream->read(buffer, sizeof buffer, &count);
            if (result == kYResultWouldBlockRead)
                continue;
            if (result < 0)
                break;
            out.append(buffer, count);
        }
        return out;
    }

    YSmartPtr<YRunLoop> m_loop;
    YSmartPtr<YMsgTestListener> m_listener;
};

const std::string kPost = "POST /up?x=1 HTTP/1.1\r\nHost: localhost:8080\r\nContent-Length: 5\r\n\r\n";

TEST_F(YHTTPMessageInputStreamRunLoop, HeadAndBodyInOneRead) {
    YSmartPtr<YWSTestScriptedStream> source(new YWSTestScriptedStream(kPost + "hello" + "rest", {}));
    YSmartPtr<YHTTPMessageInputStream> stream = streamOver(source.get(), YHTTPMessageInputStream::kRequest);
    stream->readAsync(m_loop.get());
    ASSERT_TRUE(waitForHeads(1));
    EXPECT_EQ(m_listener->heads, std::vector<YResult>{0});
    YSmartPtr<YHTTPRequest> request = stream->request();
    ASSERT_TRUE(request);
    EXPECT_EQ(text(request->method()), "POST");
    EXPECT_EQ(text(request->url()->path()), "/up");
    // The bytes after the head came in the same source read; read hands them out first.
    EXPECT_EQ(stream->bufferedLength(), 9u);
    EXPECT_EQ(readAll(stream.get()), "hellorest");
}

TEST_F(YHTTPMessageInputStreamRunLoop, BodyIntoTheMessageThenTheRest) {
    // The body arrives in two source reads; a frame follows it.
    const std::string bytes = kPost + "hello" +
                              "\x82\x01"
                              "z";
    YSmartPtr<YWSTestScriptedStream> source(new YWSTestScriptedStream(bytes, {kPost.size() + 3}));
    YSmartPtr<YHTTPMessageInputStream> stream = streamOver(source.get(), YHTTPMessageInputStream::kRequest);
    m_listener->readBody = true;
    stream->readAsync(m_loop.get());
    ASSERT_TRUE(ytest::runUntil(m_loop.get(), [&] { return !m_listener->messages.empty(); }));
    EXPECT_EQ(m_listener->heads, std::vector<YResult>{0});
    EXPECT_EQ(m_listener->messages, std::vector<YResult>{0});
    YSmartPtr<YHTTPRequest> request = stream->request();
    ASSERT_TRUE(request);
    ASSERT_TRUE(request->body());
    EXPECT_EQ(std::string(static_cast<const char*>(request->body()->bytes()), request->body()->length()),
              "hello");
    // What follows the body is a stream of its own, here one WebSocket frame.
    YSmartPtr<YWebSocketInputStream> frames = YWebSocketInputStream::streamWithSource(stream.get());
    EXPECT_EQ(readTranscript(frames.get(), 16), "B:" + hexOf("z") + "|E-103");
}

TEST_F(YHTTPMessageInputStreamRunLoop, HeadCutAtEveryByte) {
    const std::string head =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
    const std::string after = std::string("\x82\x03", 2) + "abc";
    for (size_t cut = 1; cut < head.size() + after.size(); ++cut) {
        SCOPED_TRACE("cut " + std::to_string(cut));
        m_listener->heads.clear();
        YSmartPtr<YWSTestScriptedStream> source(new YWSTestScriptedStream(head + after, {cut}));
        YSmartPtr<YHTTPMessageInputStream> stream =
            streamOver(source.get(), YHTTPMessageInputStream::kResponse);
        stream->readAsync(m_loop.get());
        ASSERT_TRUE(waitForHeads(1));
        // Told once, only after the read that completed the head.
        EXPECT_GE(source->position(), head.size());
        ASSERT_EQ(m_listener->heads, std::vector<YResult>{0});
        YSmartPtr<YHTTPResponse> response = stream->response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->statusCode(), 101);
        YSmartPtr<YWebSocketInputStream> frames = YWebSocketInputStream::streamWithSource(stream.get());
        EXPECT_EQ(readTranscript(frames.get(), 16), "B:" + hexOf("abc") + "|E-103");
        stream->stopReading();
    }
}

TEST_F(YHTTPMessageInputStreamRunLoop, FailuresReachTheHeadListeners) {
    std::string manyLines = "GET / HTTP/1.1\r\nHost: h\r\n";
    for (uint64_t i = 0; i <= kYHTTPMaxHeaderLines; ++i)
        manyLines += "X-" + std::to_string(i) + ": v\r\n";
    manyLines += "\r\n";
    struct Row {
        const char* name;
        std::string bytes;
        YResult expected;
    };
    const Row rows[] = {
        {"peer closes before the head is complete", "GET / HTTP/1.1\r\nHost: h\r\n", kYResultEndOfStream},
        {"nothing at all", "", kYResultEndOfStream},
        {"line over the limit", "GET /" + std::string(kYHTTPMaxLineLength, 'a') + " HTTP/1.1\r\n\r\n",
         kYResultHTTPLineTooLong},
        {"too many field lines", manyLines, kYResultFail},
        {"bad content length", "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: -5\r\n\r\n",
         kYResultHTTPBadContentLength},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_listener->heads.clear();
        YSmartPtr<YWSTestScriptedStream> source(new YWSTestScriptedStream(row.bytes, {}));
        YSmartPtr<YHTTPMessageInputStream> stream =
            streamOver(source.get(), YHTTPMessageInputStream::kRequest);
        stream->readAsync(m_loop.get());
        ASSERT_TRUE(waitForHeads(1));
        EXPECT_EQ(m_listener->heads, std::vector<YResult>{row.expected});
        // The stream holds no more than one source read beyond what the parser took.
        EXPECT_LE(stream->bufferedLength(), YHTTPMessageInputStream::kChunkLength);
    }
}

TEST_F(YHTTPMessageInputStreamRunLoop, NextRequestAfterABodylessOne) {
    const std::string bytes =
        "GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n" + kPost + "hello";
    YSmartPtr<YWSTestScriptedStream> source(new YWSTestScriptedStream(bytes, {}));
    YSmartPtr<YHTTPMessageInputStream> stream = streamOver(source.get(), YHTTPMessageInputStream::kRequest);
    std::vector<std::string> paths;
    for (size_t i = 1; i <= 3; ++i) {
        stream->readAsync(m_loop.get());
        ASSERT_TRUE(waitForHeads(i));
        YSmartPtr<YHTTPRequest> request = stream->request();
        ASSERT_TRUE(request);
        paths.push_back(text(request->url()->path()));
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/b", "/up"}));
    EXPECT_EQ(m_listener->heads, (std::vector<YResult>{0, 0, 0}));
    EXPECT_TRUE(m_listener->messages.empty());  // bodyless messages are not announced twice
    // The body of the third is still there for the next reader.
    EXPECT_EQ(readAll(stream.get()), "hello");
}

TEST_F(YHTTPMessageInputStreamRunLoop, UnbuildableMessageReportsMinusOne) {
    // A relative target without a Host field yields no request object.
    YSmartPtr<YWSTestScriptedStream> source(
        new YWSTestScriptedStream("POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", {}));
    YSmartPtr<YHTTPMessageInputStream> stream = streamOver(source.get(), YHTTPMessageInputStream::kRequest);
    m_listener->readBody = true;
    stream->readAsync(m_loop.get());
    ASSERT_TRUE(ytest::runUntil(m_loop.get(), [&] { return !m_listener->messages.empty(); }));
    EXPECT_EQ(m_listener->messages, std::vector<YResult>{kYResultFail});
    EXPECT_FALSE(stream->request());
}

// --- a real WebSocket peer over TCP, after a hand-made upgrade ------------------------------------

// mode "raw": a plain-socket server that answers the upgrade and sends its first frame in the same
// send as the 101 head, then echoes every frame (framed and parsed by websockets' functions, which
// insist on masked client frames). mode "serve": websockets' own asyncio echo server.
const std::string kPeerProgram = ytest::peerScript("http_message_stream_peer.py");

// Reads exactly n payload bytes, waiting up to a few seconds in all.
std::string readPayload(YWebSocketInputStream* stream, size_t n) {
    std::string out;
    std::vector<uint8_t> buffer(70000);
    const double deadline = secondsNow() + 10;
    while (out.size() < n && secondsNow() < deadline) {
        YResult waited = stream->waitForData(1.0);
        if (waited == kYResultWouldBlockRead)
            continue;
        if (waited < 0)
            break;
        uint64_t count = 0;
        YResult result = stream->read(buffer.data(), std::min<size_t>(buffer.size(), n - out.size()), &count);
        if (result == kYResultWouldBlockRead)
            continue;
        if (result != kYResultOK) {
            ADD_FAILURE() << "read answered " << result;
            break;
        }
        out.append(reinterpret_cast<const char*>(buffer.data()), count);
    }
    return out;
}

TEST_F(YHTTPMessageInputStreamRunLoop, UpgradeAndEchoWithPythonPeers) {
    for (const char* mode : {"raw", "serve"}) {
        SCOPED_TRACE(mode);
        ServerProcess server;
        ASSERT_TRUE(server.start({kPython, kPeerProgram, mode}));
        const std::string portLine = server.readLine(10);
        ASSERT_FALSE(portLine.empty());
        const int port = std::stoi(portLine);

        YSmartPtr<YSocket> socket = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
        ASSERT_TRUE(socket);
        ASSERT_EQ(socket->connectWithTimeout(ySocketTest::loopbackEndpoint(port).get(), 5.0), kYResultOK);
        YSmartPtr<YSocketInputStream> in = YSocketInputStream::inputStreamWithSocket(socket.get());
        YSmartPtr<YSocketOutputStream> out = YSocketOutputStream::outputStreamWithSocket(socket.get());
        in->setTimeout(5);
        out->setTimeout(5);
        const std::string request =
            "GET /chat HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Version: 13\r\n\r\n";
        ASSERT_EQ(out->write(request.data(), request.size()), kYResultOK);

        m_listener->heads.clear();
        YSmartPtr<YHTTPMessageInputStream> reader = streamOver(in.get(), YHTTPMessageInputStream::kResponse);
        reader->readAsync(m_loop.get());
        ASSERT_TRUE(waitForHeads(1));
        ASSERT_EQ(m_listener->heads, std::vector<YResult>{0});
        YSmartPtr<YHTTPResponse> response = reader->response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->statusCode(), 101);
        EXPECT_EQ(text(response->header()->valueForName(YSTR("sec-websocket-accept")).get()),
                  "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");

        YSmartPtr<YWebSocketInputStream> frames = YWebSocketInputStream::streamWithSource(reader.get());
        YSmartPtr<YWebSocketOutputStream> writer =
            YWebSocketOutputStream::streamWithDestination(out.get(), true);
        if (std::string(mode) == "raw") {
            // Sent in the same packet as the 101 head: waiting in the message stream's buffer.
            EXPECT_EQ(readPayload(frames.get(), 11), "first frame");
        }
        int seed = 0;
        for (size_t length : {0, 125, 126, 65535, 65536}) {
            SCOPED_TRACE(length);
            const std::string payload = patternPayload(length, seed++);
            ASSERT_EQ(writer->write(payload.data(), payload.size()), kYResultOK);
            if (length > 0) {
                EXPECT_TRUE(readPayload(frames.get(), length) == payload);
            }
        }
        // A close ends the raw peer; the asyncio peer answers it and closes.
        const uint8_t close[] = {0x88, 0x82, 1, 2, 3, 4, 0x03 ^ 1, 0xe8 ^ 2};
        ASSERT_EQ(out->write(close, sizeof close), kYResultOK);
        frames->cancel();
    }
}

}  // namespace

// The read-ahead of YHTTPMessageInputStream::read, seen through the frame reader that sits on it
// after an upgrade: what comes out must not depend on how the source cuts its bytes, small frames
// must not cost a source read each, and bytes that come with the end of the stream are not lost.
namespace {

using namespace ywstest;

YSmartPtr<YWebSocketInputStream> framesOver(YInputStream* source) {
    YSmartPtr<YHTTPMessageInputStream> message =
        YHTTPMessageInputStream::streamWithSource(source, YHTTPMessageInputStream::kRequest);
    return YWebSocketInputStream::streamWithSource(message.get());
}

Y_STATICS(YReadAheadTestCountingStream);

// Passes reads through to its source and counts them.
class YReadAheadTestCountingStream final
    : public YInherits<YInputStream, YReadAheadTestCountingStream_statics::typeNameVal> {
public:
    explicit YReadAheadTestCountingStream(YInputStream* source) : m_source(source) {}
    using YInputStream::waitForData;
    YResult waitForData(double timeout) override { return m_source->waitForData(timeout); }
    YResult read(void* destination, uint64_t maxLength, uint64_t* outCount) override {
        ++reads;
        return m_source->read(destination, maxLength, outCount);
    }
    int reads = 0;

private:
    YSmartPtr<YInputStream> m_source;
};

Y_STATICS(YReadAheadTestEndWithBytes);

// Hands out all its bytes in its first read together with -103, as a stream that learns of the end
// while it delivers the last bytes; -103 alone after that.
class YReadAheadTestEndWithBytes final
    : public YInherits<YInputStream, YReadAheadTestEndWithBytes_statics::typeNameVal> {
public:
    explicit YReadAheadTestEndWithBytes(std::string bytes) : m_bytes(std::move(bytes)) {}
    using YInputStream::waitForData;
    YResult waitForData(double) override { return 0; }
    YResult read(void* destination, uint64_t maxLength, uint64_t* outCount) override {
        uint64_t n = std::min<uint64_t>(maxLength, m_bytes.size());
        memcpy(destination, m_bytes.data(), n);
        m_bytes.erase(0, n);
        if (outCount)
            *outCount = n;
        return kYResultEndOfStream;
    }

private:
    std::string m_bytes;
};

// Short frames of every kind, cut at every byte: the reads that the read-ahead serves from its
// buffer and the reads that refill it meet at every offset of headers, keys and payloads.
TEST(YHTTPMessageInputStreamReadAhead, FramesReadTheSameAtEveryCut) {
    const std::vector<FrameSpec> frames = {
        {2, true, patternPayload(125, 1), true},
        {2, true, "", false},
        {9, true, "ping", true},
        {1, false, "te", true},
        {0, true, "xt", false},
        {2, true, patternPayload(130, 2), false},
        {2, false, patternPayload(7, 3), true},
        {0, true, patternPayload(9, 4), true},
        {8, true, std::string("\x03\xe8", 2), true},
    };
    const std::vector<std::string> wire = pythonFrames(frames);
    ASSERT_EQ(wire.size(), frames.size());
    const std::string bytes = joined(wire);
    const std::string expected = expectedTranscript(frames);
    for (uint64_t buffer : {1, 5, 4096}) {
        for (size_t cut = 0; cut <= bytes.size(); ++cut) {
            SCOPED_TRACE("buffer " + std::to_string(buffer) + " cut " + std::to_string(cut));
            YSmartPtr<YWSTestScriptedStream> source(new YWSTestScriptedStream(bytes, {cut}));
            ASSERT_EQ(readTranscript(framesOver(source.get()).get(), buffer), expected);
        }
    }
}

// Frames larger than the read-ahead: payload reads of the read-ahead's length and more go to the
// source directly, shorter ones through the buffer, and the two alternate within one frame.
TEST(YHTTPMessageInputStreamReadAhead, LargeFramesAcrossBothPaths) {
    const uint64_t ahead = YHTTPMessageInputStream::kReadAheadLength;
    const std::vector<FrameSpec> frames = {
        {2, true, patternPayload(70000, 5), true},
        {2, true, patternPayload(ahead, 6), false},
        {2, true, "x", true},
        {2, true, patternPayload(ahead + 3, 7), true},
    };
    const std::vector<std::string> wire = pythonFrames(frames);
    ASSERT_EQ(wire.size(), frames.size());
    const std::string bytes = joined(wire);
    const std::string expected = expectedTranscript(frames);
    struct Case {
        const char* name;
        std::set<size_t> cuts;
        size_t cutEvery;  // more cuts at every multiple of this (0: none)
        uint64_t buffer;
    };
    const Case cases[] = {
        {"whole, reads larger than the read-ahead", {}, 0, 1 << 20},
        {"whole, reads of exactly the read-ahead", {}, 0, ahead},
        {"whole, reads just below it", {}, 0, ahead - 1},
        {"cut in the first header and around the read-ahead's length",
         {1, 9, ahead, ahead + 1, 70010},
         0,
         65536},
        {"cut every 4099 bytes, odd reads", {}, 4099, 777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<size_t> cuts = c.cuts;
        for (size_t at = c.cutEvery; c.cutEvery > 0 && at < bytes.size(); at += c.cutEvery)
            cuts.insert(at);
        YSmartPtr<YWSTestScriptedStream> source(new YWSTestScriptedStream(bytes, cuts));
        EXPECT_EQ(readTranscript(framesOver(source.get()).get(), c.buffer), expected);
        EXPECT_EQ(source->position(), bytes.size());
    }
}

TEST(YHTTPMessageInputStreamReadAhead, SmallFramesShareSourceReads) {
    std::vector<FrameSpec> frames;
    for (int i = 0; i < 200; ++i)
        frames.push_back({2, true, patternPayload(20, i), (i & 1) != 0});
    const std::vector<std::string> wire = pythonFrames(frames);
    ASSERT_EQ(wire.size(), frames.size());
    const std::string bytes = joined(wire);
    ASSERT_LT(bytes.size(), YHTTPMessageInputStream::kReadAheadLength);
    YSmartPtr<YWSTestScriptedStream> scripted(new YWSTestScriptedStream(bytes, {}));
    YSmartPtr<YReadAheadTestCountingStream> source(new YReadAheadTestCountingStream(scripted.get()));
    EXPECT_EQ(readTranscript(framesOver(source.get()).get(), 4096), expectedTranscript(frames));
    // One read takes all 200 frames; the second finds the end.
    EXPECT_EQ(source->reads, 2);
}

TEST(YHTTPMessageInputStreamReadAhead, BytesThatComeWithTheEndAreReadFirst) {
    const std::vector<FrameSpec> frames = {{2, true, "last words", true}, {9, true, "", false}};
    const std::vector<std::string> wire = pythonFrames(frames);
    ASSERT_EQ(wire.size(), frames.size());
    YSmartPtr<YReadAheadTestEndWithBytes> source(new YReadAheadTestEndWithBytes(joined(wire)));
    EXPECT_EQ(readTranscript(framesOver(source.get()).get(), 64), expectedTranscript(frames));
}

}  // namespace
