/*
 * Checks the datagram stream's one-shot reads, its delivery of receive errors, and its queue of
 * sends that met a full buffer. Each fixture builds a loop, a socket, a stream and a recorder;
 * selectors carry the stream's callbacks into the recorder, whose vectors the test bodies then
 * inspect. Callbacks run while the test body turns the loop through runUntil or
 * ioudpStreamRunTurns, so state can be checked between a call and its effect without locks.
 * readAsync also gives the stream its loop, so tests in which a send has to wait call it before
 * sending.
 */
#include "net/YIOUDPStream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/YData.h"
#include "foundation/YRunLoop.h"
#include "net/YSocket.h"
#include "net/YSocketAddress.h"
#include "tests/net/YSocketTestSupport.h"
#include "tests/support/YTestEnvironment.h"

// The datagram stream on a run loop that the test runs on its own thread in short slices, against
// a Python UDP peer, and over a socket double whose sends meet a full buffer on demand.

namespace {

using ySocketTest::loopbackEndpoint;
using ySocketTest::pattern;
using ySocketTest::Peer;
using ytest::runUntil;

// Runs a few turns, for checking that something does NOT happen once queued work had its chance.
void ioudpStreamRunTurns(YRunLoop* loop) {
    // Several turns rather than one, so that work queued by a callback in one turn still gets a
    // later turn in which to show itself.
    for (int i = 0; i < 5; ++i)
        (void)loop->runWithTimeout(0.01);
}

// Provides the _statics::typeNameVal that the class below hands to YInherits, so it has to come
// before the class.
Y_STATICS(YIOUDPStreamTestRecorder);

// Callback target for both fixtures. It copies what each callback received, so the tests can
// examine a delivery after the stream has let go of its buffer and endpoint.
class YIOUDPStreamTestRecorder : public YInherits<YObject, YIOUDPStreamTestRecorder_statics::typeNameVal> {
public:
    // Presence is kept apart from content: an empty datagram and a receive error both leave bytes
    // empty, and hadData tells them apart.
    struct Delivery {
        bool hadSender;
        int32_t senderPort;
        bool hadData;
        std::vector<uint8_t> bytes;
        YResult result;
    };

    // Records the delivery first and re-arms afterwards, so each entry stands in the vector before
    // another read can be registered. The stream comes in as an argument, so the recorder needs no
    // pointer to it.
    void onDatagram(YSmartPtr<YIOUDPStream> stream,
                    YSmartPtr<YSocketEndpoint> sender,
                    YSmartPtr<YMutableData> data,
                    YResult result) {
        // A missing sender becomes port -1, which no real endpoint can have. The bytes start empty
        // and are filled below when there is data.
        Delivery delivery{
            static_cast<bool>(sender), sender ? sender->port() : -1, static_cast<bool>(data), {}, result};
        // Data is null when the receive failed, so it must be tested before its bytes are copied.
        if (data)
            delivery.bytes.assign(data->mutableBytes(), data->mutableBytes() + data->length());
        deliveries.push_back(std::move(delivery));
        // Re-arming happens inside the callback itself. The result is dropped here; a failed
        // re-arm would show up in the test as missing deliveries.
        if (rearm && loop)
            (void)stream->readAsync(loop, selector);
    }
    // Two separate sinks, so that a test with two waiting sends can tell which completion ran and
    // how often.
    void onSent(YResult result) { sent.push_back(result); }
    void onSentSecond(YResult result) { sentSecond.push_back(result); }

