/*
 * Drives a run-loop stream through reads, writes, stops and end of input, and checks what its
 * completions report. Two fixtures build the stream: one over an in-memory input and a data buffer
 * as output, the other over one end of a Unix socket pair. In both, a recorder object receives the
 * completions and the tests compare its vectors. Callbacks run only while the test runs the loop,
 * so a typical test issues a request, feeds input, runs slices of the loop and then looks at the
 * recorder. The stream has to be stopped before its loop.
 */
#include "net/YIOStream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "foundation/YData.h"
#include "foundation/YDataOutputStream.h"
#include "foundation/YRunLoop.h"
#include "net/YSocketInputStream.h"
#include "net/YSocketOutputStream.h"
#include "net/YSocketPosix.h"
#include "tests/foundation/YStreamTestSupport.h"

// The run-loop stream on a loop that the test runs on its own thread in short slices, over a memory
// input stream the test feeds between slices (watched as a polled source) and over a socket pair
// (watched natively).

namespace {

using ytest::YPipeLikeInputStream;

// Runs the loop until the condition holds; false after a few seconds without it (a broken stream),
// never a timing expectation.
bool ioStreamRunUntil(YRunLoop* loop, const std::function<bool()>& done) {
    // The steady clock is not moved by changes to the system time, so the limit stays five
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The condition is tested before the first slice and between slices, so one that already holds
    // returns without running the loop at all.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        (void)loop->runWithTimeout(0.02);
    }
    return true;
}

// Runs a few turns, for checking that something does NOT happen once queued work had its chance.
void ioStreamRunTurns(YRunLoop* loop) {
    // Five slices of 10 ms give queued steps and polled sources several chances to run, at a cost
    // of about 50 ms per call.
    for (int i = 0; i < 5; ++i)
        (void)loop->runWithTimeout(0.01);
}

// Has to come before the class, whose base takes typeNameVal from it as a template argument.
Y_STATICS(YIOStreamTestRecorder);

// Target of the stream's selectors. It copies every report into plain vectors, so tests can
// compare them after the stream and its buffers are gone.
class YIOStreamTestRecorder : public YInherits<YObject, YIOStreamTestRecorder_statics::typeNameVal> {
public:
    struct Read {
        // Tells a missing buffer from an empty one, since bytes is "" in both cases.
        bool hadData;
        std::string bytes;
        YResult result;
    };

    void onRead(YSmartPtr<YIOStream>, YSmartPtr<YMutableData> data, YResult result) {
        reads.push_back({static_cast<bool>(data),
                         data ? std::string(static_cast<const char*>(data->bytes()), data->length()) : "",
                         result});
        // Runs after the entry is stored, so the hook sees a reads.size() that already counts the
        // current completion.
        if (then)
            then();
    }
    void onPartial(YSmartPtr<YIOStream>, YSmartPtr<YMutableData> data, YResult) {
        // Built from pointer and length, so zero bytes in a chunk would be kept.
        chunks.emplace_back(static_cast<const char*>(data->bytes()), data->length());
    }
    void onWrite(YSmartPtr<YIOStream>, YResult result) { writes.push_back(result); }

    std::vector<Read> reads;
    std::vector<std::string> chunks;
    std::vector<YResult> writes;
    // Optional hook run inside each read completion; empty unless a test sets it.
    std::function<void()> then;
};

class YIOStreamMemoryTest : public ::testing::Test {
protected:
    // Replaces every member, so tests also call it directly to get a fresh loop, input, stream and
    // recorder in mid-test.
    void SetUp() override {
        m_loop = YRunLoop::newRunLoop();
        ASSERT_TRUE(m_loop);
        m_input = YSmartPtr<YPipeLikeInputStream>(new YPipeLikeInputStream());
        m_written = YMutableData::data();
        // The output writes into m_written, which the fixture keeps so that a test can look at the
        // bytes that went out.
        m_output = YDataOutputStream::outputStreamToData(m_written);
        m_stream = YIOStream::streamWithStreams(m_loop, m_input, m_output, "test stream");
        ASSERT_TRUE(m_stream);
        m_recorder = YSmartPtr<YIOStreamTestRecorder>(new YIOStreamTestRecorder());
    }
    void TearDown() override {
        // A test may already have dropped the stream from inside a completion, so null is a normal
        // state here.
        if (m_stream)
            m_stream->stop();
        m_stream = nullptr;
        m_loop->stop();
    }
    void read(int64_t length, bool partial = false) {
        // The temporary selectors live until the end of this full expression, so the raw pointer
        // from get() stays valid for the whole call.
        m_stream->readBytes(
            length, ySelector(m_recorder.get(), &YIOStreamTestRecorder::onRead),
            partial ? ySelector(m_recorder.get(), &YIOStreamTestRecorder::onPartial).get() : nullptr);
    }
    void push(const std::string& bytes) { m_input->push(bytes.data(), bytes.size()); }

