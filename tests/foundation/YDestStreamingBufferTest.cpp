#include "foundation/YDestStreamingBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/YThread.h"
#include "tests/foundation/YStreamTestSupport.h"

namespace {

using DestStreamingBufferBytes = std::vector<uint8_t>;

// Tells the test when an object has been destroyed.
struct Gone {
    std::mutex mutex;
    std::condition_variable changed;
    bool gone = false;
    void set() {
        std::lock_guard<std::mutex> lock(mutex);
        gone = true;
        changed.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return gone; });
    }
};

// A destination whose writes take only the room the test gives them: a write blocks (on a
// condition) until room comes, the sink is cancelled (-3) or told to fail (its code). The test
// synchronises on what the sink has seen, never on time.
Y_STATICS(YTestSink);

class YTestSink : public YInherits<YOutputStream, YTestSink_statics::typeNameVal> {
public:
    explicit YTestSink(uint64_t room = 0, Gone* gone = nullptr) : m_room(room), m_gone(gone) {}

    // How the sink answers writeWithoutWaiting: as the base (-7), or from the same room as write
    // (-101 when there is none), or with a failure code of its own while write goes on working.
    enum class Offers { cannotTell, fromRoom, fail };
    void setOffers(Offers offers, uint64_t cap = kNoCap) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_offers = offers;
        m_offerCap = cap;
    }
    YResult writeWithoutWaiting(const YWritePiece* pieces, uint64_t count, uint64_t* accepted) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        *accepted = 0;
        ++m_offersSeen;
        m_offererName = YThread::currentThreadName();
        if (m_offers == Offers::cannotTell)
            return kYResultNotImplemented;
        if (m_offers == Offers::fail || m_failCode < 0)
            return m_failCode < 0 ? m_failCode : kYResultConnectionReset;
        if (isCancelled())
            return kYResultCancelled;
        // At most the cap per offer, so that a gather write is taken in several offers.
        uint64_t budget = std::min(m_room, m_offerCap);
        if (budget == 0)
            return kYResultWouldBlockWrite;
        for (uint64_t i = 0; i < count && budget > 0; ++i) {
            const uint64_t n = std::min(pieces[i].length, budget);
            const uint8_t* bytes = static_cast<const uint8_t*>(pieces[i].bytes);
            m_taken.insert(m_taken.end(), bytes, bytes + n);
            m_room -= n;
            budget -= n;
            *accepted += n;
        }
        m_offeredBytes += *accepted;
        m_changed.notify_all();
        return kYResultOK;
    }
    uint64_t offeredBytes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_offeredBytes;
    }
    int offersSeen() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_offersSeen;
    }
    std::string offererName() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_offererName;
    }
    int writesSeen() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_writesSeen;
    }
    ~YTestSink() override {
        if (m_gone)
            m_gone->set();
    }

    YResult write(const void* bytes, uint64_t length) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_activeWrites;
        ++m_writesSeen;
        if (const char* name = YThread::currentThreadName())
            m_writerName = name;
        m_changed.notify_all();
        const uint8_t* next = static_cast<const uint8_t*>(bytes);
        YResult result = kYResultOK;
        while (length > 0) {
            if (m_failCode < 0) {
                result = m_failCode;
                break;
            }
            if (isCancelled()) {
                result = kYResultCancelled;
                break;
            }
            const uint64_t n = length < m_room ? length : m_room;
            if (n == 0) {
                ++m_blocked;
                m_changed.notify_all();
                m_changed.wait(lock);
                --m_blocked;
                continue;
            }
            m_room -= n;
            m_taken.insert(m_taken.end(), next, next + n);
            next += n;
            length -= n;
            m_changed.notify_all();
        }
        --m_activeWrites;
        m_changed.notify_all();
        return result;
    }
    void cancel() override {
        YOutputStream::cancel();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changed.notify_all();
    }

    void giveRoom(uint64_t n) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_room += n;
        m_changed.notify_all();
    }
    // Room up to n bytes.
    void topUpRoom(uint64_t n) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_room = std::max(m_room, n);
        m_changed.notify_all();
    }
    void failWrites(YResult code) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failCode = code;
        m_changed.notify_all();
    }
    void waitUntilTaken(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_taken.size() >= n; });
    }
    // Until a write waits for room.
    void waitUntilBlocked() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_blocked > 0; });
    }
    DestStreamingBufferBytes taken() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_taken;
    }
    int activeWrites() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_activeWrites;
    }
    std::string writerName() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_writerName;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_room;
    Gone* m_gone;
    YResult m_failCode = kYResultOK;
    DestStreamingBufferBytes m_taken;
    int m_activeWrites = 0;
    int m_blocked = 0;
    std::string m_writerName;
    static constexpr uint64_t kNoCap = UINT64_MAX;
    Offers m_offers = Offers::cannotTell;
    uint64_t m_offerCap = kNoCap;
    uint64_t m_offeredBytes = 0;
    int m_offersSeen = 0;
    int m_writesSeen = 0;
    std::string m_offererName;
};

