/*
 * Carries out one asynchronous read at a time on a run loop. readFromStream records the request
 * under the lock, then either queues readStep, when a zero-timeout wait says a read would not
 * block, or registers a readiness source whose callback is sourceReady. Both routes meet in
 * readOnce, which reads and then either keeps waiting or ends the read. A held m_completion is
 * what marks a read as pending. The ending paths empty the fields under the lock, call stopWaiting
 * after releasing it, and perform the completion last, except stop, which performs none.
 */
#include "foundation/YInputStreamAsyncReader.h"

#include "foundation/YInputStream.h"
#include "foundation/YRunLoop.h"
#include "foundation/YStreamPrivate.h"

YInputStreamAsyncReader::YInputStreamAsyncReader() {}

YInputStreamAsyncReader::~YInputStreamAsyncReader() {
    // Only a registered source can outlive the reader's references (a queued step holds the
    // reader); the loop must not call a destroyed target.
    if (m_registeredSource && m_runLoop)
        m_runLoop->removeSource(m_registeredSource.get(), kYRunLoopEventReadable);
}

YSmartPtr<YInputStreamAsyncReader> YInputStreamAsyncReader::reader() {
    return YSmartPtr<YInputStreamAsyncReader>(new YInputStreamAsyncReader());
}

void YInputStreamAsyncReader::readFromStream(YInputStream* stream,
                                             YRunLoop* runLoop,
                                             void* destination,
                                             uint64_t length,
                                             uint64_t* outCount,
                                             YInputStreamReadCompletion* completion) {
    if (!stream || !runLoop || !completion) {
        (void)Y_FAIL(kYResultInvalidArguments);
        return;
    }
    // Local references, because the stream and loop are used below after the lock is released,
    // when another thread may have changed the fields.
    YSmartPtr<YInputStream> held(stream);
    YSmartPtr<YRunLoop> loop(runLoop);
    YSmartPtr<YRunLoop> oldLoop;
    YSmartPtr<MRunLoopSource> oldSource;
    {
        YStreamLockHolder holder(&m_lock);
        // A registration for another stream or on another loop is of no use to this read.
        if (m_registeredSource && (m_stream.get() != stream || m_runLoop.get() != runLoop)) {
            // Moving the source out leaves m_registeredSource null, so the check further down
            // registers anew. A source for the same stream and loop stays and serves the new read.
            oldSource = std::move(m_registeredSource);
            oldLoop = m_runLoop;
        }
        m_stream = stream;
        m_completion = completion;
        m_destination = destination;
        m_length = length;
        m_outCount = outCount;
        m_runLoop = runLoop;
    }
    if (oldSource)
        stopWaiting(oldLoop.get(), oldSource.get());
    // An end or an error also counts as ready here: the queued step then gets that code from the
    // read itself.
    if (held->waitForData(0.0) != kYResultWouldBlockRead) {
        loop->performSelector(ySelector(this, &YInputStreamAsyncReader::readStep).get(), false);
        return;
    }
    YResult registered;
    {
        YStreamLockHolder holder(&m_lock);
        if (m_registeredSource)
            return;
        registered = registerForReadinessLocked();
    }
    if (registered < 0) {
        // The completion still comes, with the run loop's code, on the loop's thread.
        loop->performSelector(
            ySelector(this, &YInputStreamAsyncReader::completeWithResult)->bindArguments(registered).get(),
            false);
    }
}

// Needs m_stream and m_runLoop set.
YResult YInputStreamAsyncReader::registerForReadinessLocked() {
    YSmartPtr<MRunLoopSource> source = m_stream->runLoopSource();
    if (!source)
        source = yQuery<MRunLoopSource>(m_stream.get());
    YResult result =
        m_runLoop->addSource(source.get(), ySelector(this, &YInputStreamAsyncReader::sourceReady).get(),
                             kYRunLoopEventReadable, m_stream->className());
    if (result < 0)
        return Y_FAIL(result);
    // Recorded after the loop accepted it, so a refused registration leaves nothing to remove.
    m_registeredSource = source;
    return kYResultOK;
}

void YInputStreamAsyncReader::readStep() {
    readOnce(Pending::kNothing);
}

