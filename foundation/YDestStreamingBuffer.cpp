#include "foundation/YDestStreamingBuffer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "foundation/YCondition.h"
#include "foundation/YStreamPrivate.h"
#include "foundation/YThread.h"

namespace {

// The buffer whose drain runs on this thread, or null: tells deleteThis and cancel that they run
// inside the drain.
thread_local YDestStreamingBuffer* t_drainingBuffer = nullptr;

}  // namespace

YDestStreamingBuffer::YDestStreamingBuffer(YOutputStream* destination, uint64_t size, bool drainThread)
    : m_dataAvailable(new YCondition()),
      m_spaceAvailable(new YCondition()),
      m_destination(destination),
      m_ring(drainThread ? size : 0),
      m_writerTurn(new YCondition()) {
    m_inline = !drainThread;
    if (m_inline) {
        // No ring is needed: the room it would offer is reported all the same.
        m_inlineCapacity = std::bit_ceil(std::max<uint64_t>(size, 8));
        return;
    }
    // The selector does not hold the buffer, and the thread is not managed, so nothing keeps the
    // buffer alive for the thread: the destructor joins it first.
    YSmartPtr<YThreadBodySelector> body = ySelector(this, &YDestStreamingBuffer::drain);
    m_drainThread = YThread::threadWithSelector(body, "YDestStreamingBuffer", false);
    m_drainThread->start();
}

YDestStreamingBuffer::~YDestStreamingBuffer() {
    cancel();
    m_errorDelegates.removeAll();
    m_destination = nullptr;
}

YSmartPtr<YDestStreamingBuffer> YDestStreamingBuffer::bufferWithDestination(YOutputStream* destination,
                                                                            uint64_t size) {
    return YSmartPtr<YDestStreamingBuffer>(new YDestStreamingBuffer(destination, size));
}

YSmartPtr<YDestStreamingBuffer> YDestStreamingBuffer::inlineBufferWithDestination(YOutputStream* destination,
                                                                                  uint64_t size) {
    return YSmartPtr<YDestStreamingBuffer>(new YDestStreamingBuffer(destination, size, false));
}

void YDestStreamingBuffer::deleteThis() {
    // The first disposal wins. While the drain reports a failure it holds a reference of its own;
    // when the last outside reference went just before, that reference ends in a second call here,
    // which must not destroy the buffer again.
    if (m_disposing.exchange(true))
        return;
    if (t_drainingBuffer == this) {
        // The drain is still inside the buffer: it deletes it on its way out.
        m_disposeOnDrainExit = true;
        return;
    }
    delete this;
}

YResult YDestStreamingBuffer::write(const void* bytes, uint64_t length) {
    const YWritePiece piece{bytes, length};
    return writeGather(&piece, 1);
}

YResult YDestStreamingBuffer::writeGather(const YWritePiece* pieces, uint64_t count) {
    YStreamLockHolder holder(&m_bufferLock);
    while (m_writerActive && m_error >= 0)
        (void)m_writerTurn->waitWithTimeout(&m_bufferLock, -1.0);
    if (m_error < 0)
        return m_error;
    m_writerActive = true;
    if (m_inline) {
        const YResult result = writeInline(pieces, count);
        m_writerActive = false;
        m_writerTurn->broadcast();
        return result;
    }
    for (uint64_t i = 0; i < count && m_error >= 0; ++i)
        copyIn(static_cast<const uint8_t*>(pieces[i].bytes), pieces[i].length);
    m_writerActive = false;
    m_writerTurn->broadcast();
    return m_error < 0 ? m_error : kYResultOK;
}

void YDestStreamingBuffer::copyIn(const uint8_t* next, uint64_t remaining) {
    while (remaining > 0 && m_error >= 0) {
        const uint64_t free = m_ring.contiguousWritableLength();
        const uint64_t n = remaining < free ? remaining : free;
        if (n == 0) {
            (void)m_spaceAvailable->waitWithTimeout(&m_bufferLock, -1.0);
            continue;
        }
        // Never more than the free space: the ring does not grow. The copy runs with the lock
        // released, so the drain goes on sending meanwhile: this write has the writer's turn, and
        // the drain only reads committed bytes and only frees space, so the free run stays put.
        uint8_t* run = m_ring.writePointer();
        m_bufferLock.unlock();
        std::memcpy(run, next, n);
        m_bufferLock.lock();
        m_ring.commitWrite(n);
        m_dataAvailable->broadcast();
        next += n;
        remaining -= n;
    }
}