    YSmartPtr<YRunLoop> m_loop;
    YSmartPtr<YPipeLikeInputStream> m_input;
    YSmartPtr<YMutableData> m_written;
    YSmartPtr<YDataOutputStream> m_output;
    YSmartPtr<YIOStream> m_stream;
    YSmartPtr<YIOStreamTestRecorder> m_recorder;
};

TEST_F(YIOStreamMemoryTest, ChunksAreCollectedIntoOneCompletion) {
    struct Row {
        const char* name;
        bool partial;
    };
    const Row rows[] = {{"whole buffer", false}, {"partial-data selector", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_recorder->reads.clear();
        m_recorder->chunks.clear();
        read(10, row.partial);
        push("abc");
        // Three of the ten bytes are in, so the turns must pass without a completion.
        ioStreamRunTurns(m_loop);
        EXPECT_TRUE(m_recorder->reads.empty());
        push("defghij");
        ASSERT_TRUE(ioStreamRunUntil(m_loop, [&] { return !m_recorder->reads.empty(); }));
        // Further turns after the completion would expose a second one for the same request.
        ioStreamRunTurns(m_loop);
        ASSERT_EQ(m_recorder->reads.size(), 1u);
        EXPECT_EQ(m_recorder->reads[0].result, kYResultOK);
        // With a partial selector the bytes went out as chunks of 3 and 7, so the completion
        // carries no buffer; without one it carries all ten.
        if (row.partial) {
            EXPECT_FALSE(m_recorder->reads[0].hadData);
            EXPECT_EQ(m_recorder->chunks, (std::vector<std::string>{"abc", "defghij"}));
        } else {
            EXPECT_TRUE(m_recorder->reads[0].hadData);
            EXPECT_EQ(m_recorder->reads[0].bytes, "abcdefghij");
            EXPECT_TRUE(m_recorder->chunks.empty());
        }
        EXPECT_FALSE(m_stream->isWatchingReadable());
    }
}

TEST_F(YIOStreamMemoryTest, DataAlreadyWaitingIsReadFromAQueuedStepAndExtraBytesStay) {
    push("0123456789XYZ");
    read(10);
    // Nothing is performed inside readBytes itself.
    EXPECT_TRUE(m_recorder->reads.empty());
    ASSERT_TRUE(ioStreamRunUntil(m_loop, [&] { return !m_recorder->reads.empty(); }));
    EXPECT_EQ(m_recorder->reads[0].bytes, "0123456789");
    // Nothing new is pushed: 13 bytes went in and 10 were taken, so this request has to be met by
    // the 3 left over.
    read(3);
    ASSERT_TRUE(ioStreamRunUntil(m_loop, [&] { return m_recorder->reads.size() == 2; }));
    EXPECT_EQ(m_recorder->reads[1].bytes, "XYZ");
}

// A request for no bytes still depends on the input: waiting data gives success with an empty
// buffer, the end of the stream gives the end result and no buffer.
TEST_F(YIOStreamMemoryTest, ZeroLengthRequest) {
    struct Row {
        const char* name;
        bool data;
        bool end;
        YResult expected;
    };
    const Row rows[] = {
        {"data waiting completes with an empty buffer", true, false, kYResultOK},
        {"end of stream first", false, true, kYResultEndOfStream},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs its own input, because an end set on one cannot carry over to the next.
        SetUp();
        if (row.data)
            push("x");
        if (row.end)
            m_input->setEnd();
        read(0);
        ASSERT_TRUE(ioStreamRunUntil(m_loop, [&] { return !m_recorder->reads.empty(); }));
        EXPECT_EQ(m_recorder->reads[0].result, row.expected);
        EXPECT_EQ(m_recorder->reads[0].hadData, row.expected == kYResultOK);
        EXPECT_EQ(m_recorder->reads[0].bytes, "");
        TearDown();
    }
}

// Three of ten bytes arrive before the end. The completion reports the end once and with no
// buffer, so a caller never mistakes a short read for a full one.
TEST_F(YIOStreamMemoryTest, PeerClosingMidRequestGivesEndWithoutTheBytes) {
    read(10);
    push("abc");
    ioStreamRunTurns(m_loop);
    m_input->setEnd();
    ASSERT_TRUE(ioStreamRunUntil(m_loop, [&] { return !m_recorder->reads.empty(); }));
    ioStreamRunTurns(m_loop);
    ASSERT_EQ(m_recorder->reads.size(), 1u);
    EXPECT_EQ(m_recorder->reads[0].result, kYResultEndOfStream);
    EXPECT_FALSE(m_recorder->reads[0].hadData);
    EXPECT_FALSE(m_stream->isWatchingReadable());
}

TEST_F(YIOStreamMemoryTest, StopDropsPendingAndQueuedReads) {
    // Pending on the source.
    read(4);
    // The request is already waiting on the empty input, so stop has to drop the watch as well as
    // the completion.
    m_stream->stop();
    push("abcd");
    ioStreamRunTurns(m_loop);
    EXPECT_TRUE(m_recorder->reads.empty());
    EXPECT_FALSE(m_stream->isWatchingReadable());
    // Queued step: data is waiting, so readBytes queued a step; stop before it runs.
    SetUp();
    push("abcd");
    read(4);
    m_stream->stop();
    ioStreamRunTurns(m_loop);
    EXPECT_TRUE(m_recorder->reads.empty());
}

TEST_F(YIOStreamMemoryTest, SecondRequestAddsItsLengthAndReplacesTheCompletion) {
    YSmartPtr<YIOStreamTestRecorder> first(new YIOStreamTestRecorder());
    // Uses a recorder of its own, so the test can tell which of the two completions is performed.
    m_stream->readBytes(4, ySelector(first.get(), &YIOStreamTestRecorder::onRead), nullptr);
    push("ab");
    ioStreamRunTurns(m_loop);
    read(2);
    push("cdef");
    ASSERT_TRUE(ioStreamRunUntil(m_loop, [&] { return !m_recorder->reads.empty(); }));
    EXPECT_TRUE(first->reads.empty());
    // 2 of the first 4 were owed still, plus 2: the buffer was emptied by the second call.
    EXPECT_EQ(m_recorder->reads[0].bytes, "cdef");
}

TEST_F(YIOStreamMemoryTest, CompletionMayIssueTheNextRequestAndReleaseTheStream) {
    push("12345678");
    // The first completion issues the second read from within itself; the second stops and
    // releases the stream while its callback is still on the stack.
    m_recorder->then = [&] {
        if (m_recorder->reads.size() == 1) {
            read(4);
        } else {
            m_stream->stop();
            m_stream = nullptr;  // the owner drops the stream from inside its completion
        }
    };
    // All eight bytes are waiting already, so both reads finish without another push.
    read(4);
    ASSERT_TRUE(ioStreamRunUntil(m_loop, [&] { return m_recorder->reads.size() == 2; }));
    EXPECT_EQ(m_recorder->reads[0].bytes, "1234");
    EXPECT_EQ(m_recorder->reads[1].bytes, "5678");
    EXPECT_FALSE(m_stream);
}

TEST_F(YIOStreamMemoryTest, WritesWithoutAsynchronousWriterCompleteFromTheLoop) {
    ASSERT_EQ(m_stream->writeBytes("hello", 5, ySelector(m_recorder.get(), &YIOStreamTestRecorder::onWrite)),
              kYResultOK);
    // The call has returned success, yet the completion must wait for a turn of the loop.
    EXPECT_TRUE(m_recorder->writes.empty());
    ASSERT_TRUE(ioStreamRunUntil(m_loop, [&] { return !m_recorder->writes.empty(); }));
    EXPECT_EQ(m_recorder->writes, std::vector<YResult>{kYResultOK});
    EXPECT_EQ(std::string(static_cast<const char*>(m_written->bytes()), m_written->length()), "hello");
    // Stopped before the completion ran: never performed.
    ASSERT_EQ(m_stream->writeBytes("!", 1, ySelector(m_recorder.get(), &YIOStreamTestRecorder::onWrite)),
              kYResultOK);
    m_stream->stop();
    ioStreamRunTurns(m_loop);
    EXPECT_EQ(m_recorder->writes.size(), 1u);
    // This stream was built from two plain streams, so it has no socket to give.
    EXPECT_FALSE(m_stream->socket());
}

// A connected pair of Unix stream sockets: ours as a socket object, the peer as a raw descriptor.
class YIOStreamSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        m_peer = fds[1];
        // The socket object takes over this end; teardown closes only the raw peer descriptor.
        m_socket = YSocketPosix::socketWithAcceptedDescriptor(fds[0], nullptr, 0);
        ASSERT_TRUE(m_socket);
        m_loop = YRunLoop::newRunLoop();
        m_stream = YIOStream::streamWithSocket(m_loop, m_socket, nullptr);
        ASSERT_TRUE(m_stream);
        m_recorder = YSmartPtr<YIOStreamTestRecorder>(new YIOStreamTestRecorder());
    }
    void TearDown() override {
        if (m_stream)
            m_stream->stop();
        m_stream = nullptr;
        // The initial -1 means no descriptor was opened.
        if (m_peer >= 0)
            close(m_peer);
        m_loop->stop();
    }
    void read(int64_t length) {
        m_stream->readBytes(length, ySelector(m_recorder.get(), &YIOStreamTestRecorder::onRead), nullptr);
    }

    int m_peer = -1;
    YSmartPtr<YSocket> m_socket;
    YSmartPtr<YRunLoop> m_loop;
    YSmartPtr<YIOStream> m_stream;
    YSmartPtr<YIOStreamTestRecorder> m_recorder;
};

