#pragma once

#include <cstdint>

#include "foundation/MRunLoopSource.h"
#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"

class YInputStream;
class YRunLoop;

// Completion of an asynchronous read: performed once with the read's result (0 with the count
// stored, -103 at the end, -1 on a run-loop error event, or the stream's code), normally a
// YSpecificSelectorMethod<Caller, YResult>.
using YInputStreamReadCompletion = YSelectorOf<void(YResult)>;

// Turns a blocking-style input stream into one run-loop driven read: readFromStream returns at
// once; the stream is read once, up to the length, on the run loop's thread when it has data, and
// the completion is performed there.
//
// Waiting: when the stream has no data yet, the reader registers a run-loop source for reading:
// the stream's runLoopSource (a descriptor the loop watches natively) or, when the stream has none,
// the stream itself as a polled source (every input stream is one; the loop asks it at least every
// 10 ms). The source's debug name is the stream's class name.
//
// States: idle (no completion), queued (a read step on the run loop), waiting (a source
// registered). Every path out of queued or waiting performs the completion exactly once, or,
// through stop, performs nothing. The reader is reusable: a later readFromStream starts over.
//
// Ownership: the reader retains the stream and the completion until the read ends, and keeps the
// run loop (retained) after it. The destination and the out count belong to the caller and must
// stay valid until the completion ran or stop returned. A queued read step holds the reader
// (retainTarget); a registered source does not: stop the reader (or let the read end) before its
// last reference goes, and do that on the run loop's thread.
//
// Locking: the reader lock (recursive) is held while fields change, during the single
// YInputStream::read and while a source is registered (YRunLoop::addSource; the loop never calls
// back into the reader with its own lock held), never while the completion is performed, so a
// completion may start the next read at once.
Y_STATICS(YInputStreamAsyncReader);

class YInputStreamAsyncReader : public YInherits<YObject, YInputStreamAsyncReader_statics::typeNameVal> {
public:
    // Everything null or 0.
    YInputStreamAsyncReader();
    ~YInputStreamAsyncReader() override;

    static YSmartPtr<YInputStreamAsyncReader> reader();

    // Starts one read of up to `length` bytes into `destination`; the count read goes to `outCount`
    // (may be null) and the completion (retained) is performed on `runLoop`'s thread with the
    // result. Never reads or completes inside this call. Replaces the stream, completion and run
    // loop of an earlier read. Any thread; stream, run loop and completion must not be null (such a
    // call is reported and ignored).
    void readFromStream(YInputStream* stream,
                        YRunLoop* runLoop,
                        void* destination,
                        uint64_t length,
                        uint64_t* outCount,
                        YInputStreamReadCompletion* completion);
    // Ends a pending read without performing the completion: removes the source from the run loop,
    // drops a queued read step and releases the completion and the stream. Idempotent.
    void stop();

    // True while a read is pending (a completion is held).
    bool isReading();
    // True while a source is registered with the run loop.
    bool isWaiting();

private:
    // Registers the stream's source for reading. Under m_lock. Answers addSource's code.
    YResult registerForReadinessLocked();
    // The read step (queued by readFromStream, or called on readiness). Run-loop thread.
    void readStep();
    // What the source reported besides readiness, which an empty read then answers.
    enum class Pending { kNothing, kEnd, kError };
    // One read. After an end report an empty read answers the end of the stream; after an error
    // report anything but bytes answers the error (-1).
    void readOnce(Pending pending);
    // Readiness callback of the registered source. Run-loop thread.
    void sourceReady(YSmartPtr<MRunLoopSource> source, uint32_t events);
    // A queued completion with a result that needs no read (registration refused).
    void completeWithResult(YResult result);
    // Takes the completion and clears the stream and the source under the lock, stops waiting, then
    // performs the completion (when one was taken) with `result`.
    void finish(YResult result);
    // Removes `source` (when not null) from the run loop and withdraws queued read steps.
    void stopWaiting(YRunLoop* runLoop, MRunLoopSource* source);

    YRecursiveMutex m_lock;
    YSmartPtr<YInputStream> m_stream;
    YSmartPtr<YInputStreamReadCompletion> m_completion;
    uint64_t m_length = 0;
    YSmartPtr<MRunLoopSource> m_registeredSource;
    void* m_destination = nullptr;
    uint64_t* m_outCount = nullptr;
    YSmartPtr<YRunLoop> m_runLoop;
};
