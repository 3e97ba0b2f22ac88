/*
 * Buffers the bytes, connection requests and state of one end of a virtual channel between a
 * delivering thread and the threads that read. appendData() and appendFromStream() fill m_ring
 * with m_lock released, commit the new length under it and set m_unannounced; announceData(), or
 * the wait for room, then wakes a sleeping pollRead(). read() drains the ring and signals
 * m_spaceCondition, which lets a waiting delivery go on. State changes and cancel() wake both
 * conditions, and a waiter looks at the shared state again after its wait. A listening end uses
 * the same data condition for its queue of requests.
 */
#include "net/YSocketHandleVirtual.h"

#include <algorithm>
#include <cstring>

#include "foundation/YArray.h"
#include "foundation/YCondition.h"
#include "foundation/YData.h"
#include "foundation/YInputStream.h"
#include "foundation/YLocker.h"
#include "net/YNetPrivate.h"

namespace {

constexpr const char* kSocketHandleVirtualTag = "YSocketHandleVirtual";

}  // namespace

YSmartPtr<YSocketHandleVirtual> YSocketHandleVirtual::handleWithChannel(uint16_t channel,
                                                                        uint16_t peerChannel,
                                                                        uint16_t connectionId) {
    return YSmartPtr<YSocketHandleVirtual>(new YSocketHandleVirtual(channel, peerChannel, connectionId));
}

YSocketHandleVirtual::YSocketHandleVirtual(uint16_t channel, uint16_t peerChannel, uint16_t connectionId)
    : m_dataCondition(new YCondition()),
      m_spaceCondition(new YCondition()),
      m_requestHeaders(YMutableData::data()),
      m_requestPayloads(YMutableArray::array()),
      m_channel(channel),
      m_peerChannel(peerChannel),
      m_connectionId(connectionId) {}

YSocketHandleVirtual::~YSocketHandleVirtual() {}

// Callers hold m_lock, so a waiter cannot test the state, miss this broadcast and then sleep.
void YSocketHandleVirtual::wakeAll() {
    m_dataCondition->broadcast();
    m_spaceCondition->broadcast();
}

// Closed, failed and new are accepted whatever the current state. The other targets are checked:
// connected to connecting, for example, answers kYResultFail and leaves state and code as they
// were.
YResult YSocketHandleVirtual::setState(YVirtualHandleState state, YResult code) {
    YLocker hold(&m_lock);
    bool allowed = true;
    switch (state) {
        case kYVirtualHandleListening:
        case kYVirtualHandleConnecting:
            allowed = m_state == kYVirtualHandleNew;
            break;
        case kYVirtualHandleConnected:
            allowed = m_state == kYVirtualHandleNew || m_state == kYVirtualHandleConnecting;
            break;
        case kYVirtualHandleClosed:
        case kYVirtualHandleFailed:
        case kYVirtualHandleNew:
            break;
    }
    if (!allowed) {
        yNetLog(kSocketHandleVirtualTag, kYNetLogDebug, "fail state");
        return kYResultFail;
    }
    m_state = state;
    // Leaving the failed state drops its code, so a stored code belongs to the current failure.
    m_failureCode = state == kYVirtualHandleFailed ? code : kYResultOK;
    wakeAll();
    return kYResultOK;
}

// A caller that sees failed here and then calls failureCode() gets the code of that transition, or
// of a later one: setState() holds m_lock until the code is written.
YVirtualHandleState YSocketHandleVirtual::state() {
    return m_state.load(std::memory_order_acquire);
}

YResult YSocketHandleVirtual::failureCode() {
    YLocker hold(&m_lock);
    return m_failureCode;
}

// The result can be dropped because setState() does not refuse the failed state.
void YSocketHandleVirtual::fail(YResult code) {
    (void)setState(kYVirtualHandleFailed, code);
}

// Leaves m_state alone, and a state change does not undo it. read() does not look at the flag, so
// bytes already in the ring can still be taken out.
void YSocketHandleVirtual::cancel() {
    YLocker hold(&m_lock);
    m_cancelled = true;
    wakeAll();
}

bool YSocketHandleVirtual::isCancelled() {
    YLocker hold(&m_lock);
    return m_cancelled;
}