constexpr uint64_t kUnlimited = UINT64_MAX / 2;

// Records the error delegate calls it receives.
Y_STATICS(YErrorRecorder);

class YErrorRecorder : public YInherits<YObject, YErrorRecorder_statics::typeNameVal> {
public:
    void onError(YSmartPtr<YDestStreamingBuffer> buffer, YResultValue code) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_calls;
        m_code = code;
        m_buffer = buffer.get();
        m_threadName = YThread::currentThreadName();
        m_changed.notify_all();
    }
    void waitForCalls(int n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_calls >= n; });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_calls = 0;
    YResult m_code = 0;
    YDestStreamingBuffer* m_buffer = nullptr;
    std::string m_threadName;
};

// Bytes 0, 1, 2, ... (mod 251): a lost, doubled or reordered run shows.
DestStreamingBufferBytes destStreamingBufferPattern(size_t n) {
    return ytest::patternBytes(n);
}

// Each of `threads` writers makes `writes` writes of `writeSize` bytes, every byte of a write its
// tag (thread * 32 + write number); answers how many writes failed.
int writeConcurrently(YDestStreamingBuffer* buffer, int threads, int writes, size_t writeSize) {
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            for (int w = 0; w < writes; ++w) {
                const DestStreamingBufferBytes block(writeSize, static_cast<uint8_t>(t * 32 + w));
                if (buffer->write(block.data(), block.size()) != 0)
                    ++failures;
            }
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    return failures;
}

// What writeConcurrently wrote arrived whole (no write interleaved with another) and each thread's
// writes in their order.
void expectWholeWritesInOrder(const DestStreamingBufferBytes& taken,
                              int threads,
                              int writes,
                              size_t writeSize) {
    ASSERT_EQ(taken.size(), threads * writes * writeSize);
    std::vector<int> nextWrite(threads, 0);
    for (size_t offset = 0; offset < taken.size(); offset += writeSize) {
        const uint8_t tag = taken[offset];
        for (size_t i = 0; i < writeSize; ++i)
            ASSERT_EQ(taken[offset + i], tag) << "write at " << offset << " interleaved at " << i;
        const int thread = tag / 32;
        ASSERT_LT(thread, threads);
        EXPECT_EQ(tag % 32, nextWrite[thread]++);
    }
}

