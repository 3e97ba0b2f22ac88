#pragma once

#include <cstdint>

#include "foundation/MRunLoopSource.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YStream.h"

class YMutableData;

// The input contract of every byte transport, and the shared algorithms on top of it (read fully,
// read to end, readiness polling).
//
// Reading never waits; waiting is a separate operation. An implementation supplies
// waitForData(double) and read; everything else has a working base.
//
//   read(dest, n, &count)  0 with count bytes copied (count > 0 whenever data was there),
//                          -102 nothing available yet, -103 end of stream (possibly together with
//                          a count of last bytes, which callers add before they stop), or another
//                          negative code.
//   waitForData(t)         0 when a read can make progress now (an implementation may answer 0 at
//                          the end and leave -103 to the read), -102 when t seconds passed without
//                          data, -103 at the end, -3 once cancelled, other negatives on failure.
//
// Every input stream is also a polled run-loop source (MRunLoopSourcePoll): the run loop asks
// pollEvents, which probes waitForData with a time-out of 0.
//
// Locking: the stream lock is recursive and guards only the cancelled flag, the time-out and the
// byte counter. It is never held while an implementation waits or reads, so any thread may cancel
// or change the time-out while another is blocked. Cancellation is one-way.
//
// Overriding: the two waitForData operations share a name, so an implementation that overrides
// one adds `using YInputStream::waitForData;` to keep the other callable on its own type.
//
// Slots from 11, in order: pollEvents (also MRunLoopSourcePoll slot 6), setTimeout,
// waitForData(), waitForData(double), read, readFully, cancel (also MCancellable slot 6),
// readToEnd, runLoopSource; then the optional lending pair, lendBytes and consumeLentBytes.
Y_STATICS(YInputStream);

class YInputStream
    : public YInheritsImplements1<YStream, MRunLoopSourcePoll, YInputStream_statics::typeNameVal> {
public:
    // Default time-out of every stream, seconds.
    static constexpr double kDefaultTimeout = 60.0;

    // Slot 11, readiness probe: a mask without the read bit answers 4 (an input stream is never
    // writable); else waitForData(0.0) maps 0 to 1, -102 to 0, -103 to 8 and any other code to 4.
    // Called by run loops with their lock held: never blocks.
    uint32_t pollEvents(int32_t mask) override;
    // Slot 12: seconds (double), stored under the lock.
    virtual void setTimeout(double seconds);
    // Slot 13: waitForData with the stored time-out.
    [[nodiscard]] virtual YResult waitForData();
    // Slot 14: see the table above. Blocks the calling thread at most `timeoutSeconds`.
    [[nodiscard]] virtual YResult waitForData(double timeoutSeconds) = 0;
    // Slot 15: see the table above. Never blocks. outCount may be null.
    [[nodiscard]] virtual YResult read(void* destination, uint64_t maxLength, uint64_t* outCount) = 0;
    // Slot 16: reads exactly `length` bytes, waiting between reads. Answers 0 (count = length),
    // -103 when the stream ended early (count = bytes read), -2 when a wait ended without data
    // more than the time-out after the call began, -3 when the stream was cancelled during a wait
    // (out count untouched), or the first failure code (count = bytes read before it). A trickle of
    // data can stretch the call to almost twice the time-out. Runs on the caller's thread.
    [[nodiscard]] virtual YResult readFully(void* destination, uint64_t length, uint64_t* outCount);
    // Slot 17 and MCancellable slot 6: sets the cancelled flag under the lock; any thread, any
    // number of times. Implementations that block override it to wake their waiter as well (and
    // call this base).
    void cancel() override;
    // Slot 18: everything up to the end of the stream, read in steps of 2048 bytes, in a new
    // YMutableData; null on any failure or time-out of a wait (what was read is dropped).
    virtual YSmartPtr<YMutableData> readToEnd();
    // Slot 19: the run-loop source under the stream (a socket, a file handle) so that a run loop can
    // watch it natively; wrapping streams answer their source stream's. The base answers null.
    virtual YSmartPtr<MRunLoopSource> runLoopSource();

    // Optional reading in place, for streams whose bytes already lie in memory; a filter that
    // decodes them (the record stream's decryption) then takes them without the copy of read.
    //   lendBytes(&bytes, &length)  0 with the bytes a read could take now, at least one, still
    //                               unconsumed. They stay valid and unchanged until the stream
    //                               is next read, lent from, consumed or moved (a cancel leaves
    //                               them). Otherwise what read would answer (-102, -103, -3,
    //                               another failure) with null and 0, or -7 when the stream does
    //                               not lend (the base; such a stream never lends): then read.
    //   consumeLentBytes(n)         takes the first n of the bytes just lent, as a read of n bytes
    //                               would have: 0, -5 when fewer than n remain, -7 in the base.
    // Both run on the reading thread; a stream that lends answers read exactly as before.
    [[nodiscard]] virtual YResult lendBytes(const uint8_t** bytes, uint64_t* length);
    [[nodiscard]] virtual YResult consumeLentBytes(uint64_t count);

    // The flag, under the lock.
    bool isCancelled();
    // Bytes counted by implementations that count, under the lock; 0 otherwise.
    uint64_t bytesRead();
    // The stored time-out, seconds, under the lock.
    double timeout();

protected:
    YInputStream();
    ~YInputStream() override;

    // For implementations that count: adds n to the counter under the lock.
    void addBytesRead(uint64_t n);
    // The recursive stream lock, for implementations that change the counter together with their
    // own state. Never hold it while waiting.
    YRecursiveMutex* streamLock() { return &m_streamLock; }

private:
    YRecursiveMutex m_streamLock;
    bool m_cancelled = false;
    double m_timeout = kDefaultTimeout;
    uint64_t m_bytesRead = 0;
};
