#include "foundation/YInputStreamAsyncReader.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/MRunLoopSource.h"
#include "foundation/YInputStream.h"
#include "foundation/YRunLoop.h"
#include "foundation/YSmartPtr.h"
#include "net/YSocketPoll.h"
#include "tests/foundation/YStreamTestSupport.h"

// The reader on a real run loop running on a thread of its own: a stream without a descriptor
// (watched as a polled source) and a stream over a socket pair (watched natively by the poller), fed
// from the test's thread.

namespace {

using ytest::patternBytes;
using ytest::YPipeLikeInputStream;

// How long a test waits for a signal before it fails instead of hanging. Never a timing
// expectation: a healthy test gets its signal at once.
constexpr auto kSignalTimeout = std::chrono::seconds(30);

Y_STATICS(YTestSocketSource);
Y_STATICS(YSocketInputStream);

// One end of a non-blocking socket pair as a native run-loop source; the test writes at the other.
class YTestSocketSource
    : public YInheritsImplements1<YObject, MRunLoopSourceNative, YTestSocketSource_statics::typeNameVal> {
public:
    YTestSocketSource() {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, m_fds) != 0)
            m_fds[0] = m_fds[1] = -1;
    }
    ~YTestSocketSource() override {
        if (m_fds[0] >= 0)
            close(m_fds[0]);
        if (m_fds[1] >= 0)
            close(m_fds[1]);
    }
    int32_t nativeHandle() override { return m_fds[0]; }
    int readEnd() const { return m_fds[0]; }
    // Writes everything, waiting for room as a blocking peer would.
    void writeAll(const uint8_t* bytes, size_t length) {
        while (length > 0) {
            ssize_t n = ::write(m_fds[1], bytes, length);
            if (n < 0 && errno == EAGAIN) {
                pollfd item{m_fds[1], POLLOUT, 0};
                ::poll(&item, 1, 1000);
                continue;
            }
            ASSERT_GT(n, 0);
            bytes += n;
            length -= static_cast<size_t>(n);
        }
    }
    // The peer ends its writing side (the reader sees the end of stream).
    void shutdownWriter() { ::shutdown(m_fds[1], SHUT_WR); }

private:
    int m_fds[2];
};

// An input stream over the socket, as the system's descriptor-backed streams are:
// waiting polls the descriptor, reading never blocks, and runLoopSource answers the descriptor's
// source so the run loop watches it natively.
class YSocketInputStream : public YInherits<YInputStream, YSocketInputStream_statics::typeNameVal> {
public:
    using YInputStream::waitForData;

    YResult waitForData(double timeoutSeconds) override {
        if (isCancelled())
            return kYResultCancelled;
        pollfd item{m_socket->readEnd(), POLLIN, 0};
        int n = ::poll(&item, 1, static_cast<int>(timeoutSeconds * 1000));
        if (n == 0)
            return kYResultWouldBlockRead;
        if (n < 0)
            return kYResultFail;
        if (item.revents & POLLIN)
            return kYResultOK;  // the end, too, is left to the read
        return (item.revents & POLLHUP) ? kYResultEndOfStream : kYResultFail;
    }
    YResult read(void* destination, uint64_t maxLength, uint64_t* outCount) override {
        if (outCount)
            *outCount = 0;
        ssize_t n = ::read(m_socket->readEnd(), destination, maxLength);
        if (n < 0)
            return errno == EAGAIN ? kYResultWouldBlockRead : kYResultFail;
        if (n == 0)
            return kYResultEndOfStream;
        if (outCount)
            *outCount = static_cast<uint64_t>(n);
        return kYResultOK;
    }
    YSmartPtr<MRunLoopSource> runLoopSource() override { return YSmartPtr<MRunLoopSource>(m_socket.get()); }

    YSmartPtr<YTestSocketSource> m_socket{new YTestSocketSource()};
};

Y_STATICS(YLoopReadRecorder);

