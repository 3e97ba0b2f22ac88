#include "net/YIORelay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YInputStream.h"
#include "foundation/YLogger.h"
#include "foundation/YOutputStream.h"
#include "foundation/YRunLoop.h"
#include "foundation/YString.h"
#include "net/YSocket.h"
#include "net/YSocketAddress.h"
#include "tests/net/YSocketTestSupport.h"

// Relays between two socat peers: the client side is a socat that connects to a listener of the
// test, the agent side a socat that the test connects to. The loop runs on the test thread in short
// slices.

namespace {

using ySocketTest::loopbackEndpoint;
using ySocketTest::pattern;
using ySocketTest::Peer;
using ytest::runUntil;
using ySocketTest::TemporaryDirectory;

// Whether the shared logger's memory lines hold one that contains `text`.
bool loggedLineContaining(const std::string& text) {
    YSmartPtr<YArray> lines = YLogger::sharedLogger()->memoryLines();
    for (uint64_t i = 0; lines && i < lines->count(); ++i) {
        YSmartPtr<YObject> line = lines->objectAtIndex(i);
        YSmartPtr<YString> description = line ? line->description() : nullptr;
        if (description && std::string(description->UTF8String()).find(text) != std::string::npos)
            return true;
    }
    return false;
}

constexpr size_t kPayloadLength = 200 * 1024;

void ioRelayRunTurns(YRunLoop* loop) {
    for (int i = 0; i < 5; ++i)
        (void)loop->runWithTimeout(0.01);
}

bool ioRelayWriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && ok;
}

std::vector<uint8_t> ioRelayReadFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    uint8_t chunk[8192];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(file);
    return bytes;
}

Y_STATICS(YIORelayTestOwner);

// The relay's owner: records every report, and per direction which one failed.
class YIORelayTestOwner : public YInherits<YObject, YIORelayTestOwner_statics::typeNameVal> {
public:
    void onRelayFailed(YSmartPtr<YIORelay>, YResult result) { relayResults.push_back(result); }
    void onDirectionFailed(YSmartPtr<YIORelaySingle> single, YResult result) {
        const bool clientToAgent = std::string(single->name()) == "c->a";
        (clientToAgent ? clientToAgentResults : agentToClientResults).push_back(result);
    }

    std::vector<YResult> relayResults;
    std::vector<YResult> clientToAgentResults;
    std::vector<YResult> agentToClientResults;
};

class YIORelaySocatTest : public ::testing::Test {
protected:
    void SetUp() override {
        ySocketTest::ignoreBrokenPipe();
        m_loop = YRunLoop::newRunLoop();
        ASSERT_TRUE(m_loop);
        ASSERT_FALSE(m_dir.path().empty());
        m_owner = YSmartPtr<YIORelayTestOwner>(new YIORelayTestOwner());
    }
    void TearDown() override {
        if (m_relay)
            m_relay->stop();
        m_relay = nullptr;
        if (m_client)
            m_client->cancel();
        if (m_agent)
            m_agent->cancel();
        m_clientPeer.stop();
        m_agentPeer.stop();
        if (m_loop)
            m_loop->stop();
    }

    std::string path(const char* name) const { return m_dir.path() + "/" + name; }

    // Starts the agent socat (listening on a port it prints) and connects m_agent to it.
    void connectAgent(const std::vector<std::string>& socatArguments) {
        std::vector<std::string> argv = {"/usr/bin/socat", "-d", "-d", "-t", "10"};
        argv.insert(argv.end(), socatArguments.begin(), socatArguments.end());
        ASSERT_TRUE(m_agentPeer.start(argv));
        const std::string line = m_agentPeer.waitForLine("listening on", 5);
        ASSERT_FALSE(line.empty()) << m_agentPeer.stderrText();
        const int port = atoi(line.c_str() + line.rfind(':') + 1);
        ASSERT_GT(port, 0);
        m_agent = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
        ASSERT_TRUE(m_agent);
        ASSERT_EQ(m_agent->connectWithTimeout(loopbackEndpoint(port).get(), 5.0), kYResultOK);
    }
    // Starts the client socat (an argument starting "%TCP%" gets "TCP4:127.0.0.1:<port>" there) and
    // accepts its connection into m_client.
    void acceptClient(std::vector<std::string> socatArguments) {
        YSmartPtr<YServerSocket> server =
            YServerSocket::serverSocketWithEndpoint(loopbackEndpoint(0).get(), true);
        ASSERT_TRUE(server);
        ASSERT_EQ(server->listen(4), kYResultOK);
        YSmartPtr<YSocketEndpoint> local = server->localEndpoint();
        ASSERT_TRUE(local);
        std::vector<std::string> argv = {"/usr/bin/socat", "-d", "-d", "-t", "10"};
        for (std::string& argument : socatArguments) {
            if (argument.rfind("%TCP%", 0) == 0)
                argument = "TCP4:127.0.0.1:" + std::to_string(local->port()) + argument.substr(5);
            argv.push_back(argument);
        }
        ASSERT_TRUE(m_clientPeer.start(argv));
        ASSERT_EQ(server->acceptWithTimeout(&m_client, 5.0), kYResultOK) << m_clientPeer.stderrText();
        server->cancel();
    }
    void makeRelay() {
        m_relay = YIORelay::relayWithSockets(m_loop, m_client, m_agent, "test relay");
        ASSERT_TRUE(m_relay);
        m_relay->failureSelectors.add(ySelector(m_owner.get(), &YIORelayTestOwner::onRelayFailed));
        m_relay->clientToAgent()->failureSelectors.add(
            ySelector(m_owner.get(), &YIORelayTestOwner::onDirectionFailed));
        m_relay->agentToClient()->failureSelectors.add(
            ySelector(m_owner.get(), &YIORelayTestOwner::onDirectionFailed));
    }

