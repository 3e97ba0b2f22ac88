/*
 * Serves bytes held in memory through the input-stream interface. Reading and lending share one
 * helper that finds the unread run from the position; beneath it, another picks the source afresh
 * on each call, the retained data object if there is one, else the raw pointer. The position and
 * the end flag are the shared state, changed under the recursive lock. Lending leaves the position
 * alone, so a caller that takes bytes in place must then report how many it used.
 */
#include "foundation/YDataInputStream.h"

#include <cstring>

#include "foundation/YData.h"
#include "foundation/YStreamPrivate.h"

YDataInputStream::YDataInputStream(YData* data) : m_data(data) {}

// A null pointer forces the length to 0, so seekToEnd on such a stream answers 0 whatever length
// was passed.
YDataInputStream::YDataInputStream(const void* bytes, uint64_t length)
    : m_bytes(static_cast<const uint8_t*>(bytes)), m_length(bytes ? length : 0) {}

YDataInputStream::~YDataInputStream() {}

YSmartPtr<YDataInputStream> YDataInputStream::inputStreamWithData(YData* data) {
    return YSmartPtr<YDataInputStream>(new YDataInputStream(data));
}

YSmartPtr<YDataInputStream> YDataInputStream::inputStreamWithBytes(const void* bytes, uint64_t length) {
    return YSmartPtr<YDataInputStream>(new YDataInputStream(bytes, length));
}

bool YDataInputStream::currentBytes(const uint8_t** bytes, uint64_t* length) {
    // A data object counts as a source even when it is empty and its pointer is null: reads then
    // answer end of stream, not failure.
    if (m_data) {
        *bytes = static_cast<const uint8_t*>(m_data->bytes());
        *length = m_data->length();
        return true;
    }
    *bytes = m_bytes;
    *length = m_length;
    return m_bytes != nullptr;
}

YResult YDataInputStream::waitForData(double) {
    return kYResultOK;
}

YResult YDataInputStream::unreadBytes(const uint8_t** bytes, uint64_t* count) {
    const uint8_t* all;
    uint64_t length;
    if (!currentBytes(&all, &length))
        return kYResultFail;
    // A YMutableData may have shrunk under the position: that is the end as well.
    if (m_position >= length) {
        m_atEnd = true;
        return kYResultEndOfStream;
    }
    *bytes = all + m_position;
    *count = length - m_position;
    return kYResultOK;
}

YResult YDataInputStream::read(void* destination, uint64_t maxLength, uint64_t* outCount) {
    if (outCount)
        *outCount = 0;
    if (isCancelled())
        return kYResultCancelled;
    YStreamLockHolder holder(&m_lock);
    const uint8_t* bytes;
    uint64_t unread;
    const YResult answer = unreadBytes(&bytes, &unread);
    if (answer < 0)
        return answer;
    // With 10 bytes, the position at 8 and maxLength 4, unread is 2, so 2 bytes are copied, the
    // position becomes 10 and the end flag is set at once. Only the next read answers end of
    // stream.
    const uint64_t count = unread < maxLength ? unread : maxLength;
    // A read of 0 bytes may pass a null destination. For a larger count, null is refused before
    // the position moves.
    if (count > 0) {
        if (!destination)
            return kYResultInvalidArguments;
        std::memcpy(destination, bytes, count);
    }
    m_position += count;
    m_atEnd = count == unread;
    if (outCount)
        *outCount = count;
    return kYResultOK;
}

YResult YDataInputStream::lendBytes(const uint8_t** bytes, uint64_t* length) {
    *bytes = nullptr;
    *length = 0;
    if (isCancelled())
        return kYResultCancelled;
    YStreamLockHolder holder(&m_lock);
    return unreadBytes(bytes, length);
}

YResult YDataInputStream::consumeLentBytes(uint64_t count) {
    YStreamLockHolder holder(&m_lock);
    // A move forward that seek checks against the bytes there are now.
    if (count > UINT64_MAX - m_position)
        return kYResultInvalidArguments;
    // seek takes m_lock again, which works because the mutex is recursive. Holding it here as well
    // makes reading the position and moving it one step.
    return seek(m_position + count);
}

YResult YDataInputStream::seek(uint64_t offset) {
    YStreamLockHolder holder(&m_lock);
    const uint8_t* bytes;
    uint64_t length;
    if (!currentBytes(&bytes, &length))
        return kYResultFail;
    // An offset equal to the length is accepted and sets the end flag.
    if (offset > length)
        return kYResultInvalidArguments;
    m_position = offset;
    m_atEnd = m_position == length;
    return kYResultOK;
}

uint64_t YDataInputStream::position() {
    YStreamLockHolder holder(&m_lock);
    return m_position;
}

uint64_t YDataInputStream::seekToEnd() {
    YStreamLockHolder holder(&m_lock);
    const uint8_t* bytes;
    uint64_t length;
    // The answer can be ignored: without a source the length is still set, to 0.
    currentBytes(&bytes, &length);
    m_position = length;
    m_atEnd = true;
    return m_position;
}

bool YDataInputStream::isAtEnd() {
    YStreamLockHolder holder(&m_lock);
    return m_atEnd;
}