TEST(YDestStreamingBufferThreadTest, CapacityIsThePowerOfTwoNotBelowTheSize) {
    struct Row {
        const char* name;
        uint64_t size;
        uint64_t capacity;
    };
    const Row rows[] = {
        {"protocol engine", 32768, 32768},
        {"virtual-socket multiplexer", 131072, 131072},
        {"rounded up", 40000, 65536},
        {"the ring's minimum", 1, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YTestSink> sink(new YTestSink(kUnlimited));
        YSmartPtr<YDestStreamingBuffer> buffer = YDestStreamingBuffer::bufferWithDestination(sink, row.size);
        MDestStreamBuffer* room = yQuery<MDestStreamBuffer>(buffer.get());
        ASSERT_NE(room, nullptr);
        EXPECT_EQ(room->capacity(), row.capacity);
        EXPECT_EQ(room->freeSpace(), row.capacity);
        EXPECT_NE(yQuery<MOutputStreamFlush>(buffer.get()), nullptr);
        EXPECT_NE(yQuery<YOutputStream>(buffer.get()), nullptr);
        EXPECT_NE(yQuery<MCancellable>(buffer.get()), nullptr);
        EXPECT_STREQ(buffer->className(), "YDestStreamingBuffer");
    }
}

// 100000 bytes into a 32768-byte ring over a stalled destination: the write cannot return before
// the destination took all but what the ring holds, the ring never grows, and every byte arrives
// once and in order.
TEST(YDestStreamingBufferThreadTest, WriterBlocksOnAFullRingAndResumesAsTheDrainEmptiesIt) {
    YSmartPtr<YTestSink> sink(new YTestSink(0));
    YSmartPtr<YDestStreamingBuffer> buffer = YDestStreamingBuffer::bufferWithDestination(sink, 32768);
    const DestStreamingBufferBytes payload = destStreamingBufferPattern(100000);
    std::atomic<bool> returned{false};
    YResult writeResult = 1;
    std::thread writer([&] {
        writeResult = buffer->write(payload.data(), payload.size());
        returned = true;
    });
    sink->waitUntilBlocked();
    EXPECT_FALSE(returned);
    for (size_t given = 0; given < payload.size();) {
        const size_t step = 10000;
        sink->giveRoom(step);
        given += step;
        sink->waitUntilTaken(given < payload.size() ? given : payload.size());
        if (given + 32768 < payload.size()) {
            EXPECT_FALSE(returned) << "returned with " << given << " bytes at the destination";
        }
        EXPECT_EQ(buffer->capacity(), 32768u);
    }
    writer.join();
    EXPECT_EQ(writeResult, 0);
    EXPECT_EQ(buffer->flush(), 0);
    EXPECT_TRUE(sink->taken() == payload);
    EXPECT_EQ(sink->writerName(), "YDestStreamingBuffer");
}

// Writes larger than the ring from several threads: each must wait for the drain part-way, yet
// the bytes of one write stay together and each thread's writes keep their order.
TEST(YDestStreamingBufferThreadTest, ConcurrentWritesArriveWholeAndInOrder) {
    YSmartPtr<YTestSink> sink(new YTestSink(kUnlimited));
    YSmartPtr<YDestStreamingBuffer> buffer = YDestStreamingBuffer::bufferWithDestination(sink, 32768);
    constexpr int kThreads = 4;
    constexpr int kWrites = 5;
    constexpr size_t kWriteSize = 50000;
    EXPECT_EQ(writeConcurrently(buffer, kThreads, kWrites, kWriteSize), 0);
    EXPECT_EQ(buffer->flush(), 0);
    expectWholeWritesInOrder(sink->taken(), kThreads, kWrites, kWriteSize);
}

// The first failing drain write stops the buffer: its code is answered by every later write and
// wait for space, each error delegate hears it once, on the drain thread, and flush returns.
TEST(YDestStreamingBufferThreadTest, DestinationFailureIsStickyAndReportedOnce) {
    YSmartPtr<YErrorRecorder> first(new YErrorRecorder());
    YSmartPtr<YErrorRecorder> second(new YErrorRecorder());
    YSmartPtr<YTestSink> sink(new YTestSink(0));
    YSmartPtr<YDestStreamingBuffer> buffer = YDestStreamingBuffer::bufferWithDestination(sink, 1024);
    buffer->addErrorDelegate(ySelector(first.get(), &YErrorRecorder::onError));
    buffer->addErrorDelegate(ySelector(second.get(), &YErrorRecorder::onError));
    const DestStreamingBufferBytes payload = destStreamingBufferPattern(100);
    ASSERT_EQ(buffer->write(payload.data(), payload.size()), 0) << "the bytes are in the ring";
    sink->waitUntilBlocked();
    sink->failWrites(kYResultFail);
    first->waitForCalls(1);
    second->waitForCalls(1);

    EXPECT_EQ(buffer->write(payload.data(), payload.size()), kYResultFail);
    EXPECT_EQ(buffer->write(payload.data(), 0), kYResultFail);
    EXPECT_EQ(buffer->waitForSpace(1, 0.0), kYResultFail);
    EXPECT_EQ(buffer->flush(), 0);
    for (YErrorRecorder* recorder : {first.get(), second.get()}) {
        std::lock_guard<std::mutex> lock(recorder->m_mutex);
        EXPECT_EQ(recorder->m_calls, 1);
        EXPECT_EQ(recorder->m_code, kYResultFail);
        EXPECT_EQ(recorder->m_buffer, buffer.get());
        EXPECT_EQ(recorder->m_threadName, "YDestStreamingBuffer");
    }
    buffer->removeErrorDelegatesWithTarget(first);
    buffer->removeErrorDelegatesWithTarget(second);
}

TEST(YDestStreamingBufferThreadTest, WaitForSpaceAnswersRoomNoRoomOrStopped) {
    YSmartPtr<YTestSink> sink(new YTestSink(0));
    YSmartPtr<YDestStreamingBuffer> buffer = YDestStreamingBuffer::bufferWithDestination(sink, 32768);
    EXPECT_EQ(buffer->waitForSpace(32768, 0.0), 0);
    EXPECT_EQ(buffer->waitForSpace(32769, 0.0), kYResultWouldBlockWrite) << "no wait with time-out 0";
    EXPECT_EQ(buffer->waitForSpace(65541, 0.01), kYResultWouldBlockWrite) << "above the capacity: one wait";

    // Fill the ring: the stalled destination lets nothing out, so it is exactly full on return.
    const DestStreamingBufferBytes payload = destStreamingBufferPattern(32768);
    ASSERT_EQ(buffer->write(payload.data(), payload.size()), 0);
    EXPECT_EQ(buffer->freeSpace(), 0u);
    EXPECT_EQ(buffer->fillPercentage(), 100u);
    EXPECT_EQ(buffer->waitForSpace(1, 0.0), kYResultWouldBlockWrite);

    // A waiter is woken by the drain as soon as the destination takes the bytes.
    YResult waited = 1;
    std::thread waiter([&] { waited = buffer->waitForSpace(1000, 60.0); });
    sink->giveRoom(payload.size());
    waiter.join();
    EXPECT_EQ(waited, 0);
    EXPECT_EQ(buffer->flush(), 0);
    EXPECT_EQ(buffer->fillPercentage(), 0u);

    buffer->cancel();
    EXPECT_EQ(buffer->waitForSpace(1, 0.0), kYResultCancelled);
    EXPECT_EQ(buffer->waitForSpace(1, 1.0), kYResultCancelled);
}

// Cancel while a writer waits on a full ring and the drain waits in the destination: both return,
// the writer with -3, cancel has joined the drain, and a second cancel does nothing.
TEST(YDestStreamingBufferThreadTest, CancelWakesABlockedWriterAndJoinsTheDrain) {
    YSmartPtr<YTestSink> sink(new YTestSink(0));
    YSmartPtr<YDestStreamingBuffer> buffer = YDestStreamingBuffer::bufferWithDestination(sink, 32768);
    const DestStreamingBufferBytes payload = destStreamingBufferPattern(100000);
    YResult writeResult = 1;
    std::thread writer([&] { writeResult = buffer->write(payload.data(), payload.size()); });
    sink->waitUntilBlocked();
    buffer->cancel();
    EXPECT_EQ(sink->activeWrites(), 0) << "the drain write returned before cancel did";
    writer.join();
    EXPECT_EQ(writeResult, kYResultCancelled);
    EXPECT_TRUE(sink->isCancelled());
    buffer->cancel();
    EXPECT_EQ(buffer->write(payload.data(), 1), kYResultCancelled);
    EXPECT_EQ(buffer->flush(), 0);
    EXPECT_TRUE(sink->taken().empty());
}

// Flush returns once the destination has every byte (not merely once the drain took them out).
TEST(YDestStreamingBufferThreadTest, FlushWaitsUntilTheDestinationHasEverything) {
    YSmartPtr<YTestSink> sink(new YTestSink(0));
    YSmartPtr<YDestStreamingBuffer> buffer = YDestStreamingBuffer::bufferWithDestination(sink, 32768);
    EXPECT_EQ(buffer->flush(), 0) << "an empty buffer flushes at once";
    const DestStreamingBufferBytes payload = destStreamingBufferPattern(20000);
    ASSERT_EQ(buffer->write(payload.data(), payload.size()), 0);
    std::atomic<bool> flushed{false};
    std::thread flusher([&] {
        EXPECT_EQ(buffer->flush(), 0);
        flushed = true;
    });
    sink->giveRoom(19999);
    sink->waitUntilTaken(19999);
    EXPECT_FALSE(flushed);
    sink->giveRoom(1);
    flusher.join();
    EXPECT_TRUE(sink->taken() == payload);
}

// Releasing the last reference stops the drain (cancelling a destination write it is blocked in)
// and joins it before the buffer is gone.
TEST(YDestStreamingBufferThreadTest, DestructionJoinsTheDrainThread) {
    YSmartPtr<YTestSink> sink(new YTestSink(0));
    YSmartPtr<YDestStreamingBuffer> buffer = YDestStreamingBuffer::bufferWithDestination(sink, 4096);
    const DestStreamingBufferBytes payload = destStreamingBufferPattern(1000);
    ASSERT_EQ(buffer->write(payload.data(), payload.size()), 0);
    sink->waitUntilBlocked();
    buffer = nullptr;
    EXPECT_EQ(sink->activeWrites(), 0);
    EXPECT_EQ(sink->retainCount(), 1) << "the buffer released its destination";
    EXPECT_TRUE(sink->isCancelled());
}

// A delegate that drops the last reference to the buffer, on the drain thread: the buffer goes
// once the drain has left it (AddressSanitizer watches for any later touch).
Y_STATICS(YBufferOwner);

class YBufferOwner : public YInherits<YObject, YBufferOwner_statics::typeNameVal> {
public:
    void onError(YSmartPtr<YDestStreamingBuffer>, YResultValue) { m_buffer = nullptr; }
    YSmartPtr<YDestStreamingBuffer> m_buffer;
};

TEST(YDestStreamingBufferThreadTest, ErrorDelegateMayReleaseTheBuffer) {
    Gone sinkGone;
    YSmartPtr<YBufferOwner> owner(new YBufferOwner());
    YTestSink* sink = new YTestSink(0, &sinkGone);
    owner->m_buffer = YDestStreamingBuffer::bufferWithDestination(sink, 64);
    owner->m_buffer->addErrorDelegate(ySelector(owner.get(), &YBufferOwner::onError));
    const DestStreamingBufferBytes payload = destStreamingBufferPattern(10);
    ASSERT_EQ(owner->m_buffer->write(payload.data(), payload.size()), 0);
    sink->waitUntilBlocked();
    sink->failWrites(kYResultConnectionReset);
    // The buffer is the sink's only owner: the sink goes with it.
    sinkGone.wait();
}

// Without a destination the drain drops what it takes out, so flush does not hang; a new
// destination gets only what is written after it was set.
TEST(YDestStreamingBufferThreadTest, ReplacingTheDestination) {
    YSmartPtr<YTestSink> first(new YTestSink(kUnlimited));
    YSmartPtr<YTestSink> second(new YTestSink(kUnlimited));
    YSmartPtr<YDestStreamingBuffer> buffer = YDestStreamingBuffer::bufferWithDestination(first, 64);
    const DestStreamingBufferBytes a = destStreamingBufferPattern(100);
    ASSERT_EQ(buffer->write(a.data(), a.size()), 0);
    EXPECT_EQ(buffer->flush(), 0);
    buffer->setDestination(nullptr);
    EXPECT_EQ(first->retainCount(), 1);
    const DestStreamingBufferBytes dropped(1000, 0xEE);
    ASSERT_EQ(buffer->write(dropped.data(), dropped.size()), 0);
    EXPECT_EQ(buffer->flush(), 0);
    buffer->setDestination(second);
    const DestStreamingBufferBytes b = destStreamingBufferPattern(300);
    ASSERT_EQ(buffer->write(b.data(), b.size()), 0);
    EXPECT_EQ(buffer->flush(), 0);
    EXPECT_TRUE(first->taken() == a);
    EXPECT_TRUE(second->taken() == b);
}

// Draining on demand, over a destination that takes every offer: each write is at the destination
// when it returns, taken on the writer's thread, and no drain thread ever writes.
TEST(YDestStreamingBufferThreadTest, OnDemandBufferHandsWritesStraightOn) {
    YSmartPtr<YTestSink> sink(new YTestSink(kUnlimited));
    sink->setOffers(YTestSink::Offers::fromRoom, 1000);
    YSmartPtr<YDestStreamingBuffer> buffer = YDestStreamingBuffer::onDemandBufferWithDestination(sink, 1024);
    const DestStreamingBufferBytes payload = destStreamingBufferPattern(5000);
    // A gather write whose pieces the destination takes in several offers, cut inside pieces.
    const YWritePiece pieces[] = {{payload.data(), 0},
                                  {payload.data(), 1700},
                                  {payload.data() + 1700, 0},
                                  {payload.data() + 1700, 3300}};
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(buffer->writeGather(pieces, 4), 0);
        EXPECT_EQ(sink->taken().size(), (round + 1) * payload.size()) << "at the destination on return";
        EXPECT_EQ(buffer->freeSpace(), 1024u);
    }
    EXPECT_EQ(buffer->flush(), 0);
    const DestStreamingBufferBytes taken = sink->taken();
    for (int round = 0; round < 3; ++round)
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), taken.begin() + round * 5000L)) << round;
    EXPECT_EQ(sink->offererName(), "Main");
    EXPECT_EQ(sink->writesSeen(), 0) << "no drain write";
    buffer->cancel();
    EXPECT_EQ(buffer->write(payload.data(), 1), kYResultCancelled);
}