    YSmartPtr<YRunLoop> m_loop;
    TemporaryDirectory m_dir;
    Peer m_clientPeer;
    Peer m_agentPeer;
    YSmartPtr<YSocket> m_client;
    YSmartPtr<YSocket> m_agent;
    YSmartPtr<YIORelay> m_relay;
    YSmartPtr<YIORelayTestOwner> m_owner;
};

TEST_F(YIORelaySocatTest, CopiesBothWaysInOrderThenEndsWhenTheOwnerCloses) {
    const std::vector<uint8_t> fromClient = pattern(kPayloadLength, 0);
    const std::vector<uint8_t> fromAgent = pattern(kPayloadLength, 7);
    ASSERT_TRUE(ioRelayWriteFile(path("client-in"), fromClient));
    ASSERT_TRUE(ioRelayWriteFile(path("agent-in"), fromAgent));
    // Each socat reads its file into the connection and writes what comes back into another file.
    // shut-none: at the end of its file socat does not half-close the connection, it waits for the
    // connection to end.
    ASSERT_NO_FATAL_FAILURE(connectAgent({"TCP4-LISTEN:0,bind=127.0.0.1,shut-none",
                                          "OPEN:" + path("agent-in") + "!!CREATE:" + path("agent-out")}));
    ASSERT_NO_FATAL_FAILURE(
        acceptClient({"OPEN:" + path("client-in") + "!!CREATE:" + path("client-out"), "%TCP%,shut-none"}));
    ASSERT_NO_FATAL_FAILURE(makeRelay());
    m_relay->start();

    ASSERT_TRUE(runUntil(
        m_loop,
        [&] {
            return m_relay->clientToAgentBytes() == kPayloadLength &&
                   m_relay->agentToClientBytes() == kPayloadLength;
        },
        20.0));
    ioRelayRunTurns(m_loop);
    EXPECT_TRUE(m_owner->relayResults.empty());
    EXPECT_EQ(m_relay->clientToAgentBytes(), kPayloadLength);
    EXPECT_EQ(m_relay->agentToClientBytes(), kPayloadLength);
    EXPECT_EQ(m_relay->clientToAgentPendingWrite(), 0);
    EXPECT_EQ(m_relay->agentToClientPendingWrite(), 0);
    EXPECT_TRUE(m_relay->clientToAgent()->isReading());
    EXPECT_TRUE(m_relay->agentToClient()->isReading());
    EXPECT_GT(m_relay->lastActivityTime(), 0.0);

    // The owner ends the session: each socat sees its connection end, exits and has its file.
    m_relay->stop();
    m_client->cancel();
    m_agent->cancel();
    EXPECT_EQ(m_clientPeer.waitForExit(10), 0) << m_clientPeer.stderrText();
    EXPECT_EQ(m_agentPeer.waitForExit(10), 0) << m_agentPeer.stderrText();
    EXPECT_TRUE(ioRelayReadFile(path("agent-out")) == fromClient);
    EXPECT_TRUE(ioRelayReadFile(path("client-out")) == fromAgent);
    ioRelayRunTurns(m_loop);
    EXPECT_TRUE(m_owner->relayResults.empty());
}

