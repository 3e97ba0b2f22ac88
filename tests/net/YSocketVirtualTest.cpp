/*
 * Checks what asynchronous connect and accept on virtual sockets deliver and which references they
 * leave behind. The fixture joins two dispatchers through a socket pair, with a listener opened
 * with 5 on one side and an unbound client on the other. The tests pass the fixture's two
 * completions to acceptAsync and connectAsync and bring them to different ends: fired by a running
 * loop, withdrawn from a loop that never runs, or refused at registration. A retain count of 1 on
 * a completion then shows that only the fixture still holds it.
 */
#include "net/YSocketVirtual.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/YRunLoop.h"
#include "foundation/YTimerEntry.h"
#include "net/YSocketAddress.h"
#include "net/YSocketDispatcherVirtual.h"
#include "net/YSocketInputStream.h"
#include "net/YSocketOutputStream.h"
#include "net/YSocketPosix.h"

// The bookkeeping of the asynchronous connect and accept: a stored completion is released once it
// has fired, when the registration fails and when it is withdrawn, so that nothing the owner made
// for one request stays held by the socket.

namespace {

// The channel travels in the port of an IPv4 endpoint whose address is 0, so connecting to 5
// reaches the listener from openSocket(5).
YSmartPtr<YSocketEndpoint> socketVirtualChannelEndpoint(int32_t channel) {
    return YSocketEndpoint::endpointWithIPv4(0, channel);
}

// Must stand before the class, whose base clause already uses
// YRefusingRunLoop_statics::typeNameVal.
Y_STATICS(YRefusingRunLoop);

// A run loop that refuses every source registration (as a loop whose poller rejects the source).
class YRefusingRunLoop : public YInherits<YRunLoop, YRefusingRunLoop_statics::typeNameVal> {
public:
    YResult runWithTimeout(double) override { return kYResultNotImplemented; }
    void stop() override {}
    void performSelector(YRunLoopWorkSelector*, bool) override {}
    void performSelectorAfterDelay(YRunLoopWorkSelector*, double) override {}
    void cancelPerformSelectorsWithTarget(const YObject*) override {}
    int64_t sourceCount() override { return 0; }
    // Fails without keeping the source or the selector, so a reference left after the call can
    // only be one that the socket did not give back.
    YResult addSource(MRunLoopSource*, YRunLoopSourceSelector*, int32_t, const char*) override {
        return kYResultFail;
    }
    YResult removeSource(MRunLoopSource*, int32_t) override { return kYResultFail; }
    int64_t timerCount() override { return 0; }
    YTimerEntry addTimer(YRunLoopTimerSelector*, bool, const char*, double) override { return YTimerEntry(); }
    void removeTimer(int64_t) override {}
    int64_t resolveHostAsync(YString*, YRunLoopResolveSelector*, const char*) override { return -1; }
    void cancelResolve(int64_t) override {}
    void dumpDebugInfo() override {}
    void setClock(YRunLoopClock, void*) override {}
    double now() override { return 0.0; }
};

struct SocketVirtualTarget : public YObject {
    // 1 means that no callback has run yet. The values are atomic because the loop's thread writes
    // them while the test's thread polls.
    std::atomic<int> connected{1};
    std::atomic<int> accepted{1};
    YSmartPtr<YSocket> acceptedSocket;
    void onConnect(YSmartPtr<YSocket>, YResult result) { connected = result; }
    void onAccept(YSmartPtr<YServerSocket>, YResult result, YSmartPtr<YSocket> socket) {
        // Stored before `accepted`: a thread that sees the new result may then read the socket
        // too.
        acceptedSocket = socket;
        accepted = result;
    }
};

// Two dispatchers over a socket pair: a's sockets connect to listeners on b.
class YSocketVirtualAsyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        for (int i = 0; i < 2; ++i) {
            // One socket serves both the input and the output stream of a dispatcher, and each
            // dispatcher gets its own end of the pair.
            YSmartPtr<YSocketPosix> socket = YSocketPosix::socketWithAcceptedDescriptor(fds[i], nullptr, 0);
            m_dispatchers[i] = YSocketDispatcherVirtual::dispatcherWithStreams(
                YSocketInputStream::inputStreamWithSocket(socket),
                YSocketOutputStream::outputStreamWithSocket(socket));
            ASSERT_TRUE(m_dispatchers[i]);
            m_dispatchers[i]->start();
        }
        m_listener = m_dispatchers[1]->openSocket(5);
        ASSERT_TRUE(m_listener);
        ASSERT_EQ(m_listener->listen(1), kYResultOK);
        m_client = m_dispatchers[0]->openUnboundSocket();
        ASSERT_TRUE(m_client);
    }

    void TearDown() override {
        // A fatal failure in SetUp skips the test body but still runs TearDown, so either
        // dispatcher may be null here.
        for (YSmartPtr<YSocketDispatcherVirtual>& dispatcher : m_dispatchers)
            if (dispatcher)
                dispatcher->cancel();
    }

    YSmartPtr<YSocketDispatcherVirtual> m_dispatchers[2];
    YSmartPtr<YSocketVirtual> m_listener;
    YSmartPtr<YSocketVirtual> m_client;
    YSmartPtr<SocketVirtualTarget> m_target{new SocketVirtualTarget()};
    // Declared after m_target because members are initialized in order of declaration and both
    // selectors need the target's pointer.
    YSmartPtr<YSocketConnectCompletion> m_onConnect =
        ySelector(m_target.get(), &SocketVirtualTarget::onConnect);
    YSmartPtr<YSocketAcceptCompletion> m_onAccept = ySelector(m_target.get(), &SocketVirtualTarget::onAccept);
};

