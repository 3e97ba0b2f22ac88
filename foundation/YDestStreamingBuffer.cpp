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

YDestStreamingBuffer::YDestStreamingBuffer(YOutputStream* destination, uint64_t size, Drain drain)
    : m_dataAvailable(new YCondition()),
      m_spaceAvailable(new YCondition()),
      m_destination(destination),
      m_ring(drain != Drain::none ? size : 0),
      m_writerTurn(new YCondition()) {
    m_inline = drain == Drain::none;
    m_onDemand = drain == Drain::onDemand;
    if (m_inline) {
        // No ring is needed: the room it would offer is reported all the same.
        m_inlineCapacity = std::bit_ceil(std::max<uint64_t>(size, 8));
        return;
    }
    if (m_onDemand)
        return;
    YStreamLockHolder holder(&m_bufferLock);
    startDrain();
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
    return YSmartPtr<YDestStreamingBuffer>(new YDestStreamingBuffer(destination, size, Drain::none));
}

YSmartPtr<YDestStreamingBuffer> YDestStreamingBuffer::onDemandBufferWithDestination(
    YOutputStream* destination,
    uint64_t size) {
    return YSmartPtr<YDestStreamingBuffer>(new YDestStreamingBuffer(destination, size, Drain::onDemand));
}

void YDestStreamingBuffer::startDrain() {
    if (m_drainStarted)
        return;
    m_drainStarted = true;
    // The selector does not hold the buffer, and the thread is not managed, so nothing keeps the
    // buffer alive for the thread: the destructor joins it first.
    YSmartPtr<YThreadBodySelector> body = ySelector(this, &YDestStreamingBuffer::drain);
    m_drainThread = YThread::threadWithSelector(body, "YDestStreamingBuffer", false);
    m_drainThread->start();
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
    uint64_t first = 0;
    uint64_t offset = 0;
    if (m_onDemand)
        writeThrough(pieces, count, &first, &offset);
    for (uint64_t i = first; i < count && m_error >= 0; ++i) {
        const uint64_t skip = i == first ? offset : 0;
        copyIn(static_cast<const uint8_t*>(pieces[i].bytes) + skip, pieces[i].length - skip);
    }
    m_writerActive = false;
    m_writerTurn->broadcast();
    return m_error < 0 ? m_error : kYResultOK;
}

void YDestStreamingBuffer::writeThrough(const YWritePiece* pieces,
                                        uint64_t count,
                                        uint64_t* first,
                                        uint64_t* offset) {
    *first = 0;
    *offset = 0;
    // Bytes already waiting go first; and while the ring holds none, the drain is not writing.
    if (m_ring.length() > 0 || m_error < 0)
        return;
    YSmartPtr<YOutputStream> destination = m_destination;
    if (!destination)
        return;
    // The writer's turn keeps other writes out while the lock is released, and the ring stays
    // empty meanwhile, so the drain has nothing to send.
    m_bufferLock.unlock();
    YWritePieceCursor cursor(pieces, count);
    for (;;) {
        YWritePiece window[YWritePieceCursor::kWindow];
        const uint64_t offered = cursor.window(window);
        uint64_t accepted = 0;
        if (offered == 0 || destination->writeWithoutWaiting(window, offered, &accepted) < 0 || accepted == 0)
            break;
        cursor.advance(accepted);
    }
    destination.reset();
    m_bufferLock.lock();
    *first = cursor.first();
    *offset = cursor.offset();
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
        if (m_onDemand)
            startDrain();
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