    std::vector<Delivery> deliveries;
    std::vector<YResult> sent;
    std::vector<YResult> sentSecond;
    bool rearm = false;
    // Borrowed pointers: the peer fixture owns both objects and sets these in SetUp. The
    // blocked-send fixture leaves them null, and then no re-arming takes place.
    YRunLoop* loop = nullptr;
    YIOUDPStreamDatagramSelector* selector = nullptr;
};

// A Python UDP peer on 127.0.0.1: echoes every datagram (empty ones included) to its sender; the
// datagram "three" is answered with three datagrams, after which "sent three" is printed.
const std::string kPythonPeer = ytest::peerScript("udp_stream_peer.py");

// Connects a stream on a real loopback socket to the Python peer. Reads are not started here,
// because each test decides when the first one is registered.
class YIOUDPStreamPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_loop = YRunLoop::newRunLoop();
        ASSERT_TRUE(m_loop);
        ASSERT_TRUE(m_peer.start({"/usr/bin/python3", kPythonPeer}));
        // The peer announces its port once it is up, so waiting for this line also keeps the tests
        // from sending too early.
        const std::string line = m_peer.waitForLine("port ", 5);
        ASSERT_FALSE(line.empty()) << m_peer.stderrText();
        // Takes the number after the last space: in "port 40123" rfind gives 4, so atoi starts at
        // index 5 and yields 40123. Text that is no number yields 0 and fails the next check.
        m_peerPort = atoi(line.c_str() + line.rfind(' ') + 1);
        ASSERT_GT(m_peerPort, 0);
        // Port 0 lets the system choose a free port, so parallel runs do not collide.
        m_socket = YSocket::udpSocketBoundToEndpoint(loopbackEndpoint(0).get());
        ASSERT_TRUE(m_socket);
        m_stream = YSmartPtr<YIOUDPStream>(new YIOUDPStream(m_socket));
        m_recorder = YSmartPtr<YIOUDPStreamTestRecorder>(new YIOUDPStreamTestRecorder());
        m_selector = ySelector(m_recorder.get(), &YIOUDPStreamTestRecorder::onDatagram);
        // Raw pointers are enough, since m_loop and m_selector are members that live as long as
        // the recorder does in this fixture.
        m_recorder->loop = m_loop.get();
        m_recorder->selector = m_selector.get();
    }
    // Lets go of the stream before its socket is cancelled, and stops the loop last. GoogleTest
    // runs TearDown even after a fatal failure in SetUp, hence the null checks.
    void TearDown() override {
        m_stream = nullptr;
        if (m_socket)
            m_socket->cancel();
        m_peer.stop();
        if (m_loop)
            m_loop->stop();
    }

    // Declared first and therefore destroyed last, after the stream and the recorder that refer to
    // it.
    YSmartPtr<YRunLoop> m_loop;
    Peer m_peer;
    int m_peerPort = 0;
    YSmartPtr<YSocket> m_socket;
    YSmartPtr<YIOUDPStream> m_stream;
    YSmartPtr<YIOUDPStreamTestRecorder> m_recorder;
    YSmartPtr<YIOUDPStreamDatagramSelector> m_selector;
};

// Sends one datagram per row and compares its echo, with lengths on both sides of the receive
// capacity. The echo also proves the outgoing direction, as the peer can return just what reached
// it.
TEST_F(YIOUDPStreamPeerTest, DatagramsRoundTripThroughPythonPeer) {
    struct Row {
        const char* name;
        size_t length;
        YResult expectedResult;
        size_t expectedLength;
    };
    const Row rows[] = {
        {"small", 5, kYResultOK, 5},
        // A datagram of length 0 is a datagram, not the end of anything.
        {"empty", 0, kYResultOK, 0},
        {"exactly the buffer", YIOUDPStream::kReceiveCapacity, kYResultOK, YIOUDPStream::kReceiveCapacity},
        // Longer than the buffer: the first bytes arrive, flagged as cut.
        {"one byte over", YIOUDPStream::kReceiveCapacity + 1, kYResultBufferTooSmall,
         YIOUDPStream::kReceiveCapacity},
        {"oversized", 9000, kYResultBufferTooSmall, YIOUDPStream::kReceiveCapacity},
    };
    YSmartPtr<YSocketEndpoint> peer = loopbackEndpoint(m_peerPort);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_recorder->deliveries.clear();
        // Registered anew for each row, because the registration ends with a delivery.
        ASSERT_EQ(m_stream->readAsync(m_loop, m_selector), kYResultOK);
        const std::vector<uint8_t> payload = pattern(row.length, row.length);
        // Passed although it must not run: a send that goes out at once reports through its return
        // value, and the completion is for sends that had to wait.
        YSmartPtr<YIOUDPStreamSendCompletion> completion =
            ySelector(m_recorder.get(), &YIOUDPStreamTestRecorder::onSent);
        ASSERT_EQ(m_stream->sendTo(payload.data(), payload.size(), peer, completion), kYResultOK);
        ASSERT_TRUE(runUntil(m_loop, [&] { return !m_recorder->deliveries.empty(); }));
        const auto& delivery = m_recorder->deliveries[0];
        EXPECT_EQ(delivery.result, row.expectedResult);
        EXPECT_TRUE(delivery.hadSender);
        EXPECT_EQ(delivery.senderPort, m_peerPort);
        ASSERT_TRUE(delivery.hadData);
        // Compares with the leading part of the payload: of 9000 bytes sent, the first
        // kReceiveCapacity have to arrive unchanged and the rest is gone.
        EXPECT_EQ(delivery.bytes,
                  std::vector<uint8_t>(payload.begin(), payload.begin() + row.expectedLength));
        // Not re-armed: the registration ends after the one delivery.
        EXPECT_FALSE(m_stream->isReadRegistered());
        EXPECT_TRUE(m_recorder->sent.empty());
    }
}

