#pragma once

#include <pthread.h>

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class YMediaSampleBufferPool;

// Asked of a sample's buffer before its bytes are read: lock, read, unlock. No buffer of the system
// implements it; readers proceed without locking when the type query answers null.
class MMediaSampleBufferLocking : public MObject {
public:
    Y_INTERFACE(MMediaSampleBufferLocking, MObject);
    virtual void lock() = 0;
    virtual void unlock() = 0;

protected:
    MMediaSampleBufferLocking() = default;
    ~MMediaSampleBufferLocking() override = default;
};

Y_STATICS(YMediaSampleBuffer);
Y_STATICS(YMediaSampleBufferPooled);
Y_STATICS(YMediaSampleBufferPool);

// Growth flags of a sample buffer.
enum : uint8_t {
    kYSampleBufferPowerOfTwo = 1,     // capacities are powers of two (at least 8)
    kYSampleBufferKeepCapacity = 2,   // the capacity stays when the length shrinks
};

// The bytes of a media sample. Storage follows the growable-vector policy (YGrowableVector.h) under
// the growth flags; added bytes are not cleared. A recursive mutex guards length changes; the
// pointer from bytes() stays valid until the next length change, which only the sample's builder
// makes.
class YMediaSampleBuffer : public YInherits<YObject, YMediaSampleBuffer_statics::typeNameVal> {
public:
    // Empty, no growth flags.
    YMediaSampleBuffer();
    // Power-of-two growth; capacity 0 for length 0, 8 up to 8, else the smallest power of two of
    // at least 16 holding length. Copies the bytes when given.
    YMediaSampleBuffer(const void* bytes, uint64_t length);
    ~YMediaSampleBuffer() override;

    YMediaSampleBuffer(const YMediaSampleBuffer&) = delete;
    YMediaSampleBuffer& operator=(const YMediaSampleBuffer&) = delete;

    virtual const uint8_t* bytes() { return m_bytes; }
    virtual uint8_t* mutableBytes() { return m_bytes; }
    virtual uint64_t length() { return m_length; }

    uint64_t capacity() const { return m_capacity; }
    uint8_t growthFlags() const { return m_flags; }
    void setGrowthFlags(uint8_t flags) { m_flags = flags; }

    // Sets the length (storage by the policy) and copies the bytes when given.
    void setBytes(const void* bytes, uint64_t length);
    void setLength(uint64_t length);
    // Grows the length by count and copies the bytes to the old end when given.
    void appendBytes(const void* bytes, uint64_t count);

private:
    pthread_mutex_t m_mutex;
    uint8_t* m_bytes = nullptr;  // yMalloc'd, owned
    uint64_t m_capacity = 0;
    uint64_t m_length = 0;
    uint8_t m_flags = 0;
};

// A buffer that belongs to a pool: when its last reference goes it returns to the pool's free
// stack (length 0, capacity kept) instead of being destroyed. While in use it holds its pool.
class YMediaSampleBufferPooled final
    : public YInherits<YMediaSampleBuffer, YMediaSampleBufferPooled_statics::typeNameVal> {
public:
    YMediaSampleBufferPooled();
    void deleteThis() override;

private:
    friend class YMediaSampleBufferPool;
    YSmartPtr<YMediaSampleBufferPool> m_pool;  // set while in use
};

// Free buffers of one producing stage, handed out last in, first out so the most recently used
// (cache-warm, already large) buffer goes first. No upper limit: the pool keeps as many free
// buffers as were in use at once. takeBuffer and the return run on any thread under the pool's
// recursive mutex. A pool lives at least as long as any buffer taken from it.
class YMediaSampleBufferPool final
    : public YInherits<YObject, YMediaSampleBufferPool_statics::typeNameVal> {
public:
    YMediaSampleBufferPool();
    // Destroys the free buffers.
    ~YMediaSampleBufferPool() override;

    YMediaSampleBufferPool(const YMediaSampleBufferPool&) = delete;
    YMediaSampleBufferPool& operator=(const YMediaSampleBufferPool&) = delete;

    static YSmartPtr<YMediaSampleBufferPool> pool();

    // The most recently returned free buffer, or a new one with both growth flags; length 0.
    YSmartPtr<YMediaSampleBufferPooled> takeBuffer();
    // Free buffers on the stack.
    uint64_t freeCount();

private:
    friend class YMediaSampleBufferPooled;
    void returnBuffer(YMediaSampleBufferPooled* buffer);

    pthread_mutex_t m_mutex;
    YMediaSampleBufferPooled** m_free = nullptr;  // count 0 each, owned by the pool
    uint64_t m_freeCapacity = 0;
    uint64_t m_freeCount = 0;
};