void YDestStreamingBuffer::drain() {
    t_drainingBuffer = this;
    m_bufferLock.lock();
    for (;;) {
        // Tested under the buffer lock, which cancel holds while it sets the flag and wakes this
        // thread: a cancel cannot slip in between the test and the wait.
        if (isCancelled())
            break;
        const uint64_t n = m_ring.contiguousReadableLength();
        if (n == 0) {
            (void)m_dataAvailable->waitWithTimeout(&m_bufferLock, -1.0);
            continue;
        }
        YResult result = kYResultOK;
        YSmartPtr<YOutputStream> destination = m_destination;
        if (destination) {
            // Writers only fill the free part of the ring, so these n bytes stay put while the
            // lock is released.
            const uint8_t* run = m_ring.readPointer();
            m_bufferLock.unlock();
            result = destination->write(run, n);
            destination.reset();
            m_bufferLock.lock();
        }
        if (result < 0) {
            failWith(result);
            break;
        }
        m_ring.consume(n);
        m_spaceAvailable->broadcast();
    }
    m_bufferLock.unlock();
    if (m_disposeOnDrainExit)
        delete this;
    t_drainingBuffer = nullptr;
}

YResult YDestStreamingBuffer::writeInline(const YWritePiece* pieces, uint64_t count) {
    YResult result = kYResultOK;
    YSmartPtr<YOutputStream> destination = m_destination;
    if (destination && count > 0) {
        // The writer's turn keeps other writes out while the lock is released.
        m_bufferLock.unlock();
        result = destination->writeGather(pieces, count);
        destination.reset();
        m_bufferLock.lock();
    }
    if (result < 0) {
        failWith(result);
        return result;
    }
    return m_error < 0 ? m_error : kYResultOK;
}

void YDestStreamingBuffer::failWith(YResult result) {
    if (!isCancelled()) {
        m_error = result;
        YOutputStream::cancel();
        YSmartPtr<YDestStreamingBuffer> self(this);
        m_errorDelegates.performAll(self, YResultValue(result));
    }
    m_spaceAvailable->broadcast();
    m_writerTurn->broadcast();
}

void YDestStreamingBuffer::cancel() {
    m_bufferLock.lock();
    if (!isCancelled()) {
        YOutputStream::cancel();
        m_error = kYResultCancelled;
        if (m_destination)
            m_destination->cancel();
        m_dataAvailable->broadcast();
        m_spaceAvailable->broadcast();
        m_writerTurn->broadcast();
        if (m_drainThread)
            m_drainThread->cancel();
    }
    // Also after a drain failure, which set the flag itself: the thread is joined once, by the
    // first cancel (the destructor's at the latest).
    YSmartPtr<YThread> thread = std::move(m_drainThread);
    m_bufferLock.unlock();
    if (thread && t_drainingBuffer != this)
        thread->join();
}

uint64_t YDestStreamingBuffer::freeSpace() {
    YStreamLockHolder holder(&m_bufferLock);
    return m_inline ? m_inlineCapacity : m_ring.freeSpace();
}

uint64_t YDestStreamingBuffer::capacity() {
    YStreamLockHolder holder(&m_bufferLock);
    return m_inline ? m_inlineCapacity : m_ring.capacity();
}

uint32_t YDestStreamingBuffer::fillPercentage() {
    YStreamLockHolder holder(&m_bufferLock);
    return m_inline ? 0 : static_cast<uint32_t>(m_ring.length() * 100 / m_ring.capacity());
}

YResult YDestStreamingBuffer::flush() {
    YStreamLockHolder holder(&m_bufferLock);
    while (!isCancelled() && m_ring.length() > 0)
        (void)m_spaceAvailable->waitWithTimeout(&m_bufferLock, -1.0);
    return kYResultOK;
}

YResult YDestStreamingBuffer::waitForSpace(uint64_t length, double timeoutSeconds) {
    YStreamLockHolder holder(&m_bufferLock);
    if (m_error < 0)
        return m_error;
    if (m_inline)
        return length <= m_inlineCapacity ? kYResultOK : kYResultWouldBlockWrite;
    if (m_ring.freeSpace() >= length)
        return kYResultOK;
    if (timeoutSeconds > 0)
        (void)m_spaceAvailable->waitWithTimeout(&m_bufferLock, timeoutSeconds);
    if (m_error < 0)
        return m_error;
    if (isCancelled())
        return kYResultCancelled;
    return m_ring.freeSpace() < length ? kYResultWouldBlockWrite : kYResultOK;
}

void YDestStreamingBuffer::setDestination(YOutputStream* destination) {
    YSmartPtr<YOutputStream> old;
    {
        YStreamLockHolder holder(&m_bufferLock);
        old = std::move(m_destination);
        m_destination = destination;
    }
    // The old destination goes outside the lock: its own locks are not taken under ours.
}

void YDestStreamingBuffer::addErrorDelegate(ErrorSelector* selector) {
    YStreamLockHolder holder(&m_bufferLock);
    m_errorDelegates.add(selector);
}

void YDestStreamingBuffer::removeErrorDelegatesWithTarget(const YObject* target) {
    YStreamLockHolder holder(&m_bufferLock);
    m_errorDelegates.removeByTarget(target);
}
