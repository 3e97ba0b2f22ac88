#pragma once

#include "foundation/YRecursiveMutex.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "Engine/VKP/MOutputStreamBufferInfo.h"
#include "Engine/VKP/MStreamPriority.h"
#include "foundation/Common/YRingBuffer.h"
#include "foundation/YOutputStream.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YWritePiece.h"

class VKPMultichannelWake;
class YCondition;

// The output stream of one channel of a multichannel writer. Its producer (the command writer for
// channel 0, a channel module for the others) writes freely: a write appends to the data queue,
// which grows to fit, and wakes the writer, whose thread takes the bytes out as packets; when that
// thread sleeps, the wake may instead send them from the producer's thread, as much as the socket
// takes without waiting (a direct pass, see VKPMultichannelWriter), before the write returns.
// Nothing here blocks or refuses a write, so producers that can outrun the network pace themselves
// with bufferedBytes and waitUntilBufferedBelow.
//
// Data storage: a queue of kBlockSize blocks, the first held byte at an offset into the front
// block. Blocks never move, so a peek's pieces stay valid while producers append, and the queue
// grows by adding blocks, never by copying what it holds. Blocks the writer has emptied are kept
// for reuse, up to kMaxSpareBlocks, and beyond that (and when the stream ends) in one cache of the
// process, up to kMaxSharedBlocks: a stream that fills and drains again, or a connection that opens
// after another one ended, writes into memory the process already has instead of into fresh pages.
// Appends of 16 KiB or more are copied into the blocks past the cache (non-temporal stores): the
// writer's thread reads them next, as a rule on another core, so caching them here only makes
// both copies fetch lines from the other core's cache.
//
// Sending in place: an append of kLendMin bytes or more, in one or two pieces, or in more whose
// all but last come to at most kLentHeadBytes (a message's length and head before its body), to a
// stream that holds nothing is first offered to a direct pass as it lies in the producer's memory
// (VKPMultichannelWake::wakeSendingInPlace): the writer has the stream lend it (lend), sends what
// the socket takes from there, and before the thread can see the stream, endLending copies what is
// left into the blocks, as an append would have. While lent, the bytes count as held and peekData
// shows them, but only the producer's thread, in that pass, reads them. The short pieces before
// the last are copied into the stream (two pieces at most, so that a packet's payload still lies
// in at most two of them). A large message to an idle
// connection (a print job's chunk) is then copied once, by the kernel, instead of twice.
//
// Threads: producers on any thread, the writer's thread reading. The stream's recursive mutex
// guards the queue and the writer reference; the writer takes it with its own mutex held (lock
// order: writer, then stream), so a stream never waits for the writer's mutex while it holds its
// own: it wakes the writer after releasing it. A producer copies its bytes with the mutex
// released, into blocks it added under the mutex, and counts them as held only once they are
// there (producers take turns on a second mutex meanwhile). The priority is an atomic outside the
// mutex: the writer reads every stream's priority before each packet and must not wait there for
// a producer that is copying.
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
    // Bytes of one storage block: one data packet's payload at most, so that a packet's payload
    // lies in at most two blocks.
    static constexpr uint64_t kBlockSize = 65536;
    // Emptied blocks kept for reuse at most (4 MiB): as much as a producer that paces itself at a
    // few MiB (the user-session proxy holds up to 4 MiB for a viewer) swings between refills, so
    // that its refills write into blocks the stream kept rather than into memory the allocator has
    // just handed back to the system.
    static constexpr uint64_t kMaxSpareBlocks = 64;
    // Blocks kept for every stream of the process at most (4 MiB).
    static constexpr uint64_t kMaxSharedBlocks = 64;
    // Pieces of a peek of up to `capacity` bytes at most.
    static constexpr uint64_t maxPeekPieces(uint64_t capacity) { return capacity / kBlockSize + 2; }
    // Appends offered for sending in place: at least this long, in at most kMaxLentPieces pieces,
    // those before the last at most kLentHeadBytes in all when there are more than two.
    static constexpr uint64_t kLendMin = 16384;
    static constexpr uint64_t kMaxLentPieces = 4;
    static constexpr uint64_t kLentHeadBytes = 64;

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
    // Takes up to `capacity` bytes of the data queue (and signals the drain condition once the
    // lowest threshold of the waiting producers is reached): the count.
    uint64_t readData(void* buffer, uint64_t capacity);
    // Up to `capacity` bytes at the front of the data queue, left in place: the count, with the
    // bytes as pieces in pieces[0..*pieceCount), one a block, at most maxPieces of them (room for
    // maxPeekPieces(capacity) takes the whole capacity). The bytes stay and the pieces valid, also
    // while producers write, until consumeData. One peek at a time.
    uint64_t peekData(uint64_t capacity, YWritePiece* pieces, uint64_t maxPieces, uint64_t* pieceCount);
    // Ends the peek: drops its `count` bytes from the queue and signals the drain condition as
    // readData does.
    void consumeData(uint64_t count);
    // Blocks holding bytes and emptied blocks kept, for tests.
    uint64_t blockCount();
    uint64_t spareBlockCount();
    static uint64_t sharedBlockCount();
    // With the writer's mutex held, for an append the producer offered to send in place: makes
    // the pieces (`length` bytes in all, left where they are) the stream's held bytes. False, and
    // nothing lent, when the stream holds bytes, was cancelled, or the pieces are not of the kind
    // lent (see above).
    bool lend(const YWritePiece* pieces, uint64_t count, uint64_t length);
    // Ends the lending: what the pass did not consume is copied into the blocks, cancelled or not,
    // so that a packet handed over to the thread still finds its payload.
    void endLending();
    // Pieces (one a block, at most maxPieces) of the held bytes [offset, offset + length) counted
    // from the first held byte: how many. Not a peek.
    uint64_t heldPieces(uint64_t offset, uint64_t length, YWritePiece* pieces, uint64_t maxPieces);
    // Takes up to `capacity` bytes of the raw ring: the count.
    uint64_t readRaw(void* buffer, uint64_t capacity);
    uint64_t dataLength();
    uint64_t rawLength();

