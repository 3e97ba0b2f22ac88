/*
 * Checks a socket connector against real loopback peers: echo servers that answer, a port that
 * refuses, and a listener whose queue is full so a connect stays pending. Blocking tests call the
 * connector and compare its result. Asynchronous ones start it on a fresh run loop, run that loop
 * on the test's thread, and then inspect what a completion target recorded. Successful connects
 * end with a line echoed through the connector's own streams. The proxy tests rely on a client
 * class registered before the tests run, which leaves its last handshake in a mutex-guarded global
 * record.
 */
#include "net/YSocketConnector.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/YClassFactory.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YLocker.h"
#include "foundation/YRunLoop.h"
#include "modules/ProxyClients/YProxyClient.h"
#include "net/YSocketAddress.h"
#include "tests/support/YTestLogging.h"
#include "tests/net/YNetPeerTestSupport.h"

namespace {

// A name that cannot resolve and never leaves the machine (its first label is over 63 bytes).
constexpr const char kSocketConnectorUnresolvable[] =
    "this-label-is-longer-than-sixty-three-bytes-so-no-query-is-ever-built-for-it.invalid";

// Turns a C string into the string object the connector's API takes. The result is a temporary
// smart pointer, so a caller that passes .get() on it lends the string just until the end of that
// full expression.
YSmartPtr<YString> socketConnectorStr(const char* text) {
    return YString::stringWithUTF8String(text);
}

// ---- a proxy client for the tests ----------------------------------------------------------------
//
// Registered under "YProxyClient" in this test binary only. Its "handshake" writes one line naming
// the target and expects the proxy to answer the same line, which the socat echo server does. So a
// connection through it proves the connector reached the proxy, not the target, and handed the
// handshake the right streams and target. Types: "testproxy" (succeeds when the echo matches),
// "testproxy-refuse" (the handshake answers -701), "testproxy-nostart" (the asynchronous
// handshake cannot start).

struct ProxyRecord {
    // Guards the fields below. A std::mutex is not recursive, so code holding it must not call
    // lastProxyTarget, which locks it again.
    std::mutex mutex;
    std::string target;  // "host:port" of the last handshake
    std::string user;
    std::string password;
    int handshakes = 0;
};
// One record for the whole test process, overwritten by each recorded handshake and not reset
// between tests. A test must therefore read it after its own connect has succeeded, or it may see
// the target of an earlier test.
ProxyRecord gProxyRecord;

// Maps a null string to "(null)", so a missing user name or password gives a readable mismatch in
// the test output instead of a null dereference.
std::string socketConnectorTextOf(YString* text) {
    return text ? text->UTF8String() : "(null)";
}

// Declares the statics struct whose typeNameVal names the class, both in the base class list below
// and in the factory registration, so it has to come before them.
Y_STATICS(YConnectorTestProxyClient);
class YConnectorTestProxyClient
    : public YInherits<YProxyClient, YConnectorTestProxyClient_statics::typeNameVal> {
public:
    bool canHandleProxy(YProxyInfo* proxy) override {
        // The comparison is exact and case-sensitive. ProxyWithoutAClientConnectsDirectly depends
        // on that: "TESTPROXY" matches none of the three names.
        const std::string type = socketConnectorTextOf(proxy->type().get());
        return type == "testproxy" || type == "testproxy-refuse" || type == "testproxy-nostart";
    }

    YResult connectThroughProxy(YString* type,
                                YInputStream* input,
                                YOutputStream* output,
                                YHostEndpoint* target,
                                YString* userName,
                                YString* password) override {
        setStreams(input, output);
        // Recorded before the refusal is decided, so a handshake answered with -701 still leaves
        // its target in the record.
        record(target, userName, password);
        if (socketConnectorTextOf(type) == "testproxy-refuse")
            return -701;
        return exchange(input, output, target);
    }

    YResult connectThroughProxyAsync(YRunLoop* runLoop,
                                     YString* type,
                                     YInputStream* input,
                                     YOutputStream* output,
                                     YHostEndpoint* target,
                                     YString* userName,
                                     YString* password,
                                     YProxyClientCompletion* completion) override {
        // Returns before any state is stored or any work is queued, so no completion can come from
        // this client. The async failure table expects the connector to report this case as
        // kYResultFail, not as the code returned here.
        if (socketConnectorTextOf(type) == "testproxy-nostart")
            return kYResultNotImplemented;
        // finishAsync gets its streams from inputStream() and outputStream(), so they must be
        // stored before it is queued.
        setStreams(input, output);
        record(target, userName, password);
        {
            // The state is complete before finishAsync is scheduled. The type string is not kept,
            // so the refusal is decided here and carried over as a flag.
            YLocker guard(m_lock);
            m_completion = completion;
            m_target = target;
            m_refuse = socketConnectorTextOf(type) == "testproxy-refuse";
        }
        // The exchange itself is short and local: run it on the loop's next turn.
        runLoop->performSelector(ySelector(this, &YConnectorTestProxyClient::finishAsync).get(), false);
        return kYResultOK;
    }

    // Drops the completion but leaves the queued finishAsync in place. That call then finds no
    // completion and returns without touching the streams. Once finishAsync has taken the
    // completion, a cancel comes too late to stop it.
    void cancelConnectAsync() override {
        YLocker guard(m_lock);
        m_completion = nullptr;
    }

private:
    // Stores the target as "host:port", for example "target.example:8443", the form the tests
    // compare with. Both the blocking and the asynchronous handshake go through here.
    void record(YHostEndpoint* target, YString* userName, YString* password) {
        std::lock_guard<std::mutex> guard(gProxyRecord.mutex);
        gProxyRecord.target =
            socketConnectorTextOf(target->host().get()) + ":" + std::to_string(target->port());
        gProxyRecord.user = socketConnectorTextOf(userName);
        gProxyRecord.password = socketConnectorTextOf(password);
        ++gProxyRecord.handshakes;
    }

    static YResult exchange(YInputStream* input, YOutputStream* output, YHostEndpoint* target) {
        const std::string line = "CONNECT " + socketConnectorTextOf(target->host().get()) + ":" +
                                 std::to_string(target->port()) + "\n";
        // Bounds the wait on a silent peer, since the reads and writes below block the calling
        // thread. In the asynchronous case that is the run loop's thread.
        input->setTimeout(5.0);
        output->setTimeout(5.0);
        YResult result = output->write(line.data(), line.size());
        if (result != kYResultOK)
            return result;
        // Sized up front because readFully fills the buffer in place. An answer of the right
        // length but with other content gives -700, while a failed read or write passes its own
        // code on.
        std::string answer(line.size(), '\0');
        result = input->readFully(answer.data(), answer.size(), nullptr);
        if (result != kYResultOK)
            return result;
        return answer == line ? kYResultOK : -700;
    }

    // The second half of the asynchronous handshake, run from the loop. It moves the completion
    // out under the lock, so the completion is performed at most once, and then works with local
    // smart pointers. The exchange and the completion both happen after the lock is released;
    // otherwise a callback that reaches cancelConnectAsync would meet a lock already held.
    void finishAsync() {
        YSmartPtr<YProxyClientCompletion> completion;
        YSmartPtr<YHostEndpoint> target;
        bool refuse;
        {
            YLocker guard(m_lock);
            completion = m_completion;
            m_completion = nullptr;
            target = m_target;
            refuse = m_refuse;
        }
        if (!completion)
            return;
        const YResult result =
            refuse ? -701 : exchange(inputStream().get(), outputStream().get(), target.get());
        completion->perform(result);
    }

    YSmartPtr<YProxyClientCompletion> m_completion;
    YSmartPtr<YHostEndpoint> m_target;
    bool m_refuse = false;
};

// The initializer exists for its side effect: static initialization runs the lambda, which
// registers the class as an implementation of the proxy client type before the tests start. No
// code reads the flag, hence maybe_unused.
[[maybe_unused]] const bool gTestProxyRegistered = [] {
    YClassFactory::shared()->registerImplementation(YConnectorTestProxyClient_statics::typeNameVal,
                                                    YProxyClient_statics::typeNameVal,
                                                    yClassCreator<YConnectorTestProxyClient>, 1);
    return true;
}();

// ---- peers ----------------------------------------------------------------------------------------

// A loopback port that refuses connections: bound, never listening, held for the test.
class RefusingPort {
public:
    RefusingPort() {
        // The port is left at zero, so bind picks a free one and getsockname reads it back.
        // Keeping the socket bound stops another process from taking the port, and without a
        // listen the system refuses connects to it. If a step fails, port() stays 0.
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~RefusingPort() {
        if (m_fd >= 0)
            close(m_fd);
    }
    // The object owns its descriptor. A copy would close the same number a second time, perhaps
    // after it had been reused for another socket.
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A loopback listener that never accepts, its backlog filled by connections of its own, so that
// the system answers a new connection's handshake no more: connects to it stay in progress.
class FullListener {
public:
    // False when the backlog could not be filled.
    bool start() {
        // Binds to a port of the system's choice and listens with the smallest backlog, so that
        // few fillers are needed. The address that getsockname writes back is also the one the
        // fillers connect to.
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_listener, 0) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return false;
        m_port = ntohs(address.sin_port);
        // Connect until one connect does not complete: from then on the queue is full.
        for (int i = 0; i < 64; ++i) {
            // Non-blocking, because the connect that finds the queue full would otherwise hang
            // this thread.
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0)
                return false;
            // Stored before the connect, so the destructor closes it on each path out of the loop.
            // The fillers must stay open for the whole test, as they are what keeps the queue
            // full.
            m_fillers.push_back(fd);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                continue;
            if (errno != EINPROGRESS)
                return false;
            // A pending connect becomes writable when it completes or fails. A poll result of 1
            // means this filler was settled, so the next one is tried; 0 means 300 ms passed
            // without an answer, which is taken as a full queue. After 64 fillers without such a
            // silence start gives up and the tests skip themselves.
            pollfd entry{fd, POLLOUT, 0};
            if (poll(&entry, 1, 300) == 0)
                return true;
        }
        return false;
    }
    ~FullListener() {
        for (int fd : m_fillers)
            close(fd);
        if (m_listener >= 0)
            close(m_listener);
    }
    int port() const { return m_port; }

private:
    int m_listener = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
};

// One line through the connector's streams to the echo server and back.
void expectEcho(YSocketConnector* connector) {
    YSmartPtr<YInputStream> input = connector->inputStream();
    YSmartPtr<YOutputStream> output = connector->outputStream();
    ASSERT_TRUE(input);
    ASSERT_TRUE(output);
    ASSERT_TRUE(connector->socket());
    input->setTimeout(5.0);
    output->setTimeout(5.0);
    const char line[] = "echo me\n";
    ASSERT_EQ(output->write(line, sizeof line - 1), kYResultOK);
    // sizeof line is 9 with the terminating zero, so 8 bytes are sent and 8 are expected back. The
    // answer has no terminator, which is why its length is passed when the string is built.
    char answer[sizeof line - 1];
    ASSERT_EQ(input->readFully(answer, sizeof answer, nullptr), kYResultOK);
    EXPECT_EQ(std::string(answer, sizeof answer), std::string(line));
}

// Runs body with the console log level at 0, for connects that are meant to fail, and then puts
// the previous level back. Results leave the body through captured variables and are checked after
// the call, since an ASSERT inside a lambda would return from the lambda alone.
template <class F>
void quietly(F body) {
    const int32_t saved = consoleLogLevel;
    ySetTestConsoleLevel(0);
    body();
    ySetTestConsoleLevel(saved);
}

// Echo servers on 127.0.0.1 and, where the machine has IPv6 loopback, on ::1 at the same port, so
// that "localhost" reaches one whichever address the resolver answers first.
class YSocketConnectorTest : public testing::Test {
protected:
    void SetUp() override {
        // The first server starts with port 0 and its actual port is read back; the second is then
        // asked for that same number on ::1. If the second cannot start, m_hasIPv6 turns false and
        // the tests go on with IPv4.
        ASSERT_TRUE(m_echo4.start("127.0.0.1", 0)) << "socat did not start";
        m_port = m_echo4.port();
        m_hasIPv6 = yNetTest::hasIPv6Loopback();
        if (m_hasIPv6)
            m_hasIPv6 = m_echo6.start("::1", m_port);
    }