// What the destination does not take at once goes through the ring and the drain, and a write that
// finds bytes waiting goes after them even when the destination would take it now: the bytes
// arrive once and in order. Once the ring is empty again, writes go straight on again.
TEST(YDestStreamingBufferThreadTest, OnDemandBufferLeavesTheRestToTheDrainInOrder) {
    struct Row {
        const char* name;
        YTestSink::Offers offers;
        uint64_t room;      // what the destination takes before the test gives more
        uint64_t straight;  // bytes of the first write taken on the writer's thread
    };
    const Row rows[] = {
        {"destination full part-way", YTestSink::Offers::fromRoom, 1500, 1500},
        {"destination full from the start", YTestSink::Offers::fromRoom, 0, 0},
        {"destination cannot take offers", YTestSink::Offers::cannotTell, 1500, 0},
        // The drain's own write meets any failure; this one's write works.
        {"offer fails", YTestSink::Offers::fail, 1500, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YTestSink> sink(new YTestSink(row.room));
        sink->setOffers(row.offers);
        YSmartPtr<YDestStreamingBuffer> buffer =
            YDestStreamingBuffer::onDemandBufferWithDestination(sink, 32768);
        const DestStreamingBufferBytes payload = destStreamingBufferPattern(20000);
        ASSERT_EQ(buffer->write(payload.data(), 6000), 0);
        EXPECT_EQ(sink->offeredBytes(), row.straight);
        sink->waitUntilBlocked();  // the drain waits in the destination with the rest
        int offers = sink->offersSeen();
        ASSERT_EQ(buffer->write(payload.data() + 6000, 4000), 0);
        EXPECT_EQ(sink->offersSeen(), offers) << "bytes were waiting: nothing offered";
        sink->giveRoom(kUnlimited);
        EXPECT_EQ(buffer->flush(), 0);
        EXPECT_EQ(sink->writerName(), "YDestStreamingBuffer");
        offers = sink->offersSeen();
        ASSERT_EQ(buffer->write(payload.data() + 10000, 10000), 0);
        EXPECT_EQ(buffer->flush(), 0);
        EXPECT_EQ(sink->offersSeen(), offers + 1) << "an empty ring offers again";
        EXPECT_TRUE(sink->taken() == payload);
    }
}

// A destination that fails both the offer and the drain's write: the write that met it answers 0
// (its bytes are in the ring), the drain reports the failure once to each delegate, on its own
// thread, and every later write answers it.
TEST(YDestStreamingBufferThreadTest, OnDemandBufferReportsFailuresFromTheDrain) {
    YSmartPtr<YErrorRecorder> recorder(new YErrorRecorder());
    YSmartPtr<YTestSink> sink(new YTestSink(kUnlimited));
    sink->setOffers(YTestSink::Offers::fromRoom);
    sink->failWrites(kYResultConnectionReset);
    YSmartPtr<YDestStreamingBuffer> buffer = YDestStreamingBuffer::onDemandBufferWithDestination(sink, 1024);
    buffer->addErrorDelegate(ySelector(recorder.get(), &YErrorRecorder::onError));
    const DestStreamingBufferBytes payload = destStreamingBufferPattern(100);
    EXPECT_EQ(buffer->write(payload.data(), payload.size()), 0);
    recorder->waitForCalls(1);
    EXPECT_EQ(buffer->write(payload.data(), payload.size()), kYResultConnectionReset);
    EXPECT_EQ(buffer->waitForSpace(1, 0.0), kYResultConnectionReset);
    EXPECT_EQ(buffer->flush(), 0);
    std::lock_guard<std::mutex> lock(recorder->m_mutex);
    EXPECT_EQ(recorder->m_calls, 1);
    EXPECT_EQ(recorder->m_code, kYResultConnectionReset);
    EXPECT_EQ(recorder->m_threadName, "YDestStreamingBuffer");
    EXPECT_TRUE(sink->taken().empty());
}

// Several writers over a destination that takes small offers and sometimes none: each write's bytes
// stay together and each writer's writes keep their order, whichever way they went.
TEST(YDestStreamingBufferThreadTest, OnDemandConcurrentWritesArriveWholeAndInOrder) {
    YSmartPtr<YTestSink> sink(new YTestSink(0));
    sink->setOffers(YTestSink::Offers::fromRoom, 3000);
    YSmartPtr<YDestStreamingBuffer> buffer = YDestStreamingBuffer::onDemandBufferWithDestination(sink, 4096);
    constexpr int kThreads = 4;
    constexpr int kWrites = 20;
    constexpr size_t kWriteSize = 5000;
    std::atomic<bool> writing{true};
    // Room comes in bursts, so that offers find some, part or none of it.
    std::thread roomGiver([&] {
        while (writing) {
            sink->topUpRoom(7000);
            std::this_thread::yield();
        }
        sink->giveRoom(kUnlimited);
    });
    EXPECT_EQ(writeConcurrently(buffer, kThreads, kWrites, kWriteSize), 0);
    writing = false;
    roomGiver.join();
    EXPECT_EQ(buffer->flush(), 0);
    expectWholeWritesInOrder(sink->taken(), kThreads, kWrites, kWriteSize);
}

}  // namespace

