#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/Common/YRingBuffer.h"
#include "foundation/MDestStreamBuffer.h"
#include "foundation/MOutputStreamFlush.h"
#include "foundation/YDelegateList.h"
#include "foundation/YOutputStream.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"

class YCondition;
class YThread;

// An output stream that decouples a writer from a slow destination: a write copies the bytes into
// a ring of fixed size and returns, while a drain thread of the buffer's own ("YDestStreamingBuffer")
// writes them on to the destination output stream in order. The ring never grows: a write that
// finds it full waits until the drain has taken bytes out (back-pressure). Writers that must not
// block ask waitForSpace first.
//
// Lifecycle: draining from construction; stopped by cancel (error -3) or by the first failing
// destination write (error = its code, reported once to each error delegate). A stopped buffer keeps
// what its ring holds, answers every write with the error and flushes at once. Destruction cancels
// and joins the drain thread; bytes still in the ring are dropped. Without a destination (after
// setDestination(null)) the drain drops what it takes out of the ring.
//
// Threads: writers may come from any thread; whole writes are serialised (a write that waits for
// room keeps its turn, so the bytes of two writes never interleave). The buffer lock (recursive,
// separate from the stream lock) guards the ring, the error, the destination and the delegates; the
// drain holds it only while it moves ring positions, never across a destination write, and a write
// copies its bytes into the ring's free run with it released (the writer's turn keeps other writes
// out, and the drain only frees space). Lock order:
// buffer lock, then the stream lock. Error delegates run on the drain thread with the buffer lock
// held: they must not wait for a writer of the same buffer. The drain thread does not retain the
// buffer; a buffer whose last reference goes on the drain thread (from a delegate) is destroyed when
// the drain ends.
//
// Drain on demand (onDemandBufferWithDestination): a write that finds the ring empty first offers
// its bytes to the destination without waiting (YOutputStream::writeWithoutWaiting), on the
// writer's thread with the buffer lock released and the writer's turn kept; what the destination
// does not take at once, and every write that finds bytes waiting, goes into the ring as above, and
// the drain thread starts when bytes first stay there. A destination that refuses or fails the
// offer gets the bytes from the drain, which meets the failure itself: results, error delegates and
// their thread stay as with a drain from the start.
//
// Slots from 11: write, cancel, setTimeout (inherited, unused), 14 freeSpace, 15 capacity, 16 flush.
Y_STATICS(YDestStreamingBuffer);