YResult YSocketHandleVirtual::listen(int32_t backlog) {
    YLocker hold(&m_lock);
    // Tested here as well as in setState(), so that a refused call does not change m_backlog.
    if (m_state != kYVirtualHandleNew) {
        yNetLog(kSocketHandleVirtualTag, kYNetLogDebug, "fail state");
        return kYResultFail;
    }
    m_backlog = backlog < 0 ? -1 : backlog;
    // Takes m_lock a second time, which the recursive mutex allows.
    return setState(kYVirtualHandleListening);
}

YResult YSocketHandleVirtual::queueRequest(const uint8_t header[kRequestHeaderLength], YData* payload) {
    YLocker hold(&m_lock);
    // With a backlog of 2, the third request is refused while two are queued (2 >= 2); a backlog
    // of 0 refuses every request, and -1 skips the test.
    if (m_backlog >= 0 && m_requestPayloads->count() >= static_cast<uint64_t>(m_backlog))
        return kYResultFail;
    // Headers lie back to back, so the request at index i has its header at byte i * 5. Both
    // containers must change together under the lock to keep that match.
    m_requestHeaders->appendBytes(header, kRequestHeaderLength);
    m_requestPayloads->addObject(payload);
    m_dataCondition->broadcast();
    return kYResultOK;
}

bool YSocketHandleVirtual::takeRequest(uint8_t header[kRequestHeaderLength], YSmartPtr<YData>* payload) {
    YLocker hold(&m_lock);
    if (m_requestPayloads->count() == 0)
        return false;
    memcpy(header, m_requestHeaders->bytes(), kRequestHeaderLength);
    m_requestHeaders->removeBytesInRange(0, kRequestHeaderLength);
    // The payload is fetched before its removal, which makes the next request index 0.
    if (payload)
        *payload = m_requestPayloads->objectAtIndexAs<YData>(0);
    m_requestPayloads->removeObjectAtIndex(0);
    return true;
}

YResult YSocketHandleVirtual::read(void* buffer, uint64_t capacity, uint64_t* outCount) {
    // Kept across the unlocked copies, so that a second reader cannot copy the same run before it
    // is consumed.
    YLocker turn(&m_readLock);
    YLocker hold(&m_lock);
    if (outCount)
        *outCount = 0;
    if (m_state == kYVirtualHandleFailed)
        return m_failureCode;
    // A closed end still hands out what it holds, and end of stream follows the last byte. A
    // failed end answers its code at once, even with bytes left.
    if (m_ring.length() == 0)
        return m_state == kYVirtualHandleClosed ? kYResultEndOfStream : kYResultWouldBlockRead;
    // In at most two runs (the ring wraps once); each run is freed as soon as it is copied.
    uint8_t* next = static_cast<uint8_t*>(buffer);
    uint64_t copied = 0;
    // With 300 bytes held, 100 of them before the ring's end, a read of 250 copies 100, then 150
    // from the front, and leaves 50.
    while (copied < capacity && m_ring.length() > 0) {
        uint64_t run = m_ring.contiguousReadableLength();
        if (run > capacity - copied)
            run = capacity - copied;
        const uint8_t* source = m_ring.readPointer();
        // Set before the lock goes, so that reserveRing() does not replace the storage that source
        // points into.
        m_readCopying = true;
        hold.unlock();
        memcpy(next + copied, source, run);
        hold.lock();
        m_readCopying = false;
        // Only now does the run count as free space; consuming it before the copy would let a
        // delivery overwrite bytes still being copied.
        m_ring.consume(run);
        copied += run;
        m_spaceCondition->broadcast();
    }
    // Bytes this read took need no wake-up any more: a reader woken for them would find nothing.
    if (m_ring.length() == 0)
        m_unannounced = false;
    if (outCount)
        *outCount = copied;
    return kYResultOK;
}