    // The hosts a connect is expected to reach: a name that needs resolving, an IPv4 literal and,
    // when the second server runs, an IPv6 literal.
    std::vector<const char*> hosts() const {
        std::vector<const char*> hosts = {"localhost", "127.0.0.1"};
        if (m_hasIPv6)
            hosts.push_back("::1");
        return hosts;
    }

    yNetTest::EchoServer m_echo4;
    yNetTest::EchoServer m_echo6;
    int m_port = 0;
    bool m_hasIPv6 = false;
};

// ---- the asynchronous side ---------------------------------------------------------------------------

// Completion target: records every completion; the first one stops the loop after a short grace
// time, so that a second completion would still be seen.
Y_STATICS(YConnectorTestTarget);
class YConnectorTestTarget : public YInherits<YObject, YConnectorTestTarget_statics::typeNameVal> {
public:
    explicit YConnectorTestTarget(YRunLoop* loop) : m_loop(loop) {}

    void connected(YSmartPtr<YSocketConnector> connector, YResult result) {
        m_results.push_back(result);
        // Kept as a raw pointer for an identity check. It does not keep the connector alive, so it
        // must not be used once the test has released its own reference.
        m_connector = connector.get();
        m_onLoopThread = pthread_equal(pthread_self(), m_loopThread) != 0;
        // Only the first completion schedules the stop. A second one within the 0.2 s is still
        // added to m_results, and the tests that compare with a one-element vector then fail.
        if (m_results.size() == 1)
            m_loop->performSelectorAfterDelay(ySelector(this, &YConnectorTestTarget::stop).get(), 0.2);
    }
    void stop() { m_loop->stop(); }

