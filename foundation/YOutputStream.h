#pragma once

#include <cstdint>

#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YStream.h"
#include "foundation/YWritePiece.h"

// The output contract of every byte transport.
//
//   write(bytes, n)  returns only when every byte was accepted (0) or the stream failed (a negative
//                    code); there is no partial count. An implementation that can block waits for
//                    room at most the stream's time-out per wait and then answers -2, answers -3
//                    once cancelled, and passes on the failure code of the layer below; a "would
//                    block" of the layer below (-101) becomes a wait, never a result.
//
//   writeGather(pieces, n)  the same for the bytes of several buffers taken in order, as if they were
//                    one buffer: a header and a payload that lives elsewhere go out without being
//                    copied together first. This base writes each piece in turn with write, so
//                    every stream takes it; streams over a layer that sends several buffers in one
//                    call override it. With the base, the pieces of one gather write can interleave
//                    with another thread's writes on the same stream: callers that share a stream
//                    serialise their writes themselves, as they do for write.
//
//   writeWithoutWaiting(pieces, n, &accepted)  offers the bytes once and never waits: 0 with the
//                    count taken (from none up to all of them, in order), -101 when there is no room
//                    now, or the failure code of the layer below. Streams that cannot tell whether a
//                    write would wait answer -7 and take nothing: this base. For a writer that would
//                    rather hand the bytes on than wait (a buffer in front of a slow destination).
//
// writeEveryByte below is that loop, for implementations built on a layer that accepts part of a
// write at a time.
//
// Locking: the stream lock is recursive and guards only the cancelled flag, the byte counter and
// the time-out; it is never held while writing or waiting. An implementation that must serialise
// writes uses a lock of its own. Cancellation is one-way.
//
// Slots from 11, in order: write, cancel (also MCancellable slot 6), setTimeout; writeGather and
// writeWithoutWaiting stand outside the numbered slots, so that those of the subclasses keep their
// numbers.
Y_STATICS(YOutputStream);

class YOutputStream : public YInherits<YStream, YOutputStream_statics::typeNameVal> {
public:
    // Default time-out of every stream, seconds.
    static constexpr double kDefaultTimeout = 60.0;

    // Slot 11: see above.
    [[nodiscard]] virtual YResult write(const void* bytes, uint64_t length) = 0;
    // Slot 12 and MCancellable slot 6: sets the cancelled flag under the lock; any thread, any
    // number of times. Implementations that block override it to wake their writer as well (and
    // call this base).
    void cancel() override;
    // Slot 13: seconds (double), stored under the lock.
    virtual void setTimeout(double seconds);
    // See above. Empty pieces are skipped; answers as write does (0 for no bytes at all).
    [[nodiscard]] virtual YResult writeGather(const YWritePiece* pieces, uint64_t count);
    // See above; this base answers -7 with a count of 0.
    [[nodiscard]] virtual YResult writeWithoutWaiting(const YWritePiece* pieces,
                                                      uint64_t count,
                                                      uint64_t* accepted);

    // Bytes counted by implementations that count, under the lock; 0 otherwise.
    uint64_t bytesWritten();
    // The flag, under the lock.
    bool isCancelled();
    // The stored time-out, seconds, under the lock.
    double timeout();

protected:
    YOutputStream();
    ~YOutputStream() override;

    // For implementations that count: adds n to the counter under the lock.
    void addBytesWritten(uint64_t n);

    // The write loop of the contract, over two steps of the layer below:
    //   part(const uint8_t* bytes, uint64_t length, uint64_t* accepted) -> YResult
    //       offers the remaining bytes once without blocking: 0 with the count accepted (at most
    //       length), -101 when there is no room now, another negative code on failure;
    //   waitForRoom(double timeoutSeconds) -> YResult
    //       blocks until there may be room: 0 when there may be, -2 (or -101) when the time-out
    //       passed without room, -3 once cancelled, another negative code on failure.
    // A part that accepts nothing (-101, or 0 with a count of 0) is followed by one wait of the
    // stored time-out. Answers 0 once every byte was accepted; -3 when the stream is cancelled
    // (tested before every part and after every wait), -2 when a wait ended without room, or the
    // failure code of a part or a wait. Bytes accepted before a failure stay accepted; a cancel that
    // comes after the last part was accepted does not turn the answer into -3. Length 0 offers
    // nothing and answers 0 (-3 when cancelled). Runs on the caller's thread; the stream
    // lock is not held while part or waitForRoom run.
    template <class Part, class WaitForRoom>
    [[nodiscard]] YResult writeEveryByte(const void* bytes,
                                         uint64_t length,
                                         Part&& part,
                                         WaitForRoom&& waitForRoom) {
        const uint8_t* next = static_cast<const uint8_t*>(bytes);
        uint64_t remaining = length;
        if (isCancelled())
            return kYResultCancelled;
        while (remaining > 0) {
            uint64_t accepted = 0;
            YResult result = part(next, remaining, &accepted);
            if (result == kYResultWouldBlockWrite || (result >= 0 && accepted == 0)) {
                YResult waited = waitForRoom(timeout());
                if (isCancelled())
                    return kYResultCancelled;
                if (waited == kYResultTimeout || waited == kYResultWouldBlockWrite)
                    return kYResultTimeout;
                if (waited < 0)
                    return waited;
                continue;
            }
            if (result < 0)
                return result;
            Y_ASSERT(accepted <= remaining);
            if (accepted > remaining)
                accepted = remaining;
            next += accepted;
            remaining -= accepted;
            if (remaining > 0 && isCancelled())
                return kYResultCancelled;
        }
        return kYResultOK;
    }

private:
    YRecursiveMutex m_streamLock;
    bool m_cancelled = false;
    uint64_t m_bytesWritten = 0;
    double m_timeout = kDefaultTimeout;
};
