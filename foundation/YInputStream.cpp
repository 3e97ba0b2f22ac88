/*
 * Builds blocking reads and readiness polling on two operations that implementations supply, read
 * and waitForData(double). readFully tries to read first and waits only when nothing is there,
 * while readToEnd waits before each read. Both take the time-out once at the start, so a later
 * setTimeout does not affect a call under way. The flag, time-out and counter are reached through
 * short locked accessors, and the lock is released before any wait or read.
 */
#include "foundation/YInputStream.h"

#include "foundation/YData.h"
#include "foundation/YDate.h"
#include "foundation/YStreamPrivate.h"

namespace {

// readToEnd grows its data by this much per read.
constexpr uint64_t kReadToEndStep = 2048;

}  // namespace

YInputStream::YInputStream() {}

YInputStream::~YInputStream() {}

uint32_t YInputStream::pollEvents(int32_t mask) {
    if (!(mask & kYRunLoopEventReadable))
        return kYRunLoopEventError;
    switch (waitForData(0.0)) {
        case kYResultOK:
            return kYRunLoopEventReadable;
        case kYResultWouldBlockRead:
            return 0;
        case kYResultEndOfStream:
            return kYRunLoopEventEndOfStream;
        default:
            return kYRunLoopEventError;
    }
}

void YInputStream::setTimeout(double seconds) {
    YStreamLockHolder holder(&m_streamLock);
    m_timeout = seconds;
}

YResult YInputStream::waitForData() {
    // timeout() gives the lock back before the wait begins, so another thread can still cancel.
    return waitForData(timeout());
}

YResult YInputStream::readFully(void* destination, uint64_t length, uint64_t* outCount) {
    const double start = referenceTimeNow();
    const double limit = timeout();
    uint64_t total = 0;
    if (length == 0) {
        if (outCount)
            *outCount = 0;
        return kYResultOK;
    }
    uint8_t* next = static_cast<uint8_t*>(destination);
    uint64_t remaining = length;
    YResult result;
    for (;;) {
        uint64_t step = 0;
        result = read(next, remaining, &step);
        if (result >= 0) {
            Y_ASSERT(step <= remaining);
            if (step > remaining)
                step = remaining;
            total += step;
            next += step;
            remaining -= step;
            if (remaining == 0)
                break;
            // Reads again without waiting, relying on the contract that a success brings at least
            // one byte.
            continue;
        }
        if (result == kYResultEndOfStream) {
            if (step > remaining)
                step = remaining;
            total += step;
            break;
        }
        if (result != kYResultWouldBlockRead)
            break;
        YResult waited = waitForData(limit);
        // Cancellation is checked only after a wait; while data keeps arriving, it is up to read
        // to report it.
        if (isCancelled())
            return kYResultCancelled;
        if (waited == kYResultWouldBlockRead) {
            // Elapsed time counts from the start of the call but is tested only when a wait brings
            // nothing. With a limit of 60, data at 59 seconds allows another full wait, ending
            // near 119.
            if (referenceTimeNow() - start > limit) {
                result = kYResultTimeout;
                break;
            }
        } else if (waited < 0) {
            result = waited;
            break;
        }
    }
    if (outCount)
        *outCount = total;
    return result;
}

void YInputStream::cancel() {
    YStreamLockHolder holder(&m_streamLock);
    m_cancelled = true;
}

YSmartPtr<YMutableData> YInputStream::readToEnd() {
    YSmartPtr<YMutableData> data = YMutableData::data();
    const double limit = timeout();
    for (;;) {
        YResult waited = waitForData(limit);
        if (waited == kYResultEndOfStream)
            return data;
        if (waited < 0)
            return nullptr;
        const uint64_t oldLength = data->length();
        // The data grows before the read so there is room to write into, and mutableBytes is asked
        // for afterwards. A first read of 500 bytes goes from length 2048 back to 500.
        data->setLength(oldLength + kReadToEndStep);
        uint64_t count = 0;
        YResult result = read(data->mutableBytes() + oldLength, kReadToEndStep, &count);
        if (count > kReadToEndStep)
            count = kReadToEndStep;
        if (result == kYResultEndOfStream) {
            // Last bytes that came with the end are kept, as the read contract asks of callers.
            data->setLength(oldLength + count);
            return data;
        }
        // The partly filled data is dropped here, unused tail included.
        if (result < 0)
            return nullptr;
        data->setLength(oldLength + count);
    }
}

YSmartPtr<MRunLoopSource> YInputStream::runLoopSource() {
    return nullptr;
}

YResult YInputStream::lendBytes(const uint8_t** bytes, uint64_t* length) {
    *bytes = nullptr;
    *length = 0;
    return kYResultNotImplemented;
}

YResult YInputStream::consumeLentBytes(uint64_t) {
    return kYResultNotImplemented;
}

bool YInputStream::isCancelled() {
    YStreamLockHolder holder(&m_streamLock);
    return m_cancelled;
}

uint64_t YInputStream::bytesRead() {
    YStreamLockHolder holder(&m_streamLock);
    return m_bytesRead;
}

double YInputStream::timeout() {
    YStreamLockHolder holder(&m_streamLock);
    return m_timeout;
}

// The lock is recursive, so an implementation may call this while holding streamLock().
void YInputStream::addBytesRead(uint64_t n) {
    YStreamLockHolder holder(&m_streamLock);
    m_bytesRead += n;
}
