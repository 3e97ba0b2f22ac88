/*
 * Moves bytes through circular storage with two cursors and a count. The count is kept beside the
 * cursors because equal positions can mean either empty or full. Reading and writing loop over
 * contiguous runs, copy each with memcpy and leave the cursor arithmetic to consume and
 * commitWrite. Allocation happens in setCapacity alone: the constructor and a write that does not
 * fit both go through it, and it empties the old storage with read.
 */
#include "foundation/Common/YRingBuffer.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "foundation/YLogger.h"
#include "foundation/YMemory.h"

namespace {

constexpr int32_t kRingBufferLogDebug = 3;
constexpr uint64_t kMinimumCapacity = 8;
// The largest power of two of 64 bits; a request above it has no capacity to grow to.
constexpr uint64_t kMaximumCapacity = uint64_t{1} << 63;

// Log lines of the ring buffer, through the shared logger under the tag "YRingBuffer".
void logRingBuffer(int32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logMessageWithArguments("YRingBuffer", nullptr, level, format, args);
    va_end(args);
}

uint64_t capacityFor(uint64_t n) {
    // Past this limit the loop below would shift its single bit out, leave c at 0 and never end.
    if (n > kMaximumCapacity)
        std::abort();
    uint64_t c = kMinimumCapacity;
    while (c < n)
        c <<= 1;
    return c;
}

}  // namespace

YRingBuffer::YRingBuffer(uint64_t capacity) {
    setCapacity(capacity);
}

YRingBuffer::~YRingBuffer() {
    yFree(m_storage);
}

void YRingBuffer::swap(YRingBuffer& other) noexcept {
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_storage, other.m_storage);
    std::swap(m_readPosition, other.m_readPosition);
    std::swap(m_writePosition, other.m_writePosition);
    std::swap(m_used, other.m_used);
}

void YRingBuffer::clear() {
    m_readPosition = 0;
    m_writePosition = 0;
    m_used = 0;
}

// With capacity 16, read position 12 and 7 bytes held, end is 19, so the answer is 16 - 12 = 4;
// the other 3 bytes start at offset 0.
uint64_t YRingBuffer::contiguousReadableLength() const {
    uint64_t end = m_readPosition + m_used;
    return (end < m_capacity ? end : m_capacity) - m_readPosition;
}

uint64_t YRingBuffer::contiguousWritableLength() const {
    uint64_t toEnd = m_capacity - m_writePosition;
    // The free space bounds the run when the held bytes wrap: capacity 16, write position 3 and 7
    // held give 13 up to the end but 9 free, so unread bytes are not overwritten.
    uint64_t free = m_capacity - m_used;
    return toEnd < free ? toEnd : free;
}

uint64_t YRingBuffer::consume(uint64_t n) {
    if (n > m_used)
        n = m_used;
    // At most two steps: up to the end of the storage, then from 0.
    uint64_t remaining = n;
    while (remaining > 0) {
        uint64_t step = contiguousReadableLength();
        if (step > remaining)
            step = remaining;
        m_readPosition += step;
        // A position left at the capacity would make the next contiguous length 0, and the loop
        // would not end.
        if (m_readPosition == m_capacity)
            m_readPosition = 0;
        m_used -= step;
        remaining -= step;
    }
    return n;
}

uint64_t YRingBuffer::commitWrite(uint64_t n) {
    if (n > freeSpace())
        n = freeSpace();
    uint64_t remaining = n;
    while (remaining > 0) {
        uint64_t step = contiguousWritableLength();
        if (step > remaining)
            step = remaining;
        m_writePosition += step;
        if (m_writePosition == m_capacity)
            m_writePosition = 0;
        m_used += step;
        remaining -= step;
    }
    return n;
}

uint64_t YRingBuffer::read(void* destination, uint64_t n) {
    if (n > m_used)
        n = m_used;
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint64_t remaining = n;
    while (remaining > 0) {
        uint64_t step = contiguousReadableLength();
        if (step > remaining)
            step = remaining;
        memcpy(out, readPointer(), step);
        out += step;
        // Advances the read position, so a second pass copies from offset 0.
        consume(step);
        remaining -= step;
    }
    return n;
}

void YRingBuffer::write(const void* source, uint64_t n) {
    if (n == 0)
        return;
    if (freeSpace() < n) {
        // n is the length of a caller's buffer, so used + n cannot wrap in a real call; a request
        // that would is fatal like any impossible allocation.
        if (n > kMaximumCapacity - m_used)
            std::abort();
        setCapacity(m_used + n);
    }
    const uint8_t* in = static_cast<const uint8_t*>(source);
    uint64_t remaining = n;
    while (remaining > 0) {
        uint64_t step = contiguousWritableLength();
        if (step > remaining)
            step = remaining;
        memcpy(writePointer(), in, step);
        in += step;
        commitWrite(step);
        remaining -= step;
    }
}

void YRingBuffer::setCapacity(uint64_t n) {
    uint64_t c = capacityFor(n);
    if (!m_storage) {
        m_storage = static_cast<uint8_t*>(yMalloc(static_cast<size_t>(c)));
        if (!m_storage)
            std::abort();
        m_capacity = c;
        m_readPosition = 0;
        m_writePosition = 0;
        m_used = 0;
        return;
    }
    // The rounded capacity is compared, not n: with 7 bytes held a request for 3 becomes 8 and
    // goes ahead, with 9 held it is refused.
    if (c < m_used) {
        logRingBuffer(kRingBufferLogDebug, "trying to resize lower, ignoring");
        return;
    }
    uint8_t* storage = static_cast<uint8_t*>(yMalloc(static_cast<size_t>(c)));
    if (!storage)
        std::abort();
    // read counts m_used down to 0, so the length is saved first. The old storage and capacity
    // must stay in place until that copy is done.
    uint64_t held = m_used;
    read(storage, held);
    yFree(m_storage);
    m_storage = storage;
    m_capacity = c;
    m_readPosition = 0;
    // Exactly full, such as 8 bytes in 8, the next write position wraps to 0.
    m_writePosition = held == c ? 0 : held;
    m_used = held;
}
