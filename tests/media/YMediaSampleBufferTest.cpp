/*
 * Checks how a sample buffer's capacity follows its length, and how a pool lends buffers out and
 * gets them back through reference counting. Buffers carry growth flags that decide whether
 * capacity is rounded and whether it may shrink. A pooled buffer goes back to its pool when its
 * last reference goes, whether a local pointer or a sample held it. The last test shares one pool
 * between threads, so taking and returning run concurrently there.
 */
#include "media/YMediaSampleBuffer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "media/YMediaSample.h"

namespace {

TEST(YMediaSampleBufferTest, CapacitiesFollowTheGrowthFlags) {
    struct Row {
        uint64_t length;
        uint64_t capacity;
    };
    // Non-zero lengths round up to a power of two, with 8 as the smallest capacity: 1 gives 8, 9
    // gives 16, 1000 gives 1024. Length 0 gets no capacity at all.
    for (Row row : {Row{0, 0}, Row{1, 8}, Row{8, 8}, Row{9, 16}, Row{16, 16}, Row{17, 32}, Row{1000, 1024}}) {
        SCOPED_TRACE(row.length);
        std::vector<uint8_t> bytes(row.length, 7);
        YSmartPtr<YMediaSampleBuffer> buffer(new YMediaSampleBuffer(bytes.data(), bytes.size()));
        EXPECT_EQ(buffer->capacity(), row.capacity);
        EXPECT_EQ(buffer->length(), row.length);
        if (row.length) {
            EXPECT_EQ(buffer->bytes()[row.length - 1], 7);
        }
    }

    YSmartPtr<YMediaSampleBuffer> buffer(new YMediaSampleBuffer(nullptr, 0));
    buffer->setLength(100);
    EXPECT_EQ(buffer->capacity(), 128u);
    // 60 rounds up to 64, which is exactly half of 128, so the capacity stays.
    buffer->setLength(60);  // not below half
    EXPECT_EQ(buffer->capacity(), 128u);
    buffer->setLength(20);  // wanted 32 is below half: shrinks
    EXPECT_EQ(buffer->capacity(), 32u);
    // With the keep flag set, even length 0 leaves the 32 bytes in place; without it the capacity
    // would be free to drop.
    buffer->setGrowthFlags(kYSampleBufferPowerOfTwo | kYSampleBufferKeepCapacity);
    buffer->setLength(0);
    EXPECT_EQ(buffer->capacity(), 32u);

    // The constructor without arguments does not round: capacity equals length after each call, 5
    // and then 5 + 4 = 9, and length 0 gives the storage up, so bytes() becomes null.
    YSmartPtr<YMediaSampleBuffer> exact(new YMediaSampleBuffer());
    exact->setBytes("hello", 5);
    EXPECT_EQ(exact->capacity(), 5u);
    exact->appendBytes(" you", 4);
    EXPECT_EQ(exact->capacity(), 9u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(exact->bytes()), exact->length()), "hello you");
    exact->setLength(0);
    EXPECT_EQ(exact->capacity(), 0u);
    EXPECT_EQ(exact->bytes(), nullptr);
}

TEST(YMediaSampleBufferTest, PoolHandsBackTheSameBufferLastInFirstOut) {
    YSmartPtr<YMediaSampleBufferPool> pool = YMediaSampleBufferPool::pool();
    // These raw pointers hold no reference. They serve for identity checks after the buffers have
    // gone back to the pool.
    YMediaSampleBufferPooled* first = nullptr;
    YMediaSampleBufferPooled* second = nullptr;
    {
        YSmartPtr<YMediaSampleBufferPooled> a = pool->takeBuffer();
        YSmartPtr<YMediaSampleBufferPooled> b = pool->takeBuffer();
        EXPECT_EQ(a->growthFlags(), kYSampleBufferPowerOfTwo | kYSampleBufferKeepCapacity);
        // The two lengths lead to different capacities, 8192 and 128, so the checks below can tell
        // which storage came back.
        a->setLength(5000);
        b->setLength(100);
        first = a.get();
        second = b.get();
        // A sample holding the buffer keeps it in use after the local reference goes.
        YSmartPtr<YMediaSample> sample = YMediaSample::sampleWithBuffer(nullptr, a, 0, nullptr, -1);
        a.reset();
        EXPECT_EQ(pool->freeCount(), 0u);
        b.reset();  // returned first
        EXPECT_EQ(pool->freeCount(), 1u);
    }  // the sample goes: a returns last
    EXPECT_EQ(pool->freeCount(), 2u);

    // The buffer returned last comes out first. Its length is reset to 0 while the 8192 bytes
    // stay, so a reused buffer needs no new allocation up to that size.
    YSmartPtr<YMediaSampleBufferPooled> again = pool->takeBuffer();
    EXPECT_EQ(again.get(), first);
    EXPECT_EQ(again->length(), 0u);
    EXPECT_EQ(again->capacity(), 8192u);
    YSmartPtr<YMediaSampleBufferPooled> next = pool->takeBuffer();
    EXPECT_EQ(next.get(), second);
    EXPECT_EQ(next->capacity(), 128u);
    // Both free buffers are out again, so the pool has to make a new one, which starts without
    // capacity.
    YSmartPtr<YMediaSampleBufferPooled> fresh = pool->takeBuffer();
    EXPECT_NE(fresh.get(), first);
    EXPECT_NE(fresh.get(), second);
    EXPECT_EQ(fresh->capacity(), 0u);
}

TEST(YMediaSampleBufferTest, BuffersInUseKeepThePoolAlive) {
    YSmartPtr<YMediaSampleBufferPooled> buffer;
    {
        YSmartPtr<YMediaSampleBufferPool> pool = YMediaSampleBufferPool::pool();
        buffer = pool->takeBuffer();
        // One reference is the local pointer, the other belongs to the buffer that is out.
        EXPECT_EQ(pool->retainCount(), 2);
    }
    buffer->setLength(10);
    buffer.reset();  // the last holder of the pool: the pool and its free buffer go (ASan checks)
}

// Buffers are taken on one thread and their samples released on others.
TEST(YMediaSampleBufferTest, SamplesReleasedOnOtherThreads) {
    YSmartPtr<YMediaSampleBufferPool> pool = YMediaSampleBufferPool::pool();
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            YSmartPtr<YMediaSampleBufferPooled> buffer = pool->takeBuffer();
            buffer->setLength(64 + t);
            YSmartPtr<YMediaSample> sample = YMediaSample::sampleWithBuffer(nullptr, buffer, 0, nullptr, round);
            // Dropping the local reference leaves the sample as the holder, so the reset inside
            // the thread is what returns the buffer.
            buffer.reset();
            threads.emplace_back([held = std::move(sample), p = pool]() mutable {
                EXPECT_GE(held->buffer()->length(), 64u);
                held.reset();
                YSmartPtr<YMediaSampleBufferPooled> other = p->takeBuffer();
                other->setLength(10);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    // Each thread accounts for at most two buffers at a time, the one in its sample and the one it
    // takes itself. The joins end a round before the next begins, so 4 threads never need more
    // than 8 buffers, however many rounds run.
    EXPECT_LE(pool->freeCount(), static_cast<uint64_t>(2 * kThreads));
    EXPECT_GE(pool->freeCount(), 1u);
}

}  // namespace