class YDestStreamingBuffer final : public YInheritsImplements2<YOutputStream,
                                                               MDestStreamBuffer,
                                                               MOutputStreamFlush,
                                                               YDestStreamingBuffer_statics::typeNameVal> {
public:
    // Performed on the drain thread with the buffer and the failure code of the destination.
    using ErrorSelector = YSelectorOf<void(YSmartPtr<YDestStreamingBuffer>, YResultValue)>;

    // How the bytes reach the destination; see the class comment and the factories.
    enum class Drain { thread, onDemand, none };

    // A ring of the smallest power of two (at least 8) not below `size` bytes; the destination is
    // retained; with Drain::thread the drain thread starts at once.
    YDestStreamingBuffer(YOutputStream* destination, uint64_t size, Drain drain = Drain::thread);
    ~YDestStreamingBuffer() override;

    static YSmartPtr<YDestStreamingBuffer> bufferWithDestination(YOutputStream* destination, uint64_t size);
    // The same buffer draining on demand (class comment). The drain thread inherits the scheduling
    // of the writer that starts it: for owners whose writers all run at the ordinary priority.
    static YSmartPtr<YDestStreamingBuffer> onDemandBufferWithDestination(YOutputStream* destination,
                                                                         uint64_t size);
    // The same buffer without a drain thread: each write goes on to the destination on the
    // writer's thread before it returns (a failure is reported to the error delegates there), so
    // the ring stays empty and every wait for room answers at once. For owners that run on one
    // thread over streams in memory (tools, fuzz targets), which want no thread of the buffer's.
    static YSmartPtr<YDestStreamingBuffer> inlineBufferWithDestination(YOutputStream* destination,
                                                                       uint64_t size);

    // Slot 11: copies every byte into the ring, waiting while it is full; returns when the last
    // byte is in the ring (not at the destination). 0, or the error once the buffer is stopped
    // (also for a length of 0). Never looks at the time-out.
    [[nodiscard]] YResult write(const void* bytes, uint64_t length) override;
    // The same for the pieces, in order, as one write: the bytes of another write never come
    // between them.
    [[nodiscard]] YResult writeGather(const YWritePiece* pieces, uint64_t count) override;
    // Slot 12: stops the buffer: error -3, the destination cancelled (so that a drain write blocked
    // in it returns), waiters woken, the drain thread joined. A second cancel does nothing.
    void cancel() override;
    // Slot 14 and MDestStreamBuffer: bytes that fit now, under the buffer lock.
    uint64_t freeSpace() override;
    // Slot 15 and MDestStreamBuffer: the ring's size.
    uint64_t capacity() override;
    // Slot 16 and MOutputStreamFlush: waits until the ring is empty or the buffer stopped; 0.
    [[nodiscard]] YResult flush() override;

    // 0 when `length` bytes fit now; else waits once for the drain to make room (at most
    // timeoutSeconds; none for 0 or less) and answers 0 when they fit then, -101 when they still
    // do not (not an error state: the caller decides), or the error once the buffer is stopped.
    [[nodiscard]] YResult waitForSpace(uint64_t length, double timeoutSeconds);
    // Replaces the destination (retained; null drops what the drain takes out) under the lock.
    void setDestination(YOutputStream* destination);
    // Bytes held times 100 divided by the capacity.
    uint32_t fillPercentage();

    // Error delegates, added and removed under the buffer lock. The list holds the selectors, not
    // their targets: owners remove theirs by target before they go away.
    void addErrorDelegate(ErrorSelector* selector);
    void removeErrorDelegatesWithTarget(const YObject* target);

    // Runs when the last reference goes; see the class comment for the drain thread's case.
    void deleteThis() override;

private:
    // The drain thread's body.
    void drain();
    // Drain on demand, with the writer's turn taken and the lock held (released around the
    // offers): while the ring is empty, offers the pieces to the destination without waiting.
    // Answers how far the destination took them: *first is the first piece not taken whole,
    // *offset the bytes taken of it.
    void writeThrough(const YWritePiece* pieces, uint64_t count, uint64_t* first, uint64_t* offset)
        Y_REQUIRES(m_bufferLock);
    // Starts the drain thread once: at construction, or on demand when bytes first stay in the
    // ring (lock held).
    void startDrain() Y_REQUIRES(m_bufferLock);
    // A write of a buffer without a drain thread, with the writer's turn taken and the lock held.
    [[nodiscard]] YResult writeInline(const YWritePiece* pieces, uint64_t count) Y_REQUIRES(m_bufferLock);
    // Copies the bytes into the ring as the drain makes room, with the writer's turn taken and the
    // lock held (released around each copy); stops early once the buffer is stopped.
    void copyIn(const uint8_t* next, uint64_t remaining) Y_REQUIRES(m_bufferLock);
    // Stores a destination failure, stops the buffer and tells the error delegates (lock held).
    void failWith(YResult result);

    YRecursiveMutex m_bufferLock;
    YSmartPtr<YCondition> m_dataAvailable;
    YResult m_error = kYResultOK;
    YSmartPtr<YCondition> m_spaceAvailable;
    YSmartPtr<YOutputStream> m_destination;
    YRingBuffer m_ring;
    YSmartPtr<YThread> m_drainThread;
    // Made without a drain thread: writes go to the destination on the writer's thread.
    bool m_inline = false;
    // Made to drain on demand; the drain thread was started (it is not started again after cancel
    // took it).
    bool m_onDemand = false;
    bool m_drainStarted = false;
    uint64_t m_inlineCapacity = 0;
    YDelegateList<YSmartPtr<YDestStreamingBuffer>, YResultValue> m_errorDelegates;
    // A write is under way; the next one waits on m_writerTurn.
    bool m_writerActive = false;
    YSmartPtr<YCondition> m_writerTurn;
    // Set by the first deleteThis.
    std::atomic<bool> m_disposing{false};
    // The last reference went on the drain thread: the drain deletes the buffer when it ends.
    // Drain thread only.
    bool m_disposeOnDrainExit = false;
};