private:
    using Block = std::unique_ptr<uint8_t[]>;
    struct Room {
        uint8_t* bytes;
        uint64_t length;
    };

    // Appends the pieces to the data queue unless cancelled, then wakes the writer with the lock
    // released.
    YResult appendData(const YWritePiece* pieces, uint64_t count);
    // With m_appendLock held: copies the pieces' `length` bytes behind the held ones and counts
    // them in.
    void copyIn(const YWritePiece* pieces, uint64_t count, uint64_t length);
    // With the mutex held: the bytes at positions [first, last) of the blocks (m_head is the
    // first held byte's), one piece a block, at most maxPieces: how many, and in *bytes what
    // they hold.
    uint64_t blockPieces(uint64_t first, uint64_t last, YWritePiece* pieces, uint64_t maxPieces, uint64_t* bytes);
    // Drops `count` bytes from the front of the data queue; emptied blocks go to the spares.
    void dropData(uint64_t count);
    // After `count` bytes left the data queue: whether the producers waiting for it to drain are to
    // be woken (the lowest of their thresholds is reached). With the mutex held.
    bool hasDrainedForWaiters(uint64_t count) const;
    // Wakes the writer, with the lock released.
    void wakeWriter();

    YRecursiveMutex m_lock;  // recursive
    // Held by a producer for a whole append, around m_lock: producers one at a time.
    YRecursiveMutex m_appendLock;
    YSmartPtr<YCondition> m_drained;
    // The data queue: m_dataLength bytes from offset m_head of the front block on.
    std::deque<Block> m_blocks;
    uint64_t m_head = 0;
    uint64_t m_dataLength = 0;
    std::vector<Block> m_spareBlocks;
    // Where the producer holding m_appendLock copies to; only that producer uses it.
    std::vector<Room> m_targets;
    // Bytes of the peek in progress, 0 when none.
    uint64_t m_peeked = 0;
    // The bytes lent for a pass in place (see lend): m_lentCount pieces, m_lentLength bytes in all,
    // the first m_lentTaken of them consumed. No data is held in the blocks meanwhile.
    YWritePiece m_lent[2] = {};
    uint8_t m_lentHead[kLentHeadBytes];  // the short pieces before the last, when there were more
    uint64_t m_lentCount = 0;
    uint64_t m_lentLength = 0;
    uint64_t m_lentTaken = 0;
    YRingBuffer m_raw;
    YSmartPtr<VKPMultichannelWake> m_wake;  // null once cancelled
    const int64_t m_channel;
    std::atomic<int32_t> m_priority{kDefaultPriority};
    bool m_cancelled = false;
    // Producers in waitUntilBufferedBelow and the lowest threshold among them.
    uint32_t m_waiters = 0;
    uint64_t m_lowestWaitThreshold = 0;
};
