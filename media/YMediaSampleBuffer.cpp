/*
 * Stores sample bytes in growable memory and recycles whole buffers through a pool. Length changes
 * go through setLength, which the other methods call while already holding the mutex, so that
 * mutex has to be recursive. A pooled buffer references its pool while in use, and the pool points
 * back at it only while it is free, so the two never keep each other alive.
 */
#include "media/YMediaSampleBuffer.h"

#include <bit>
#include <cstring>

#include "foundation/YGrowableVector.h"
#include "foundation/YLocker.h"

YMediaSampleBuffer::YMediaSampleBuffer() {}

YMediaSampleBuffer::YMediaSampleBuffer(const void* bytes, uint64_t length) : m_flags(kYSampleBufferPowerOfTwo) {
    if (length == 0)
        return;
    // Length 5 gives capacity 8, 9 gives 16 and 100 gives 128.
    uint64_t capacity = length <= 8 ? 8 : std::max<uint64_t>(16, std::bit_ceil(length));
    yResizeGrowable(m_bytes, m_capacity, capacity, 0);
    m_length = length;
    if (bytes)
        std::memcpy(m_bytes, bytes, length);
}

YMediaSampleBuffer::~YMediaSampleBuffer() {
    yFree(m_bytes);
}

void YMediaSampleBuffer::setBytes(const void* bytes, uint64_t length) {
    YLocker locker(&m_mutex);
    setLength(length);
    if (bytes && length)
        std::memcpy(m_bytes, bytes, length);
}

void YMediaSampleBuffer::setLength(uint64_t length) {
    YLocker locker(&m_mutex);
    yResizeGrowable(m_bytes, m_capacity, length, m_flags);
    m_length = length;
}

void YMediaSampleBuffer::appendBytes(const void* bytes, uint64_t count) {
    YLocker locker(&m_mutex);
    // Read under the lock before setLength overwrites it, as it is where the new bytes start. The
    // source must not lie in this buffer, whose storage may move.
    const uint64_t oldLength = m_length;
    setLength(oldLength + count);
    if (bytes && count)
        std::memcpy(m_bytes + oldLength, bytes, count);
}

YMediaSampleBufferPooled::YMediaSampleBufferPooled() {
    setGrowthFlags(kYSampleBufferPowerOfTwo | kYSampleBufferKeepCapacity);
}

void YMediaSampleBufferPooled::deleteThis() {
    setLength(0);
    // The pool's own reference keeps it alive through the return; the buffer's goes inside it.
    YMediaSampleBufferPool* pool = m_pool.get();
    if (!pool) {
        YMediaSampleBuffer::deleteThis();
        return;
    }
    pool->returnBuffer(this);
}

YMediaSampleBufferPool::YMediaSampleBufferPool() {}

YMediaSampleBufferPool::~YMediaSampleBufferPool() {
    // Free buffers have no references left, so they are deleted directly.
    for (uint64_t i = 0; i < m_freeCount; ++i)
        delete m_free[i];
    yFree(m_free);
}

YSmartPtr<YMediaSampleBufferPool> YMediaSampleBufferPool::pool() {
    return YSmartPtr<YMediaSampleBufferPool>(new YMediaSampleBufferPool());
}

YSmartPtr<YMediaSampleBufferPooled> YMediaSampleBufferPool::takeBuffer() {
    YLocker locker(&m_mutex);
    YMediaSampleBufferPooled* buffer = nullptr;
    if (m_freeCount > 0) {
        buffer = m_free[--m_freeCount];
        yResizeGrowable(m_free, m_freeCapacity, m_freeCount, 0);
    } else {
        buffer = new YMediaSampleBufferPooled();
    }
    buffer->m_pool = this;
    return YSmartPtr<YMediaSampleBufferPooled>(buffer);
}

uint64_t YMediaSampleBufferPool::freeCount() {
    YLocker locker(&m_mutex);
    return m_freeCount;
}

void YMediaSampleBufferPool::returnBuffer(YMediaSampleBufferPooled* buffer) {
    // Clearing m_pool below may drop the last other reference to the pool. This one keeps the pool
    // and its mutex alive past the unlock; if it is the last, its release destroys the pool and
    // the returned buffer too, so deleteThis must not touch the buffer afterwards.
    YSmartPtr<YMediaSampleBufferPool> self(this);
    YLocker locker(&m_mutex);
    yResizeGrowable(m_free, m_freeCapacity, m_freeCount + 1, 0);
    m_free[m_freeCount++] = buffer;
    buffer->m_pool = nullptr;
    locker.unlock();
}