// The completion target. Results arrive on the loop's thread and are handed to the test's thread
// under a mutex. With `again`, every 0 result keeps the bytes and starts the next read at once.
class YLoopReadRecorder : public YInherits<YObject, YLoopReadRecorder_statics::typeNameVal> {
public:
    void start() {
        m_reader->readFromStream(m_stream, m_loop, m_buffer, sizeof m_buffer, &m_count,
                                 ySelector(this, &YLoopReadRecorder::onRead).get());
    }
    void onRead(YResult result) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_results.push_back(result);
        if (result == kYResultOK)
            m_collected.insert(m_collected.end(), m_buffer, m_buffer + m_count);
        if (m_again && result == kYResultOK)
            start();
        m_condition.notify_all();
    }
    // Waits until `count` results arrived; false after kSignalTimeout.
    bool waitForResults(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_condition.wait_for(lock, kSignalTimeout, [&] { return m_results.size() >= count; });
    }
    bool waitForCollected(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_condition.wait_for(lock, kSignalTimeout, [&] { return m_collected.size() >= count; });
    }
    bool waitForEnd() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_condition.wait_for(lock, kSignalTimeout,
                                    [&] { return !m_results.empty() && m_results.back() != kYResultOK; });
    }
    std::vector<YResult> results() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results;
    }
    std::vector<uint8_t> collected() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_collected;
    }
    // Performed on the loop's thread: stops the reader there, then raises the flag.
    void stopOnLoop() {
        m_reader->stop();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        m_condition.notify_all();
    }
    void ping() {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_pings;
        m_condition.notify_all();
    }
    bool waitFor(bool (YLoopReadRecorder::*predicate)() const) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_condition.wait_for(lock, kSignalTimeout, [&] { return (this->*predicate)(); });
    }
    bool isStopped() const { return m_stopped; }
    int pings() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pings;
    }
    bool waitForPings(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_condition.wait_for(lock, kSignalTimeout, [&] { return m_pings >= count; });
    }

    YSmartPtr<YInputStreamAsyncReader> m_reader = YInputStreamAsyncReader::reader();
    YInputStream* m_stream = nullptr;
    YRunLoop* m_loop = nullptr;
    bool m_again = false;

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    uint8_t m_buffer[256] = {};
    uint64_t m_count = 0;
    std::vector<YResult> m_results;
    std::vector<uint8_t> m_collected;
    bool m_stopped = false;
    int m_pings = 0;
};

// A run loop on a thread of its own for each test; stopped and joined at the end.
class YInputStreamAsyncReaderRunLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The loop waits on the network subsystem's poller: without it every run fails at once.
        ASSERT_TRUE(YSocketPoll::socketPoll()) << "the test binary must link net (the run loop's poller)";
        m_loop = YRunLoop::newRunLoop();
        ASSERT_TRUE(m_loop);
        m_thread = std::thread([loop = m_loop] { (void)loop->run(); });
    }
    void TearDown() override {
        if (m_loop)
            m_loop->stop();
        if (m_thread.joinable())
            m_thread.join();
    }
    // Queues a selector behind everything queued so far and waits until it ran: one full turn.
    void roundTrip(YLoopReadRecorder* recorder) {
        const int before = recorder->pings();
        m_loop->performSelector(ySelector(recorder, &YLoopReadRecorder::ping).get(), false);
        ASSERT_TRUE(recorder->waitForPings(before + 1));
    }

    YSmartPtr<YRunLoop> m_loop;
    std::thread m_thread;
};

