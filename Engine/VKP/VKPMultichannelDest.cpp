#include "Engine/VKP/VKPMultichannelDest.h"

#include "Engine/VKP/VKPMultichannelWriterPrivate.h"
#include "foundation/YCondition.h"
#include "foundation/YLocker.h"

VKPMultichannelDest::VKPMultichannelDest(VKPMultichannelWake* wake, int64_t channel)
    : m_drained(new YCondition), m_data(kInitialCapacity), m_wake(wake), m_channel(channel) {
}

VKPMultichannelDest::~VKPMultichannelDest() {}

YResult VKPMultichannelDest::append(YRingBuffer* ring, const void* bytes, uint64_t length) {
    YSmartPtr<VKPMultichannelWake> wake;
    {
        YLocker hold(&m_lock);
        if (m_cancelled)
            return kYResultCancelled;
        ring->write(bytes, length);
        wake = m_wake;
    }
    if (wake && length > 0)
        wake->wake();
    return kYResultOK;
}

YResult VKPMultichannelDest::write(const void* bytes, uint64_t length) {
    return append(&m_data, bytes, length);
}

YResult VKPMultichannelDest::writeRaw(const void* bytes, uint64_t length) {
    return append(&m_raw, bytes, length);
}

void VKPMultichannelDest::cancel() {
    YLocker hold(&m_lock);
    YOutputStream::cancel();
    m_cancelled = true;
    m_wake = nullptr;
    m_drained->broadcast();
}

void VKPMultichannelDest::setPriority(int32_t priority) {
    YLocker hold(&m_lock);
    m_priority = priority;
}

int32_t VKPMultichannelDest::priority() {
    YLocker hold(&m_lock);
    return m_priority;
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
    // Waiters are woken once the lowest of their thresholds is reached, not for every packet: a
    // producer pacing at a threshold would otherwise wake once per packet.
    if (count > 0 && m_waiters > 0 && m_data.length() <= m_lowestWaitThreshold)
        m_drained->broadcast();
    return count;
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