void YSocketHandleVirtual::reserveRing(uint64_t length) {
    const uint64_t capacity = m_ring.capacity();
    if (capacity == 0) {
        // A first delivery of 100 bytes gives 4096, one of 10000 gives 10000, and one of 2 MiB
        // gives 1048576.
        m_ring.setCapacity(std::clamp(length, kRingInitialCapacity, kRingCapacity));
        return;
    }
    // An empty ring starts again at its front, so that a delivery is one run (one read of the
    // input) instead of two around the wrap. Nothing is being copied out of an empty ring.
    if (m_ring.length() == 0)
        m_ring.clear();
    // Returning without enough room is allowed: the callers use whatever run is free and wait when
    // there is none.
    if (m_ring.freeSpace() >= length || capacity >= kRingCapacity || m_readCopying)
        return;
    // With 4096 bytes of capacity, 1000 held and 10000 to add, 8192 would leave 7192 free, so it
    // doubles again to 16384, which leaves 15384.
    uint64_t grown = capacity * 2;
    while (grown < kRingCapacity && grown - m_ring.length() < length)
        grown *= 2;
    m_ring.setCapacity(std::min(grown, kRingCapacity));
}

YResult YSocketHandleVirtual::appendData(const void* bytes, uint64_t length) {
    YLocker turn(&m_appendLock);
    YLocker hold(&m_lock);
    const uint8_t* next = static_cast<const uint8_t*>(bytes);
    for (;;) {
        // Looked at on every pass, because the lock was released for a copy or a wait. A close
        // during the last copy therefore answers kYResultEndOfStream although all the bytes are
        // in.
        if (YResult answer; appendStopped(&answer))
            return answer;
        reserveRing(length);
        // This is the free space up to the ring's end. With 4096 bytes of capacity and 3000 held
        // from offset 1000, a delivery of 500 goes in as 96 and then 404 at the front.
        uint64_t run = m_ring.contiguousWritableLength();
        if (run > length)
            run = length;
        if (run > 0) {
            uint8_t* destination = m_ring.writePointer();
            hold.unlock();
            memcpy(destination, next, run);
            hold.lock();
            // Readers see the bytes from here on. The destination stayed valid during the copy
            // because the ring is resized only under m_appendLock, which this thread holds.
            m_ring.commitWrite(run);
            m_unannounced = true;
            next += run;
            length -= run;
            continue;
        }
        if (length == 0)
            return m_cancelled ? kYResultCancelled : kYResultOK;
        waitForRoom();
    }
}

// Without the broadcast, a reader asleep in pollRead() and a delivery asleep here could wait for
// each other. It waits once and promises no room, so callers must loop and test again.
void YSocketHandleVirtual::waitForRoom() {
    // Only the application's reads make room: it hears of what is in before the delivery waits.
    if (m_unannounced) {
        m_unannounced = false;
        m_dataCondition->broadcast();
    }
    // No time-out: cancel, close and fail wake it.
    (void)m_spaceCondition->waitWithTimeout(&m_lock, -1.0);
}

// Matters only to a reader already asleep: pollRead() looks at the ring first and finds
// unannounced bytes by itself.
void YSocketHandleVirtual::announceData() {
    YLocker hold(&m_lock);
    // Under the lock: a reader woken here finds the bytes still there, since read() clears the
    // flag once it has taken everything.
    if (!m_unannounced)
        return;
    m_unannounced = false;
    m_dataCondition->broadcast();
}

YResult YSocketHandleVirtual::appendFromStream(YInputStream* input,
                                               uint64_t maxLength,
                                               uint64_t* outCount,
                                               YResult* outInput) {
    // Held across the input's read, so no other delivery can write to the same destination. m_lock
    // is released there, and read() and the polls go on meanwhile.
    YLocker turn(&m_appendLock);
    YLocker hold(&m_lock);
    *outCount = 0;
    *outInput = kYResultOK;
    uint64_t run = 0;
    for (;;) {
        if (YResult answer; appendStopped(&answer))
            return answer;
        // Tested before reserveRing(), so an empty request takes no storage and does not wait on a
        // full ring.
        if (maxLength == 0)
            return kYResultOK;
        reserveRing(maxLength);
        run = m_ring.contiguousWritableLength();
        if (run > 0)
            break;
        waitForRoom();
    }
    if (run > maxLength)
        run = maxLength;
    uint8_t* destination = m_ring.writePointer();
    uint64_t count = 0;
    hold.unlock();
    const YResult result = input->read(destination, run, &count);
    hold.lock();
    // A stream's last bytes may come with its end.
    if ((result == kYResultOK || result == kYResultEndOfStream) && count > 0) {
        // Keeps the commit within the run that was offered to the input.
        if (count > run)
            count = run;
        m_ring.commitWrite(count);
        m_unannounced = true;
        *outCount = count;
    }
    *outInput = result;
    // A failed input is still kYResultOK here; callers must look at *outInput too. Bytes read are
    // kept even if the handle was closed or cancelled during the read.
    return kYResultOK;
}