// Without a drain thread every write reaches the destination before it returns, room is always the
// whole capacity, and a failing destination stops the buffer as in the threaded form, its
// delegates told on the writer's thread.
TEST(YDestStreamingBufferTest, InlineBufferWritesOnTheWritersThread) {
    YSmartPtr<YErrorRecorder> recorder(new YErrorRecorder());
    YSmartPtr<YTestSink> sink(new YTestSink(1 << 20));
    YSmartPtr<YDestStreamingBuffer> buffer = YDestStreamingBuffer::inlineBufferWithDestination(sink, 1000);
    buffer->addErrorDelegate(ySelector(recorder.get(), &YErrorRecorder::onError));
    EXPECT_EQ(buffer->capacity(), 1024u);
    const DestStreamingBufferBytes payload =
        destStreamingBufferPattern(3000);  // more than the capacity: no ring in between
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(buffer->write(payload.data(), payload.size()), kYResultOK);
        EXPECT_EQ(buffer->freeSpace(), 1024u);
        EXPECT_EQ(buffer->waitForSpace(1024, 0.0), kYResultOK);
        EXPECT_EQ(buffer->waitForSpace(1025, 0.0), kYResultWouldBlockWrite);
        EXPECT_EQ(buffer->flush(), kYResultOK);
    }
    const DestStreamingBufferBytes taken = sink->taken();
    ASSERT_EQ(taken.size(), 2 * payload.size());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), taken.begin()));
    EXPECT_TRUE(
        std::equal(payload.begin(), payload.end(), taken.begin() + static_cast<long>(payload.size())));
    EXPECT_NE(sink->writerName(), "YDestStreamingBuffer") << "no thread of the buffer's wrote";

    sink->failWrites(kYResultFail);
    EXPECT_EQ(buffer->write(payload.data(), 10), kYResultFail);
    EXPECT_EQ(buffer->write(payload.data(), 10), kYResultFail);
    EXPECT_EQ(buffer->waitForSpace(1, 0.0), kYResultFail);
    std::lock_guard<std::mutex> lock(recorder->m_mutex);
    EXPECT_EQ(recorder->m_calls, 1);
    EXPECT_EQ(recorder->m_code, kYResultFail);
    EXPECT_EQ(recorder->m_buffer, buffer.get());
}
