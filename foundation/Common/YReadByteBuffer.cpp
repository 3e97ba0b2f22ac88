/*
 * Decodes the varints that the inline readVarint does not finish itself: it handles one and two
 * bytes and passes longer, truncated or exhausted input to readLongVarint, which starts again from
 * the first byte. The range-checked readers decode into a local first, so a refused value never
 * reaches the caller. varintLength only measures, with no cursor.
 */
#include "foundation/Common/YReadByteBuffer.h"

YResult YReadByteBuffer::setPosition(uint64_t position) {
    // A position equal to the length is accepted and leaves remaining() at 0.
    if (position > m_length)
        return kYResultInsufficientData;
    m_position = position;
    return kYResultOK;
}

YResult YReadByteBuffer::readLongVarint(int64_t* value) {
    if (m_position >= m_length)
        return kYResultInsufficientData;
    const uint64_t available = m_length - m_position;
    const uint8_t* p = m_bytes + m_position;
    uint64_t u = 0;
    for (uint64_t i = 0; i < kMaxVarintLength; ++i) {
        if (i == available)
            return kYResultInsufficientData;
        const uint8_t byte = p[i];
        if (i == kMaxVarintLength - 1 && byte > 1) {
            // The tenth byte holds bit 63 alone: more is a varint of eleven bytes or more, or bits
            // beyond 64. Refused rather than silently cut down to 64 bits.
            return kYResultOverflow;
        }
        // Seven bits per byte, lowest group first: 0x80 0x80 0x01 gives u = 16384, which the
        // zigzag step below turns into 8192, the first positive value too large for two bytes.
        u |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
        if (byte < 0x80) {
            if (value)
                *value = static_cast<int64_t>((u >> 1) ^ (0 - (u & 1)));
            m_position += i + 1;
            return kYResultOK;
        }
    }
    return kYResultOverflow;  // not reached: the tenth byte always ends the loop above
}

YResult YReadByteBuffer::readInt64(int64_t* value) {
    return readVarint(value);
}

YResult YReadByteBuffer::readNonNegativeInt64(int64_t* value) {
    int64_t v = 0;
    YResult result = readVarint(&v);
    if (result < 0)
        return result;
    if (v < 0)
        return kYResultOverflow;
    if (value)
        *value = v;
    return kYResultOK;
}

YResult YReadByteBuffer::readUInt32(uint32_t* value) {
    int64_t v = 0;
    YResult result = readVarint(&v);
    if (result < 0)
        return result;
    if (static_cast<uint64_t>(v) > 0xFFFFFFFFu)
        return kYResultOverflow;
    if (value)
        *value = static_cast<uint32_t>(v);
    return kYResultOK;
}

int32_t varintLength(const void* bytes, uint64_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    // The scan stops at the shorter of the buffer and ten bytes, so p[i] stays inside the buffer.
    const uint64_t limit =
        length < YReadByteBuffer::kMaxVarintLength ? length : YReadByteBuffer::kMaxVarintLength;
    for (uint64_t i = 0; i < limit; ++i) {
        if (p[i] < 0x80)
            return static_cast<int32_t>(i + 1);
    }
    return -1;
}
