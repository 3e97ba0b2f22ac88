/*
 * Puts a block buffer between a connection's input stream and its readers, so a message head is
 * parsed from memory and the body bytes read along with it are kept. Both readHead and read drain
 * the range from m_start to m_end first and turn to the source when it is empty. A failure that
 * fillLocked receives together with bytes waits in m_pending until they are out. Waiting on the
 * source and cancelling it happen without m_lock.
 */
#include "modules/HTTPProto/YHTTPBufferedInputStream.h"

#include <algorithm>
#include <cstring>

#include "foundation/YDate.h"
#include "foundation/YLocker.h"
#include "modules/HTTPProto/YHTTPMessage.h"

YHTTPBufferedInputStream::YHTTPBufferedInputStream(YInputStream* source) : m_source(source) {}

YHTTPBufferedInputStream::~YHTTPBufferedInputStream() {
    m_source = nullptr;
}

YSmartPtr<YHTTPBufferedInputStream> YHTTPBufferedInputStream::streamWithSource(YInputStream* source) {
    if (!source)
        return nullptr;
    return YSmartPtr<YHTTPBufferedInputStream>(new YHTTPBufferedInputStream(source));
}

YResult YHTTPBufferedInputStream::readHead(YHTTPMessage* message) {
    if (!message)
        return Y_FAIL(kYResultInvalidArguments);
    const double limit = timeout();
    // Like a byte-wise readFully: the time-out counts from the last progress.
    double start = referenceTimeNow();
    while (!message->isHeadComplete()) {
        YResult rc;
        {
            YLocker hold(&m_lock);
            if (m_end > m_start) {
                uint64_t taken = 0;
                rc = message->appendBytes(m_buffer + m_start, m_end - m_start, &taken, true);
                // The parser may take fewer bytes than it was offered, and only those leave the
                // buffer: with 1500 buffered and 300 taken, 1200 stay for read. The clamp keeps
                // m_start from passing m_end.
                m_start += std::min(taken, m_end - m_start);
                if (rc < 0)
                    return rc;
                continue;
            }
            rc = fillLocked();
            if (rc >= 0 && m_end > m_start) {
                start = referenceTimeNow();
                continue;
            }
        }
        // The end of the source is negative too and returns here, so a head cut short answers
        // -103. Only would-block or an empty success goes on to wait.
        if (rc < 0 && rc != kYResultWouldBlockRead)
            return rc;
        // Nothing came (a TLS record without application data answers 0 with no bytes): wait.
        const YResult waited = m_source->waitForData(limit);
        // Cancellation is checked before the wait's own code, so it wins whatever the wait
        // answered.
        if (isCancelled() || m_source->isCancelled())
            return kYResultCancelled;
        if (waited == kYResultWouldBlockRead) {
            if (referenceTimeNow() - start > limit)
                return kYResultTimeout;
        } else if (waited < 0 && waited != kYResultEndOfStream) {
            // The end is left to the next read, which also takes any last bytes.
            return waited;
        }
    }
    return kYResultOK;
}

void YHTTPBufferedInputStream::setTimeout(double seconds) {
    YInputStream::setTimeout(seconds);
    m_source->setTimeout(seconds);
}

YResult YHTTPBufferedInputStream::waitForData(double timeoutSeconds) {
    if (isCancelled())
        return kYResultCancelled;
    {
        YLocker hold(&m_lock);
        if (m_end > m_start)
            return kYResultOK;
        // Tested before the general m_pending check, because the end is negative too and would
        // otherwise be reported as readable.
        if (m_pending == kYResultEndOfStream)
            return kYResultEndOfStream;
        if (m_pending < 0)
            return kYResultOK;  // the read answers it
    }
    return m_source->waitForData(timeoutSeconds);
}

YResult YHTTPBufferedInputStream::read(void* destination, uint64_t maxLength, uint64_t* outCount) {
    if (outCount)
        *outCount = 0;
    if (maxLength == 0)
        return kYResultOK;
    YLocker hold(&m_lock);
    if (m_end > m_start) {
        const uint64_t count = takeLocked(destination, maxLength);
        if (outCount)
            *outCount = count;
        return kYResultOK;
    }
    if (m_pending < 0) {
        const YResult pending = m_pending;
        if (pending != kYResultEndOfStream)
            m_pending = 0;
        return pending;
    }
    // The buffer is empty and nothing is pending at this point, so going around the buffer cannot
    // put bytes out of order.
    if (maxLength >= kCapacity) {
        // A large read gains nothing from the buffer: straight from the source.
        uint64_t count = 0;
        const YResult rc = m_source->read(destination, maxLength, &count);
        if (rc == kYResultEndOfStream)
            m_pending = kYResultEndOfStream;
        if (outCount)
            *outCount = std::min(count, maxLength);
        return rc;
    }
    // A small request still fetches up to a whole block: asking for 100 bytes when the source
    // gives 1500 hands out 100 and leaves 1400 buffered.
    const YResult rc = fillLocked();
    const uint64_t count = takeLocked(destination, maxLength);
    if (outCount)
        *outCount = count;
    return count > 0 ? kYResultOK : rc;
}

void YHTTPBufferedInputStream::cancel() {
    // This stream is cancelled first, so a readHead woken by the source's cancel finds isCancelled
    // true. m_lock is not taken, because a read in progress holds it.
    YInputStream::cancel();
    m_source->cancel();
}

YSmartPtr<MRunLoopSource> YHTTPBufferedInputStream::runLoopSource() {
    {
        YLocker hold(&m_lock);
        // Buffered bytes have already left the source, which might then never signal them.
        if (m_end > m_start || m_pending < 0)
            return nullptr;
    }
    return m_source->runLoopSource();
}

YSmartPtr<YStream> YHTTPBufferedInputStream::substream() {
    return YSmartPtr<YStream>(m_source.get());
}

uint64_t YHTTPBufferedInputStream::bufferedLength() {
    YLocker hold(&m_lock);
    return m_end - m_start;
}

YResult YHTTPBufferedInputStream::fillLocked() {
    // readHead comes here without passing read's own check, so the pending code is answered and
    // cleared here by the same rule.
    if (m_pending < 0) {
        const YResult pending = m_pending;
        if (pending != kYResultEndOfStream)
            m_pending = 0;
        return pending;
    }
    if (m_start == m_end) {
        m_start = 0;
        m_end = 0;
    } else if (m_start > 0) {
        std::memmove(m_buffer, m_buffer + m_start, m_end - m_start);
        m_end -= m_start;
        m_start = 0;
    }
    const uint64_t room = kCapacity - m_end;
    if (room == 0)
        return kYResultOK;
    uint64_t count = 0;
    YResult rc = m_source->read(m_buffer + m_end, room, &count);
    count = std::min(count, room);
    m_end += count;
    // Would-block is not kept, since a later source read finds out afresh whether data is there.
    if (rc < 0 && count > 0) {
        // The bytes go out first; the code after them.
        if (rc != kYResultWouldBlockRead)
            m_pending = rc;
        return kYResultOK;
    }
    if (rc == kYResultEndOfStream)
        m_pending = kYResultEndOfStream;
    return rc;
}

uint64_t YHTTPBufferedInputStream::takeLocked(void* destination, uint64_t maxLength) {
    const uint64_t count = std::min(maxLength, m_end - m_start);
    if (count > 0) {
        std::memcpy(destination, m_buffer + m_start, count);
        m_start += count;
    }
    if (m_start == m_end) {
        m_start = 0;
        m_end = 0;
    }
    return count;
}
