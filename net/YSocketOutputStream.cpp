/*
 * Sends bytes to a socket in two ways that share m_socket and m_lock. The synchronous way loops
 * over sends on the caller's thread and releases the lock while it waits for room. The
 * asynchronous way appends to m_pending and lets writeReady, called by the run loop, send from the
 * front until nothing is left. m_runLoop marks a standing registration; ending it also takes the
 * completion out, so a late callback finds nothing to do.
 */
#include "net/YSocketOutputStream.h"

#include "foundation/YData.h"
#include "foundation/YLocker.h"
#include "foundation/YRunLoop.h"
#include "foundation/YString.h"

namespace {

// The source name of the asynchronous write's registration.
constexpr const char kRegistrationName[] = "YSocketOutputStream";

}  // namespace

YSocketOutputStream::YSocketOutputStream(YSocket* socket) : m_socket(socket) {}

YSocketOutputStream::~YSocketOutputStream() {
    // The registration does not hold the stream: withdraw it before the stream goes.
    YSmartPtr<YRunLoop> runLoop = std::move(m_runLoop);
    // The socket identifies the registration, so this must come before m_socket is cleared.
    if (runLoop && m_socket)
        (void)runLoop->removeSource(m_socket.get(), kYRunLoopEventWritable);
    m_completion = nullptr;
    m_pending = nullptr;
    m_socket = nullptr;
}

YSmartPtr<YSocketOutputStream> YSocketOutputStream::outputStreamWithSocket(YSocket* socket) {
    if (!socket)
        return nullptr;
    return YSmartPtr<YSocketOutputStream>(new YSocketOutputStream(socket));
}

YSmartPtr<YString> YSocketOutputStream::description() {
    YSmartPtr<YSocket> socket = this->socket();
    return socket ? socket->description() : YOutputStream::description();
}

YResult YSocketOutputStream::write(const void* bytes, uint64_t length) {
    const YWritePiece piece{bytes, length};
    return writeGather(&piece, 1);
}

YResult YSocketOutputStream::writeGather(const YWritePiece* pieces, uint64_t count) {
    m_lock.lock();
    if (!m_socket) {
        m_lock.unlock();
        return kYResultFail;
    }
    // The cursor keeps the position across partial sends. With pieces of 4 and 6 bytes and a send
    // of 7, it advances by 7 and the next window offers the last 3 bytes. An empty window means
    // everything was sent.
    YWritePieceCursor cursor(pieces, count);
    YResult result = kYResultOK;
    for (;;) {
        YWritePiece window[YWritePieceCursor::kWindow];
        const uint64_t offered = cursor.window(window);
        if (offered == 0)
            break;
        uint64_t sent = 0;
        result = m_socket->sendGather(window, offered, &sent);
        if (result >= 0) {
            addBytesWritten(sent);
            cursor.advance(sent);
            continue;
        }
        if (result != kYResultWouldBlockWrite)
            break;
        // The buffer is full: wait for room without the stream's mutex, so cancel and other
        // streams' work go on meanwhile.
        YSmartPtr<YSocket> socket = m_socket;
        m_lock.unlock();
        const YResult waited = socket->pollWriteWithTimeout(timeout());
        m_lock.lock();
        // Checked before the wait's own code, because cancel sets the flag and then cancels the
        // socket: whatever the interrupted wait returned, the caller gets the cancelled code.
        if (isCancelled()) {
            result = kYResultCancelled;
            break;
        }
        // A wait that ran out is reported as a time-out, not as a full buffer. Bytes sent by
        // earlier passes stay sent and counted. The time-out applies to each wait, so a long write
        // with steady progress can take longer in total.
        if (waited == kYResultWouldBlockWrite) {
            result = kYResultTimeout;
            break;
        }
        if (waited < 0) {
            result = waited;
            break;
        }
        result = kYResultOK;
    }
    m_lock.unlock();
    return result;
}

YResult YSocketOutputStream::writeWithoutWaiting(const YWritePiece* pieces,
                                                 uint64_t count,
                                                 uint64_t* accepted) {
    *accepted = 0;
    YLocker hold(&m_lock);
    if (!m_socket)
        return kYResultFail;
    if (isCancelled())
        return kYResultCancelled;
    uint64_t sent = 0;
    // A full buffer comes back as a negative code like other failures, with *accepted still 0. A
    // success may cover only part of the pieces, and the caller must offer the rest again.
    const YResult result = m_socket->sendGather(pieces, count, &sent);
    if (result < 0)
        return result;
    addBytesWritten(sent);
    *accepted = sent;
    return kYResultOK;
}

void YSocketOutputStream::cancel() {
    if (isCancelled())
        return;
    // The flag is set before the socket is cancelled, so a writer woken by that cancellation
    // already sees it in writeGather. The socket is cancelled outside m_lock, through a retained
    // copy.
    YOutputStream::cancel();
    m_lock.lock();
    YSmartPtr<YSocket> socket = m_socket;
    m_lock.unlock();
    if (socket)
        socket->cancel();
}

YSmartPtr<YSocket> YSocketOutputStream::socket() {
    m_lock.lock();
    YSmartPtr<YSocket> socket = m_socket;
    m_lock.unlock();
    return socket;
}