TEST_F(YIOStreamSocketTest, LastBytesBeforeThePeerClosesAreDelivered) {
    read(10);
    ioStreamRunTurns(m_loop);
    // The bytes and the shutdown both happen between slices, so the loop finds data and end
    // together. The ten bytes must still complete the read, and the end shows only on the next
    // request.
    ASSERT_EQ(::write(m_peer, "0123456789", 10), 10);
    ::shutdown(m_peer, SHUT_WR);
    ASSERT_TRUE(ioStreamRunUntil(m_loop, [&] { return !m_recorder->reads.empty(); }));
    EXPECT_EQ(m_recorder->reads[0].result, kYResultOK);
    EXPECT_EQ(m_recorder->reads[0].bytes, "0123456789");
    read(1);
    ASSERT_TRUE(ioStreamRunUntil(m_loop, [&] { return m_recorder->reads.size() == 2; }));
    EXPECT_EQ(m_recorder->reads[1].result, kYResultEndOfStream);
}

TEST_F(YIOStreamSocketTest, WriteReachesThePeerAndSocketIsAnswered) {
    ASSERT_EQ(m_stream->writeBytes("ping", 4, ySelector(m_recorder.get(), &YIOStreamTestRecorder::onWrite)),
              kYResultOK);
    ASSERT_TRUE(ioStreamRunUntil(m_loop, [&] { return !m_recorder->writes.empty(); }));
    EXPECT_EQ(m_recorder->writes[0], kYResultOK);
    char buffer[8] = {};
    // The completion has run by now, so the four bytes are already in the peer's buffer and this
    // blocking read returns at once.
    ASSERT_EQ(::read(m_peer, buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    EXPECT_EQ(m_stream->socket().get(), m_socket.get());
    EXPECT_EQ(m_stream->bytesWritten(), 4u);
}

}  // namespace
