#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "net/YSocket.h"
#include "net/YSocketPosix.h"
#include "tests/net/YSocketTestSupport.h"
#include "tests/support/YTestThreads.h"

using namespace ySocketTest;
using ytest::currentThreadId;
using ytest::waitUntilInSystemCall;

namespace {

// Bound for every cross-thread hand-over: only reached when the socket under test is broken.
constexpr auto kHandOver = std::chrono::seconds(5);

YSmartPtr<YServerSocket> loopbackListener() {
    YSmartPtr<YServerSocket> server =
        YServerSocket::serverSocketWithEndpoint(loopbackEndpoint(0).get(), true);
    if (!server || server->listen(64) < 0)
        return nullptr;
    return server;
}

int portOf(YSocket* socket) {
    YSmartPtr<YSocketEndpoint> local = socket->localEndpoint();
    return local ? local->port() : -1;
}

struct TCPPair {
    YSmartPtr<YSocket> client;
    YSmartPtr<YSocket> accepted;
};

TCPPair connectPair(YServerSocket* server) {
    TCPPair pair;
    pair.client = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
    if (pair.client->connectWithTimeout(loopbackEndpoint(portOf(server)).get(), 5.0) < 0)
        return TCPPair{};
    if (server->acceptWithTimeout(&pair.accepted, 5.0) < 0)
        return TCPPair{};
    return pair;
}

// Fills the send path of `sender` until a send would block: its peer never reads.
void fillSendPath(YSocket* sender) {
    std::vector<uint8_t> chunk(65536, 0x5a);
    for (;;) {
        uint64_t sent = 0;
        const YResult result = sender->sendTo(chunk.data(), chunk.size(), &sent, nullptr);
        if (result == kYResultWouldBlockWrite)
            return;
        ASSERT_EQ(result, 0);
    }
}

TEST(YSocketCrossThreadTest, CancelWakesABlockedWaitAtOnce) {
    YSmartPtr<YServerSocket> server = loopbackListener();
    ASSERT_TRUE(server);
    TCPPair pair = connectPair(server.get());
    ASSERT_TRUE(pair.accepted);

    struct Row {
        const char* name;
        int kind;  // 0 a read wait on a connection, 1 an accept wait on the listener
    };
    const Row rows[] = {{"pollReadWithTimeout", 0}, {"acceptWithTimeout", 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YSocket> target = row.kind == 0 ? pair.accepted : YSmartPtr<YSocket>(server.get());
        std::promise<void> entered;
        std::future<YResult> waited = std::async(std::launch::async, [&] {
            entered.set_value();
            if (row.kind == 0)
                return target->pollReadWithTimeout(30.0);
            YSmartPtr<YSocket> accepted;
            return yQuery<YServerSocket>(target.get())->acceptWithTimeout(&accepted, 30.0);
        });
        entered.get_future().wait();
        // The waiter may not be inside poll() yet: cancel answers -3 either way (flag and wake-up
        // counter), or -120 when the wait had not even looked at the descriptor.
        target->cancel();
        ASSERT_EQ(waited.wait_for(kHandOver), std::future_status::ready);
        const YResult result = waited.get();
        EXPECT_TRUE(result == kYResultCancelled || result == kYResultNotReady) << result;
        EXPECT_EQ(target->pollReadWithTimeout(30.0), kYResultNotReady);
        EXPECT_EQ(target->nativeHandle(), -1);
    }
}

// Whether a waiter already sits in poll() when cancel comes cannot be observed from outside; a
// cancel that comes before it answers -120 instead. Each case therefore gives the waiter a moment
// and retries a few times: every attempt must end at once with -3 or -120, and one must be -3.
constexpr int kAttempts = 5;

TEST(YSocketCrossThreadTest, CancelEndsAReadWaitWithCancelled) {
    YSmartPtr<YServerSocket> server = loopbackListener();
    ASSERT_TRUE(server);
    bool sawCancelled = false;
    for (int attempt = 0; attempt < kAttempts && !sawCancelled; ++attempt) {
        TCPPair pair = connectPair(server.get());
        ASSERT_TRUE(pair.accepted);
        // A first wait that timed out; the one under test then blocks in poll().
        EXPECT_EQ(pair.accepted->pollReadWithTimeout(0.0), kYResultWouldBlockRead);
        std::future<YResult> waited =
            std::async(std::launch::async, [&] { return pair.accepted->pollReadWithTimeout(30.0); });
        EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        pair.accepted->cancel();
        ASSERT_EQ(waited.wait_for(kHandOver), std::future_status::ready);
        const YResult result = waited.get();
        EXPECT_TRUE(result == kYResultCancelled || result == kYResultNotReady) << result;
        sawCancelled = result == kYResultCancelled;
    }
    EXPECT_TRUE(sawCancelled);
}

TEST(YSocketCrossThreadTest, CancelEndsAWriteWaitWithCancelled) {
    YSmartPtr<YServerSocket> server = loopbackListener();
    ASSERT_TRUE(server);
    bool sawCancelled = false;
    for (int attempt = 0; attempt < kAttempts && !sawCancelled; ++attempt) {
        TCPPair pair = connectPair(server.get());
        ASSERT_TRUE(pair.accepted);
        // Fill the send path so waitWritable blocks: the accepted side never reads.
        ASSERT_NO_FATAL_FAILURE(fillSendPath(pair.client.get()));
        EXPECT_EQ(pair.client->waitWritable(0.0), kYResultWouldBlockWrite);
        std::future<YResult> waited =
            std::async(std::launch::async, [&] { return pair.client->waitWritable(30.0); });
        EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        pair.client->cancel();
        ASSERT_EQ(waited.wait_for(kHandOver), std::future_status::ready);
        const YResult result = waited.get();
        EXPECT_TRUE(result == kYResultCancelled || result == kYResultNotReady) << result;
        sawCancelled = result == kYResultCancelled;
    }
    EXPECT_TRUE(sawCancelled);
}

// A cancelled socket's descriptor number is handed out again by the system as soon as it is
// closed. Calls of the old object that were already past their descriptor check must not reach
// the new owner of that number: the old object's transfers answer -120 (or whatever the shut-down
// descriptor answers), never the new connection's bytes, and the new connection's peer never
// receives the old object's bytes.
TEST(YSocketCrossThreadTest, CancelledDescriptorNumberIsNeverReachedThroughTheOldSocket) {
    ignoreBrokenPipe();
    YSmartPtr<YServerSocket> server = loopbackListener();
    ASSERT_TRUE(server);
    const std::string oldMarker = "OLD-OBJECT-BYTES";
    const std::string newMarker = "NEW-CONNECTION-BYTES";
    int reusedNumbers = 0;

    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        TCPPair old = connectPair(server.get());
        ASSERT_TRUE(old.accepted);
        const int oldNumber = old.client->nativeHandle();
        EXPECT_EQ(old.client->pollReadWithTimeout(0.0), kYResultWouldBlockRead);  // makes the counter

        // The old object's users: one blocked in a wait, one hammering send and receive through
        // the whole cancel, so some of its calls are past their descriptor check when it happens.
        std::atomic<bool> stop{false};
        std::atomic<int> stolen{0};
        std::atomic<int> calls{0};
        std::future<YResult> waitDone =
            std::async(std::launch::async, [&] { return old.client->pollReadWithTimeout(30.0); });
        std::thread user([&] {
            char buffer[256];
            while (!stop) {
                uint64_t count = 0;
                (void)old.client->sendTo(oldMarker.data(), oldMarker.size(), &count, nullptr);
                const YResult received = old.client->receiveFrom(buffer, sizeof buffer, &count, nullptr);
                if (received == 0 && count > 0)
                    stolen += static_cast<int>(count);
                ++calls;
            }
        });
        while (calls < 1 + round % 7)
            std::this_thread::yield();

        old.client->cancel();
        ASSERT_EQ(waitDone.wait_for(kHandOver), std::future_status::ready);
        const YResult waitResult = waitDone.get();
        EXPECT_TRUE(waitResult == kYResultCancelled || waitResult == kYResultNotReady) << waitResult;

        // A new connection, which often gets the old number back.
        TCPPair fresh = connectPair(server.get());
        ASSERT_TRUE(fresh.accepted);
        if (fresh.client->nativeHandle() == oldNumber || fresh.accepted->nativeHandle() == oldNumber)
            ++reusedNumbers;
        uint64_t sent = 0;
        ASSERT_EQ(fresh.accepted->sendTo(newMarker.data(), newMarker.size(), &sent, nullptr), 0);
        ASSERT_EQ(fresh.client->sendTo(newMarker.data(), newMarker.size(), &sent, nullptr), 0);

        // Both ends of the new connection get exactly the other end's bytes.
        for (YSocket* end : {fresh.client.get(), fresh.accepted.get()}) {
            std::string got;
            while (got.size() < newMarker.size() && end->pollReadWithTimeout(5.0) == 0) {
                char buffer[256];
                uint64_t count = 0;
                if (end->receiveFrom(buffer, sizeof buffer, &count, nullptr) == 0)
                    got.append(buffer, count);
                else
                    break;
            }
            EXPECT_EQ(got, newMarker);
        }
        stop = true;
        user.join();
        EXPECT_EQ(stolen.load(), 0);

        // Nothing more arrived on the new connection from the old object.
        for (YSocket* end : {fresh.client.get(), fresh.accepted.get()}) {
            char buffer[256];
            uint64_t count = 0;
            EXPECT_EQ(end->receiveFrom(buffer, sizeof buffer, &count, nullptr), kYResultWouldBlockRead);
        }
        // And the old object keeps answering without a descriptor.
        uint64_t count = 0;
        EXPECT_EQ(old.client->sendTo("x", 1, &count, nullptr), kYResultNotReady);
        EXPECT_EQ(old.client->pollReadWithTimeout(1.0), kYResultNotReady);
    }
    // Only informative: the kernel hands out the lowest free number, so reuse is the usual case.
    RecordProperty("reusedNumbers", reusedNumbers);
}

// A thread blocked inside the system call itself (the descriptor switched to blocking mode) is
// woken by cancel's shutdown, and the number is not free for anyone else until it has returned.
TEST(YSocketCrossThreadTest, CancelWakesABlockingReceiveAndHoldsTheNumberUntilItReturns) {
    YSmartPtr<YServerSocket> server = loopbackListener();
    ASSERT_TRUE(server);
    TCPPair pair = connectPair(server.get());
    ASSERT_TRUE(pair.accepted);
    ASSERT_EQ(pair.client->setBlocking(true), 0);
    std::atomic<pid_t> receiver{0};
    std::future<YResult> received = std::async(std::launch::async, [&] {
        receiver = currentThreadId();
        char buffer[64];
        uint64_t count = 0;
        return pair.client->receiveFrom(buffer, sizeof buffer, &count, nullptr);
    });
    // Cancel only once the thread sits in the system call.
    ASSERT_TRUE(waitUntilInSystemCall(receiver, {SYS_recvfrom}));
    EXPECT_EQ(received.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    pair.client->cancel();
    ASSERT_EQ(received.wait_for(kHandOver), std::future_status::ready);
    // The shut-down descriptor reads as the end of the stream.
    EXPECT_EQ(received.get(), kYResultEndOfStream);
    EXPECT_EQ(pair.client->nativeHandle(), -1);
    // The peer sees the connection end.
    ASSERT_EQ(pair.accepted->pollReadWithTimeout(5.0), 0);
    char buffer[8];
    uint64_t count = 0;
    EXPECT_EQ(pair.accepted->receiveFrom(buffer, sizeof buffer, &count, nullptr), kYResultEndOfStream);
}

// Several threads blocked in waits of one socket at the same time: one cancel ends every one of
// them with -3. The rows include sockets whose descriptor cancel does not shut down (a datagram
// socket, a descriptor kept open for another owner), so nothing but the wake-up reaches their
// waiters. A cancel made when no wait is in progress still leaves later waits answering -120.
TEST(YSocketCrossThreadTest, OneCancelEndsEveryWaitInProgress) {
    YSmartPtr<YServerSocket> server = loopbackListener();
    ASSERT_TRUE(server);
    using Wait = YResult (*)(YSocket*);
    const Wait readWait = [](YSocket* socket) { return socket->pollReadWithTimeout(30.0); };
    const Wait writeWait = [](YSocket* socket) { return socket->waitWritable(30.0); };
    const Wait streamWriteWait = [](YSocket* socket) { return socket->pollWriteWithTimeout(30.0); };
    struct Row {
        const char* name;
        int kind;  // 0 a connection with a full send path, 1 a datagram socket, 2 a kept descriptor
        std::vector<Wait> waits;
    };
    const Row rows[] = {
        {"connection: read and write waits", 0, {readWait, writeWait, streamWriteWait}},
        {"datagram socket: two read waits", 1, {readWait, readWait}},
        {"descriptor kept open: read waits", 2, {readWait, readWait}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TCPPair pair;
        YSmartPtr<YSocket> target;
        int keptDescriptor = -1;
        if (row.kind == 1) {
            target = YSocket::udpSocketBoundToEndpoint(loopbackEndpoint(0).get());
        } else {
            pair = connectPair(server.get());
            ASSERT_TRUE(pair.accepted);
            target = pair.client;
            if (row.kind == 0) {
                ASSERT_NO_FATAL_FAILURE(fillSendPath(target.get()));
            }
            if (row.kind == 2) {
                ASSERT_EQ(target->setKeepDescriptorOpen(), 0);
                keptDescriptor = target->nativeHandle();
            }
        }
        ASSERT_TRUE(target);
        // A wait that timed out leaves nothing behind that would keep the next cancel from waking.
        EXPECT_EQ(target->pollReadWithTimeout(0.0), kYResultWouldBlockRead);

        std::vector<std::atomic<pid_t>> tids(row.waits.size());
        std::vector<std::future<YResult>> done;
        for (size_t i = 0; i < row.waits.size(); ++i) {
            done.push_back(std::async(std::launch::async, [&, i] {
                tids[i] = currentThreadId();
                return row.waits[i](target.get());
            }));
        }
        for (size_t i = 0; i < row.waits.size(); ++i)
            ASSERT_TRUE(waitUntilInSystemCall(tids[i], {SYS_poll, SYS_ppoll})) << i;
        target->cancel();
        for (size_t i = 0; i < row.waits.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(done[i].wait_for(kHandOver), std::future_status::ready);
            EXPECT_EQ(done[i].get(), kYResultCancelled);
        }
        EXPECT_EQ(target->pollReadWithTimeout(30.0), kYResultNotReady);
        EXPECT_EQ(target->waitWritable(30.0), kYResultNotReady);
        if (keptDescriptor >= 0)
            close(keptDescriptor);

        // Cancelled between waits: nothing was woken, and the next wait does not block either.
        if (pair.accepted) {
            pair.accepted->cancel();
            EXPECT_EQ(pair.accepted->pollReadWithTimeout(30.0), kYResultNotReady);
        }
    }
}

}  // namespace