// Three datagrams wait in the socket while one read is registered. Re-arming from the callback
// must drain them all; without it exactly one may be delivered and the others must still be there
// for later reads.
TEST_F(YIOUDPStreamPeerTest, WaitingDatagramsFollowTheOwnersRearming) {
    struct Row {
        const char* name;
        bool rearm;
    };
    const Row rows[] = {{"owner re-arms", true}, {"owner does not re-arm", false}};
    YSmartPtr<YSocketEndpoint> peer = loopbackEndpoint(m_peerPort);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_recorder->deliveries.clear();
        m_recorder->rearm = row.rearm;
        // All three are in the socket before the loop first looks at it.
        ASSERT_EQ(m_stream->sendTo("three", 5, peer, nullptr), kYResultOK);
        // Without this wait, the row that does not re-arm could see a single delivery merely
        // because the other two had not arrived yet.
        ASSERT_FALSE(m_peer.waitForLine("sent three", 5).empty());
        ASSERT_EQ(m_stream->readAsync(m_loop, m_selector), kYResultOK);
        ASSERT_TRUE(runUntil(m_loop, [&] { return !m_recorder->deliveries.empty(); }));
        // Gives the re-arming row time for the other two deliveries, and gives an unwanted second
        // delivery in the other row a chance to appear.
        ioudpStreamRunTurns(m_loop);
        if (row.rearm) {
            ASSERT_EQ(m_recorder->deliveries.size(), 3u);
            // The third callback re-armed as well, so a read is still registered although the
            // socket is now empty.
            EXPECT_TRUE(m_stream->isReadRegistered());
            EXPECT_TRUE(m_stream->isReadArmed());
        } else {
            ASSERT_EQ(m_recorder->deliveries.size(), 1u);
            EXPECT_FALSE(m_stream->isReadRegistered());
            // The other two waited in the socket.
            for (int i = 0; i < 2; ++i) {
                // Each registration fetches one more datagram. The count is taken before the loop
                // runs again, so the wait ends on a new delivery and not on an old one.
                ASSERT_EQ(m_stream->readAsync(m_loop, m_selector), kYResultOK);
                const size_t before = m_recorder->deliveries.size();
                ASSERT_TRUE(runUntil(m_loop, [&] { return m_recorder->deliveries.size() > before; }));
            }
            ASSERT_EQ(m_recorder->deliveries.size(), 3u);
        }
        // Each text is longer than the one before, so a wrong order or a wrong length is visible
        // in the comparison.
        const char* expected[] = {"d1", "d22", "d333"};
        for (int i = 0; i < 3; ++i) {
            const auto& delivery = m_recorder->deliveries[i];
            EXPECT_EQ(delivery.result, kYResultOK);
            EXPECT_EQ(std::string(delivery.bytes.begin(), delivery.bytes.end()), expected[i]);
        }
        // The re-arming row leaves a live registration behind, which must end before the next row
        // starts. For the other row this is a stop with nothing registered.
        m_stream->stopReading();
        EXPECT_FALSE(m_stream->isReadRegistered());
    }
}