    YSmartPtr<YSocketConnectorCompletion> completion() {
        return ySelector(this, &YConnectorTestTarget::connected);
    }

    YRunLoop* m_loop;
    // Taken when the target is constructed, so the target must be created on the thread that will
    // run the loop. AsyncRun does both on the test's thread.
    pthread_t m_loopThread = pthread_self();
    std::vector<YResult> m_results;
    YSocketConnector* m_connector = nullptr;
    bool m_onLoopThread = false;
};

// Runs a new loop on the test's thread until the first completion (plus its grace time) or, when
// none comes, `seconds`.
struct AsyncRun {
    // The loop is declared first because the target's initializer uses it. Members are destroyed
    // in reverse order, so this reference to the target is dropped before the loop that the target
    // points to.
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    YSmartPtr<YConnectorTestTarget> target{new YConnectorTestTarget(loop.get())};

    // The return value is ignored on purpose: running out of time is a normal end for tests that
    // expect no completion, and the others check m_results.
    void run(double seconds) { (void)loop->runWithTimeout(seconds); }
};

// ---- blocking connects --------------------------------------------------------------------------------

TEST_F(YSocketConnectorTest, ConnectToHostGivesAWorkingPair) {
    for (const char* host : hosts()) {
        SCOPED_TRACE(host);
        YSmartPtr<YSocketConnector> connector = YSocketConnector::connector();
        YSmartPtr<YHostEndpoint> target =
            YHostEndpoint::endpointWithHost(socketConnectorStr(host).get(), m_port);
        ASSERT_EQ(connector->connectToHost(target.get(), nullptr, 5.0), kYResultOK);
        expectEcho(connector.get());
        // The peer is checked as well as the echo, which shows that the socket the connector hands
        // out is the one connected to the echo server's port on loopback.
        YSmartPtr<YSocketEndpoint> peer = connector->socket()->peerEndpoint();
        ASSERT_TRUE(peer);
        EXPECT_EQ(peer->port(), m_port);
        EXPECT_TRUE(peer->address()->isLoopback());
    }
}

TEST_F(YSocketConnectorTest, ConnectToHostFailures) {
    // Lives until the end of the test so that its port stays reserved while the rows run.
    RefusingPort refusing;
    ASSERT_GT(refusing.port(), 0);
    struct Row {
        const char* name;
        const char* host;
        int port;
        YResult expected;
    };
    const Row rows[] = {
        {"refused port", "127.0.0.1", refusing.port(), kYResultConnectionRefused},
        {"unresolvable host", kSocketConnectorUnresolvable, 80, -1500},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YSocketConnector> connector = YSocketConnector::connector();
        YSmartPtr<YHostEndpoint> target =
            YHostEndpoint::endpointWithHost(socketConnectorStr(row.host).get(), row.port);
        // Starts as kYResultOK, which no row expects, so a row passes only on what the connect
        // returned. After a failure the connector must not offer an input stream.
        YResult result = kYResultOK;
        quietly([&] { result = connector->connectToHost(target.get(), nullptr, 5.0); });
        EXPECT_EQ(result, row.expected);
        EXPECT_FALSE(connector->inputStream());
    }
}

// Uses TEST with a suite name of its own: it needs no echo server, and gtest does not allow TEST
// and TEST_F in the same suite.
TEST(YSocketConnectorTimeoutTest, ListenerThatNeverAcceptsTimesOut) {
    FullListener listener;
    if (!listener.start())
        GTEST_SKIP() << "the listener's backlog could not be filled here";
    YSmartPtr<YSocketConnector> connector = YSocketConnector::connector();
    YSmartPtr<YHostEndpoint> target =
        YHostEndpoint::endpointWithHost(socketConnectorStr("127.0.0.1").get(), listener.port());
    YResult result = kYResultOK;
    quietly([&] { result = connector->connectToHost(target.get(), nullptr, 0.5); });
    EXPECT_EQ(result, kYResultTimeout);
}

// abortConnect from another thread ends a connect that would otherwise wait 30 s.
TEST(YSocketConnectorCrossThreadTest, AbortFromAnotherThreadAnswersCancelled) {
    FullListener listener;
    if (!listener.start())
        GTEST_SKIP() << "the listener's backlog could not be filled here";
    for (bool throughInterface : {false, true}) {
        SCOPED_TRACE(throughInterface ? "MCancellable" : "abortConnect");
        YSmartPtr<YSocketConnector> connector = YSocketConnector::connector();
        YSmartPtr<YHostEndpoint> target =
            YHostEndpoint::endpointWithHost(socketConnectorStr("127.0.0.1").get(), listener.port());
        // Starts at 1, which differs from kYResultCancelled, so the check at the end cannot pass
        // on the initial value. It is atomic because the connecting thread writes it.
        std::atomic<YResult> result{1};
        std::thread connecting([&] { result = connector->connectToHost(target.get(), nullptr, 30.0); });
        // Abort once the attempt's socket exists (or at once: an abort that comes first also ends
        // the connect with -3).
        for (int i = 0; i < 5000 && !connector->socket(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (throughInterface) {
            MCancellable* cancellable = yQuery<MCancellable>(connector.get());
            ASSERT_NE(cancellable, nullptr);
            cancellable->cancel();
        } else {
            connector->abortConnect();
        }
        // The lambda captures the connector, target and result by reference, so the thread must
        // have ended before the result is read and before these locals go out of scope.
        connecting.join();
        EXPECT_EQ(result.load(), kYResultCancelled);
    }
}

TEST(YSocketConnectorCrossThreadTest, AbortBeforeTheConnectAnswersCancelled) {
    YSmartPtr<YSocketConnector> connector = YSocketConnector::connector();
    // The abort is remembered by the connector: the later connectToHost answers cancelled straight
    // from it, and socket() is still null afterwards, so no attempt was begun.
    connector->abortConnect();
    YSmartPtr<YHostEndpoint> target =
        YHostEndpoint::endpointWithHost(socketConnectorStr("127.0.0.1").get(), 9);
    EXPECT_EQ(connector->connectToHost(target.get(), nullptr, 5.0), kYResultCancelled);
    EXPECT_FALSE(connector->socket());
}

// ---- asynchronous connects ---------------------------------------------------------------------------

class YSocketConnectorRunLoopTest : public YSocketConnectorTest {};

TEST_F(YSocketConnectorRunLoopTest, ConnectToHostAsyncGivesAWorkingPair) {
    for (const char* host : hosts()) {
        SCOPED_TRACE(host);
        AsyncRun async;
        YSmartPtr<YSocketConnector> connector = YSocketConnector::connector();
        ASSERT_EQ(connector->connectToHostAsync(async.loop.get(), socketConnectorStr(host).get(), m_port,
                                                async.target->completion().get(), nullptr),
                  kYResultOK);
        // One connector serves one asynchronous connect.
        EXPECT_EQ(connector->connectToHostAsync(async.loop.get(), socketConnectorStr(host).get(), m_port,
                                                async.target->completion().get(), nullptr),
                  kYResultFail);
        async.run(10.0);
        ASSERT_EQ(async.target->m_results, std::vector<YResult>{kYResultOK});
        EXPECT_EQ(async.target->m_connector, connector.get());
        EXPECT_TRUE(async.target->m_onLoopThread);
        expectEcho(connector.get());
    }
}

TEST_F(YSocketConnectorRunLoopTest, ConnectToHostAsyncFailuresAreReportedOnce) {
    RefusingPort refusing;
    struct Row {
        const char* name;
        const char* host;
        int port;
        YResult expected;
    };
    // Unlike the blocking table, a refused port gives the general kYResultFail here, while the
    // unresolvable name gives -1500 on both paths. In both rows the start itself answers
    // kYResultOK and the error arrives through the completion.
    const Row rows[] = {
        // The attempt's error event: the pending socket error is not read on this path.
        {"refused port", "127.0.0.1", refusing.port(), kYResultFail},
        {"unresolvable host", kSocketConnectorUnresolvable, 80, -1500},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AsyncRun async;
        YSmartPtr<YSocketConnector> connector = YSocketConnector::connector();
        ASSERT_EQ(connector->connectToHostAsync(async.loop.get(), socketConnectorStr(row.host).get(),
                                                row.port, async.target->completion().get(), nullptr),
                  kYResultOK);
        quietly([&] { async.run(10.0); });
        EXPECT_EQ(async.target->m_results, std::vector<YResult>{row.expected});
        EXPECT_FALSE(connector->inputStream());
    }
}

// A connect that never completes, cancelled: the completion never comes, and the attempt's
// registration is gone from the loop.
TEST(YSocketConnectorRunLoopCancelTest, CancelledConnectPerformsNoCompletion) {
    FullListener listener;
    if (!listener.start())
        GTEST_SKIP() << "the listener's backlog could not be filled here";
    AsyncRun async;
    YSmartPtr<YSocketConnector> connector = YSocketConnector::connector();
    // Taken before the connect starts, so the final comparison shows whether the attempt left
    // anything behind on the loop.
    const int64_t sourcesBefore = async.loop->sourceCount();
    ASSERT_EQ(connector->connectToHostAsync(async.loop.get(), socketConnectorStr("127.0.0.1").get(),
                                            listener.port(), async.target->completion().get(), nullptr),
              kYResultOK);
    // The cancel runs on the loop's own thread at 0.3 s. As no completion stops the loop, the run
    // lasts its full second, which leaves about 0.7 s in which a wrong late completion would be
    // seen.
    async.loop->performSelectorAfterDelay(ySelector(connector.get(), &YSocketConnector::cancel).get(), 0.3);
    async.run(1.0);
    EXPECT_TRUE(async.target->m_results.empty());
    EXPECT_EQ(async.loop->sourceCount(), sourcesBefore);
}

// The owner lets go of a connector whose attempt is still in progress: the attempt's registration
// leaves the loop with it, so nothing calls back into the released connector.
TEST(YSocketConnectorRunLoopCancelTest, ReleasedConnectorLeavesNoRegistration) {
    FullListener listener;
    if (!listener.start())
        GTEST_SKIP() << "the listener's backlog could not be filled here";
    AsyncRun async;
    const int64_t sourcesBefore = async.loop->sourceCount();
    YSmartPtr<YSocketConnector> connector = YSocketConnector::connector();
    ASSERT_EQ(connector->connectToHostAsync(async.loop.get(), socketConnectorStr("127.0.0.1").get(),
                                            listener.port(), async.target->completion().get(), nullptr),
              kYResultOK);
    // Run until the attempt is registered (the resolution has come back), a few seconds at most.
    for (int i = 0; i < 100 && async.loop->sourceCount() == sourcesBefore; ++i)
        (void)async.loop->runWithTimeout(0.05);
    ASSERT_GT(async.loop->sourceCount(), sourcesBefore);
    // The count is compared right after this, without running the loop in between, so the
    // registration has to go as part of the release. The short run that follows then shows that no
    // completion arrives.
    connector = nullptr;
    EXPECT_EQ(async.loop->sourceCount(), sourcesBefore);
    async.run(0.3);
    EXPECT_TRUE(async.target->m_results.empty());
}

TEST(YSocketConnectorRunLoopCancelTest, CancelDuringTheResolutionPerformsNoCompletion) {
    AsyncRun async;
    YSmartPtr<YSocketConnector> connector = YSocketConnector::connector();
    // Baseline for the ownership check. The loop is not run between the connect and the cancel, so
    // the resolution's answer cannot be delivered and the cancel is sure to fall within that
    // phase, even for a numeric address.
    const int32_t base = connector->retainCount();
    ASSERT_EQ(connector->connectToHostAsync(async.loop.get(), socketConnectorStr("127.0.0.1").get(), 9,
                                            async.target->completion().get(), nullptr),
              kYResultOK);
    EXPECT_GT(connector->retainCount(), base);  // the run loop holds it while resolving
    connector->cancel();
    EXPECT_EQ(connector->retainCount(), base);
    async.run(0.5);
    EXPECT_TRUE(async.target->m_results.empty());
}

TEST_F(YSocketConnectorRunLoopTest, ConnectToEndpointAsync) {
    AsyncRun async;
    YSmartPtr<YSocketConnector> connector = YSocketConnector::connector();
    YSmartPtr<YSocketEndpoint> endpoint =
        YSocketEndpoint::endpointWithAddress(YSocketAddress::loopbackIPv4Address().get(), m_port);
    const YResult started =
        connector->connectToEndpointAsync(async.loop.get(), endpoint.get(), async.target->completion().get());
    // This call has two good outcomes, depending on how fast the loopback connect is.
    // kYResultWouldBlockWrite means the attempt is pending and a completion will report it.
    // kYResultOK means it is already connected, unlike connectToHostAsync, where the same value
    // only says that the attempt has started.
    if (started == kYResultWouldBlockWrite) {
        async.run(10.0);
        ASSERT_EQ(async.target->m_results, std::vector<YResult>{kYResultOK});
    } else {
        ASSERT_EQ(started, kYResultOK);  // connected at once: no completion follows
        async.run(0.3);
        EXPECT_TRUE(async.target->m_results.empty());
    }
    expectEcho(connector.get());
    // cancel concerns asynchronous host connects only.
    connector->cancel();
    EXPECT_TRUE(connector->socket());
}

// ---- through a proxy -------------------------------------------------------------------------------

YSmartPtr<YProxyInfo> testProxy(const char* type, const char* host, int port) {
    return YProxyInfo::proxyWithType(socketConnectorStr(type).get(), socketConnectorStr(host).get(), port,
                                     socketConnectorStr("user").get(), socketConnectorStr("pass").get());
}

// Returns a copy made under the lock, so the caller can compare it after the lock is released.
std::string lastProxyTarget() {
    std::lock_guard<std::mutex> guard(gProxyRecord.mutex);
    return gProxyRecord.target;
}

TEST_F(YSocketConnectorTest, ConnectToHostThroughAProxy) {
    // The target is never resolved: only the proxy is reached.
    YSmartPtr<YSocketConnector> connector = YSocketConnector::connector();
    // The IPv4 echo server plays the proxy. It returns the handshake line unchanged, which the
    // client accepts, and then goes on echoing as if it were the target.
    connector->setProxy(testProxy("testproxy", "127.0.0.1", m_port).get());
    YSmartPtr<YHostEndpoint> target =
        YHostEndpoint::endpointWithHost(socketConnectorStr(kSocketConnectorUnresolvable).get(), 443);
    ASSERT_EQ(connector->connectToHost(target.get(), nullptr, 5.0), kYResultOK);
    EXPECT_EQ(lastProxyTarget(), std::string(kSocketConnectorUnresolvable) + ":443");
    {
        // Locked in a block of its own, after lastProxyTarget has returned and given up the same
        // mutex.
        std::lock_guard<std::mutex> guard(gProxyRecord.mutex);
        EXPECT_EQ(gProxyRecord.user, "user");
        EXPECT_EQ(gProxyRecord.password, "pass");
    }
    expectEcho(connector.get());
}

TEST_F(YSocketConnectorTest, ConnectToHostThroughAProxyFailures) {
    RefusingPort refusing;
    struct Row {
        const char* name;
        const char* type;
        const char* proxyHost;
        int proxyPort;
        YResult expected;
    };
    // On the blocking path a proxy that cannot be resolved and one that refuses both come back as
    // -700, while the handshake's own -701 is passed on unchanged.
    const Row rows[] = {
        {"proxy not resolvable", "testproxy", kSocketConnectorUnresolvable, m_port, -700},
        {"proxy refuses connections", "testproxy", "127.0.0.1", refusing.port(), -700},
        {"handshake refused", "testproxy-refuse", "127.0.0.1", m_port, -701},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YSocketConnector> connector = YSocketConnector::connector();
        connector->setProxy(testProxy(row.type, row.proxyHost, row.proxyPort).get());
        // The target is the echo server itself, which would accept a direct connect. A connector
        // that fell back to connecting without the proxy would answer kYResultOK and fail the row.
        YSmartPtr<YHostEndpoint> target =
            YHostEndpoint::endpointWithHost(socketConnectorStr("127.0.0.1").get(), m_port);
        YResult result = kYResultOK;
        quietly([&] { result = connector->connectToHost(target.get(), nullptr, 5.0); });
        EXPECT_EQ(result, row.expected);
    }
}

TEST_F(YSocketConnectorTest, ProxyWithoutAClientConnectsDirectly) {
    YSmartPtr<YSocketConnector> connector = YSocketConnector::connector();
    // No client speaks "TESTPROXY": type names are exact.
    connector->setProxy(testProxy("TESTPROXY", kSocketConnectorUnresolvable, 1).get());
    YSmartPtr<YHostEndpoint> target =
        YHostEndpoint::endpointWithHost(socketConnectorStr("127.0.0.1").get(), m_port);
    ASSERT_EQ(connector->connectToHost(target.get(), nullptr, 5.0), kYResultOK);
    expectEcho(connector.get());
}

TEST_F(YSocketConnectorRunLoopTest, ConnectToHostAsyncThroughAProxy) {
    AsyncRun async;
    YSmartPtr<YSocketConnector> connector = YSocketConnector::connector();
    // The proxy's name is the one that gets resolved here. The target's name and port reach the
    // handshake as given, which the recorded "target.example:8443" shows.
    connector->setProxy(testProxy("testproxy", "localhost", m_port).get());
    ASSERT_EQ(connector->connectToHostAsync(async.loop.get(), socketConnectorStr("target.example").get(),
                                            8443, async.target->completion().get(), nullptr),
              kYResultOK);
    async.run(10.0);
    ASSERT_EQ(async.target->m_results, std::vector<YResult>{kYResultOK});
    EXPECT_EQ(lastProxyTarget(), "target.example:8443");
    expectEcho(connector.get());
}

TEST_F(YSocketConnectorRunLoopTest, ConnectToHostAsyncThroughAProxyFailures) {
    RefusingPort refusing;
    struct Row {
        const char* name;
        const char* type;
        const char* proxyHost;
        int proxyPort;
        YResult expected;
    };
    // The asynchronous path keeps the separate causes: -1500 for the proxy's resolution and
    // kYResultFail for its refused connect, where the blocking path gives -700 for both. A
    // handshake that cannot start is also reported through the completion, since the start has
    // already answered kYResultOK.
    const Row rows[] = {
        {"proxy not resolvable", "testproxy", kSocketConnectorUnresolvable, m_port, -1500},
        {"proxy refuses connections", "testproxy", "127.0.0.1", refusing.port(), kYResultFail},
        {"handshake refused", "testproxy-refuse", "127.0.0.1", m_port, -701},
        {"handshake cannot start", "testproxy-nostart", "127.0.0.1", m_port, kYResultFail},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AsyncRun async;
        YSmartPtr<YSocketConnector> connector = YSocketConnector::connector();
        connector->setProxy(testProxy(row.type, row.proxyHost, row.proxyPort).get());
        ASSERT_EQ(connector->connectToHostAsync(async.loop.get(), socketConnectorStr("127.0.0.1").get(),
                                                m_port, async.target->completion().get(), nullptr),
                  kYResultOK);
        quietly([&] { async.run(10.0); });
        EXPECT_EQ(async.target->m_results, std::vector<YResult>{row.expected});
    }
}

// ---- a socket factory ------------------------------------------------------------------------------

Y_STATICS(YConnectorTestFactory);
class YConnectorTestFactory
    : public YInherits<YSocketConnectorSocketFactory, YConnectorTestFactory_statics::typeNameVal> {
public:
    // Notes the family before deciding whether to refuse, so m_families counts requests and not
    // sockets made. With m_refuse set it answers null, the factory's way of saying there is no
    // socket.
    YSmartPtr<YSocket> socketForFamily(int32_t family) override {
        m_families.push_back(family);
        return m_refuse ? nullptr : YSocket::tcpSocket(family);
    }
    std::vector<int32_t> m_families;
    bool m_refuse = false;
};

TEST_F(YSocketConnectorTest, SocketsComeFromTheFactory) {
    YSmartPtr<YConnectorTestFactory> factory(new YConnectorTestFactory());
    YSmartPtr<YSocketConnector> connector = YSocketConnector::connector();
    YSmartPtr<YHostEndpoint> target =
        YHostEndpoint::endpointWithHost(socketConnectorStr("127.0.0.1").get(), m_port);
    ASSERT_EQ(connector->connectToHost(target.get(), factory.get(), 5.0), kYResultOK);
    // One entry means the connector asked once, for the family of the numeric address, and did not
    // create a socket behind the factory's back for this connect or try another family.
    EXPECT_EQ(factory->m_families, std::vector<int32_t>{kYSocketAddressFamilyIPv4});
    expectEcho(connector.get());

    // A factory that makes no socket: nothing to connect with.
    YSmartPtr<YConnectorTestFactory> refusing(new YConnectorTestFactory());
    refusing->m_refuse = true;
    YSmartPtr<YSocketConnector> other = YSocketConnector::connector();
    YResult result = kYResultOK;
    quietly([&] { result = other->connectToHost(target.get(), refusing.get(), 5.0); });
    // Asks only for a negative result, so the test does not depend on which error code the
    // connector picks when it gets no socket.
    EXPECT_LT(result, 0);
}

}  // namespace