uint64_t YSocketOutputStream::pendingAsyncByteCount() {
    m_lock.lock();
    // The buffer does not exist before the first asyncWrite, which counts as 0. Bytes left by a
    // failed or withdrawn write are still included.
    const uint64_t count = m_pending ? m_pending->length() : 0;
    m_lock.unlock();
    return count;
}

YResult YSocketOutputStream::asyncWrite(YRunLoop* runLoop,
                                        const void* bytes,
                                        uint64_t length,
                                        YOutputStreamWriteCompletion* completion) {
    if (!runLoop)
        return kYResultInvalidArguments;
    m_lock.lock();
    if (!m_socket) {
        m_lock.unlock();
        return kYResultFail;
    }
    if (!m_pending)
        m_pending = YMutableData::data();
    // Remembered for the rollback below: with 100 bytes left from an earlier write and 20 new
    // ones, a refused registration cuts the buffer back to 100.
    const uint64_t queuedBefore = m_pending->length();
    m_pending->appendBytes(bytes, length);
    // There is one completion slot. A call made while a write is pending replaces the earlier
    // completion, and the new one is performed once the whole buffer, old bytes included, has gone
    // out.
    m_completion = completion;
    YResult result = kYResultOK;
    // While a registration stands, the new bytes simply join the buffer that writeReady drains,
    // and the runLoop argument of this call is not used.
    if (!m_runLoop) {
        m_runLoop = runLoop;
        auto ready = ySelector(this, &YSocketOutputStream::writeReady);
        result = runLoop->addSource(m_socket.get(), ready.get(), kYRunLoopEventWritable, kRegistrationName);
        if (result < 0) {
            // Refused: nothing of this call stays queued.
            m_pending->setLength(queuedBefore);
            m_runLoop = nullptr;
            m_completion = nullptr;
        }
    }
    m_lock.unlock();
    return result < 0 ? result : kYResultOK;
}

void YSocketOutputStream::cancelAsyncWrite() {
    m_lock.lock();
    // Clearing m_runLoop also stops a writeReady call that was waiting for the lock: it finds null
    // and returns without sending. m_pending is left as it is.
    YSmartPtr<YRunLoop> runLoop = std::move(m_runLoop);
    m_runLoop = nullptr;
    YSmartPtr<YOutputStreamWriteCompletion> completion = std::move(m_completion);
    m_completion = nullptr;
    if (runLoop && m_socket)
        (void)runLoop->removeSource(m_socket.get(), kYRunLoopEventWritable);
    m_lock.unlock();
    // The completion is released here, outside the mutex, without being performed.
}

// The caller must hold m_lock. Both members are empty before the completion is performed, so a
// completion that calls asyncWrite registers afresh instead of joining the finished write.
YSmartPtr<YOutputStreamWriteCompletion> YSocketOutputStream::finishAsyncWrite() {
    YSmartPtr<YRunLoop> runLoop = std::move(m_runLoop);
    m_runLoop = nullptr;
    if (runLoop && m_socket)
        (void)runLoop->removeSource(m_socket.get(), kYRunLoopEventWritable);
    YSmartPtr<YOutputStreamWriteCompletion> completion = std::move(m_completion);
    m_completion = nullptr;
    return completion;
}

void YSocketOutputStream::writeReady(YSmartPtr<MRunLoopSource>, uint32_t events) {
    // Keeps the stream alive should the completion drop the owner's last reference.
    YSmartPtr<YSocketOutputStream> self(this);
    m_lock.lock();
    if (!m_runLoop || !m_socket) {
        m_lock.unlock();
        return;  // withdrawn meanwhile
    }
    YSmartPtr<YOutputStreamWriteCompletion> completion;
    YResult result = kYResultOK;
    // Hang-up is tested before error, and both before writability, so nothing is sent once either
    // is reported. For example, events 10 (2 writable and 8 peer closed) ends the write with the
    // end-of-stream code.
    if (events & kYRunLoopEventEndOfStream) {
        result = kYResultEndOfStream;
        completion = finishAsyncWrite();
    } else if (events & kYRunLoopEventError) {
        result = kYResultFail;
        completion = finishAsyncWrite();
    } else {
        const uint64_t length = m_pending ? m_pending->length() : 0;
        uint64_t sent = 0;
        // An empty buffer counts as success, so an asyncWrite of 0 bytes completes on the first
        // writable event.
        result = length > 0 ? m_socket->sendTo(m_pending->bytes(), length, &sent, nullptr) : kYResultOK;
        // Not a failure: the registration and the bytes stay, and the next writable event tries
        // again.
        if (result == kYResultWouldBlockWrite) {
            m_lock.unlock();
            return;
        }
        if (result < 0) {
            completion = finishAsyncWrite();
        } else {
            if (sent > length)
                sent = length;
            addBytesWritten(sent);
            // m_pending is not null here, since asyncWrite makes it before it sets m_runLoop. If
            // 300 of 1000 bytes were sent, 700 move to the front and the registration stays for
            // the next event.
            m_pending->removeBytesInRange(0, sent);
            if (m_pending->length() > 0) {
                m_lock.unlock();
                return;
            }
            result = kYResultOK;
            completion = finishAsyncWrite();
        }
    }
    m_lock.unlock();
    // Performed after the unlock, so the completion can use the stream without this thread still
    // holding the mutex.
    if (completion)
        completion->perform(YSmartPtr<YOutputStream>(this), result);
}