// Cancellation outranks closed and failed. *answer is written only when the result is true.
bool YSocketHandleVirtual::appendStopped(YResult* answer) {
    if (m_cancelled)
        *answer = kYResultCancelled;
    else if (m_state == kYVirtualHandleClosed)
        *answer = kYResultEndOfStream;
    else if (m_state == kYVirtualHandleFailed)
        *answer = m_failureCode;
    else
        return false;
    return true;
}

YResult YSocketHandleVirtual::readableNow() {
    switch (m_state) {
        case kYVirtualHandleConnected:
            return m_ring.length() > 0 ? kYResultOK : kYResultWouldBlockRead;
        case kYVirtualHandleClosed:
            return m_ring.length() > 0 ? kYResultOK : kYResultEndOfStream;
        case kYVirtualHandleListening:
            return m_requestPayloads->count() > 0 ? kYResultOK : kYResultWouldBlockRead;
        case kYVirtualHandleFailed:
            return m_failureCode;
        case kYVirtualHandleNew:
        case kYVirtualHandleConnecting:
            break;
    }
    yNetLog(kSocketHandleVirtualTag, kYNetLogDebug, "wrong state for pollRead - %d",
            static_cast<int>(m_state));
    return kYResultFail;
}

YResult YSocketHandleVirtual::pollRead(double timeoutSeconds) {
    YLocker hold(&m_lock);
    YResult now = readableNow();
    // With no time-out the cancelled flag is not consulted, and readable data or a final state is
    // answered before it.
    if (now != kYResultWouldBlockRead || timeoutSeconds <= 0.0)
        return now;
    // A cancel() that came earlier has already broadcast and would not end the wait below.
    if (m_cancelled)
        return kYResultCancelled;
    (void)m_dataCondition->waitWithTimeout(&m_lock, timeoutSeconds);
    if (m_cancelled)
        return kYResultCancelled;
    // The wait may end by time-out, by a state change or with the bytes already taken by another
    // reader, so the answer is worked out afresh and may again be kYResultWouldBlockRead.
    return readableNow();
}

YResult YSocketHandleVirtual::pollConnect(double timeoutSeconds) {
    YLocker hold(&m_lock);
    // Sleeps on the data condition, which setState() broadcasts as well. Any other state is
    // answered at once.
    if (m_state == kYVirtualHandleConnecting && timeoutSeconds > 0.0) {
        if (m_cancelled)
            return kYResultCancelled;
        (void)m_dataCondition->waitWithTimeout(&m_lock, timeoutSeconds);
        if (m_cancelled)
            return kYResultCancelled;
    }
    switch (m_state) {
        case kYVirtualHandleConnecting:
            return kYResultWouldBlockWrite;
        case kYVirtualHandleConnected:
            return kYResultOK;
        case kYVirtualHandleFailed:
            return m_failureCode;
        default:
            yNetLog(kSocketHandleVirtualTag, kYNetLogDebug, "wrong state for poll connect %d",
                    static_cast<int>(m_state));
            return kYResultFail;
    }
}

// A run that read() is copying still counts until it is consumed.
uint64_t YSocketHandleVirtual::bytesAvailable() {
    YLocker hold(&m_lock);
    return m_ring.length();
}

uint16_t YSocketHandleVirtual::channel() {
    YLocker hold(&m_lock);
    return m_channel;
}

void YSocketHandleVirtual::setChannel(uint16_t channel) {
    YLocker hold(&m_lock);
    m_channel = channel;
}

uint16_t YSocketHandleVirtual::peerChannel() {
    YLocker hold(&m_lock);
    return m_peerChannel;
}

void YSocketHandleVirtual::setPeerChannel(uint16_t channel) {
    YLocker hold(&m_lock);
    m_peerChannel = channel;
}

uint16_t YSocketHandleVirtual::connectionId() {
    return m_connectionId.load(std::memory_order_acquire);
}

void YSocketHandleVirtual::setConnectionId(uint16_t connectionId) {
    YLocker hold(&m_lock);
    m_connectionId.store(connectionId, std::memory_order_release);
}