TEST_F(YIOUDPStreamPeerTest, ReceiveErrorReachesTheSelectorWithoutData) {
    // A port nobody listens on answers with ICMP "port unreachable", which the next receive of the
    // socket reports.
    const int closedPort = ySocketTest::pickLoopbackPort(SOCK_DGRAM);
    ASSERT_GT(closedPort, 0);
    // Connecting matters: on Linux an unconnected UDP socket is not told about the ICMP answer by
    // default, and the receive would wait on.
    ASSERT_EQ(m_socket->connect(loopbackEndpoint(closedPort)), kYResultOK);
    ASSERT_EQ(m_stream->readAsync(m_loop, m_selector), kYResultOK);
    // No destination is given, so the datagram goes to the endpoint the socket is connected to.
    ASSERT_EQ(m_stream->sendTo("x", 1, nullptr, nullptr), kYResultOK);
    ASSERT_TRUE(runUntil(m_loop, [&] { return !m_recorder->deliveries.empty(); }));
    const auto& delivery = m_recorder->deliveries[0];
    EXPECT_LT(delivery.result, 0);
    // A cut datagram also arrives with a result other than OK, but it carries data, so that code
    // is excluded by name.
    EXPECT_NE(delivery.result, kYResultBufferTooSmall);
    EXPECT_FALSE(delivery.hadSender);
    EXPECT_FALSE(delivery.hadData);
    // An error uses up the registration just as a datagram does; an owner who wants to go on has
    // to call readAsync again.
    EXPECT_FALSE(m_stream->isReadRegistered());
}

// A UDP socket whose next sends answer -101 as often as the test asks, over a real socket whose
// descriptor the run loop watches (and which is always writable).
Y_STATICS(YIOUDPStreamTestBlockingSocket);

// Forwards to the wrapped socket except in sendTo, where it can refuse a set number of sends. The
// connect-with-timeout, asynchronous connect and waiting calls answer "not implemented", as the
// stream is expected to wait through the run loop.
class YIOUDPStreamTestBlockingSocket
    : public YInheritsImplements1<YSocket,
                                  MRunLoopSourceNative,
                                  YIOUDPStreamTestBlockingSocket_statics::typeNameVal> {
public:
    explicit YIOUDPStreamTestBlockingSocket(YSocket* real) : m_real(real) {}

    YResult bind(YSocketEndpoint* endpoint) override { return m_real->bind(endpoint); }
    YResult connect(YSocketEndpoint* endpoint) override { return m_real->connect(endpoint); }
    YResult connectWithTimeout(YSocketEndpoint*, double) override { return kYResultNotImplemented; }
    YResult connectAsync(YRunLoop*, YSocketEndpoint*, YSocketConnectCompletion*, const char*) override {
        return kYResultNotImplemented;
    }
    void cancelConnectAsync() override {}
    YResult receiveFrom(void* buffer,
                        uint64_t capacity,
                        uint64_t* outCount,
                        YSmartPtr<YSocketEndpoint>* from) override {
        return m_real->receiveFrom(buffer, capacity, outCount, from);
    }
    // A refused call counts down, leaves *outCount alone and records nothing, so sentPayloads
    // lists just the datagrams handed on to the real socket, in the order of the attempts.
    YResult sendTo(const void* bytes, uint64_t length, uint64_t* outCount, YSocketEndpoint* to) override {
        if (blockedSends > 0) {
            --blockedSends;
            return kYResultWouldBlockWrite;
        }
        sentPayloads.emplace_back(static_cast<const char*>(bytes), length);
        return m_real->sendTo(bytes, length, outCount, to);
    }
    YResult waitWritable(double) override { return kYResultNotImplemented; }
    YResult pollReadWithTimeout(double) override { return kYResultNotImplemented; }
    YResult pollWriteWithTimeout(double) override { return kYResultNotImplemented; }
    YResult waitReadWrite(bool*, bool*, double) override { return kYResultNotImplemented; }
    YSmartPtr<YSocketEndpoint> localEndpoint() override { return m_real->localEndpoint(); }
    YSmartPtr<YSocketEndpoint> peerEndpoint() override { return m_real->peerEndpoint(); }
    void cancel() override { m_real->cancel(); }
    // The loop watches the real descriptor, which is writable even while sendTo refuses, so
    // retries follow quickly without a buffer that is truly full.
    int32_t nativeHandle() override { return m_real->nativeHandle(); }

    int blockedSends = 0;
    std::vector<std::string> sentPayloads;

private:
    YSmartPtr<YSocket> m_real;
};

