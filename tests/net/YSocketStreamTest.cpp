/*
 * Runs the socket input and output streams against a real loopback peer, either the raw accepted
 * socket or a Python writer process. Blocking reads and writes come first, then offers that do not
 * wait, then asynchronous writes on a run loop that the test thread turns itself, and last calls
 * that another thread feeds, drains or cancels. Both streams of a pair sit on the same client
 * socket, so cancelling one is felt by the other. Payloads come from pattern(length, offset),
 * where a later offset continues an earlier block, so data sent in pieces can be compared with one
 * whole block.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "foundation/MSubstreamInfo.h"
#include "foundation/YRunLoop.h"
#include "net/YSocket.h"
#include "net/YSocketInputStream.h"
#include "net/YSocketOutputStream.h"
#include "tests/net/YSocketTestSupport.h"
#include "tests/support/YTestEnvironment.h"

using namespace ySocketTest;

namespace {

// Limit for another thread to react to a cancel or to fill the buffers. A working run ends well
// before it.
constexpr auto kHandOver = std::chrono::seconds(5);

// Answers -1, which is no valid port, when the socket has no local endpoint.
int portOf(YSocket* socket) {
    YSmartPtr<YSocketEndpoint> local = socket->localEndpoint();
    return local ? local->port() : -1;
}

// Port 0 lets the system choose a free port, so runs do not collide; callers read it back with
// portOf. The result is null when the socket cannot be made or cannot listen.
YSmartPtr<YServerSocket> loopbackListener() {
    YSmartPtr<YServerSocket> server =
        YServerSocket::serverSocketWithEndpoint(loopbackEndpoint(0).get(), true);
    if (!server || server->listen(8) < 0)
        return nullptr;
    return server;
}

// A connected loopback pair with a stream pair over the client side.
struct StreamPair {
    YSmartPtr<YServerSocket> server;
    YSmartPtr<YSocket> client;
    YSmartPtr<YSocket> peer;  // the accepted side, used raw
    YSmartPtr<YSocketInputStream> input;
    YSmartPtr<YSocketOutputStream> output;

    // Stops at the first step that fails and returns false. Connecting before accepting works on
    // one thread because the system completes the connection in the listener's backlog. Callers
    // must check the result before they use the streams.
    bool open() {
        server = loopbackListener();
        if (!server)
            return false;
        client = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
        if (client->connectWithTimeout(loopbackEndpoint(portOf(server.get())).get(), 5.0) < 0)
            return false;
        if (server->acceptWithTimeout(&peer, 5.0) < 0 || !peer)
            return false;
        input = YSocketInputStream::inputStreamWithSocket(client.get());
        output = YSocketOutputStream::outputStreamWithSocket(client.get());
        return input && output;
    }
};

// Reads whatever the raw socket has now (non-blocking) and appends it.
YResult drain(YSocket* socket, std::vector<uint8_t>* into) {
    uint8_t buffer[65536];
    // Left only through a negative result, so the caller never sees 0: kYResultWouldBlockRead
    // means the socket is empty for now, and kYResultEndOfStream that the peer has closed.
    for (;;) {
        uint64_t count = 0;
        const YResult result = socket->receiveFrom(buffer, sizeof buffer, &count, nullptr);
        if (result < 0)
            return result;
        into->insert(into->end(), buffer, buffer + count);
    }
}

// Reads from the raw socket until `length` bytes are in or nothing comes for 5 s.
std::vector<uint8_t> receiveAll(YSocket* socket, size_t length) {
    std::vector<uint8_t> bytes;
    // drain takes everything that is there, so the result can be longer than length. Any answer
    // other than an empty socket ends the loop with what has come so far.
    while (bytes.size() < length) {
        if (socket->pollReadWithTimeout(5.0) != 0)
            break;
        const YResult result = drain(socket, &bytes);
        if (result != kYResultWouldBlockRead)
            break;
    }
    return bytes;
}

// --- reading -------------------------------------------------------------------------------------

TEST(YSocketStreamTest, ReadWithoutDataAndAtTheEndLeavesTheCountAlone) {
    StreamPair pair;
    ASSERT_TRUE(pair.open());
    char buffer[16];
    // 77 is a marker: a read that delivers nothing must leave the count as it was.
    uint64_t count = 77;
    EXPECT_EQ(pair.input->read(buffer, sizeof buffer, &count), kYResultWouldBlockRead);
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(pair.input->waitForData(0.0), kYResultWouldBlockRead);
    EXPECT_EQ(pair.input->pollEvents(1), 0u);

    uint64_t sent = 0;
    ASSERT_EQ(pair.peer->sendTo("hello", 5, &sent, nullptr), 0);
    // Delivery over loopback is not part of the send call, so the read waits until the bytes are
    // there.
    ASSERT_EQ(pair.input->waitForData(5.0), 0);
    EXPECT_EQ(pair.input->pollEvents(1), kYRunLoopEventReadable);
    ASSERT_EQ(pair.input->read(buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(std::string(buffer, count), "hello");
    EXPECT_EQ(pair.input->bytesRead(), 5u);

    pair.peer->cancel();
    ASSERT_EQ(pair.input->waitForData(5.0), 0);  // readable: the end is there
    count = 77;
    EXPECT_EQ(pair.input->read(buffer, sizeof buffer, &count), kYResultEndOfStream);
    EXPECT_EQ(count, 77u);
    // The end of the stream adds nothing to the total.
    EXPECT_EQ(pair.input->bytesRead(), 5u);
}

// A Python peer connects, writes `total` pattern bytes in pieces of `chunk` bytes (stopping after
// `stopAt` bytes when that is not negative) and closes.
const std::string kWriterScript = ytest::peerScript("socket_stream_writer.py");

struct FramingRow {
    const char* name;
    int chunk;
    int total;
    int stopAt;
};

// TCP does not keep the borders of the peer's writes, so readFully has to join the pieces as they
// arrive until the buffer is full. The rows range from single bytes to 65536 bytes per write.
TEST(YSocketStreamTest, OnePayloadReadBackWholeWhateverThePeersChunks) {
    const FramingRow rows[] = {
        {"1-byte writes", 1, 60000, -1},
        {"7-byte writes", 7, 200000, -1},
        {"4096-byte writes", 4096, 300000, -1},
        {"65536-byte writes", 65536, 1 << 20, -1},
    };
    for (const FramingRow& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YServerSocket> server = loopbackListener();
        ASSERT_TRUE(server);
        Peer writer;
        ASSERT_TRUE(
            writer.start({"/usr/bin/python3", kWriterScript, std::to_string(portOf(server.get())),
                          std::to_string(row.total), std::to_string(row.chunk), std::to_string(row.stopAt)}));
        YSmartPtr<YSocket> accepted;
        // The script's error text goes into the failure message, since a peer that did not start
        // would otherwise show only as a failed accept.
        ASSERT_EQ(server->acceptWithTimeout(&accepted, 10.0), 0) << writer.stderrText();
        YSmartPtr<YSocketInputStream> input = YSocketInputStream::inputStreamWithSocket(accepted.get());
        input->setTimeout(10.0);
        std::vector<uint8_t> bytes(row.total);
        uint64_t count = 0;
        ASSERT_EQ(input->readFully(bytes.data(), bytes.size(), &count), 0);
        EXPECT_EQ(count, static_cast<uint64_t>(row.total));
        EXPECT_TRUE(bytes == pattern(row.total));
        EXPECT_EQ(input->bytesRead(), static_cast<uint64_t>(row.total));
        // Then the end of the stream.
        uint8_t extra[8];
        // Unlike read, readFully writes the count even when it gets nothing: it goes from
        // row.total to 0.
        EXPECT_EQ(input->readFully(extra, sizeof extra, &count), kYResultEndOfStream);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(writer.waitForExit(10.0), 0) << writer.stderrText();
    }
}

TEST(YSocketStreamTest, PeerClosingMidTransferEndsTheReadWithWhatCame) {
    YSmartPtr<YServerSocket> server = loopbackListener();
    ASSERT_TRUE(server);
    const int total = 100000;
    // Not a multiple of the 4096-byte chunks: 13 * 4096 = 53248 leaves 1073, so the peer stops
    // inside a chunk.
    const int half = 54321;
    Peer writer;
    ASSERT_TRUE(writer.start({"/usr/bin/python3", kWriterScript, std::to_string(portOf(server.get())),
                              std::to_string(total), "4096", std::to_string(half)}));
    YSmartPtr<YSocket> accepted;
    ASSERT_EQ(server->acceptWithTimeout(&accepted, 10.0), 0) << writer.stderrText();
    YSmartPtr<YSocketInputStream> input = YSocketInputStream::inputStreamWithSocket(accepted.get());
    input->setTimeout(10.0);
    std::vector<uint8_t> bytes(total);
    uint64_t count = 0;
    // The answer is the end of the stream although bytes came, so a caller has to look at the
    // count to know how much of the buffer is filled.
    EXPECT_EQ(input->readFully(bytes.data(), bytes.size(), &count), kYResultEndOfStream);
    ASSERT_EQ(count, static_cast<uint64_t>(half));
    // The rest of the buffer was never filled and would spoil the comparison.
    bytes.resize(half);
    EXPECT_TRUE(bytes == pattern(half));
    EXPECT_EQ(input->pollEvents(1), kYRunLoopEventReadable);  // the end reads as readable until read
}

// --- writing -------------------------------------------------------------------------------------

TEST(YSocketStreamTest, WriteTimesOutWhenThePeerNeverReads) {
    StreamPair pair;
    ASSERT_TRUE(pair.open());
    pair.output->setTimeout(0.2);
    // 16 MiB, chosen to be more than the buffers of both sockets hold, or the write would simply
    // succeed.
    const std::vector<uint8_t> bytes(16 << 20, 0x42);
    EXPECT_EQ(pair.output->write(bytes.data(), bytes.size()), kYResultTimeout);
    // What was accepted before the time-out is counted.
    EXPECT_GT(pair.output->bytesWritten(), 0u);
    EXPECT_LT(pair.output->bytesWritten(), bytes.size());
    // Zero bytes need no room, so this succeeds although the socket is still full.
    EXPECT_EQ(pair.output->write(bytes.data(), 0), 0);
}

// Offers never wait: a peer that does not read fills the socket's buffers until an offer answers
// -101, gather offers are taken in order (cut inside pieces, empty ones skipped), and the peer then
// reads exactly what was taken.
TEST(YSocketStreamTest, WriteWithoutWaitingTakesWhatTheSocketHolds) {
    StreamPair pair;
    ASSERT_TRUE(pair.open());
    const std::vector<uint8_t> bytes = pattern(64 << 20);
    std::vector<YWritePiece> pieces;
    // Pieces 0, 3, 6 and so on are empty, and the others have 1 to 50000 bytes: i = 1 gives 7920,
    // i = 7 gives 55433 % 50000 + 1 = 5434. The last piece is cut to what remains. An empty piece
    // leaves offset alone, but i still moves on, so the loop ends.
    for (size_t offset = 0, i = 0; offset < bytes.size(); ++i) {
        const size_t length =
            std::min(bytes.size() - offset, i % 3 == 0 ? size_t{0} : (i * 7919) % 50000 + 1);
        pieces.push_back({bytes.data() + offset, length});
        offset += length;
    }
    // Keeps the position between offers: window fills in the next pieces, at most kWindow of them,
    // and advance moves on by bytes.
    YWritePieceCursor cursor(pieces.data(), pieces.size());
    uint64_t taken = 0;
    YResult result = kYResultOK;
    while (result == kYResultOK) {
        YWritePiece window[YWritePieceCursor::kWindow];
        const uint64_t offered = cursor.window(window);
        // An empty window would mean that all 64 MiB went out and the refusal under test never
        // came.
        ASSERT_GT(offered, 0u) << "the socket took 64 MiB unread";
        // Preset to 1 so that a refused offer has to store the 0 itself.
        uint64_t accepted = 1;
        result = pair.output->writeWithoutWaiting(window, offered, &accepted);
        if (result == kYResultOK) {
            ASSERT_GT(accepted, 0u);
            // The socket may take less than was offered and stop inside a piece; the next window
            // must begin at exactly that byte.
            cursor.advance(accepted);
            taken += accepted;
        } else {
            EXPECT_EQ(accepted, 0u);
        }
    }
    EXPECT_EQ(result, kYResultWouldBlockWrite);
    EXPECT_GT(taken, 0u);
    EXPECT_EQ(pair.output->bytesWritten(), taken);
    // The peer reads only now, so until here the socket's buffers alone decided how much was
    // taken.
    const std::vector<uint8_t> received = receiveAll(pair.peer.get(), taken);
    ASSERT_EQ(received.size(), taken);
    EXPECT_TRUE(std::equal(received.begin(), received.end(), bytes.begin()));

    pair.output->cancel();
    uint64_t accepted = 1;
    EXPECT_EQ(pair.output->writeWithoutWaiting(pieces.data(), 1, &accepted), kYResultCancelled);
    EXPECT_EQ(accepted, 0u);
}

TEST(YSocketStreamTest, CancelledInputStreamClosesThePair) {
    StreamPair pair;
    ASSERT_TRUE(pair.open());
    EXPECT_EQ(pair.input->socket().get(), pair.client.get());
    // This closes the shared socket and drops the stream's own reference to it. The input stream
    // then fails for want of a socket, while the output stream still has one and reports it as not
    // ready.
    pair.input->cancel();
    EXPECT_TRUE(pair.input->isCancelled());
    EXPECT_FALSE(pair.input->socket());
    EXPECT_FALSE(pair.input->runLoopSource());
    char buffer[4];
    uint64_t count = 0;
    EXPECT_EQ(pair.input->read(buffer, sizeof buffer, &count), kYResultFail);
    EXPECT_EQ(pair.input->waitForData(1.0), kYResultFail);
    EXPECT_EQ(pair.input->readFully(buffer, sizeof buffer, &count), kYResultFail);
    // The output stream still holds the socket, which has no descriptor any more.
    EXPECT_EQ(pair.output->write("x", 1), kYResultNotReady);
    EXPECT_EQ(pair.output->socket().get(), pair.client.get());
    // The peer sees the end.
    ASSERT_EQ(pair.peer->pollReadWithTimeout(5.0), 0);
    EXPECT_EQ(pair.peer->receiveFrom(buffer, sizeof buffer, &count, nullptr), kYResultEndOfStream);
}

// A wrapping stream that only tells what it wraps.
Y_STATICS(YSocketStreamTestWrapper);
class YSocketStreamTestWrapper final
    : public YInheritsImplements1<YInputStream,
                                  MSubstreamInfo,
                                  YSocketStreamTestWrapper_statics::typeNameVal> {
public:
    // Keeps a reference, so the wrapped stream lives at least as long as the wrapper.
    explicit YSocketStreamTestWrapper(YInputStream* inner) : m_inner(inner) {}
    using YInputStream::waitForData;
    // An override hides base overloads of the same name; the using-declaration above keeps them
    // callable.
    YResult waitForData(double seconds) override { return m_inner->waitForData(seconds); }
    YResult read(void* destination, uint64_t length, uint64_t* count) override {
        return m_inner->read(destination, length, count);
    }
    // The link that yStreamSocketInfo follows: a wrapper does not know the socket, only the next
    // stream inwards.
    YSmartPtr<YStream> substream() override { return YSmartPtr<YStream>(m_inner.get()); }

private:
    YSmartPtr<YInputStream> m_inner;
};

TEST(YSocketStreamTest, SocketDetailsThroughTypeQueries) {
    StreamPair pair;
    ASSERT_TRUE(pair.open());
    // The run-loop source is the socket itself, watched natively.
    YSmartPtr<MRunLoopSource> source = pair.input->runLoopSource();
    ASSERT_TRUE(source);
    // Compared as YObject pointers, because an interface base can lie at a different address
    // inside the same object.
    EXPECT_EQ(source->object(), static_cast<YObject*>(pair.client.get()));
    EXPECT_TRUE(yQuery<MRunLoopSourceNative>(source.get()));

    // The casts give both streams one common type, which the list in braces needs.
    for (YObject* stream :
         {static_cast<YObject*>(pair.input.get()), static_cast<YObject*>(pair.output.get())}) {
        YSmartPtr<MStreamSocketInfo> info = yStreamSocketInfo(stream);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->socket().get(), pair.client.get());
    }
    EXPECT_TRUE(yQuery<MOutputStreamAsyncWrite>(pair.output.get()));

    // A wrapper answers through the stream it wraps, two levels deep as well.
    YSmartPtr<YSocketStreamTestWrapper> wrapper(new YSocketStreamTestWrapper(pair.input.get()));
    YSmartPtr<YSocketStreamTestWrapper> outer(new YSocketStreamTestWrapper(wrapper.get()));
    YSmartPtr<MStreamSocketInfo> info = yStreamSocketInfo(outer.get());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->socket().get(), pair.client.get());
    EXPECT_FALSE(yStreamSocketInfo(nullptr));
    EXPECT_FALSE(yStreamSocketInfo(pair.client.get()));  // a socket is no stream

    // One side is made a std::string so that the texts are compared; two plain character pointers
    // would be compared by address.
    EXPECT_EQ(pair.output->description()->UTF8String(),
              std::string(pair.client->description()->UTF8String()));
    EXPECT_FALSE(YSocketInputStream::inputStreamWithSocket(nullptr));
    EXPECT_FALSE(YSocketOutputStream::outputStreamWithSocket(nullptr));
}

// --- asynchronous writes on a run loop driven by the test thread ---------------------------------

struct WriteRecorder : YObject {
    // results and tags grow together, so the tag at an index names the completion that delivered
    // the result there. No lock is needed, because the test thread turns the loop that performs
    // the completions.
    std::vector<YResult> results;
    std::vector<std::string> tags;
    void first(YSmartPtr<YOutputStream>, YResult result) {
        results.push_back(result);
        tags.push_back("first");
    }
    void second(YSmartPtr<YOutputStream>, YResult result) {
        results.push_back(result);
        tags.push_back("second");
    }
};

class YSocketStreamRunLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Writing to a connection the peer has reset can raise SIGPIPE, whose default action ends
        // the whole test process.
        ignoreBrokenPipe();
        m_loop = YRunLoop::newRunLoop();
        ASSERT_TRUE(m_loop);
        ASSERT_TRUE(m_pair.open());
        m_recorder = YSmartPtr<WriteRecorder>(new WriteRecorder());
    }
    void TearDown() override {
        // One test releases the stream itself, hence the check. The write is withdrawn before the
        // loop stops, so the stream leaves no registration on it.
        if (m_pair.output)
            m_pair.output->cancelAsyncWrite();
        m_loop->stop();
    }

    YSmartPtr<YRunLoop> m_loop;
    StreamPair m_pair;
    YSmartPtr<WriteRecorder> m_recorder;
};

TEST_F(YSocketStreamRunLoopTest, TwoWritesBeforeTheSocketIsReadyGoOutInOrderWithTheLastCompletion) {
    const std::vector<uint8_t> one = pattern(3000);
    // Starts at offset 3000, where the first block ends, so the 8000 bytes received can be
    // compared with one pattern.
    const std::vector<uint8_t> two = pattern(5000, 3000);
    ASSERT_EQ(m_pair.output->asyncWrite(m_loop, one.data(), one.size(),
                                        ySelector(m_recorder.get(), &WriteRecorder::first).get()),
              0);
    ASSERT_EQ(m_pair.output->asyncWrite(m_loop, two.data(), two.size(),
                                        ySelector(m_recorder.get(), &WriteRecorder::second).get()),
              0);
    // Both writes are queued on the same stream and share a single registration of its socket.
    EXPECT_EQ(m_loop->sourceCount(), 1);
    ASSERT_TRUE(runUntil(m_loop, [&] { return !m_recorder->results.empty(); }));
    // A few more turns give a surplus completion the chance to show itself.
    for (int turn = 0; turn < 5; ++turn)
        (void)m_loop->runWithTimeout(0.01);
    EXPECT_EQ(m_recorder->results, std::vector<YResult>{0});
    // The second write replaced the first completion, so only one is performed, once the bytes of
    // both writes are out.
    EXPECT_EQ(m_recorder->tags, std::vector<std::string>{"second"});
    EXPECT_EQ(m_loop->sourceCount(), 0);
    EXPECT_EQ(m_pair.output->pendingAsyncByteCount(), 0u);
    EXPECT_EQ(m_pair.output->bytesWritten(), 8000u);
    EXPECT_TRUE(receiveAll(m_pair.peer, 8000) == pattern(8000));
}

TEST_F(YSocketStreamRunLoopTest, BytesLeftByAWithdrawnWriteGoFirst) {
    // More than the socket buffers take while the peer does not read.
    const size_t total = 32 << 20;
    const std::vector<uint8_t> head = pattern(total);
    ASSERT_EQ(m_pair.output->asyncWrite(m_loop, head.data(), head.size(),
                                        ySelector(m_recorder.get(), &WriteRecorder::first).get()),
              0);
    // Up to 20 turns of 10 ms let the socket buffers fill. The peer reads nothing meanwhile, so
    // part of the 32 MiB must remain.
    for (int turn = 0; turn < 20; ++turn)
        (void)m_loop->runWithTimeout(0.01);
    const uint64_t left = m_pair.output->pendingAsyncByteCount();
    ASSERT_GT(left, 0u);
    m_pair.output->cancelAsyncWrite();
    EXPECT_EQ(m_loop->sourceCount(), 0);
    EXPECT_EQ(m_pair.output->pendingAsyncByteCount(), left);  // kept, not discarded

    // Continues the pattern at total. The final comparison holds only if the bytes left over go
    // out before these.
    const std::vector<uint8_t> tail = pattern(1000, total);
    ASSERT_EQ(m_pair.output->asyncWrite(m_loop, tail.data(), tail.size(),
                                        ySelector(m_recorder.get(), &WriteRecorder::second).get()),
              0);
    std::vector<uint8_t> received;
    // The condition also reads from the peer. Without that the buffers would stay full and the
    // write could not finish.
    ASSERT_TRUE(runUntil(
        m_loop,
        [&] {
            (void)drain(m_pair.peer, &received);
            // The completion tells only that the socket took the last bytes, so the test also
            // waits until the peer has read them.
            return !m_recorder->results.empty() && received.size() >= total + tail.size();
        },
        20.0));
    // The completion of the withdrawn write is not performed, although its bytes were sent.
    EXPECT_EQ(m_recorder->tags, std::vector<std::string>{"second"});
    EXPECT_EQ(m_recorder->results, std::vector<YResult>{0});
    EXPECT_TRUE(received == pattern(total + tail.size()));
}

TEST_F(YSocketStreamRunLoopTest, AFailedWriteReachesItsCompletionOnce) {
    // The peer resets the connection: close with unread data in its buffer.
    uint64_t sent = 0;
    ASSERT_EQ(m_pair.client->sendTo("unread", 6, &sent, nullptr), 0);
    // The bytes must have reached the peer before it closes; with an empty buffer the close would
    // be an ordinary end, not a reset.
    ASSERT_EQ(m_pair.peer->pollReadWithTimeout(5.0), 0);
    m_pair.peer->cancel();
    ASSERT_EQ(m_pair.input->waitForData(5.0), 0);  // the reset (or end) has arrived
    const std::vector<uint8_t> bytes = pattern(1 << 20);
    const YResult started = m_pair.output->asyncWrite(
        m_loop, bytes.data(), bytes.size(), ySelector(m_recorder.get(), &WriteRecorder::first).get());
    // Starting the write succeeds. The failure is not returned here but handed to the completion.
    ASSERT_EQ(started, 0);
    ASSERT_TRUE(runUntil(m_loop, [&] { return !m_recorder->results.empty(); }));
    for (int turn = 0; turn < 5; ++turn)
        (void)m_loop->runWithTimeout(0.01);
    ASSERT_EQ(m_recorder->results.size(), 1u);
    // Only the sign is checked, because the exact error depends on how the reset is noticed.
    EXPECT_LT(m_recorder->results[0], 0);
    EXPECT_EQ(m_loop->sourceCount(), 0);
}

TEST_F(YSocketStreamRunLoopTest, DestroyingTheStreamWithdrawsItsRegistration) {
    const std::vector<uint8_t> bytes = pattern(32 << 20);
    ASSERT_EQ(m_pair.output->asyncWrite(m_loop, bytes.data(), bytes.size(),
                                        ySelector(m_recorder.get(), &WriteRecorder::first).get()),
              0);
    for (int turn = 0; turn < 5; ++turn)
        (void)m_loop->runWithTimeout(0.01);
    // The unread 32 MiB keep the write pending, so the stream is released in the middle of its
    // work.
    ASSERT_EQ(m_loop->sourceCount(), 1);
    // Nobody calls cancelAsyncWrite here: giving up the stream has to take its source off the loop
    // by itself.
    m_pair.output = nullptr;
    EXPECT_EQ(m_loop->sourceCount(), 0);
    for (int turn = 0; turn < 5; ++turn)
        (void)m_loop->runWithTimeout(0.01);
    // A destroyed stream does not perform its completion, not even with an error.
    EXPECT_TRUE(m_recorder->results.empty());
    // The socket outlives the stream that was released, so a second stream can be put on it.
    YSmartPtr<YSocketOutputStream> fresh = YSocketOutputStream::outputStreamWithSocket(m_pair.client.get());
    m_pair.client->cancel();
    // The loop refuses a socket without a descriptor; nothing stays queued.
    EXPECT_LT(fresh->asyncWrite(m_loop, "x", 1, nullptr), 0);
    EXPECT_EQ(m_loop->sourceCount(), 0);
    EXPECT_EQ(fresh->pendingAsyncByteCount(), 0u);
}

// --- across threads ------------------------------------------------------------------------------

// Reads `length` bytes from the raw socket in small reads, so that a writer keeps finding the
// buffer full; stops early when nothing comes for 10 s.
std::future<std::vector<uint8_t>> readSlowly(YSocket* peer, size_t length) {
    // Captures a raw pointer, so the socket must outlive the task. Callers declare the pair before
    // the future, and the destructor of a future from std::async waits for its task, which keeps
    // that order even when an assertion returns early.
    return std::async(std::launch::async, [peer, length] {
        std::vector<uint8_t> got;
        while (got.size() < length && peer->pollReadWithTimeout(10.0) == 0) {
            uint8_t buffer[1024];
            uint64_t count = 0;
            const YResult result = peer->receiveFrom(buffer, sizeof buffer, &count, nullptr);
            // A readable report may still be followed by an empty read; that is no end, so it
            // polls again.
            if (result == kYResultWouldBlockRead)
                continue;
            if (result < 0)
                break;
            got.insert(got.end(), buffer, buffer + count);
        }
        return got;
    });
}

TEST(YSocketStreamCrossThreadTest, WriteToASlowReaderCompletes) {
    StreamPair pair;
    ASSERT_TRUE(pair.open());
    pair.output->setTimeout(10.0);
    const std::vector<uint8_t> bytes = pattern(1 << 20);
    // The reader starts first, because the write can finish only while somebody empties the
    // buffers.
    std::future<std::vector<uint8_t>> reader = readSlowly(pair.peer.get(), bytes.size());
    EXPECT_EQ(pair.output->write(bytes.data(), bytes.size()), 0);
    EXPECT_EQ(pair.output->bytesWritten(), bytes.size());
    // Waits with a limit before get, which would otherwise block for as long as the reader runs.
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(reader.get() == bytes);
}

// More pieces than one send offers, empty ones among them, and sends that end inside a piece
// (the reader is slow): the bytes arrive whole and in order.
TEST(YSocketStreamCrossThreadTest, GatherWriteToASlowReaderKeepsThePiecesInOrder) {
    StreamPair pair;
    ASSERT_TRUE(pair.open());
    pair.output->setTimeout(10.0);
    const std::vector<uint8_t> bytes = pattern(3 << 20);
    std::vector<YWritePiece> pieces;
    size_t offset = 0;
    for (size_t i = 0; offset < bytes.size(); ++i) {
        // Each fifth piece is empty and the others have 1 to 200000 bytes: i = 26 gives 205894 %
        // 200000 + 1 = 5895.
        const size_t length = std::min(bytes.size() - offset, i % 5 == 0 ? size_t{0} : (i * 7919) % 200000 + 1);
        pieces.push_back({bytes.data() + offset, length});
        offset += length;
    }
    // Guards the setup: with too few pieces a single send could take them all, and continuing from
    // one to the next would go untested.
    ASSERT_GT(pieces.size(), 40u);
    std::future<std::vector<uint8_t>> reader = readSlowly(pair.peer.get(), bytes.size());
    EXPECT_EQ(pair.output->writeGather(pieces.data(), pieces.size()), 0);
    EXPECT_EQ(pair.output->bytesWritten(), bytes.size());
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(reader.get() == bytes);
}

TEST(YSocketStreamCrossThreadTest, CancellingTheOutputStreamEndsABlockedWrite) {
    StreamPair pair;
    ASSERT_TRUE(pair.open());
    // Longer than kHandOver, so an end within that limit cannot be the stream's own time-out.
    pair.output->setTimeout(30.0);
    const std::vector<uint8_t> bytes(32 << 20, 0x17);
    std::future<YResult> written =
        std::async(std::launch::async, [&] { return pair.output->write(bytes.data(), bytes.size()); });
    // Wait until the writer has filled the buffers and sits in its wait.
    const auto deadline = std::chrono::steady_clock::now() + kHandOver;
    // A limit of 0.0 only asks. The peer does not read, so once this reports a full buffer it
    // stays full.
    while (pair.client->waitWritable(0.0) != kYResultWouldBlockWrite) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::yield();
    }
    // Still running 20 ms later, so the writer is held up and not just about to return.
    EXPECT_EQ(written.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    pair.output->cancel();
    ASSERT_EQ(written.wait_for(kHandOver), std::future_status::ready);
    // The blocked write reports the cancel itself, not an error from the closed socket.
    EXPECT_EQ(written.get(), kYResultCancelled);
    EXPECT_TRUE(pair.output->isCancelled());
    pair.output->cancel();  // a second cancel does nothing
}

TEST(YSocketStreamCrossThreadTest, CancellingTheInputStreamEndsABlockedRead) {
    // A cancel that comes before the reader reached its wait makes the next read answer -1 (the
    // stream has no socket any more); one in the wait answers -3. Every attempt ends at once, and
    // one of a few must be the blocked case.
    bool sawCancelled = false;
    for (int attempt = 0; attempt < 5 && !sawCancelled; ++attempt) {
        StreamPair pair;
        ASSERT_TRUE(pair.open());
        pair.input->setTimeout(30.0);
        std::future<YResult> read = std::async(std::launch::async, [&] {
            uint8_t buffer[64];
            uint64_t count = 0;
            return pair.input->readFully(buffer, sizeof buffer, &count);
        });
        // Nothing is ever sent, so the read must still be running; the 50 ms also give it time to
        // reach its wait.
        EXPECT_EQ(read.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        pair.input->cancel();
        ASSERT_EQ(read.wait_for(kHandOver), std::future_status::ready);
        const YResult result = read.get();
        EXPECT_TRUE(result == kYResultCancelled || result == kYResultFail) << result;
        // One attempt that met the blocked case is enough and ends the loop; kYResultFail leads to
        // another try with a fresh pair.
        sawCancelled = result == kYResultCancelled;
    }
    EXPECT_TRUE(sawCancelled);
}

}  // namespace
