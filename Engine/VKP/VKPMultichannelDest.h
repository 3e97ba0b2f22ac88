#pragma once

#include "foundation/YRecursiveMutex.h"

#include <atomic>
#include <cstdint>

#include "Engine/VKP/MOutputStreamBufferInfo.h"
#include "Engine/VKP/MStreamPriority.h"
#include "foundation/Common/YRingBuffer.h"
#include "foundation/YOutputStream.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YWritePiece.h"

class VKPMultichannelWake;
class YCondition;

// The output stream of one channel of a multichannel writer. Its producer (the command writer for
// channel 0, a channel module for the others) writes freely: a write appends to the data ring,
// which grows to fit, and wakes the writer, whose thread takes the bytes out as packets. Nothing
// here blocks or refuses a write, so producers that can outrun the network pace themselves with
// bufferedBytes and waitUntilBufferedBelow.
//
// Threads: producers on any thread, the writer's thread reading. The stream's recursive mutex
// guards the rings and the writer reference; the writer takes it with its own mutex held (lock
// order: writer, then stream), so a stream never waits for the writer's mutex while it holds its
// own: it wakes the writer after releasing it. A producer copies its bytes into the ring with the
// mutex released, into room it took under the mutex and counts as held only once they are there
// (producers take turns on a second mutex meanwhile). The priority is an atomic outside the mutex: the
// writer reads every stream's priority before each packet and must not wait there for a producer
// that is copying into its ring.
//
// Lifecycle: created by the writer, which keeps it for its own life; cancel (by the writer's
// cancel) makes every later write answer -3 and forgets the writer.
//
// Slots: YOutputStream's (write, cancel, setTimeout), then writeRaw, setPriority, priority,
// bufferedBytes, waitUntilBufferedBelow.
Y_STATICS(VKPMultichannelDest);

class VKPMultichannelDest final : public YInheritsImplements2<YOutputStream,
                                                              MOutputStreamBufferInfo,
                                                              MStreamPriority,
                                                              VKPMultichannelDest_statics::typeNameVal> {
public:
    // The data ring's first capacity.
    static constexpr uint64_t kInitialCapacity = 131072;

    VKPMultichannelDest(VKPMultichannelWake* wake, int64_t channel);
    ~VKPMultichannelDest() override;

    // -3 once cancelled; otherwise appends every byte and wakes the writer: 0.
    [[nodiscard]] YResult write(const void* bytes, uint64_t length) override;
    // The same for the pieces, appended together: another producer's bytes never come between them.
    [[nodiscard]] YResult writeGather(const YWritePiece* pieces, uint64_t count) override;
    // Marks the stream cancelled, forgets the writer and wakes every waiter of the drain condition.
    void cancel() override;
    // True once cancel has run.
    bool isCancelled();
    // Bytes to go out unframed at the start of the writer's next pass: -3 once cancelled, else 0.
    [[nodiscard]] virtual YResult writeRaw(const void* bytes, uint64_t length);
    void setPriority(int32_t priority) override;
    int32_t priority() override;
    // Data and raw bytes not yet sent: a packet's payload counts until the writer's write of it
    // has returned.
    uint64_t bufferedBytes() override;
    void waitUntilBufferedBelow(uint64_t threshold, int64_t timeoutMicroseconds) override;

    int64_t channel() const { return m_channel; }

    // --- for the writer's thread --------------------------------------------------------------------
    // Takes up to `capacity` bytes of the data ring (and signals the drain condition once the
    // lowest threshold of the waiting producers is reached): the count.
    uint64_t readData(void* buffer, uint64_t capacity);
    // Up to `capacity` bytes at the front of the data ring, left in place: the count, with the
    // bytes as one or two pieces (two where the ring wraps) in pieces[0..*pieceCount). The bytes
    // stay in the ring and the pieces valid, also while producers write (and the ring grows),
    // until consumeData. One peek at a time.
    uint64_t peekData(uint64_t capacity, YWritePiece pieces[2], uint64_t* pieceCount);
    // Ends the peek: drops its `count` bytes from the ring and signals the drain condition as
    // readData does.
    void consumeData(uint64_t count);
    // Takes up to `capacity` bytes of the raw ring: the count.
    uint64_t readRaw(void* buffer, uint64_t capacity);
    uint64_t dataLength();
    uint64_t rawLength();

private:
    // Appends the pieces to a ring unless cancelled, then wakes the writer with the lock released.
    YResult append(YRingBuffer* ring, const YWritePiece* pieces, uint64_t count);
    // Makes room for `length` more bytes during a peek without freeing the peeked storage.
    void moveToLargerRing(uint64_t length);
    // After `count` bytes left the data ring: wakes the producers waiting for it to drain once the
    // lowest of their thresholds is reached.
    void signalDrained(uint64_t count);

    YRecursiveMutex m_lock;  // recursive
    // Held by a producer for a whole append, around m_lock: producers one at a time.
    YRecursiveMutex m_appendLock;
    YSmartPtr<YCondition> m_drained;
    YRingBuffer m_data;
    // The storage the writer sends from while a write had to grow the data ring during a peek,
    // kept until consumeData; no storage otherwise.
    YRingBuffer m_retired;
    // Bytes of the peek in progress, 0 when none.
    uint64_t m_peeked = 0;
    YRingBuffer m_raw;
    YSmartPtr<VKPMultichannelWake> m_wake;  // null once cancelled
    const int64_t m_channel;
    std::atomic<int32_t> m_priority{kDefaultPriority};
    bool m_cancelled = false;
    // Producers in waitUntilBufferedBelow and the lowest threshold among them.
    uint32_t m_waiters = 0;
    uint64_t m_lowestWaitThreshold = 0;
};