// Puts the refusing socket under the stream and a plain receiver at the other end, so a test can
// compare what the stream tried with what arrived.
class YIOUDPStreamBlockedSendTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_loop = YRunLoop::newRunLoop();
        ASSERT_TRUE(m_loop);
        m_receiver = YSocket::udpSocketBoundToEndpoint(loopbackEndpoint(0).get());
        ASSERT_TRUE(m_receiver);
        YSmartPtr<YSocketEndpoint> local = m_receiver->localEndpoint();
        ASSERT_TRUE(local);
        // The receiver was bound to port 0, so its actual port has to be read back before a
        // destination can be built.
        m_destination = loopbackEndpoint(local->port());
        YSmartPtr<YSocket> real = YSocket::udpSocketBoundToEndpoint(loopbackEndpoint(0).get());
        ASSERT_TRUE(real);
        m_socket = YSmartPtr<YIOUDPStreamTestBlockingSocket>(new YIOUDPStreamTestBlockingSocket(real));
        m_stream = YSmartPtr<YIOUDPStream>(new YIOUDPStream(m_socket));
        m_recorder = YSmartPtr<YIOUDPStreamTestRecorder>(new YIOUDPStreamTestRecorder());
        m_selector = ySelector(m_recorder.get(), &YIOUDPStreamTestRecorder::onDatagram);
    }
    void TearDown() override {
        m_stream = nullptr;
        if (m_socket)
            m_socket->cancel();
        if (m_receiver)
            m_receiver->cancel();
        if (m_loop)
            m_loop->stop();
    }

    // What reached the receiving socket, datagram by datagram, until `count` arrived (bounded).
    std::vector<std::string> receive(size_t count) {
        std::vector<std::string> received;
        // An overall limit of five seconds: if datagrams are missing, the short list is returned
        // and the caller's comparison fails instead of hanging.
        const double deadline = referenceTimeNow() + 5.0;
        while (received.size() < count && referenceTimeNow() < deadline) {
            if (m_receiver->pollReadWithTimeout(0.5) != kYResultOK)
                continue;
            // Ample for the payloads of these tests, the longest being the five bytes of "three".
            char buffer[64];
            uint64_t n = 0;
            if (m_receiver->receiveFrom(buffer, sizeof buffer, &n, nullptr) == kYResultOK)
                received.emplace_back(buffer, n);
        }
        return received;
    }

    YSmartPtr<YRunLoop> m_loop;
    YSmartPtr<YSocket> m_receiver;
    YSmartPtr<YSocketEndpoint> m_destination;
    YSmartPtr<YIOUDPStreamTestBlockingSocket> m_socket;
    YSmartPtr<YIOUDPStream> m_stream;
    YSmartPtr<YIOUDPStreamTestRecorder> m_recorder;
    YSmartPtr<YIOUDPStreamDatagramSelector> m_selector;
};

