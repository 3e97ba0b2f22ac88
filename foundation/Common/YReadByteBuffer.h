#pragma once

#include <cstdint>

#include "foundation/YResult.h"

// A cursor over a byte range, reading the zigzag base-128 varints of YWriteByteBuffer (layout
// there). A plain record: the caller owns the bytes and keeps them alive while the reader is used;
// the reader neither retains nor frees them. Fixed-size fields are read by the caller at
// currentBytes() after checking remaining(), then skipped with setPosition.
//
// Trust boundary: the bytes usually come from a peer. Nothing here reads outside
// [bytes, bytes + length), whatever the position or the input, and every failure is a code:
//   -10  the bytes end inside a varint (position unchanged)
//   -4   a varint of more than 10 bytes or with bits beyond 64 (position unchanged), or a value
//        outside a range-checked reader's range (the varint is consumed)
//
// No lock: one thread at a time.
class YReadByteBuffer {
public:
    // The longest varint accepted: ceil(64 / 7) bytes, the last carrying one bit.
    static constexpr uint64_t kMaxVarintLength = 10;

    YReadByteBuffer(const void* bytes, uint64_t length)
        : m_bytes(static_cast<const uint8_t*>(bytes)), m_length(length) {}

    const uint8_t* bytes() const { return m_bytes; }
    uint64_t length() const { return m_length; }
    // Offset of the next byte to read; never above length().
    uint64_t position() const { return m_position; }
    uint64_t remaining() const { return m_length - m_position; }
    // The next byte to read (bytes() + position()).
    const uint8_t* currentBytes() const { return m_bytes + m_position; }
    // Moves the cursor; -10 and no move for a position beyond the end.
    [[nodiscard]] YResult setPosition(uint64_t position);
    // Moves the cursor n bytes on, inline; -10 and no move when fewer remain.
    [[nodiscard]] YResult skip(uint64_t n) {
        if (n > m_length - m_position)
            return kYResultInsufficientData;
        m_position += n;
        return kYResultOK;
    }

    // One varint into *value; a null value skips it. 0, -10 or -4 as above.
    [[nodiscard]] YResult readVarint(int64_t* value) {
        // Varints of one byte (values -64 to 63) and of two (-8192 to 8191) inline: tags and the
        // lengths of most messages.
        if (m_position < m_length) [[likely]] {
            const uint8_t* p = m_bytes + m_position;
            uint64_t u = p[0];
            uint64_t taken = 1;
            if (u >= 0x80) {
                if (m_length - m_position < 2 || p[1] >= 0x80)
                    return readLongVarint(value);
                u = (u & 0x7F) | (uint64_t{p[1]} << 7);
                taken = 2;
            }
            m_position += taken;
            if (value)
                *value = static_cast<int64_t>((u >> 1) ^ (0 - (u & 1)));
            return kYResultOK;
        }
        return readLongVarint(value);
    }
    // The varint's value, any signed 64-bit number.
    [[nodiscard]] YResult readInt64(int64_t* value);
    // -4 for a negative value.
    [[nodiscard]] YResult readNonNegativeInt64(int64_t* value);
    // -4 when the value, taken as unsigned 64 bits, is above 0xFFFFFFFF: every negative value.
    [[nodiscard]] YResult readUInt32(uint32_t* value);

private:
    [[nodiscard]] YResult readLongVarint(int64_t* value);

    const uint8_t* m_bytes;
    uint64_t m_length;
    uint64_t m_position = 0;
};

// Bytes taken by the varint at the start of the buffer (1 when the first byte is below 0x80), or -1
// when the buffer is empty, ends before a byte without bit 7, or holds no end within
// YReadByteBuffer::kMaxVarintLength bytes. The value's bits are not checked.
int32_t varintLength(const void* bytes, uint64_t length);
