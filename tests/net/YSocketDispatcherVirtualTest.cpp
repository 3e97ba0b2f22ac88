#include "net/YSocketDispatcherVirtual.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "foundation/YRunLoop.h"
#include "foundation/YThread.h"
#include "net/YSocketAddress.h"
#include "net/YSocketHandleVirtual.h"
#include "net/YSocketInputStream.h"
#include "net/YSocketOutputStream.h"
#include "net/YSocketPosix.h"
#include "net/YSocketVirtual.h"
#include "tests/foundation/YStreamTestSupport.h"

namespace {

constexpr double kWait = 10.0;  // seconds; only reached when something is broken

YSmartPtr<YSocketEndpoint> channelEndpoint(int32_t channel) {
    return YSocketEndpoint::endpointWithIPv4(0, channel);
}

// A dispatcher over one end of a socket pair, through the framework's socket streams.
// A pair whose one end is cancelled while the other still writes: the write must fail with a code,
// not stop the process (the process's own set-up ignores SIGPIPE the same way).
YSmartPtr<YSocketDispatcherVirtual> dispatcherOverDescriptor(int fd) {
    signal(SIGPIPE, SIG_IGN);
    YSmartPtr<YSocketPosix> socket = YSocketPosix::socketWithAcceptedDescriptor(fd, nullptr, 0);
    return YSocketDispatcherVirtual::dispatcherWithStreams(
        YSocketInputStream::inputStreamWithSocket(socket),
        YSocketOutputStream::outputStreamWithSocket(socket));
}

// Writes every byte through the virtual socket, waiting for room whenever it answers -101.
YResult writeAll(YSocket* socket, const uint8_t* bytes, uint64_t length) {
    YSocketVirtual* virtualSocket = yQuery<YSocketVirtual>(socket);
    while (length > 0) {
        uint64_t count = 0;
        YResult result = socket->write(bytes, length, &count, nullptr);
        if (result == kYResultWouldBlockWrite) {
            YResult room = virtualSocket->waitForSpace(kWait);
            if (room < 0)
                return room;
            continue;
        }
        if (result < 0)
            return result;
        bytes += count;
        length -= count;
    }
    return kYResultOK;
}

// Reads until `length` bytes or the end; optionally pausing after each read (a slow reader).
std::vector<uint8_t> socketDispatcherVirtualReadAll(YSocket* socket,
                                                    uint64_t length,
                                                    YResult* end,
                                                    int pauseMicroseconds = 0) {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> chunk(4096);
    *end = kYResultOK;
    while (bytes.size() < length) {
        uint64_t count = 0;
        YResult result = socket->read(chunk.data(), chunk.size(), &count, nullptr);
        if (result == kYResultWouldBlockRead) {
            result = socket->pollReadWithTimeout(kWait);
            if (result == kYResultWouldBlockRead) {
                *end = kYResultTimeout;
                break;
            }
            if (result < 0 && result != kYResultEndOfStream) {
                *end = result;
                break;
            }
            continue;
        }
        if (result < 0) {
            *end = result;
            break;
        }
        const size_t had = bytes.size();
        bytes.resize(had + count);
        std::copy(chunk.begin(), chunk.begin() + static_cast<long>(count),
                  bytes.begin() + static_cast<long>(had));
        if (pauseMicroseconds > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(pauseMicroseconds));
    }
    return bytes;
}

std::vector<uint8_t> socketDispatcherVirtualPattern(uint64_t length, uint32_t seed) {
    std::vector<uint8_t> bytes(length);
    uint32_t state = seed * 2654435761u + 1;
    for (uint64_t i = 0; i < length; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

// One frame as the peer writes it.
std::vector<uint8_t> socketDispatcherVirtualFrame(uint8_t type,
                                                  uint16_t id,
                                                  const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> bytes(5 + payload.size());
    bytes[0] = type;
    bytes[1] = static_cast<uint8_t>(id);
    bytes[2] = static_cast<uint8_t>(id >> 8);
    bytes[3] = static_cast<uint8_t>(payload.size());
    bytes[4] = static_cast<uint8_t>(payload.size() >> 8);
    std::copy(payload.begin(), payload.end(), bytes.begin() + 5);
    return bytes;
}

bool readExactlyFrom(int fd, uint8_t* bytes, size_t length) {
    size_t done = 0;
    while (done < length) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 10000) <= 0)
            return false;
        ssize_t n = read(fd, bytes + done, length - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

struct Frame {
    int type = -1;  // -1: none could be read
    uint16_t id = 0;
    std::vector<uint8_t> payload;
};

// The next frame a dispatcher wrote to the other end `fd` of its pair.
Frame receiveFrame(int fd) {
    Frame result;
    uint8_t header[5];
    if (!readExactlyFrom(fd, header, 5))
        return result;
    result.type = header[0];
    result.id = static_cast<uint16_t>(header[1] | (header[2] << 8));
    result.payload.resize(static_cast<size_t>(header[3] | (header[4] << 8)));
    if (!result.payload.empty() && !readExactlyFrom(fd, result.payload.data(), result.payload.size()))
        result.type = -1;
    return result;
}

// Two started dispatchers over one socket pair.
class YSocketVirtualConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        for (int fd : fds) {
            for (int option : {SO_SNDBUF, SO_RCVBUF}) {
                int size = 0;
                socklen_t length = sizeof(size);
                ASSERT_EQ(getsockopt(fd, SOL_SOCKET, option, &size, &length), 0);
                m_kernelBuffers += static_cast<uint64_t>(size);
            }
        }
        m_a = dispatcherOverDescriptor(fds[0]);
        m_b = dispatcherOverDescriptor(fds[1]);
        ASSERT_TRUE(m_a && m_b);
        m_a->start();
        m_b->start();
    }

    void TearDown() override {
        if (m_a)
            m_a->cancel();
        if (m_b)
            m_b->cancel();
    }

    // New dispatchers over a loopback TCP connection instead of the pair: there a large frame
    // often arrives in several pieces, since a read takes what the kernel has so far.
    void overLoopbackTCP() {
        TearDown();
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        const int connecting = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(connect(connecting, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        const int accepted = accept(listener, nullptr, nullptr);
        close(listener);
        ASSERT_GE(accepted, 0);
        m_a = dispatcherOverDescriptor(connecting);
        m_b = dispatcherOverDescriptor(accepted);
        ASSERT_TRUE(m_a && m_b);
        m_a->start();
        m_b->start();
    }

    // A connection from a to a listener on b's channel: (a's end, b's end).
    void connectPair(YSocketVirtual* listener,
                     int32_t channel,
                     YSmartPtr<YSocket>* aEnd,
                     YSmartPtr<YSocket>* bEnd) {
        YSmartPtr<YSocketVirtual> client = m_a->openUnboundSocket();
        ASSERT_TRUE(client);
        // The acceptance is sent when the application accepts.
        ASSERT_EQ(client->connect(channelEndpoint(channel)), kYResultWouldBlockWrite);
        ASSERT_EQ(listener->acceptWithTimeout(bEnd, kWait), kYResultOK);
        ASSERT_EQ(client->connectWithTimeout(channelEndpoint(channel), 0.0),
                  kYResultFail);  // not new any more
        ASSERT_EQ(client->waitWritable(kWait), kYResultOK);
        *aEnd = client;
    }

    // `count` connections from a to a new listener on b's `channel`, both ends in connect order.
    void connectChannels(int32_t channel,
                         int count,
                         YSmartPtr<YSocketVirtual>* listener,
                         std::vector<YSmartPtr<YSocket>>* clients,
                         std::vector<YSmartPtr<YSocket>>* served) {
        *listener = m_b->openSocket(static_cast<uint16_t>(channel));
        ASSERT_EQ((*listener)->listen(-1), kYResultOK);
        clients->resize(static_cast<size_t>(count));
        served->resize(static_cast<size_t>(count));
        for (size_t i = 0; i < clients->size(); ++i)
            connectPair(*listener, channel, &(*clients)[i], &(*served)[i]);
    }

    YSmartPtr<YSocketDispatcherVirtual> m_a;
    YSmartPtr<YSocketDispatcherVirtual> m_b;
    // What the pair's two ends can hold in the kernel.
    uint64_t m_kernelBuffers = 0;
};

TEST_F(YSocketVirtualConcurrencyTest, ConnectAcceptAndExchangeBothWays) {
    YSmartPtr<YSocketVirtual> listener = m_b->openSocket(7);
    ASSERT_EQ(listener->listen(-1), kYResultOK);
    YSmartPtr<YSocket> client;
    YSmartPtr<YSocket> served;
    connectPair(listener, 7, &client, &served);

    EXPECT_EQ(client->peerEndpoint()->port(), 7);
    EXPECT_EQ(client->localEndpoint()->port(), 1);  // the first id
    EXPECT_EQ(served->localEndpoint()->port(), 7);
    EXPECT_EQ(served->peerEndpoint()->port(), 1);
    EXPECT_EQ(served->nativeHandle(), 0);
    bool readable = false, writable = false;
    EXPECT_EQ(served->waitReadWrite(&readable, &writable, 0.0), kYResultNotImplemented);

    std::vector<uint8_t> ping = socketDispatcherVirtualPattern(1000, 1);
    std::vector<uint8_t> pong = socketDispatcherVirtualPattern(300000, 2);
    ASSERT_EQ(writeAll(client, ping.data(), ping.size()), kYResultOK);
    ASSERT_EQ(writeAll(served, pong.data(), pong.size()), kYResultOK);
    YResult end;
    EXPECT_EQ(socketDispatcherVirtualReadAll(served, ping.size(), &end), ping);
    EXPECT_EQ(end, kYResultOK);
    EXPECT_EQ(socketDispatcherVirtualReadAll(client, pong.size(), &end), pong);
    EXPECT_EQ(end, kYResultOK);
    EXPECT_EQ(client->bytesWritten(), ping.size());
    EXPECT_EQ(client->bytesRead(), pong.size());
}

TEST_F(YSocketVirtualConcurrencyTest, SeveralChannelsAtOnceWithOneSlowReader) {
    constexpr int kChannels = 5;
    // Several rings' worth per channel, so that the slow channel's ring fills and stops the reader
    // for every channel again and again.
    constexpr uint64_t kBytes = 3 * YSocketHandleVirtual::kRingCapacity + 12345;
    YSmartPtr<YSocketVirtual> listener;
    std::vector<YSmartPtr<YSocket>> clients, served;
    connectChannels(1, kChannels, &listener, &clients, &served);

    // The accepted ends arrive in connect order; each writer tags its channel by its pattern.
    std::vector<std::thread> threads;
    std::vector<YResult> writeResults(kChannels, kYResultFail);
    std::vector<YResult> readEnds(kChannels, kYResultFail);
    std::vector<std::vector<uint8_t>> received(kChannels);
    for (int i = 0; i < kChannels; ++i) {
        threads.emplace_back([&, i] {
            std::vector<uint8_t> data = socketDispatcherVirtualPattern(kBytes, 100 + i);
            writeResults[i] = writeAll(clients[i], data.data(), data.size());
        });
        threads.emplace_back([&, i] {
            received[i] = socketDispatcherVirtualReadAll(served[i], kBytes, &readEnds[i], i == 0 ? 200 : 0);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < kChannels; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(writeResults[i], kYResultOK);
        EXPECT_EQ(readEnds[i], kYResultOK);
        EXPECT_TRUE(received[i] == socketDispatcherVirtualPattern(kBytes, 100 + i)) << "channel data differs";
    }
    EXPECT_EQ(m_a->readerResult(), kYResultOK);
    EXPECT_EQ(m_b->readerResult(), kYResultOK);
}

TEST_F(YSocketVirtualConcurrencyTest, ReadersOfWholeFramesOverTCPAreWokenOnlyForNewBytes) {
    // Readers that take a frame's worth at a time often empty the ring while a frame still comes
    // in pieces: a wait they start afterwards must end for new bytes, not for the ones they already
    // took (a wait that ends early with nothing answers -102 before its time-out). Many channels
    // at once, so that frames of every channel interleave.
    constexpr int kChannels = 8;
    constexpr uint64_t kBytes = 4 * 1024 * 1024;
    constexpr uint64_t kWrite = 64 * 1024;
    overLoopbackTCP();
    YSmartPtr<YSocketVirtual> listener;
    std::vector<YSmartPtr<YSocket>> clients, served;
    connectChannels(4, kChannels, &listener, &clients, &served);
    std::vector<std::thread> threads;
    std::vector<YResult> writeResults(kChannels, kYResultFail);
    std::vector<uint64_t> emptyWakes(kChannels, 0);
    std::vector<std::vector<uint8_t>> received(kChannels);
    for (int i = 0; i < kChannels; ++i) {
        threads.emplace_back([&, i] {
            // Writes of 64 KiB: a full frame and one of 5 bytes each, large and small frames mixed.
            const std::vector<uint8_t> data = socketDispatcherVirtualPattern(kBytes, 200 + i);
            writeResults[i] = kYResultOK;
            for (uint64_t done = 0; done < kBytes && writeResults[i] == kYResultOK; done += kWrite)
                writeResults[i] = writeAll(clients[i], data.data() + done, kWrite);
        });
        threads.emplace_back([&, i] {
            std::vector<uint8_t> chunk(kWrite);
            while (received[i].size() < kBytes) {
                uint64_t count = 0;
                const YResult result = served[i]->read(chunk.data(), chunk.size(), &count, nullptr);
                if (result == kYResultWouldBlockRead) {
                    const YResult ready = served[i]->pollReadWithTimeout(kWait);
                    if (ready == kYResultWouldBlockRead)
                        ++emptyWakes[i];
                    else if (ready < 0)
                        return;
                    continue;
                }
                if (result < 0)
                    return;
                received[i].insert(received[i].end(), chunk.begin(),
                                   chunk.begin() + static_cast<long>(count));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < kChannels; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(writeResults[i], kYResultOK);
        EXPECT_EQ(emptyWakes[i], 0u);
        EXPECT_TRUE(received[i] == socketDispatcherVirtualPattern(kBytes, 200 + i)) << "channel data differs";
    }
}

TEST_F(YSocketVirtualConcurrencyTest, ChannelNobodyReadsHoldsABoundedAmount) {
    // Nothing reads the accepted end: the writer must come to a stop after at most the receiving
    // channel's ring, the receiving reader's buffer, the kernel's buffers and the sending output
    // buffer, and not after whatever it offers.
    const uint64_t bound = YSocketHandleVirtual::kRingCapacity +
                           YSocketDispatcherVirtual::kReceiveBufferSize + m_kernelBuffers +
                           YSocketDispatcherVirtual::kOutputBufferSize;
    YSmartPtr<YSocketVirtual> listener = m_b->openSocket(8);
    ASSERT_EQ(listener->listen(-1), kYResultOK);
    YSmartPtr<YSocket> client, served;
    connectPair(listener, 8, &client, &served);
    YSocketVirtual* writer = yQuery<YSocketVirtual>(client.get());
    const std::vector<uint8_t> data = socketDispatcherVirtualPattern(2 * bound, 10);
    uint64_t accepted = 0;
    while (accepted < data.size()) {
        uint64_t count = 0;
        YResult result = client->write(data.data() + accepted, data.size() - accepted, &count, nullptr);
        if (result == kYResultOK) {
            accepted += count;
            continue;
        }
        ASSERT_EQ(result, kYResultWouldBlockWrite);
        // A short wait that finds no room either: the pipeline is full (the bound below holds
        // whenever the loop stops).
        if (writer->waitForSpace(0.05) == kYResultWouldBlockWrite)
            break;
    }
    EXPECT_LE(accepted, bound);

    // Once the application reads, everything arrives, in order.
    YResult end;
    EXPECT_TRUE(socketDispatcherVirtualReadAll(served, accepted, &end) ==
                std::vector<uint8_t>(data.begin(), data.begin() + static_cast<long>(accepted)))
        << "channel data differs";
    EXPECT_EQ(end, kYResultOK);
}

TEST_F(YSocketVirtualConcurrencyTest, RefusalsStayWithTheirChannel) {
    // Nobody listens on 99.
    YSmartPtr<YSocketVirtual> stray = m_a->openUnboundSocket();
    EXPECT_EQ(stray->connectWithTimeout(channelEndpoint(99), kWait), kYResultConnectionRefused);

    // Backlog 1: the second request before an accept is refused, the first still works.
    YSmartPtr<YSocketVirtual> listener = m_b->openSocket(2);
    ASSERT_EQ(listener->listen(1), kYResultOK);
    YSmartPtr<YSocketVirtual> first = m_a->openUnboundSocket();
    EXPECT_EQ(first->connect(channelEndpoint(2)), kYResultWouldBlockWrite);
    ASSERT_EQ(listener->pollReadWithTimeout(kWait), kYResultOK);
    YSmartPtr<YSocketVirtual> second = m_a->openUnboundSocket();
    EXPECT_EQ(second->connectWithTimeout(channelEndpoint(2), kWait), kYResultConnectionRefused);
    YSmartPtr<YSocket> served;
    ASSERT_EQ(listener->acceptWithTimeout(&served, kWait), kYResultOK);
    EXPECT_EQ(first->waitWritable(kWait), kYResultOK);
    const uint8_t bytes[] = {1, 2, 3};
    ASSERT_EQ(writeAll(first, bytes, sizeof(bytes)), kYResultOK);
    YResult end;
    EXPECT_EQ(socketDispatcherVirtualReadAll(served, 3, &end), std::vector<uint8_t>(bytes, bytes + 3));

    // A second connect on one socket is refused by its state.
    EXPECT_EQ(first->connect(channelEndpoint(2)), kYResultFail);
    EXPECT_EQ(listener->listen(1), kYResultFail);
    EXPECT_EQ(m_a->readerResult(), kYResultOK);
    EXPECT_EQ(m_b->readerResult(), kYResultOK);
}

TEST_F(YSocketVirtualConcurrencyTest, PeerDisconnectDrainsThenEnds) {
    YSmartPtr<YSocketVirtual> listener = m_b->openSocket(3);
    ASSERT_EQ(listener->listen(-1), kYResultOK);
    YSmartPtr<YSocket> client;
    YSmartPtr<YSocket> served;
    connectPair(listener, 3, &client, &served);
    std::vector<uint8_t> data = socketDispatcherVirtualPattern(5000, 3);
    ASSERT_EQ(writeAll(client, data.data(), data.size()), kYResultOK);
    client = nullptr;  // closes and tells the peer

    YSocketVirtual* end = yQuery<YSocketVirtual>(served.get());
    YResult result;
    EXPECT_EQ(socketDispatcherVirtualReadAll(served, data.size(), &result), data);
    EXPECT_EQ(served->pollReadWithTimeout(kWait), kYResultEndOfStream);
    uint8_t byte;
    uint64_t count = 9;
    EXPECT_EQ(served->read(&byte, 1, &count, nullptr), kYResultEndOfStream);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(end->pollEvents(kYRunLoopEventReadable), kYRunLoopEventEndOfStream);
    // Writing towards a closed connection is not reported as sent.
    EXPECT_EQ(served->write(&byte, 1, &count, nullptr), kYResultEndOfStream);
}

TEST_F(YSocketVirtualConcurrencyTest, BindAndCancel) {
    YSmartPtr<YSocketVirtual> one = m_a->openUnboundSocket();
    YSmartPtr<YSocketVirtual> two = m_a->openUnboundSocket();
    EXPECT_EQ(one->bind(channelEndpoint(40)), kYResultOK);
    EXPECT_EQ(one->localEndpoint()->port(), 40);
    EXPECT_EQ(two->bind(channelEndpoint(40)), kYResultAddressInUse);
    EXPECT_FALSE(two->localEndpoint());
    ASSERT_EQ(one->listen(-1), kYResultOK);

    // A waiter on another thread is woken by the cancel.
    YResult waited = kYResultOK;
    std::thread waiter([&] { waited = one->pollReadWithTimeout(kWait); });
    m_a->cancel();
    waiter.join();
    EXPECT_EQ(waited, kYResultCancelled);
    EXPECT_EQ(one->pollReadWithTimeout(0.0), kYResultCancelled);
    EXPECT_FALSE(m_a->openSocket(5));
    EXPECT_EQ(two->bind(channelEndpoint(41)), kYResultEndOfStream);
    YSmartPtr<YSocket> accepted;
    EXPECT_EQ(one->accept(&accepted), kYResultEndOfStream);
    EXPECT_EQ(one->waitForSpace(0.0), kYResultEndOfStream);
}

TEST_F(YSocketVirtualConcurrencyTest, ConnectionIdsWrapAndSkipOpenOnes) {
    YSmartPtr<YSocketVirtual> listener = m_b->openSocket(9);
    ASSERT_EQ(listener->listen(-1), kYResultOK);
    YSmartPtr<YSocket> first, firstServed;
    connectPair(listener, 9, &first, &firstServed);
    ASSERT_EQ(first->localEndpoint()->port(), 1);

    m_a->setConnectionCounter(65534);
    YSmartPtr<YSocket> last, lastServed;
    connectPair(listener, 9, &last, &lastServed);
    EXPECT_EQ(last->localEndpoint()->port(), 65535);
    // Next comes 0 (never used) and 1 (still open): the id after them.
    YSmartPtr<YSocket> wrapped, wrappedServed;
    connectPair(listener, 9, &wrapped, &wrappedServed);
    EXPECT_EQ(wrapped->localEndpoint()->port(), 2);

    // Each keeps its own bytes.
    std::vector<YSmartPtr<YSocket>> clients = {first, last, wrapped};
    std::vector<YSmartPtr<YSocket>> served = {firstServed, lastServed, wrappedServed};
    for (size_t i = 0; i < clients.size(); ++i) {
        std::vector<uint8_t> data = socketDispatcherVirtualPattern(777, 50 + static_cast<uint32_t>(i));
        ASSERT_EQ(writeAll(clients[i], data.data(), data.size()), kYResultOK);
    }
    for (size_t i = 0; i < served.size(); ++i) {
        YResult end;
        EXPECT_EQ(socketDispatcherVirtualReadAll(served[i], 777, &end),
                  socketDispatcherVirtualPattern(777, 50 + static_cast<uint32_t>(i)))
            << i;
    }

    // Once the first is closed its id is free again.
    clients.clear();
    served.clear();
    first = nullptr;
    firstServed = nullptr;
    m_a->setConnectionCounter(65535);
    YSmartPtr<YSocketVirtual> again = m_a->openUnboundSocket();
    EXPECT_EQ(again->connect(channelEndpoint(9)), kYResultWouldBlockWrite);
    EXPECT_EQ(again->localEndpoint()->port(), 1);
}

TEST_F(YSocketVirtualConcurrencyTest, AsyncConnectAndAcceptOnRunLoops) {
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    ASSERT_TRUE(loop);
    std::thread runner([&] { (void)loop->run(); });

    struct Target : public YObject {
        std::atomic<int> connected{1};
        std::atomic<int> accepted{1};
        YSmartPtr<YSocket> acceptedSocket;
        void onConnect(YSmartPtr<YSocket>, YResult result) { connected = result; }
        void onAccept(YSmartPtr<YServerSocket>, YResult result, YSmartPtr<YSocket> socket) {
            acceptedSocket = socket;
            accepted = result;
        }
    };
    YSmartPtr<Target> target(new Target());
    YSmartPtr<YSocketVirtual> listener = m_b->openSocket(0);
    ASSERT_EQ(listener->listen(1), kYResultOK);
    ASSERT_EQ(
        listener->acceptAsync(loop, ySelector(target.get(), &Target::onAccept), "VKPServer Channel Zero"),
        kYResultOK);
    YSmartPtr<YSocketVirtual> client = m_a->openUnboundSocket();
    EXPECT_EQ(
        client->connectAsync(loop, channelEndpoint(0), ySelector(target.get(), &Target::onConnect), nullptr),
        kYResultWouldBlockWrite);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((target->connected == 1 || target->accepted == 1) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(target->connected, kYResultOK);
    EXPECT_EQ(target->accepted, kYResultOK);
    loop->stop();
    runner.join();
    ASSERT_TRUE(target->acceptedSocket);
    const uint8_t hello[] = "hello";
    ASSERT_EQ(writeAll(client, hello, sizeof(hello)), kYResultOK);
    YResult end;
    EXPECT_EQ(socketDispatcherVirtualReadAll(target->acceptedSocket, sizeof(hello), &end),
              std::vector<uint8_t>(hello, hello + sizeof(hello)));
    target->acceptedSocket = nullptr;
}

// One dispatcher; the test speaks the frame protocol itself on the other end of the pair.
class YSocketVirtualRawPeerConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        m_dispatcher = dispatcherOverDescriptor(fds[0]);
        m_raw = fds[1];
        ASSERT_TRUE(m_dispatcher);
        m_dispatcher->start();
    }

    void TearDown() override {
        if (m_dispatcher)
            m_dispatcher->cancel();
        if (m_raw >= 0)
            close(m_raw);
    }

    void send(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(write(m_raw, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    Frame receive() { return receiveFrame(m_raw); }

    // A connection of the dispatcher's to the raw peer, which accepts it.
    YSmartPtr<YSocketVirtual> connectOut(uint16_t channel, uint16_t* id) {
        YSmartPtr<YSocketVirtual> socket = m_dispatcher->openUnboundSocket();
        EXPECT_EQ(socket->connect(channelEndpoint(channel)), kYResultWouldBlockWrite);
        Frame request = receive();
        EXPECT_EQ(request.type, kYVirtualFrameConnectionRequest);
        EXPECT_EQ(request.payload,
                  (std::vector<uint8_t>{static_cast<uint8_t>(channel), static_cast<uint8_t>(channel >> 8)}));
        *id = request.id;
        send(socketDispatcherVirtualFrame(kYVirtualFrameConnectionAccepted, request.id, {}));
        EXPECT_EQ(socket->waitWritable(kWait), kYResultOK);
        return socket;
    }

    YSmartPtr<YSocketDispatcherVirtual> m_dispatcher;
    int m_raw = -1;
};

TEST_F(YSocketVirtualRawPeerConcurrencyTest, LargeWriteSendsOneFullFrame) {
    uint16_t id = 0;
    YSmartPtr<YSocketVirtual> socket = connectOut(12, &id);
    EXPECT_EQ(id, 1);
    std::vector<uint8_t> data = socketDispatcherVirtualPattern(200000, 4);
    uint64_t count = 0;
    ASSERT_EQ(socket->write(data.data(), data.size(), &count, nullptr), kYResultOK);
    EXPECT_EQ(count, YSocketDispatcherVirtual::kMaxDataPayload);
    Frame sent = receive();
    EXPECT_EQ(sent.type, kYVirtualFrameData);
    EXPECT_EQ(sent.id, 1);
    EXPECT_TRUE(std::equal(sent.payload.begin(), sent.payload.end(), data.begin()));
    EXPECT_EQ(sent.payload.size(), YSocketDispatcherVirtual::kMaxDataPayload);
}

// A gather send of a small header and a large payload makes the one full frame a single write of
// them together would, not a frame for the header alone.
TEST_F(YSocketVirtualRawPeerConcurrencyTest, GatherSendFillsOneFrameAcrossThePieces) {
    uint16_t id = 0;
    YSmartPtr<YSocketVirtual> socket = connectOut(12, &id);
    std::vector<uint8_t> data = socketDispatcherVirtualPattern(200000, 4);
    const YWritePiece pieces[] = {{data.data(), 5}, {data.data() + 5, 0}, {data.data() + 5, data.size() - 5}};
    uint64_t count = 0;
    ASSERT_EQ(socket->sendGather(pieces, 3, &count), kYResultOK);
    EXPECT_EQ(count, YSocketDispatcherVirtual::kMaxDataPayload);
    Frame sent = receive();
    EXPECT_EQ(sent.type, kYVirtualFrameData);
    EXPECT_EQ(sent.payload.size(), YSocketDispatcherVirtual::kMaxDataPayload);
    EXPECT_TRUE(std::equal(sent.payload.begin(), sent.payload.end(), data.begin()));
}

TEST_F(YSocketVirtualRawPeerConcurrencyTest, LateFramesAfterCloseStayWithTheirChannel) {
    uint16_t closedId = 0, openId = 0;
    YSmartPtr<YSocketVirtual> closing = connectOut(20, &closedId);
    YSmartPtr<YSocketVirtual> staying = connectOut(20, &openId);
    closing = nullptr;
    Frame disconnect = receive();
    EXPECT_EQ(disconnect.type, kYVirtualFrameDisconnect);
    EXPECT_EQ(disconnect.id, closedId);

    // Data the peer sent before it saw the disconnect, then data for the open channel.
    send(socketDispatcherVirtualFrame(kYVirtualFrameData, closedId, {9, 9, 9}));
    send(socketDispatcherVirtualFrame(kYVirtualFrameData, openId, {1, 2, 3, 4}));
    YResult end;
    EXPECT_EQ(socketDispatcherVirtualReadAll(staying, 4, &end), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(end, kYResultOK);

    // Nothing went back for the late frame: the next frame is the open channel's data.
    const uint8_t reply[] = {7};
    ASSERT_EQ(writeAll(staying, reply, 1), kYResultOK);
    Frame next = receive();
    EXPECT_EQ(next.type, kYVirtualFrameData);
    EXPECT_EQ(next.id, openId);
    EXPECT_EQ(m_dispatcher->readerResult(), kYResultOK);
    EXPECT_EQ(staying->handle()->state(), kYVirtualHandleConnected);

    // Data for an id that never existed still answers an error frame.
    send(socketDispatcherVirtualFrame(kYVirtualFrameData, 4000, {1}));
    Frame error = receive();
    EXPECT_EQ(error.type, kYVirtualFrameError);
    EXPECT_EQ(error.id, 4000);
}

TEST_F(YSocketVirtualRawPeerConcurrencyTest, FirstPieceOfAFrameReachesTheReaderBeforeTheRest) {
    // The peer sends the rest of a frame only after the application has read its first piece: a
    // reader that woke the application only for whole frames, or only once many bytes had piled
    // up, would leave both sides waiting.
    struct Row {
        const char* name;
        size_t frameLength;
        size_t firstPiece;
    };
    const Row rows[] = {
        {"rest through the receive buffer", 3000, 1000},
        {"rest read straight into the ring", 30000, 10000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uint16_t id = 0;
        YSmartPtr<YSocketVirtual> socket = connectOut(30, &id);
        const std::vector<uint8_t> payload =
            socketDispatcherVirtualPattern(row.frameLength, static_cast<uint32_t>(row.frameLength));
        const std::vector<uint8_t> bytes = socketDispatcherVirtualFrame(kYVirtualFrameData, id, payload);
        const long split = 5 + static_cast<long>(row.firstPiece);
        send(std::vector<uint8_t>(bytes.begin(), bytes.begin() + split));
        YResult end;
        EXPECT_EQ(socketDispatcherVirtualReadAll(socket, row.firstPiece, &end),
                  std::vector<uint8_t>(payload.begin(), payload.begin() + split - 5));
        ASSERT_EQ(end, kYResultOK);
        send(std::vector<uint8_t>(bytes.begin() + split, bytes.end()));
        EXPECT_EQ(socketDispatcherVirtualReadAll(socket, row.frameLength - row.firstPiece, &end),
                  std::vector<uint8_t>(payload.begin() + split - 5, payload.end()));
        EXPECT_EQ(end, kYResultOK);
        socket = nullptr;
        EXPECT_EQ(receive().type, kYVirtualFrameDisconnect);
    }
    EXPECT_EQ(m_dispatcher->readerResult(), kYResultOK);
}

TEST_F(YSocketVirtualRawPeerConcurrencyTest, HeaderTimeoutsDoNotEndTheReader) {
    m_dispatcher->cancel();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    close(m_raw);
    m_raw = fds[1];
    YSmartPtr<YSocketPosix> socket = YSocketPosix::socketWithAcceptedDescriptor(fds[0], nullptr, 0);
    YSmartPtr<YSocketInputStream> input = YSocketInputStream::inputStreamWithSocket(socket);
    input->setTimeout(0.02);
    m_dispatcher = YSocketDispatcherVirtual::dispatcherWithStreams(
        input, YSocketOutputStream::outputStreamWithSocket(socket));
    YSmartPtr<YSocketVirtual> listener = m_dispatcher->openSocket(6);
    ASSERT_EQ(listener->listen(-1), kYResultOK);
    m_dispatcher->start();
    // Let several header reads time out (the time passing is the point, not a readiness wait).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    send(socketDispatcherVirtualFrame(kYVirtualFrameConnectionRequest, 3, {6, 0}));
    YSmartPtr<YSocket> served;
    ASSERT_EQ(listener->acceptWithTimeout(&served, kWait), kYResultOK);
    Frame accepted = receive();
    EXPECT_EQ(accepted.type, kYVirtualFrameConnectionAccepted);
    EXPECT_EQ(accepted.id, 3);
    // A header that arrives in two pieces around a time-out is still read whole.
    send({kYVirtualFrameData, 3, 0});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    send({2, 0, 0xAB, 0xCD});
    YResult end;
    EXPECT_EQ(socketDispatcherVirtualReadAll(served, 2, &end), (std::vector<uint8_t>{0xAB, 0xCD}));
    EXPECT_EQ(m_dispatcher->readerResult(), kYResultOK);
}

// Frames a peer of another version may send: each is read whole and passed over or taken, and the
// connection's next data still arrives in order.
TEST_F(YSocketVirtualRawPeerConcurrencyTest, ToleratedFramesKeepTheReaderGoing) {
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;     // sent on the connection of id 1
        std::vector<uint8_t> delivered;  // what they bring to that connection
    };
    const std::vector<uint8_t> largest = socketDispatcherVirtualPattern(65535, 11);
    std::vector<uint8_t> unknownLargest = socketDispatcherVirtualFrame(200, 1, largest);
    const Row rows[] = {
        {"unknown type", {9, 1, 0, 0, 0}, {}},
        // Its payload holds what would be a data frame: it must not be read as one.
        {"unknown type with a payload", {6, 1, 0, 6, 0, 3, 1, 0, 1, 0, 0x55}, {}},
        {"unknown type with the largest payload", unknownLargest, {}},
        {"disconnect with a payload for no connection", {4, 77, 0, 2, 0, 1, 2}, {}},
        {"empty data frame", {3, 1, 0, 0, 0}, {}},
        {"data frame above what this side sends",
         socketDispatcherVirtualFrame(kYVirtualFrameData, 1, socketDispatcherVirtualPattern(65532, 3)),
         socketDispatcherVirtualPattern(65532, 3)},
        {"data frame of the largest length", socketDispatcherVirtualFrame(kYVirtualFrameData, 1, largest),
         largest},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        uint16_t id = 0;
        YSmartPtr<YSocketVirtual> socket = connectOut(20, &id);
        ASSERT_EQ(id, 1);
        send(row.bytes);
        send(socketDispatcherVirtualFrame(kYVirtualFrameData, 1, {0xEE}));
        std::vector<uint8_t> expected = row.delivered;
        expected.push_back(0xEE);
        YResult end;
        EXPECT_EQ(socketDispatcherVirtualReadAll(socket, expected.size(), &end), expected);
        EXPECT_EQ(end, kYResultOK);
        EXPECT_EQ(m_dispatcher->readerResult(), kYResultOK);
        EXPECT_EQ(socket->handle()->state(), kYVirtualHandleConnected);
        // Nothing was answered to them: the next frame out is the socket's own.
        const uint8_t reply[] = {7};
        ASSERT_EQ(writeAll(socket, reply, 1), kYResultOK);
        EXPECT_EQ(receive().type, kYVirtualFrameData);
    }
}

TEST_F(YSocketVirtualRawPeerConcurrencyTest, ControlFramesWithPayloadsAreTaken) {
    // An acceptance with a payload completes the connect.
    YSmartPtr<YSocketVirtual> socket = m_dispatcher->openUnboundSocket();
    ASSERT_EQ(socket->connect(channelEndpoint(9)), kYResultWouldBlockWrite);
    Frame request = receive();
    ASSERT_EQ(request.type, kYVirtualFrameConnectionRequest);
    send(socketDispatcherVirtualFrame(kYVirtualFrameConnectionAccepted, request.id, {1, 2, 3}));
    EXPECT_EQ(socket->waitWritable(kWait), kYResultOK);

    // A request with bytes beyond its channel is queued and accepted.
    YSmartPtr<YSocketVirtual> listener = m_dispatcher->openSocket(8);
    ASSERT_EQ(listener->listen(-1), kYResultOK);
    send(socketDispatcherVirtualFrame(kYVirtualFrameConnectionRequest, 40, {8, 0, 0xAA, 0xBB}));
    YSmartPtr<YSocket> served;
    ASSERT_EQ(listener->acceptWithTimeout(&served, kWait), kYResultOK);
    Frame accepted = receive();
    EXPECT_EQ(accepted.type, kYVirtualFrameConnectionAccepted);
    EXPECT_EQ(accepted.id, 40);
    EXPECT_EQ(served->localEndpoint()->port(), 8);

    // A rejection with a payload fails the connect it answers.
    YSmartPtr<YSocketVirtual> refused = m_dispatcher->openUnboundSocket();
    ASSERT_EQ(refused->connect(channelEndpoint(9)), kYResultWouldBlockWrite);
    request = receive();
    send(socketDispatcherVirtualFrame(kYVirtualFrameConnectionRejected, request.id, {0}));
    EXPECT_EQ(refused->waitWritable(kWait), kYResultConnectionRefused);
    EXPECT_EQ(m_dispatcher->readerResult(), kYResultOK);
}

TEST_F(YSocketVirtualRawPeerConcurrencyTest, FailingFramesEndTheReaderWithACode) {
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        YResult expected;
    };
    const Row rows[] = {
        {"request without a payload", {0, 1, 0, 0, 0}, kYResultFail},
        {"request without its whole channel", {0, 1, 0, 1, 0, 7}, kYResultFail},
        {"error frame", {5, 1, 0, 0, 0}, kYResultFail},
        {"error frame with a payload", {5, 1, 0, 1, 0, 0}, kYResultFail},
        {"header cut short", {3, 1}, kYResultEndOfStream},
        {"payload cut short", {3, 1, 0, 10, 0, 1, 2, 3}, kYResultEndOfStream},
        {"unknown frame's payload cut short", {9, 1, 0, 10, 0, 1, 2, 3}, kYResultEndOfStream},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        YSmartPtr<YSocketVirtual> listener = m_dispatcher->openSocket(3);
        ASSERT_EQ(listener->listen(-1), kYResultOK);
        send(row.bytes);
        if (row.expected == kYResultEndOfStream) {
            shutdown(m_raw, SHUT_WR);
        }
        EXPECT_EQ(listener->pollReadWithTimeout(kWait), row.expected);
        EXPECT_EQ(m_dispatcher->readerResult(), row.expected);
        // The dispatcher is not cancelled: sockets can still be opened.
        EXPECT_TRUE(m_dispatcher->openSocket(4));
    }
}

// The output goes to a destination that takes nothing, so the output buffer keeps every byte
// written and its room is known exactly. A socket may look writable (to a waiter, to a run loop,
// to canWrite) only when a full data frame fits beyond the reserve kept for control frames: with
// less, a writer woken for room would spin on -101 or send frames of a few bytes.
// A started dispatcher whose output goes to `output` (which takes only the room the test gives
// it) and one connection of it, accepted by a peer that sends nothing else.
void connectOverGatedOutput(ytest::YGatedOutputStream* output,
                            YSmartPtr<YSocketDispatcherVirtual>* dispatcher,
                            YSmartPtr<YSocketVirtual>* socket) {
    YSmartPtr<ytest::YPipeLikeInputStream> input(new ytest::YPipeLikeInputStream());
    *dispatcher = YSocketDispatcherVirtual::dispatcherWithStreams(input, output);
    ASSERT_TRUE(*dispatcher);
    (*dispatcher)->start();
    *socket = (*dispatcher)->openUnboundSocket();
    ASSERT_EQ((*socket)->connect(channelEndpoint(3)), kYResultWouldBlockWrite);
    const std::vector<uint8_t> accepted = socketDispatcherVirtualFrame(kYVirtualFrameConnectionAccepted, 1, {});
    input->push(accepted.data(), accepted.size());
    ASSERT_EQ((*socket)->waitWritable(kWait), kYResultOK);
}

TEST(YSocketDispatcherVirtualWriteRoomConcurrencyTest, WritableOnlyWhenAFullFrameFits) {
    constexpr uint64_t kReserve = YSocketDispatcherVirtual::kWriteReserve;
    constexpr uint64_t kMaxPayload = YSocketDispatcherVirtual::kMaxDataPayload;
    constexpr uint64_t kFullFrame = YSocketDispatcherVirtual::kHeaderLength + kMaxPayload;
    struct Row {
        const char* name;
        uint64_t room;       // free bytes in the output buffer before the write
        YResult waitAnswer;  // of waitForSpace without waiting
        YResult write;
        uint64_t sent;  // data bytes the write sends
    };
    const Row rows[] = {
        {"no more than the reserve", kReserve, kYResultWouldBlockWrite, kYResultWouldBlockWrite, 0},
        {"a few bytes beyond the reserve", kReserve + 8, kYResultWouldBlockWrite, kYResultOK, 8},
        {"a byte short of the largest payload", kReserve + kMaxPayload - 1, kYResultWouldBlockWrite,
         kYResultOK, kMaxPayload - 1},
        {"the largest payload beyond the reserve", kReserve + kMaxPayload, kYResultOK, kYResultOK,
         kMaxPayload},
    };
    const std::vector<uint8_t> data = socketDispatcherVirtualPattern(200000, 9);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<ytest::YGatedOutputStream> output(new ytest::YGatedOutputStream());
        YSmartPtr<YSocketDispatcherVirtual> dispatcher;
        YSmartPtr<YSocketVirtual> socket;
        ASSERT_NO_FATAL_FAILURE(connectOverGatedOutput(output, &dispatcher, &socket));

        // The request (7 bytes) is in the buffer; fill it up to the row's room, frame by frame.
        uint64_t toFill = YSocketDispatcherVirtual::kOutputBufferSize - 7 - row.room;
        while (toFill > 0) {
            const uint64_t frameBytes = toFill < kFullFrame ? toFill : kFullFrame;
            ASSERT_GT(frameBytes, YSocketDispatcherVirtual::kHeaderLength);
            uint64_t count = 0;
            ASSERT_EQ(socket->write(data.data(), frameBytes - 5, &count, nullptr), kYResultOK);
            ASSERT_EQ(count, frameBytes - 5);
            toFill -= frameBytes;
        }

        EXPECT_EQ(socket->waitForSpace(0.0), row.waitAnswer);
        EXPECT_EQ(socket->canWrite(), row.waitAnswer == kYResultOK);
        EXPECT_EQ(socket->pollEvents(kYRunLoopEventWritable),
                  row.waitAnswer == kYResultOK ? kYRunLoopEventWritable : 0u);
        uint64_t count = 0;
        EXPECT_EQ(socket->write(data.data(), data.size(), &count, nullptr), row.write);
        EXPECT_EQ(count, row.sent);
        dispatcher->cancel();
    }
}

// One valid stream, cut into pieces of every size in a list (with empty and zero-count reads
// between them), read by the dispatcher's reader on the test thread: every channel must get its
// bytes whole and in order, and the dispatcher must answer exactly the frames that call for it,
// wherever a cut falls (inside a header, inside a payload, at a frame boundary).
// Writers that wait for room take turns on the output buffer. Each case starts with the buffer
// full and its destination taking nothing, and several writers waiting; none may be left waiting
// when its turn should have come (a writer left in line would answer only at its time-out, which
// the long waits below make a hang).
TEST(YSocketDispatcherVirtualWriteRoomConcurrencyTest, WritersWaitingForRoomTakeTurns) {
    constexpr int kWriters = 6;
    constexpr double kLongWait = 1000.0;  // seconds; never reached unless a turn is lost
    enum class Release { room, cancel };
    struct Row {
        const char* name;
        Release release;
        std::vector<YResult> answers;  // what every long wait may answer
    };
    const Row rows[] = {
        {"room reaches every writer in turn", Release::room, {kYResultOK}},
        // The buffer's cancel, or the dispatcher's for a writer that looks again afterwards.
        {"a cancel reaches every writer in line", Release::cancel, {kYResultCancelled, kYResultEndOfStream}},
    };
    const std::vector<uint8_t> data = socketDispatcherVirtualPattern(YSocketDispatcherVirtual::kMaxDataPayload, 5);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<ytest::YGatedOutputStream> output(new ytest::YGatedOutputStream());
        YSmartPtr<YSocketDispatcherVirtual> dispatcher;
        YSmartPtr<YSocketVirtual> socket;
        ASSERT_NO_FATAL_FAILURE(connectOverGatedOutput(output, &dispatcher, &socket));
        for (;;) {
            uint64_t count = 0;
            const YResult result = socket->write(data.data(), data.size(), &count, nullptr);
            if (result == kYResultWouldBlockWrite)
                break;
            ASSERT_EQ(result, kYResultOK);
        }

        std::vector<std::future<YResult>> waits;
        for (int i = 0; i < kWriters; ++i)
            waits.push_back(std::async(std::launch::async, [&] { return socket->waitForSpace(kLongWait); }));
        // A short wait behind the long ones ends at its own time-out.
        EXPECT_EQ(socket->waitForSpace(0.05), kYResultWouldBlockWrite);
        if (row.release == Release::room)
            output->giveRoom(YSocketDispatcherVirtual::kOutputBufferSize);
        else
            dispatcher->cancel();
        for (std::future<YResult>& wait : waits) {
            ASSERT_EQ(wait.wait_for(std::chrono::duration<double>(kWait)), std::future_status::ready);
            const YResult answer = wait.get();
            EXPECT_NE(std::find(row.answers.begin(), row.answers.end(), answer), row.answers.end()) << answer;
        }
        dispatcher->cancel();
    }
}

TEST(YSocketDispatcherVirtualReaderTest, StreamCutAtManyChunkSizes) {
    // Sizes around the header, the direct-read threshold and the largest payload; some frames are
    // large enough to go straight into their ring, some just too small, and a run of small frames
    // in the middle makes the reader go back to reading as much as its buffer takes. Nothing reads
    // the channels until the end, so their rings grow from their first delivery on.
    const std::vector<uint8_t> one100 = socketDispatcherVirtualPattern(100, 1),
                               two65531 = socketDispatcherVirtualPattern(65531, 2),
                               one9000 = socketDispatcherVirtualPattern(9000, 3),
                               two5 = socketDispatcherVirtualPattern(5, 4),
                               one8191 = socketDispatcherVirtualPattern(8191, 5),
                               one65531 = socketDispatcherVirtualPattern(65531, 6);
    std::vector<uint8_t> stream;
    auto add = [&stream](uint8_t type, uint16_t id, const std::vector<uint8_t>& payload) {
        const std::vector<uint8_t> bytes = socketDispatcherVirtualFrame(type, id, payload);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    };
    std::vector<uint8_t> expectedOne, expectedTwo;
    auto data = [&](uint16_t id, const std::vector<uint8_t>& payload) {
        add(kYVirtualFrameData, id, payload);
        std::vector<uint8_t>& expected = id == 1 ? expectedOne : expectedTwo;
        expected.insert(expected.end(), payload.begin(), payload.end());
    };
    // A control payload is read whole and passed over: the largest one, first, is more than the
    // reader's buffer holds before it grows.
    add(kYVirtualFrameConnectionAccepted, 1, socketDispatcherVirtualPattern(65535, 7));
    add(kYVirtualFrameConnectionAccepted, 2, {});
    data(1, one100);
    data(2, two65531);
    data(1, one9000);
    data(2, two5);
    add(kYVirtualFrameConnectionRequest, 600, {99, 0});  // no listener: rejected
    data(1, one8191);
    add(kYVirtualFrameData, 4000, {7, 7, 7});  // no such connection: an error frame
    for (uint8_t i = 0; i < 9; ++i)
        data(2, {i});
    data(1, one65531);
    // While large frames come, a read goes a little beyond the next header: a tail frame that
    // fits with the header after it, one a byte too long, and one the read ends inside of, each
    // followed by a large frame whose first bytes come with that read.
    const uint64_t fits =
        YSocketDispatcherVirtual::kExactReadAhead - 2 * YSocketDispatcherVirtual::kHeaderLength;
    data(2, socketDispatcherVirtualPattern(fits, 8));
    data(1, socketDispatcherVirtualPattern(20000, 9));
    data(2, socketDispatcherVirtualPattern(fits + 1, 10));
    data(1, socketDispatcherVirtualPattern(8192, 11));
    data(2, socketDispatcherVirtualPattern(fits + 40, 12));
    data(1, socketDispatcherVirtualPattern(65531, 13));
    add(kYVirtualFrameDisconnect, 1, {});
    add(kYVirtualFrameDisconnect, 2, {});

    const size_t chunks[] = {1,    2,    3,    4,     5,     6,     7,      13,     4096,
                             8191, 8192, 8197, 65535, 65536, 65541, 262144, 262149, stream.size()};
    for (size_t chunk : chunks) {
        SCOPED_TRACE(chunk);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        signal(SIGPIPE, SIG_IGN);
        YSmartPtr<YSocketPosix> output = YSocketPosix::socketWithAcceptedDescriptor(fds[0], nullptr, 0);
        YSmartPtr<YSocketDispatcherVirtual> dispatcher = YSocketDispatcherVirtual::dispatcherWithStreams(
            ytest::YScriptedInputStream::chunked(stream, chunk),
            YSocketOutputStream::outputStreamWithSocket(output));
        ASSERT_TRUE(dispatcher);
        YSmartPtr<YSocketVirtual> first = dispatcher->openUnboundSocket();
        YSmartPtr<YSocketVirtual> second = dispatcher->openUnboundSocket();
        ASSERT_EQ(first->connect(channelEndpoint(5)), kYResultWouldBlockWrite);
        ASSERT_EQ(second->connect(channelEndpoint(5)), kYResultWouldBlockWrite);

        EXPECT_EQ(dispatcher->readerLoop(), kYResultEndOfStream);

        // Both channels were closed by the peer before the end: what they hold is still theirs.
        YResult end;
        EXPECT_TRUE(socketDispatcherVirtualReadAll(first, expectedOne.size() + 1, &end) == expectedOne)
            << "channel 1 differs";
        EXPECT_EQ(end, kYResultEndOfStream);
        EXPECT_TRUE(socketDispatcherVirtualReadAll(second, expectedTwo.size() + 1, &end) == expectedTwo)
            << "channel 2 differs";
        EXPECT_EQ(end, kYResultEndOfStream);
        const int expectedFrames[][2] = {{kYVirtualFrameConnectionRequest, 1},
                                         {kYVirtualFrameConnectionRequest, 2},
                                         {kYVirtualFrameConnectionRejected, 600},
                                         {kYVirtualFrameError, 4000}};
        for (const auto& expected : expectedFrames) {
            Frame written = receiveFrame(fds[1]);
            EXPECT_EQ(written.type, expected[0]);
            EXPECT_EQ(written.id, expected[1]);
        }
        // Nothing else was written: after the cancel the other end reads the end at once.
        dispatcher->cancel();
        EXPECT_EQ(receiveFrame(fds[1]).type, -1);
        close(fds[1]);
    }
}

}  // namespace
