/*
 * Checks that property-list messages cross a socket as frames of a four-byte little-endian length
 * and an encoded body, whatever way the bytes are cut up, joined, broken off or refused. A fixture
 * gives each test a fresh socket pair, with the stream on one end and a raw descriptor on the
 * other. Callbacks land in a recorder object, and a test waits by running the loop until the
 * recorder holds what it expects. Expected frames are built here by hand from the property-list
 * writer's output, so the framing is compared with an independent copy. The stream makes progress
 * while the loop runs, so a read has to be requested and the loop turned before a result is
 * examined.
 */
#include "net/YIOPlistStream.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YNumber.h"
#include "foundation/YPropertyListWriter.h"
#include "foundation/YRunLoop.h"
#include "foundation/YString.h"
#include "net/YSocketPosix.h"

// The message stream over a Unix socket pair: our end is a socket object on a run loop the test runs
// in slices; the peer end is a raw descriptor the test writes frames into byte by byte.

namespace {

// Tests the condition before each slice of at most 20 ms, so a condition that already holds
// returns true without turning the loop. After five seconds it answers false, which turns a lost
// callback into a failed assertion instead of a hang.
bool ioPlistStreamRunUntil(YRunLoop* loop, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        (void)loop->runWithTimeout(0.02);
    }
    return true;
}

// Gives the loop four short turns, about 20 ms at most, with no condition to wait for. Tests use
// it where nothing should happen, or where a late extra callback would have to show itself.
void runTurns(YRunLoop* loop) {
    for (int i = 0; i < 4; ++i)
        (void)loop->runWithTimeout(0.005);
}