TEST_F(YIORelaySocatTest, EitherSideClosingIsReportedAndTheOtherDirectionGoesOn) {
    struct Row {
        const char* name;
        bool clientCloses;
    };
    const Row rows[] = {{"client closes", true}, {"agent closes", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        m_owner = YSmartPtr<YIORelayTestOwner>(new YIORelayTestOwner());
        m_loop = YRunLoop::newRunLoop();
        ASSERT_TRUE(m_loop);
        const std::vector<uint8_t> sent = pattern(kPayloadLength, 3);
        ASSERT_TRUE(ioRelayWriteFile(path("in"), sent));
        std::remove(path("out").c_str());
        // The closing side sends its file and goes; the other side only receives and stays.
        if (row.clientCloses) {
            ASSERT_NO_FATAL_FAILURE(
                connectAgent({"-u", "TCP4-LISTEN:0,bind=127.0.0.1", "CREATE:" + path("out")}));
            ASSERT_NO_FATAL_FAILURE(acceptClient({"-u", "OPEN:" + path("in"), "%TCP%"}));
        } else {
            ASSERT_NO_FATAL_FAILURE(
                connectAgent({"-U", "TCP4-LISTEN:0,bind=127.0.0.1", "OPEN:" + path("in")}));
            ASSERT_NO_FATAL_FAILURE(acceptClient({"-u", "%TCP%", "CREATE:" + path("out")}));
        }
        ASSERT_NO_FATAL_FAILURE(makeRelay());
        YLogger::sharedLogger()->setMemoryLineCount(1000);
        m_relay->start();

        ASSERT_TRUE(runUntil(
            m_loop, [&] { return !m_owner->relayResults.empty(); }, 20.0));
        ioRelayRunTurns(m_loop);
        EXPECT_TRUE(loggedLineContaining(std::string("relay test relay fail -103, isAgent ") +
                                         (row.clientCloses ? "0" : "1")));
        YLogger::sharedLogger()->setMemoryLineCount(0);
        EXPECT_EQ(m_owner->relayResults, std::vector<YResult>{kYResultEndOfStream});
        const std::vector<YResult>& closing =
            row.clientCloses ? m_owner->clientToAgentResults : m_owner->agentToClientResults;
        const std::vector<YResult>& staying =
            row.clientCloses ? m_owner->agentToClientResults : m_owner->clientToAgentResults;
        EXPECT_EQ(closing, std::vector<YResult>{kYResultEndOfStream});
        EXPECT_TRUE(staying.empty());
        // The relay stops nothing by itself: the other direction still waits for its input.
        YIORelaySingle* other = row.clientCloses ? m_relay->agentToClient() : m_relay->clientToAgent();
        EXPECT_TRUE(other->isReading());
        EXPECT_EQ(row.clientCloses ? m_relay->clientToAgentBytes() : m_relay->agentToClientBytes(),
                  kPayloadLength);

        // The owner ends the session: stop, close both sides; the receiving socat has everything.
        m_relay->stop();
        m_client->cancel();
        m_agent->cancel();
        Peer& receiver = row.clientCloses ? m_agentPeer : m_clientPeer;
        EXPECT_EQ(receiver.waitForExit(10), 0) << receiver.stderrText();
        EXPECT_TRUE(ioRelayReadFile(path("out")) == sent);
        ioRelayRunTurns(m_loop);
        EXPECT_EQ(m_owner->relayResults.size(), 1u);
    }
}

TEST_F(YIORelaySocatTest, StopDuringAWriteCancelsItAndPerformsNothingMore) {
    // The agent side is a socket of the test that never reads, so the relay's writes back up.
    YSmartPtr<YServerSocket> server =
        YServerSocket::serverSocketWithEndpoint(loopbackEndpoint(0).get(), true);
    ASSERT_TRUE(server);
    ASSERT_EQ(server->listen(4), kYResultOK);
    m_agent = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
    ASSERT_TRUE(m_agent);
    (void)m_agent->setReceiveBufferSize(4096);
    ASSERT_EQ(m_agent->connectWithTimeout(loopbackEndpoint(server->localEndpoint()->port()).get(), 5.0),
              kYResultOK);
    YSmartPtr<YSocket> agentFar;
    ASSERT_EQ(server->acceptWithTimeout(&agentFar, 5.0), kYResultOK);
    (void)agentFar->setReceiveBufferSize(4096);
    ASSERT_NO_FATAL_FAILURE(acceptClient({"-u", "OPEN:/dev/zero", "%TCP%"}));
    // Relay towards agentFar's peer: the client's bytes go into m_agent, which agentFar never reads.
    ASSERT_NO_FATAL_FAILURE(makeRelay());
    m_relay->start();

    // Written bytes stop growing once the far side's buffers are full; the relay is then writing.
    uint64_t last = 0;
    int steady = 0;
    ASSERT_TRUE(runUntil(
        m_loop,
        [&] {
            const uint64_t now = m_relay->clientToAgentBytes();
            steady = (now == last && m_relay->clientToAgent()->isWriting()) ? steady + 1 : 0;
            last = now;
            return steady > 20;
        },
        20.0));
    EXPECT_GT(m_relay->clientToAgentPendingWrite(), 0);
    m_relay->stop();
    EXPECT_FALSE(m_relay->clientToAgent()->isWriting());
    EXPECT_FALSE(m_relay->clientToAgent()->isReading());
    const uint64_t stoppedAt = m_relay->clientToAgentBytes();

    // Room again and the client gone: a live relay would write more and report the end.
    uint8_t drain[65536];
    for (int i = 0; i < 20; ++i) {
        uint64_t n = 0;
        if (agentFar->receiveFrom(drain, sizeof drain, &n, nullptr) != kYResultOK)
            break;
    }
    m_clientPeer.stop();
    for (int i = 0; i < 4; ++i)
        ioRelayRunTurns(m_loop);
    EXPECT_EQ(m_relay->clientToAgentBytes(), stoppedAt);
    EXPECT_TRUE(m_owner->relayResults.empty());
    agentFar->cancel();
}

double testClock(void* context) {
    return *static_cast<double*>(context);
}

TEST_F(YIORelaySocatTest, ThroughputIsRecomputedAtMostOnceASecondOnTheLoopsClock) {
    ASSERT_TRUE(ioRelayWriteFile(path("in"), pattern(kPayloadLength)));
    ASSERT_NO_FATAL_FAILURE(connectAgent({"-u", "TCP4-LISTEN:0,bind=127.0.0.1", "CREATE:" + path("out")}));
    ASSERT_NO_FATAL_FAILURE(acceptClient({"-u", "OPEN:" + path("in"), "%TCP%"}));
    ASSERT_NO_FATAL_FAILURE(makeRelay());
    // The loop's clock is held still only while the loop does not run (its slices time out on it).
    double now = 10.0;
    m_loop->setClock(&testClock, &now);
    // The first question always computes: nothing written yet.
    EXPECT_EQ(m_relay->clientToAgentThroughput(), 0u);
    m_loop->setClock(nullptr, nullptr);
    m_relay->start();
    ASSERT_TRUE(runUntil(
        m_loop, [&] { return !m_owner->relayResults.empty(); }, 20.0));
    ASSERT_EQ(m_relay->clientToAgentBytes(), kPayloadLength);
    EXPECT_GT(m_relay->lastActivityTime(), 0.0);

    m_loop->setClock(&testClock, &now);
    // Within the second after the last computation: the stored rate.
    now = 11.0;
    EXPECT_EQ(m_relay->clientToAgentThroughput(), 0u);
    // Two seconds after it: the bytes since then over those seconds, then kept for a second.
    now = 12.0;
    EXPECT_EQ(m_relay->clientToAgentThroughput(), kPayloadLength / 2);
    now = 12.5;
    EXPECT_EQ(m_relay->clientToAgentThroughput(), kPayloadLength / 2);
    now = 14.0;
    EXPECT_EQ(m_relay->clientToAgentThroughput(), 0u);
    m_loop->setClock(nullptr, nullptr);
}

Y_STATICS(YIORelayTestLoopDriver);

// Builds, samples and stops a relay on the thread that runs the loop; the test thread only posts
// to the loop and waits for the answers under the driver's mutex.
class YIORelayTestLoopDriver : public YInherits<YObject, YIORelayTestLoopDriver_statics::typeNameVal> {
public:
    void startRelay() {
        relay = YIORelay::relayWithSockets(loop, client, agent, "thread relay");
        relay->failureSelectors.add(ySelector(this, &YIORelayTestLoopDriver::onFailed));
        relay->start();
    }
    void sample() {
        const uint64_t toAgent = relay->clientToAgentBytes();
        const uint64_t toClient = relay->agentToClientBytes();
        std::lock_guard<std::mutex> hold(mutex);
        clientToAgentBytes = toAgent;
        agentToClientBytes = toClient;
        ++samples;
        changed.notify_all();
    }
    void stopRelay() {
        relay->stop();
        relay = nullptr;
        std::lock_guard<std::mutex> hold(mutex);
        stopped = true;
        changed.notify_all();
    }
    void onFailed(YSmartPtr<YIORelay>, YResult result) {
        std::lock_guard<std::mutex> hold(mutex);
        failures.push_back(result);
    }

    // Posts `method` to the loop and waits (bounded) until `done` holds under the mutex.
    bool postAndWait(void (YIORelayTestLoopDriver::*method)(), const std::function<bool()>& done) {
        loop->performSelector(ySelector(this, method), false);
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::seconds(5), done);
    }

    YSmartPtr<YRunLoop> loop;
    YSmartPtr<YSocket> client;
    YSmartPtr<YSocket> agent;
    YSmartPtr<YIORelay> relay;  // loop thread only
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t clientToAgentBytes = 0;
    uint64_t agentToClientBytes = 0;
    uint64_t samples = 0;
    bool stopped = false;
    std::vector<YResult> failures;
};

