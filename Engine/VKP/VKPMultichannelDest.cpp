#include "Engine/VKP/VKPMultichannelDest.h"

#include <algorithm>
#include <cstring>

#include "Engine/VKP/VKPMultichannelWriterPrivate.h"
#include "foundation/YCondition.h"
#include "foundation/YAssert.h"
#include "foundation/YLocker.h"

VKPMultichannelDest::VKPMultichannelDest(VKPMultichannelWake* wake, int64_t channel)
    : m_drained(new YCondition), m_data(kInitialCapacity), m_wake(wake), m_channel(channel) {
}

VKPMultichannelDest::~VKPMultichannelDest() {}

YResult VKPMultichannelDest::append(YRingBuffer* ring, const YWritePiece* pieces, uint64_t count) {
    uint64_t length = 0;
    for (uint64_t i = 0; i < count; ++i)
        length += pieces[i].length;
    // One producer at a time, so that a write's bytes stay together and the room taken below stays
    // where it is. The copy runs with the stream's mutex released: the writer's thread takes that
    // mutex for every packet and must not wait behind a copy of a whole chunk.
    YLocker producing(&m_appendLock);
    uint8_t* spans[2] = {nullptr, nullptr};
    uint64_t firstSpan = 0;
    {
        YLocker hold(&m_lock);
        if (m_cancelled)
            return kYResultCancelled;
        if (length == 0)
            return kYResultOK;
        if (ring->freeSpace() < length) {
            if (ring == &m_data && m_peeked > 0 && !m_retired.hasStorage())
                moveToLargerRing(length);
            else
                ring->setCapacity(ring->length() + length);
        }
        // The free room after the bytes held: one span, or two where it wraps to the storage's start.
        // Only producers write there, and only this one now; the writer reads and drops bytes
        // before it, which moves neither the write position nor the storage.
        spans[0] = ring->writePointer();
        firstSpan = std::min(ring->contiguousWritableLength(), length);
        if (firstSpan < length)
            spans[1] = ring->writePointer() + ring->contiguousWritableLength() - ring->capacity();
    }
    uint64_t copied = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* bytes = static_cast<const uint8_t*>(pieces[i].bytes);
        uint64_t left = pieces[i].length;
        while (left > 0) {
            uint8_t* target = copied < firstSpan ? spans[0] + copied : spans[1] + (copied - firstSpan);
            const uint64_t room = copied < firstSpan ? firstSpan - copied : length - copied;
            const uint64_t step = std::min(room, left);
            std::memcpy(target, bytes, step);
            bytes += step;
            left -= step;
            copied += step;
        }
    }
    YSmartPtr<VKPMultichannelWake> wake;
    {
        YLocker hold(&m_lock);
        ring->commitWrite(length);
        wake = m_wake;
    }
    if (wake)
        wake->wake();
    return kYResultOK;
}

YResult VKPMultichannelDest::write(const void* bytes, uint64_t length) {
    const YWritePiece piece{bytes, length};
    return append(&m_data, &piece, 1);
}

YResult VKPMultichannelDest::writeGather(const YWritePiece* pieces, uint64_t count) {
    return append(&m_data, pieces, count);
}

YResult VKPMultichannelDest::writeRaw(const void* bytes, uint64_t length) {
    const YWritePiece piece{bytes, length};
    return append(&m_raw, &piece, 1);
}

void VKPMultichannelDest::cancel() {
    YLocker hold(&m_lock);
    YOutputStream::cancel();
    m_cancelled = true;
    m_wake = nullptr;
    m_drained->broadcast();
}

bool VKPMultichannelDest::isCancelled() {
    YLocker hold(&m_lock);
    return m_cancelled;
}

void VKPMultichannelDest::setPriority(int32_t priority) {
    m_priority.store(priority, std::memory_order_relaxed);
}

int32_t VKPMultichannelDest::priority() {
    return m_priority.load(std::memory_order_relaxed);
}

uint64_t VKPMultichannelDest::bufferedBytes() {
    YLocker hold(&m_lock);
    return m_data.length() + m_raw.length();
}

void VKPMultichannelDest::waitUntilBufferedBelow(uint64_t threshold, int64_t timeoutMicroseconds) {
    YLocker hold(&m_lock);
    if (m_data.length() <= threshold || m_cancelled)
        return;
    if (m_waiters == 0 || threshold < m_lowestWaitThreshold)
        m_lowestWaitThreshold = threshold;
    ++m_waiters;
    (void)m_drained->waitWithTimeout(&m_lock, timeoutMicroseconds < 0 ? 0.0 : timeoutMicroseconds / 1e6);
    --m_waiters;
}

uint64_t VKPMultichannelDest::readData(void* buffer, uint64_t capacity) {
    YLocker hold(&m_lock);
    const uint64_t count = m_data.read(buffer, capacity);
    signalDrained(count);
    return count;
}

uint64_t VKPMultichannelDest::peekData(uint64_t capacity, YWritePiece pieces[2], uint64_t* pieceCount) {
    YLocker hold(&m_lock);
    Y_ASSERT(m_peeked == 0);
    const uint64_t count = m_data.length() < capacity ? m_data.length() : capacity;
    const uint64_t first = m_data.contiguousReadableLength() < count ? m_data.contiguousReadableLength() : count;
    *pieceCount = 0;
    if (first > 0)
        pieces[(*pieceCount)++] = {m_data.readPointer(), first};
    if (count > first) {
        // The rest starts at the beginning of the storage, where the ring wraps.
        pieces[(*pieceCount)++] = {m_data.readPointer() + m_data.contiguousReadableLength() - m_data.capacity(),
                                   count - first};
    }
    m_peeked = count;
    return count;
}

void VKPMultichannelDest::consumeData(uint64_t count) {
    YLocker hold(&m_lock);
    m_data.consume(count);
    m_peeked = 0;
    YRingBuffer released;
    m_retired.swap(released);
    signalDrained(count);
}

void VKPMultichannelDest::signalDrained(uint64_t count) {
    // Waiters are woken once the lowest of their thresholds is reached, not for every packet: a
    // producer pacing at a threshold would otherwise wake once per packet.
    if (count > 0 && m_waiters > 0 && m_data.length() <= m_lowestWaitThreshold)
        m_drained->broadcast();
}

void VKPMultichannelDest::moveToLargerRing(uint64_t length) {
    // Growing in place would free the storage the writer is sending from: the bytes are copied
    // into a larger ring instead, and the old storage, whose bytes the copy leaves as they were,
    // is kept until the peek ends.
    YRingBuffer grown(m_data.length() + length);
    while (m_data.length() > 0) {
        const uint64_t run = m_data.contiguousReadableLength();
        grown.write(m_data.readPointer(), run);
        m_data.consume(run);
    }
    m_data.swap(grown);
    m_retired.swap(grown);
}

uint64_t VKPMultichannelDest::readRaw(void* buffer, uint64_t capacity) {
    YLocker hold(&m_lock);
    return m_raw.read(buffer, capacity);
}

uint64_t VKPMultichannelDest::dataLength() {
    YLocker hold(&m_lock);
    return m_data.length();
}

uint64_t VKPMultichannelDest::rawLength() {
    YLocker hold(&m_lock);
    return m_raw.length();
}