// Follows two sends through the waiting queue. With three refusals, the first sendTo uses one and
// two retries use the rest; the third retry sends "one", and "two" follows it.
TEST_F(YIOUDPStreamBlockedSendTest, EveryBlockedDatagramIsRetriedInOrder) {
    // The read itself is of no interest here; it gives the stream the loop on which it can wait
    // for writability.
    ASSERT_EQ(m_stream->readAsync(m_loop, m_selector), kYResultOK);
    YSmartPtr<YIOUDPStreamSendCompletion> first =
        ySelector(m_recorder.get(), &YIOUDPStreamTestRecorder::onSent);
    YSmartPtr<YIOUDPStreamSendCompletion> second =
        ySelector(m_recorder.get(), &YIOUDPStreamTestRecorder::onSentSecond);
    // The first send and its first two retries meet a full buffer.
    m_socket->blockedSends = 3;
    // This result means that the datagram was kept and its completion will follow, not that it was
    // lost.
    EXPECT_EQ(m_stream->sendTo("one", 3, m_destination, first), kYResultWouldBlockWrite);
    // Queued behind the first without being tried, so it cannot overtake it.
    EXPECT_EQ(m_stream->sendTo("two", 3, m_destination, second), kYResultWouldBlockWrite);
    EXPECT_EQ(m_stream->pendingDatagramCount(), 2u);
    EXPECT_TRUE(m_stream->isWriteRegistered());
    // Waiting for the second completion is enough, because the first datagram has to leave before
    // it.
    ASSERT_TRUE(runUntil(m_loop, [&] { return !m_recorder->sentSecond.empty(); }));
    // Comparing with a list of one element also catches a completion that runs twice.
    EXPECT_EQ(m_recorder->sent, std::vector<YResult>{kYResultOK});
    EXPECT_EQ(m_recorder->sentSecond, std::vector<YResult>{kYResultOK});
    EXPECT_EQ(m_socket->sentPayloads, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(receive(2), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(m_stream->pendingDatagramCount(), 0u);
    // With the queue empty, the write registration must go, or a descriptor that is always
    // writable could keep waking the loop for nothing.
    EXPECT_FALSE(m_stream->isWriteRegistered());

    // Nothing waits any more: a send goes out at once and performs no completion.
    EXPECT_EQ(m_stream->sendTo("three", 5, m_destination, first), kYResultOK);
    ioudpStreamRunTurns(m_loop);
    // Still the one entry from the earlier retry, so the immediate send did not run its
    // completion.
    EXPECT_EQ(m_recorder->sent.size(), 1u);
    EXPECT_EQ(receive(1), std::vector<std::string>{"three"});
}

// The same refused send as above, but without an earlier readAsync. The error has to come back
// from the call itself, since no later callback could report it.
TEST_F(YIOUDPStreamBlockedSendTest, BlockedSendWithoutRunLoopAnswersAnError) {
    YSmartPtr<YIOUDPStreamSendCompletion> completion =
        ySelector(m_recorder.get(), &YIOUDPStreamTestRecorder::onSent);
    m_socket->blockedSends = 1;
    // Never read from: the stream has no loop to wait on, so nothing is kept.
    EXPECT_EQ(m_stream->sendTo("one", 3, m_destination, completion), kYResultNotReady);
    EXPECT_EQ(m_stream->pendingDatagramCount(), 0u);
    EXPECT_FALSE(m_stream->isWriteRegistered());
    // The failed send leaves nothing behind that would block or precede the next one.
    EXPECT_EQ(m_stream->sendTo("two", 3, m_destination, completion), kYResultOK);
    EXPECT_EQ(receive(1), std::vector<std::string>{"two"});
    EXPECT_TRUE(m_recorder->sent.empty());
}

// Stopping must discard the datagram as well as its completion; the owner hears nothing more about
// it.
TEST_F(YIOUDPStreamBlockedSendTest, StopWritingDropsWaitingDatagramsSilently) {
    ASSERT_EQ(m_stream->readAsync(m_loop, m_selector), kYResultOK);
    YSmartPtr<YIOUDPStreamSendCompletion> completion =
        ySelector(m_recorder.get(), &YIOUDPStreamTestRecorder::onSent);
    // A single refusal, so any retry after stopWriting would succeed and leave an entry in
    // sentPayloads.
    m_socket->blockedSends = 1;
    EXPECT_EQ(m_stream->sendTo("one", 3, m_destination, completion), kYResultWouldBlockWrite);
    m_stream->stopWriting();
    EXPECT_FALSE(m_stream->isWriteRegistered());
    ioudpStreamRunTurns(m_loop);
    EXPECT_TRUE(m_recorder->sent.empty());
    EXPECT_TRUE(m_socket->sentPayloads.empty());
}

}  // namespace