TEST_F(YInputStreamAsyncReaderRunLoopTest, DataAlreadyThereCompletesOnTheLoop) {
    YSmartPtr<YPipeLikeInputStream> stream(new YPipeLikeInputStream());
    stream->push("hello", 5);
    YSmartPtr<YLoopReadRecorder> recorder(new YLoopReadRecorder());
    recorder->m_stream = stream.get();
    recorder->m_loop = m_loop.get();
    recorder->start();
    ASSERT_TRUE(recorder->waitForResults(1));
    EXPECT_EQ(recorder->results(), std::vector<YResult>{kYResultOK});
    EXPECT_EQ(recorder->collected(), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
}

TEST_F(YInputStreamAsyncReaderRunLoopTest, APolledStreamIsReadWhenDataArrives) {
    YSmartPtr<YPipeLikeInputStream> stream(new YPipeLikeInputStream());
    YSmartPtr<YLoopReadRecorder> recorder(new YLoopReadRecorder());
    recorder->m_stream = stream.get();
    recorder->m_loop = m_loop.get();
    recorder->start();
    EXPECT_TRUE(recorder->m_reader->isWaiting());
    stream->push("abc", 3);
    ASSERT_TRUE(recorder->waitForResults(1));
    EXPECT_EQ(recorder->results(), std::vector<YResult>{kYResultOK});
    EXPECT_EQ(recorder->collected(), (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_FALSE(recorder->m_reader->isWaiting());
}

TEST_F(YInputStreamAsyncReaderRunLoopTest, APolledStreamReadToItsEnd) {
    YSmartPtr<YPipeLikeInputStream> stream(new YPipeLikeInputStream());
    YSmartPtr<YLoopReadRecorder> recorder(new YLoopReadRecorder());
    recorder->m_stream = stream.get();
    recorder->m_loop = m_loop.get();
    recorder->m_again = true;
    recorder->start();
    const std::vector<uint8_t> bytes = patternBytes(3000);
    for (size_t offset = 0; offset < bytes.size(); offset += 333)
        stream->push(bytes.data() + offset, std::min<size_t>(333, bytes.size() - offset));
    stream->setEnd();
    ASSERT_TRUE(recorder->waitForEnd());
    EXPECT_EQ(recorder->results().back(), kYResultEndOfStream);
    EXPECT_EQ(recorder->collected(), bytes);
}

TEST_F(YInputStreamAsyncReaderRunLoopTest, ASocketIsWatchedNativelyAndReadToItsEnd) {
    YSmartPtr<YSocketInputStream> stream(new YSocketInputStream());
    YSmartPtr<YLoopReadRecorder> recorder(new YLoopReadRecorder());
    recorder->m_stream = stream.get();
    recorder->m_loop = m_loop.get();
    recorder->m_again = true;
    recorder->start();
    const std::vector<uint8_t> bytes = patternBytes(5000);
    for (size_t offset = 0; offset < bytes.size(); offset += 777)
        stream->m_socket->writeAll(bytes.data() + offset, std::min<size_t>(777, bytes.size() - offset));
    stream->m_socket->shutdownWriter();
    ASSERT_TRUE(recorder->waitForEnd());
    // The end comes as the end bit or as a read of 0 bytes; either way -103.
    EXPECT_EQ(recorder->results().back(), kYResultEndOfStream);
    // An end reported together with the last bytes ends the read without them (the end bit wins
    // over readable), so only a prefix is guaranteed.
    std::vector<uint8_t> collected = recorder->collected();
    ASSERT_LE(collected.size(), bytes.size());
    EXPECT_TRUE(std::equal(collected.begin(), collected.end(), bytes.begin()));
}

TEST_F(YInputStreamAsyncReaderRunLoopTest, ASocketWithDataBeforeTheEndDeliversEveryByte) {
    YSmartPtr<YSocketInputStream> stream(new YSocketInputStream());
    YSmartPtr<YLoopReadRecorder> recorder(new YLoopReadRecorder());
    recorder->m_stream = stream.get();
    recorder->m_loop = m_loop.get();
    recorder->m_again = true;
    recorder->start();
    const std::vector<uint8_t> bytes = patternBytes(2000);
    stream->m_socket->writeAll(bytes.data(), bytes.size());
    // Wait until everything was read before the writer closes, so no hang-up comes with data.
    ASSERT_TRUE(recorder->waitForCollected(bytes.size()));
    EXPECT_EQ(recorder->collected(), bytes);
    stream->m_socket->shutdownWriter();
    ASSERT_TRUE(recorder->waitForEnd());
    EXPECT_EQ(recorder->results().back(), kYResultEndOfStream);
}

TEST_F(YInputStreamAsyncReaderRunLoopTest, StopOnTheLoopPerformsNothing) {
    YSmartPtr<YPipeLikeInputStream> stream(new YPipeLikeInputStream());
    YSmartPtr<YLoopReadRecorder> recorder(new YLoopReadRecorder());
    recorder->m_stream = stream.get();
    recorder->m_loop = m_loop.get();
    recorder->start();
    m_loop->performSelector(ySelector(recorder.get(), &YLoopReadRecorder::stopOnLoop).get(), false);
    ASSERT_TRUE(recorder->waitFor(&YLoopReadRecorder::isStopped));
    EXPECT_FALSE(recorder->m_reader->isWaiting());
    EXPECT_EQ(m_loop->sourceCount(), 0);
    stream->push("late", 4);
    roundTrip(recorder.get());
    roundTrip(recorder.get());
    EXPECT_TRUE(recorder->results().empty());
}

TEST_F(YInputStreamAsyncReaderRunLoopTest, CancellingTheStreamCompletesWithFail) {
    YSmartPtr<YPipeLikeInputStream> stream(new YPipeLikeInputStream());
    YSmartPtr<YLoopReadRecorder> recorder(new YLoopReadRecorder());
    recorder->m_stream = stream.get();
    recorder->m_loop = m_loop.get();
    recorder->start();
    stream->cancel();
    ASSERT_TRUE(recorder->waitForResults(1));
    EXPECT_EQ(recorder->results(), std::vector<YResult>{kYResultFail});
}

}  // namespace