void YInputStreamAsyncReader::readOnce(Pending pending) {
    YSmartPtr<YInputStreamReadCompletion> completion;
    YSmartPtr<MRunLoopSource> source;
    YSmartPtr<YRunLoop> loop;
    YResult result;
    {
        YStreamLockHolder holder(&m_lock);
        // The read was already ended or stopped, for example by a callback that ran before this
        // one.
        if (!m_completion)
            return;
        uint64_t count = 0;
        result = m_stream->read(m_destination, m_length, &count);
        if (m_outCount)
            *m_outCount = count;
        // With kError, 12 bytes read with kYResultOK still count as success, while any other
        // outcome becomes kYResultFail. With kEnd, a would-block answer becomes the end of the
        // stream, since waiting longer would bring nothing.
        if (pending == Pending::kError && !(result == kYResultOK && count > 0))
            result = kYResultFail;
        else if (result == kYResultWouldBlockRead && pending == Pending::kEnd)
            result = kYResultEndOfStream;
        if (result == kYResultWouldBlockRead) {
            // The source is still registered, so the loop will call again. A queued step that
            // finds no data has none yet and registers below; if that fails, its code ends the
            // read.
            if (m_registeredSource)
                return;
            result = registerForReadinessLocked();
            if (result >= 0)
                return;
        }
        // Taking the completion under the lock lets just one path perform it.
        completion = std::move(m_completion);
        m_stream = nullptr;
        source = std::move(m_registeredSource);
        loop = m_runLoop;
    }
    // Must come before the completion runs: it may start the next read, whose queued step this
    // call would otherwise cancel.
    stopWaiting(loop.get(), source.get());
    completion->perform(result);
}

void YInputStreamAsyncReader::sourceReady(YSmartPtr<MRunLoopSource>, uint32_t events) {
    // A peer that writes its answer and closes may leave its last bytes unread behind the report of
    // the end, or of a hang-up (a Unix socket's close reads as one): while the source is still
    // readable they are read first, and only a read without bytes reports the end or the error.
    if (events & kYRunLoopEventError) {
        if (events & kYRunLoopEventReadable)
            readOnce(Pending::kError);
        else
            finish(kYResultFail);
    } else {
        readOnce((events & kYRunLoopEventEndOfStream) ? Pending::kEnd : Pending::kNothing);
    }
}

void YInputStreamAsyncReader::completeWithResult(YResult result) {
    finish(result);
}

void YInputStreamAsyncReader::finish(YResult result) {
    YSmartPtr<YInputStreamReadCompletion> completion;
    YSmartPtr<MRunLoopSource> source;
    YSmartPtr<YRunLoop> loop;
    {
        YStreamLockHolder holder(&m_lock);
        completion = std::move(m_completion);
        m_stream = nullptr;
        source = std::move(m_registeredSource);
        loop = m_runLoop;
    }
    stopWaiting(loop.get(), source.get());
    // Null when the read ended or was stopped before this call.
    if (completion)
        completion->perform(result);
}

// Takes the loop and source as arguments because callers have already moved them out or copied
// them under the lock. A null loop means no read was ever started.
void YInputStreamAsyncReader::stopWaiting(YRunLoop* runLoop, MRunLoopSource* source) {
    if (!runLoop)
        return;
    if (source)
        runLoop->removeSource(source, kYRunLoopEventReadable);
    runLoop->cancelPerformSelectorsWithTarget(this);
}

void YInputStreamAsyncReader::stop() {
    // Declared outside the locked block, so these references are dropped at return, with the lock
    // released.
    YSmartPtr<YInputStreamReadCompletion> completion;
    YSmartPtr<YInputStream> stream;
    YSmartPtr<MRunLoopSource> source;
    YSmartPtr<YRunLoop> loop;
    {
        YStreamLockHolder holder(&m_lock);
        completion = std::move(m_completion);
        stream = std::move(m_stream);
        source = std::move(m_registeredSource);
        loop = m_runLoop;
    }
    stopWaiting(loop.get(), source.get());
}

bool YInputStreamAsyncReader::isReading() {
    YStreamLockHolder holder(&m_lock);
    return m_completion.get() != nullptr;
}

bool YInputStreamAsyncReader::isWaiting() {
    YStreamLockHolder holder(&m_lock);
    return m_registeredSource.get() != nullptr;
}