// Least significant byte first: 20 becomes 14 00 00 00 in hex. No body is added, so a test can
// announce a length that it never honours.
std::vector<uint8_t> lengthPrefix(uint32_t length) {
    return {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
}

// Builds the bytes the stream is expected to send or accept for an object. A body of 300 bytes
// (0x12C) gets the prefix 2C 01 00 00 and makes a frame of 304 bytes.
std::vector<uint8_t> frameOf(YObject* object) {
    YSmartPtr<YMutableData> body = YPropertyListWriter::dataWithPropertyList(object);
    const uint32_t n = static_cast<uint32_t>(body->length());
    std::vector<uint8_t> frame(4 + static_cast<size_t>(n));
    for (int i = 0; i < 4; ++i)
        frame[i] = static_cast<uint8_t>(n >> (8 * i));
    // memcpy must not be given a null pointer even for zero bytes, so an empty body is skipped.
    if (n > 0)
        std::memcpy(frame.data() + 4, body->bytes(), n);
    return frame;
}

// Each call builds a new dictionary with equal contents, so a test may compare a received message
// with a second call's result by value.
YSmartPtr<YDictionary> msgDictionary(const char* value) {
    YSmartPtr<YMutableDictionary> message = YMutableDictionary::dictionary();
    message->setObjectForKey(YString::stringWithUTF8String(value), YString::stringWithUTF8String("msg"));
    message->setObjectForKey(YNumber::numberWithInt(42), YString::stringWithUTF8String("n"));
    return message;
}

// Has to come before the class, whose base list already names
// YIOPlistStreamTestRecorder_statics::typeNameVal.
Y_STATICS(YIOPlistStreamTestRecorder);

// Appends each completion in the order it arrives, failures included. A wait for a non-empty list
// therefore also ends on an error, and the test must look at the result itself.
class YIOPlistStreamTestRecorder
    : public YInherits<YObject, YIOPlistStreamTestRecorder_statics::typeNameVal> {
public:
    struct Message {
        YSmartPtr<YObject> object;
        YResult result;
    };
    void onMessage(YSmartPtr<YIOPlistStream>, YSmartPtr<YObject> object, YResult result) {
        messages.push_back({object, result});
    }
    void onWritten(YSmartPtr<YIOPlistStream>, YResult result) { writes.push_back(result); }

    std::vector<Message> messages;
    std::vector<YResult> writes;
};

class YIOPlistStreamTest : public ::testing::Test {
protected:
    // The first descriptor goes to the socket object; the second stays raw and is closed by
    // TearDown. BrokenInputEndsTheRead also calls this directly to get a new connection for each
    // row.
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        m_peer = fds[1];
        m_socket = YSocketPosix::socketWithAcceptedDescriptor(fds[0], nullptr, 0);
        m_loop = YRunLoop::newRunLoop();
        m_stream = YIOPlistStream::streamWithSocket(m_loop, m_socket, "test plist stream");
        ASSERT_TRUE(m_stream);
        m_recorder = YSmartPtr<YIOPlistStreamTestRecorder>(new YIOPlistStreamTestRecorder());
    }
    // The stream is closed and released while its loop still exists; the loop is stopped last.
    void TearDown() override {
        if (m_stream)
            m_stream->close();
        m_stream = nullptr;
        if (m_peer >= 0)
            close(m_peer);
        m_loop->stop();
    }
    void readMessage() {
        m_stream->readMessage(ySelector(m_recorder.get(), &YIOPlistStreamTestRecorder::onMessage));
    }
    // Expects one write to take everything, which holds for the small frames used here because
    // they fit in the socket buffer. A zero length is skipped so that a cut at either end of a
    // frame sends nothing.
    void peerWrite(const uint8_t* bytes, size_t length) {
        if (length > 0) {
            ASSERT_EQ(::write(m_peer, bytes, length), static_cast<ssize_t>(length));
        }
    }
    void peerWrite(const std::vector<uint8_t>& bytes) { peerWrite(bytes.data(), bytes.size()); }
    // What the peer can read without waiting; sets `closed` when our side closed the connection.
    std::vector<uint8_t> peerRead(bool* closed = nullptr) {
        std::vector<uint8_t> bytes;
        if (closed)
            *closed = false;
        for (;;) {
            pollfd item{m_peer, POLLIN, 0};
            // The zero timeout makes poll answer at once. With the connection open and nothing
            // queued the loop ends here and `closed` stays false.
            if (::poll(&item, 1, 0) <= 0)
                break;
            uint8_t buffer[4096];
            ssize_t n = ::read(m_peer, buffer, sizeof buffer);
            // End of file and a read error both count as closed; bytes gathered before that are
            // still returned.
            if (n <= 0) {
                if (closed)
                    *closed = true;
                break;
            }
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        return bytes;
    }

    int m_peer = -1;
    YSmartPtr<YSocket> m_socket;
    YSmartPtr<YRunLoop> m_loop;
    YSmartPtr<YIOPlistStream> m_stream;
    YSmartPtr<YIOPlistStreamTestRecorder> m_recorder;
};

// One stream serves all the cuts, so a byte left over or lost in one round would spoil the next.
// The cuts include 0 and the full size, where one of the two writes is empty.
TEST_F(YIOPlistStreamTest, FrameSplitAtEveryByteBoundaryArrivesWhole) {
    YSmartPtr<YDictionary> sent = msgDictionary("hello");
    const std::vector<uint8_t> frame = frameOf(sent);
    for (size_t cut = 0; cut <= frame.size(); ++cut) {
        SCOPED_TRACE(cut);
        m_recorder->messages.clear();
        readMessage();
        peerWrite(frame.data(), cut);
        runTurns(m_loop);
        // At the last cut the whole frame has already been sent, so the message may rightly have
        // arrived by now.
        if (cut < frame.size()) {
            EXPECT_TRUE(m_recorder->messages.empty());
        }
        peerWrite(frame.data() + cut, frame.size() - cut);
        ASSERT_TRUE(ioPlistStreamRunUntil(m_loop, [&] { return !m_recorder->messages.empty(); }));
        ASSERT_EQ(m_recorder->messages.size(), 1u);
        EXPECT_EQ(m_recorder->messages[0].result, kYResultOK);
        EXPECT_TRUE(YObject::isEqualObjects(m_recorder->messages[0].object, sent));
    }
}

// One readMessage must yield one message, even though the bytes of the second frame are already
// there. The second request has to succeed without the peer sending anything more.
TEST_F(YIOPlistStreamTest, TwoFramesInOneBurstAreReadOneAtATime) {
    std::vector<uint8_t> burst = frameOf(msgDictionary("one"));
    const std::vector<uint8_t> second = frameOf(msgDictionary("two"));
    burst.insert(burst.end(), second.begin(), second.end());
    peerWrite(burst);
    readMessage();
    ASSERT_TRUE(ioPlistStreamRunUntil(m_loop, [&] { return !m_recorder->messages.empty(); }));
    runTurns(m_loop);
    ASSERT_EQ(m_recorder->messages.size(), 1u);
    readMessage();
    ASSERT_TRUE(ioPlistStreamRunUntil(m_loop, [&] { return m_recorder->messages.size() == 2; }));
    EXPECT_TRUE(YObject::isEqualObjects(m_recorder->messages[0].object, msgDictionary("one")));
    EXPECT_TRUE(YObject::isEqualObjects(m_recorder->messages[1].object, msgDictionary("two")));
}

// Shutting down the write side queues the end of input right behind the frame, so the stream can
// meet both together. The complete message must win over the end of stream.
TEST_F(YIOPlistStreamTest, LastFrameBeforeThePeerClosesIsDelivered) {
    readMessage();
    runTurns(m_loop);
    peerWrite(frameOf(msgDictionary("bye")));
    ::shutdown(m_peer, SHUT_WR);
    ASSERT_TRUE(ioPlistStreamRunUntil(m_loop, [&] { return !m_recorder->messages.empty(); }));
    EXPECT_EQ(m_recorder->messages[0].result, kYResultOK);
    EXPECT_TRUE(YObject::isEqualObjects(m_recorder->messages[0].object, msgDictionary("bye")));
}

TEST_F(YIOPlistStreamTest, BrokenInputEndsTheRead) {
    const std::vector<uint8_t> good = frameOf(msgDictionary("x"));
    // The length matches the eight bytes that follow, so the framing is sound and the failure has
    // to come from decoding the body.
    std::vector<uint8_t> garbage = lengthPrefix(8);
    garbage.insert(garbage.end(), {'n', 'o', 't', 'p', 'l', 'i', 's', 't'});
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        bool closeAfter;
        uint64_t maxLength;
        YResult expected;
        bool connectionClosed;  // we closed the connection: the peer reads its end
    };
    // An early end of input gives kYResultEndOfStream, while an excessive length or an undecodable
    // body gives kYResultFail. Only the excessive lengths make our side close the connection: with
    // a cap of 8, a prefix announcing 9 is refused although no body byte was sent.
    const Row rows[] = {
        {"peer closes inside the length",
         {0x10, 0x00},
         true,
         YIOPlistStream::kDefaultMaxMessageLength,
         kYResultEndOfStream,
         false},
        {"peer closes mid-frame", std::vector<uint8_t>(good.begin(), good.end() - 3), true,
         YIOPlistStream::kDefaultMaxMessageLength, kYResultEndOfStream, false},
        {"length only, then close", lengthPrefix(20), true, YIOPlistStream::kDefaultMaxMessageLength,
         kYResultEndOfStream, false},
        {"length over the default cap", lengthPrefix(0xFFFFFFFFu), false,
         YIOPlistStream::kDefaultMaxMessageLength, kYResultFail, true},
        {"length one over a set cap", lengthPrefix(9), false, 8, kYResultFail, true},
        {"body no property list", garbage, false, YIOPlistStream::kDefaultMaxMessageLength, kYResultFail,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs its own connection, since the one before may be closed, shut down or
        // stopped inside a frame. The framework's own TearDown cleans up after the last row.
        TearDown();
        SetUp();
        m_stream->setMaxMessageLength(row.maxLength);
        readMessage();
        peerWrite(row.bytes);
        if (row.closeAfter)
            ::shutdown(m_peer, SHUT_WR);
        ASSERT_TRUE(ioPlistStreamRunUntil(m_loop, [&] { return !m_recorder->messages.empty(); }));
        // Leaves time for a wrong second callback to be recorded before the count is checked.
        runTurns(m_loop);
        ASSERT_EQ(m_recorder->messages.size(), 1u);
        EXPECT_EQ(m_recorder->messages[0].result, row.expected);
        EXPECT_FALSE(m_recorder->messages[0].object);
        bool closed = false;
        (void)peerRead(&closed);
        EXPECT_EQ(closed, row.connectionClosed);
    }
}

// The turns between the writes let the stream meet the zero length alone. The valid frame that
// follows does not rescue the read, whose result is a failure.
TEST_F(YIOPlistStreamTest, EmptyFrameWithMoreInputFailsToParse) {
    readMessage();
    peerWrite(lengthPrefix(0));
    runTurns(m_loop);
    peerWrite(frameOf(msgDictionary("after")));
    ASSERT_TRUE(ioPlistStreamRunUntil(m_loop, [&] { return !m_recorder->messages.empty(); }));
    EXPECT_EQ(m_recorder->messages[0].result, kYResultFail);
}

TEST_F(YIOPlistStreamTest, WritesFramesAndRefusesWhatCannotBeEncoded) {
    YSmartPtr<YDictionary> message = msgDictionary("out");
    auto written = ySelector(m_recorder.get(), &YIOPlistStreamTestRecorder::onWritten);
    ASSERT_EQ(m_stream->writeMessage(message, written), kYResultOK);
    ASSERT_TRUE(ioPlistStreamRunUntil(m_loop, [&] { return !m_recorder->writes.empty(); }));
    EXPECT_EQ(m_recorder->writes[0], kYResultOK);
    EXPECT_EQ(peerRead(), frameOf(message));

    // A null message is accepted and goes out as a bare prefix of four zero bytes.
    ASSERT_EQ(m_stream->writeMessage(nullptr, written), kYResultOK);
    ASSERT_TRUE(ioPlistStreamRunUntil(m_loop, [&] { return m_recorder->writes.size() == 2; }));
    EXPECT_EQ(peerRead(), lengthPrefix(0));

    // A dictionary holding an object the writer does not know: nothing goes out.
    YSmartPtr<YMutableDictionary> bad = YMutableDictionary::dictionary();
    bad->setObjectForKey(m_recorder, YString::stringWithUTF8String("msg"));
    EXPECT_EQ(m_stream->writeMessage(bad, written), kYResultFail);
    // The loop has not run since the call, so the failure must have reached the callback before
    // writeMessage returned, besides being its return value.
    ASSERT_EQ(m_recorder->writes.size(), 3u);
    EXPECT_EQ(m_recorder->writes[2], kYResultFail);
    runTurns(m_loop);
    EXPECT_TRUE(peerRead().empty());
    EXPECT_EQ(m_stream->socket().get(), m_socket.get());
}

// Joins two streams on one loop, so the writer's framing is checked against the reader's own
// parsing, with an array nested in the message.
TEST_F(YIOPlistStreamTest, TwoStreamsExchangeMessages) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    YSmartPtr<YIOPlistStream> a = YIOPlistStream::streamWithSocket(
        m_loop, YSocketPosix::socketWithAcceptedDescriptor(fds[0], nullptr, 0), "a");
    YSmartPtr<YIOPlistStream> b = YIOPlistStream::streamWithSocket(
        m_loop, YSocketPosix::socketWithAcceptedDescriptor(fds[1], nullptr, 0), "b");
    ASSERT_TRUE(a && b);
    b->readMessage(ySelector(m_recorder.get(), &YIOPlistStreamTestRecorder::onMessage));
    YSmartPtr<YMutableArray> list = YMutableArray::array();
    list->addObject(YString::stringWithUTF8String("item"));
    YSmartPtr<YMutableDictionary> message = YMutableDictionary::dictionary();
    message->setObjectForKey(YString::stringWithUTF8String("checkin"), YString::stringWithUTF8String("msg"));
    message->setObjectForKey(list, YString::stringWithUTF8String("list"));
    // The null callback means no write completion is recorded; the message arriving at the other
    // stream is the proof of sending.
    ASSERT_EQ(a->writeMessage(message, nullptr), kYResultOK);
    ASSERT_TRUE(ioPlistStreamRunUntil(m_loop, [&] { return !m_recorder->messages.empty(); }));
    EXPECT_EQ(m_recorder->messages[0].result, kYResultOK);
    EXPECT_TRUE(YObject::isEqualObjects(m_recorder->messages[0].object, message));
    // The fixture closes only its own stream, so these two are closed here, before TearDown stops
    // the loop they share.
    a->close();
    b->close();
}

}  // namespace