TEST_F(YSocketVirtualAsyncTest, CompletionsAreReleasedOnceTheyFire) {
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    ASSERT_TRUE(loop);
    // The loop runs on its own thread, so the completions fire there while this thread waits.
    std::thread runner([&] { (void)loop->run(); });
    ASSERT_EQ(m_listener->acceptAsync(loop, m_onAccept, nullptr), kYResultOK);
    EXPECT_EQ(m_client->connectAsync(loop, socketVirtualChannelEndpoint(5), m_onConnect, nullptr),
              kYResultWouldBlockWrite);
    // Only reached late when something is broken.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits until both values have left 1. After ten seconds it gives up, and the checks below
    // fail instead of the test hanging.
    while ((m_target->connected == 1 || m_target->accepted == 1) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The loop must have ended before the counts are read, since its thread could still hold a
    // completion that it is performing.
    loop->stop();
    runner.join();
    EXPECT_EQ(m_target->connected, kYResultOK);
    EXPECT_EQ(m_target->accepted, kYResultOK);
    // The test's references only.
    EXPECT_EQ(m_onConnect->retainCount(), 1);
    EXPECT_EQ(m_onAccept->retainCount(), 1);
    // Drops the accepted socket now; the target would otherwise keep it until after TearDown has
    // cancelled the dispatchers.
    m_target->acceptedSocket = nullptr;
}

TEST_F(YSocketVirtualAsyncTest, WithdrawnRequestsReleaseTheirCompletionsUnperformed) {
    // A loop that never runs: nothing can fire before the withdrawal.
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    ASSERT_TRUE(loop);
    ASSERT_EQ(m_listener->acceptAsync(loop, m_onAccept, nullptr), kYResultOK);
    ASSERT_EQ(m_client->connectAsync(loop, socketVirtualChannelEndpoint(5), m_onConnect, nullptr),
              kYResultWouldBlockWrite);
    // Counts above 1 show that the pending requests do hold the completions, which gives the
    // return to 1 below its meaning.
    EXPECT_GT(m_onConnect->retainCount(), 1);
    EXPECT_GT(m_onAccept->retainCount(), 1);
    m_client->cancelConnectAsync();
    m_listener->cancelAcceptAsync();
    EXPECT_EQ(m_onConnect->retainCount(), 1);
    EXPECT_EQ(m_onAccept->retainCount(), 1);
    EXPECT_EQ(loop->sourceCount(), 0);
    // Still 1: a withdrawal delivers no result, not even a failure.
    EXPECT_EQ(m_target->connected, 1);
    EXPECT_EQ(m_target->accepted, 1);
    // A new accept may start after the withdrawal.
    EXPECT_EQ(m_listener->acceptAsync(loop, m_onAccept, nullptr), kYResultOK);
    EXPECT_EQ(loop->sourceCount(), 1);
    m_listener->cancelAcceptAsync();
}

TEST_F(YSocketVirtualAsyncTest, RefusedRegistrationsKeepNothing) {
    YSmartPtr<YRunLoop> loop(new YRefusingRunLoop());
    EXPECT_EQ(m_listener->acceptAsync(loop, m_onAccept, nullptr), kYResultFail);
    EXPECT_EQ(m_client->connectAsync(loop, socketVirtualChannelEndpoint(5), m_onConnect, nullptr),
              kYResultFail);
    EXPECT_EQ(m_onConnect->retainCount(), 1);
    EXPECT_EQ(m_onAccept->retainCount(), 1);
    // The failed calls must give back the loop as well as the completions.
    EXPECT_EQ(loop->retainCount(), 1);
    // The failed accept is not left pending: a later one on a working loop registers.
    YSmartPtr<YRunLoop> working = YRunLoop::newRunLoop();
    EXPECT_EQ(m_listener->acceptAsync(working, m_onAccept, nullptr), kYResultOK);
    EXPECT_EQ(working->sourceCount(), 1);
    m_listener->cancelAcceptAsync();
}

}  // namespace