// The loop runs on a thread of its own, as it does for the protocol engine; the relay lives there.
class YIORelayRunLoopThreadTest : public YIORelaySocatTest {};

TEST_F(YIORelayRunLoopThreadTest, CopiesBothWaysOnTheLoopsThread) {
    const std::vector<uint8_t> fromClient = pattern(kPayloadLength, 11);
    const std::vector<uint8_t> fromAgent = pattern(kPayloadLength, 13);
    ASSERT_TRUE(ioRelayWriteFile(path("client-in"), fromClient));
    ASSERT_TRUE(ioRelayWriteFile(path("agent-in"), fromAgent));
    ASSERT_NO_FATAL_FAILURE(connectAgent({"TCP4-LISTEN:0,bind=127.0.0.1,shut-none",
                                          "OPEN:" + path("agent-in") + "!!CREATE:" + path("agent-out")}));
    ASSERT_NO_FATAL_FAILURE(
        acceptClient({"OPEN:" + path("client-in") + "!!CREATE:" + path("client-out"), "%TCP%,shut-none"}));

    YSmartPtr<YIORelayTestLoopDriver> driver(new YIORelayTestLoopDriver());
    driver->loop = m_loop;
    driver->client = m_client;
    driver->agent = m_agent;
    std::thread loopThread([loop = m_loop] { (void)loop->runWithTimeout(30.0); });
    struct Joiner {
        YRunLoop* loop;
        std::thread* thread;
        ~Joiner() {
            loop->stop();
            thread->join();
        }
    } joiner{m_loop.get(), &loopThread};

    m_loop->performSelector(ySelector(driver.get(), &YIORelayTestLoopDriver::startRelay), false);
    bool complete = false;
    // Sampled every few milliseconds for at most 20 s.
    const double deadline = referenceTimeNow() + 20.0;
    while (!complete && referenceTimeNow() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        uint64_t before;
        {
            std::lock_guard<std::mutex> hold(driver->mutex);
            before = driver->samples;
        }
        ASSERT_TRUE(
            driver->postAndWait(&YIORelayTestLoopDriver::sample, [&] { return driver->samples > before; }));
        std::lock_guard<std::mutex> hold(driver->mutex);
        complete =
            driver->clientToAgentBytes == kPayloadLength && driver->agentToClientBytes == kPayloadLength;
    }
    ASSERT_TRUE(complete);
    ASSERT_TRUE(driver->postAndWait(&YIORelayTestLoopDriver::stopRelay, [&] { return driver->stopped; }));
    {
        std::lock_guard<std::mutex> hold(driver->mutex);
        EXPECT_TRUE(driver->failures.empty());
    }
    m_client->cancel();
    m_agent->cancel();
    EXPECT_EQ(m_clientPeer.waitForExit(10), 0) << m_clientPeer.stderrText();
    EXPECT_EQ(m_agentPeer.waitForExit(10), 0) << m_agentPeer.stderrText();
    EXPECT_TRUE(ioRelayReadFile(path("agent-out")) == fromClient);
    EXPECT_TRUE(ioRelayReadFile(path("client-out")) == fromAgent);
}

TEST(YIORelayTest, DescriptionOfAnUnstartedRelay) {
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    ASSERT_TRUE(loop);
    YSmartPtr<YSocket> client = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
    YSmartPtr<YSocket> agent = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
    YSmartPtr<YIORelay> relay = YIORelay::relayWithSockets(loop, client, agent, "unstarted");
    ASSERT_TRUE(relay);
    EXPECT_STREQ(relay->description()->UTF8String(),
                 "a2c: RS: isRead 0 write pending 0\nc2a: RS: isRead 0 write pending 0\n");
    EXPECT_EQ(relay->clientToAgentThroughput(), 0u);
    EXPECT_EQ(relay->lastActivityTime(), 0.0);
    EXPECT_FALSE(YIORelay::relayWithSockets(loop, client, nullptr, "missing"));
    loop->stop();
}

}  // namespace
