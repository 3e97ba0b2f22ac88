/*
 * Packs bit fields into a growable byte vector and reads them back from a byte range, both from
 * the top bit down. The width-checked writers all end in writeBits, which stores finished bytes
 * and keeps the rest left-aligned in m_pendingByte. The aligned appends and the
 * reserveBytes/commitBytes pair work on the vector directly, so bytes appended while bits are
 * pending land ahead of those bits. The reader's state is a byte position and the number of unread
 * bits in that byte; its bit reads go through readBits, which checks the end before it moves
 * anything.
 */
#include "foundation/YBitStream.h"

#include <cstring>

#include "foundation/YGrowableVector.h"
#include "foundation/YMemory.h"

// ---- YBitStreamWriter ----

YBitStreamWriter::~YBitStreamWriter() {
    yFree(m_bytes);
}

YSmartPtr<YBitStreamWriter> YBitStreamWriter::writer() {
    return YSmartPtr<YBitStreamWriter>(new YBitStreamWriter());
}

void YBitStreamWriter::appendByte(uint8_t byte) {
    yResizeGrowable(m_bytes, m_capacity, m_length + 1, m_flags);
    m_bytes[m_length++] = byte;
}

// n is 0 to 64; the low n bits of value go out most significant first. The pending bits and the
// field are joined in one 64-bit accumulator and its whole bytes stored at once, so a field costs
// one capacity check instead of a step per byte boundary.
void YBitStreamWriter::writeBits(uint32_t n, uint64_t value) {
    if (n == 0)
        return;
    // Up to 7 pending bits plus the field must fit the accumulator.
    if (n > 56) {
        // A 64-bit field goes out as its high 32 bits and then its low 32, since 7 pending bits
        // plus 64 would overflow the accumulator; 7 plus 56 is 63 and still fits.
        writeBits(n - 32, value >> 32);
        n = 32;
    }
    const uint32_t pending = static_cast<uint32_t>(m_pendingCount);
    const uint32_t total = pending + n;
    // With 101 pending (m_pendingByte 0xA0) and the 7-bit value 0x55, combined is the ten bits
    // 1011010101: whole is 1 and stores 0xB5, rest is 2 and leaves 01 pending as 0x40. The mask
    // drops value bits above n, which would otherwise corrupt the pending bits.
    const uint64_t combined = (static_cast<uint64_t>(m_pendingByte >> (8 - pending)) << n) |
                              (value & ((uint64_t{1} << n) - 1));
    const uint32_t whole = total / 8;
    if (whole) {
        if (m_length + whole > m_capacity)
            yResizeGrowable(m_bytes, m_capacity, m_length + whole, m_flags);
        for (uint32_t i = 1; i <= whole; ++i)
            m_bytes[m_length++] = static_cast<uint8_t>(combined >> (total - 8 * i));
    }
    const uint32_t rest = total % 8;
    m_pendingCount = static_cast<int32_t>(rest);
    // Kept left-aligned because the next call shifts it down by 8 - pending; the mask removes the
    // bits already stored as whole bytes.
    m_pendingByte = rest ? static_cast<uint8_t>((combined & ((uint64_t{1} << rest) - 1)) << (8 - rest)) : 0;
}

YResult YBitStreamWriter::writeBits8(uint32_t n, uint8_t value) {
    if (n > 8)
        return kYResultInvalidArguments;
    writeBits(n, value);
    return kYResultOK;
}

YResult YBitStreamWriter::writeBits16(uint32_t n, uint16_t value) {
    if (n > 16)
        return kYResultInvalidArguments;
    writeBits(n, value);
    return kYResultOK;
}

YResult YBitStreamWriter::writeBits32(uint32_t n, uint32_t value) {
    if (n > 32)
        return kYResultInvalidArguments;
    writeBits(n, value);
    return kYResultOK;
}

YResult YBitStreamWriter::writeBits64(uint32_t n, uint64_t value) {
    if (n > 64)
        return kYResultInvalidArguments;
    writeBits(n, value);
    return kYResultOK;
}

YResult YBitStreamWriter::writeZeroBits(uint32_t n) {
    if (n < 9)
        return writeBits8(n, 0);
    if (n <= 16)
        return writeBits16(n, 0);
    if (n <= 32)
        return writeBits32(n, 0);
    // Leaves 1 to 64 bits for the final call: 130 goes out as 64, 64 and 2.
    while (n > 64) {
        writeBits(64, 0);
        n -= 64;
    }
    return writeBits64(n, 0);
}

YResult YBitStreamWriter::writeBytes(const uint8_t* bytes, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i)
        writeBits(8, bytes[i]);
    return kYResultOK;
}

YResult YBitStreamWriter::writeZeroBitsOneByOne(uint64_t count) {
    for (uint64_t i = 0; i < count; ++i)
        writeBits(1, 0);
    return kYResultOK;
}

YResult YBitStreamWriter::writeOneBits(uint64_t count) {
    for (uint64_t i = 0; i < count; ++i)
        writeBits(1, 1);
    return kYResultOK;
}

YResult YBitStreamWriter::appendAlignedByte(uint8_t byte) {
    appendByte(byte);
    return kYResultOK;
}

YResult YBitStreamWriter::appendAlignedBytes(const uint8_t* bytes, uint64_t count) {
    // Returning here keeps memcpy from being handed a null source or an unallocated vector.
    if (count == 0)
        return kYResultOK;
    yResizeGrowable(m_bytes, m_capacity, m_length + count, m_flags);
    std::memcpy(m_bytes + m_length, bytes, count);
    m_length += count;
    return kYResultOK;
}

YResult YBitStreamWriter::appendAlignedByteRepeated(uint8_t byte, uint64_t count) {
    if (count == 0)
        return kYResultOK;
    yResizeGrowable(m_bytes, m_capacity, m_length + count, m_flags);
    std::memset(m_bytes + m_length, byte, count);
    m_length += count;
    return kYResultOK;
}

// m_length stays as it is until commitBytes, so any other write in between would land on the same
// bytes the coder is filling.
uint8_t* YBitStreamWriter::reserveBytes(uint64_t count) {
    if (m_length + count > m_capacity)
        yResizeGrowable(m_bytes, m_capacity, m_length + count, m_flags);
    return m_bytes + m_length;
}

// The pending bits arrive right-aligned and replace the old ones, so the coder must have merged
// those into its output: the bits 101 with a count of 3 become 0xA0. count must not exceed the
// room reserved.
void YBitStreamWriter::commitBytes(uint64_t count, uint32_t pendingBits, int32_t pendingCount) {
    m_length += count;
    m_pendingCount = pendingCount;
    m_pendingByte = pendingCount ? static_cast<uint8_t>(pendingBits << (8 - pendingCount)) : 0;
}

// ---- YBitStreamReader ----

YBitStreamReader::YBitStreamReader(const uint8_t* data, int32_t size)
    : m_data(data), m_size(data && size > 0 ? size : 0) {}

YResult YBitStreamReader::readBits(int32_t n, int32_t width, uint64_t* out) {
    if (n <= 0 || n > width) {
        *out = 0;
        return kYResultFail;
    }
    // The last byte the read needs, computed in 64 bits.
    const int64_t d = static_cast<int64_t>(n) - m_bitsLeft;
    // With 3 bits left at position 4, a 12-bit read needs 9 more bits, so two more bytes: last is
    // 6 and the size must be at least 7.
    const int64_t last = static_cast<int64_t>(m_position) + (d > 0 ? (d + 7) / 8 : 0);
    if (last >= m_size)
        return kYResultInsufficientData;

    uint64_t result = 0;
    while (n > 0) {
        const int32_t t = n < m_bitsLeft ? n : m_bitsLeft;
        n -= t;
        const uint64_t bits =
            (static_cast<uint64_t>(m_data[m_position]) >> (m_bitsLeft - t)) & ((1u << t) - 1);
        // n is already reduced to the bits still to come, so each piece lands above them. Reading
        // 7 bits from 0xB5 with 5 left takes 10101 (21), shifted by 2 to 84; the top two bits of a
        // following 0x40 add 1, giving 85.
        result |= bits << n;
        m_bitsLeft -= t;
        // Moving on at once keeps m_bitsLeft between 1 and 8, so m_position names a byte with
        // unread bits or the end of the data.
        if (m_bitsLeft == 0) {
            ++m_position;
            m_bitsLeft = 8;
        }
    }
    *out = result;
    return kYResultOK;
}

YResult YBitStreamReader::readBits8(int32_t n, uint8_t* out) {
    uint64_t value = 0;
    YResult result = readBits(n, 8, &value);
    // readBits sets value for these two results, to 0 on kYResultFail; copying it after
    // kYResultInsufficientData would overwrite the caller's *out.
    if (result == kYResultOK || result == kYResultFail)
        *out = static_cast<uint8_t>(value);
    return result;
}

YResult YBitStreamReader::readBits16(int32_t n, uint16_t* out) {
    uint64_t value = 0;
    YResult result = readBits(n, 16, &value);
    if (result == kYResultOK || result == kYResultFail)
        *out = static_cast<uint16_t>(value);
    return result;
}

YResult YBitStreamReader::readBits32(int32_t n, uint32_t* out) {
    uint64_t value = 0;
    YResult result = readBits(n, 32, &value);
    if (result == kYResultOK || result == kYResultFail)
        *out = static_cast<uint32_t>(value);
    return result;
}

YResult YBitStreamReader::readBits64(int32_t n, uint64_t* out) {
    uint64_t value = 0;
    YResult result = readBits(n, 64, &value);
    if (result == kYResultOK || result == kYResultFail)
        *out = value;
    return result;
}

YResult YBitStreamReader::peekBits8(int32_t n, uint8_t* out) {
    const int32_t position = m_position;
    const int32_t bitsLeft = m_bitsLeft;
    YResult result = readBits8(n, out);
    // Both halves of the state go back together, because the read may have crossed into the next
    // byte.
    m_position = position;
    m_bitsLeft = bitsLeft;
    return result;
}

// Works at any bit offset. Bytes read before a failure stay in destination and stay consumed.
YResult YBitStreamReader::readBytes(uint8_t* destination, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        YResult result = readBits8(8, destination + i);
        if (result < 0)
            return result;
    }
    return kYResultOK;
}

// m_bitsLeft is not touched, so a later bit read starts at the same bit offset within the next
// byte.
YResult YBitStreamReader::readAlignedByte(uint8_t* out) {
    if (m_position >= m_size)
        return kYResultInsufficientData;
    *out = m_data[m_position++];
    return kYResultOK;
}

YResult YBitStreamReader::peekAlignedBytes(uint8_t* destination, int32_t count) {
    if (count < 0)
        return kYResultFail;
    // m_position never passes m_size, so the difference is not negative; comparing this way avoids
    // the overflow that m_position + count could cause.
    if (count > m_size - m_position)
        return kYResultInsufficientData;
    if (count > 0)
        std::memcpy(destination, m_data + m_position, static_cast<size_t>(count));
    return kYResultOK;
}

YResult YBitStreamReader::readAlignedBytes(uint8_t* destination, int32_t count) {
    // The peek does all the checks, so the position moves only after the bytes were copied.
    YResult result = peekAlignedBytes(destination, count);
    if (result == kYResultOK)
        m_position += count;
    return result;
}

YResult YBitStreamReader::skipAlignedBytes(int32_t count) {
    if (count < 0)
        return kYResultFail;
    if (count > m_size - m_position)
        return kYResultInsufficientData;
    m_position += count;
    return kYResultOK;
}

YResult YBitStreamReader::skipBits(int32_t n) {
    if (n < 0)
        return kYResultFail;
    // With 3 bits left, skipping 13 adds one byte and gives 3 - 5 = -2, which the branch below
    // turns into one more byte with 6 bits left. The sum is 64-bit so that a large n cannot wrap.
    int64_t position = static_cast<int64_t>(m_position) + n / 8;
    int32_t bitsLeft = m_bitsLeft - n % 8;
    if (bitsLeft <= 0) {
        ++position;
        bitsLeft += 8;
    }
    if (position >= m_size) {
        // Never beyond the end, so currentPointer and bytesRemaining stay within the data.
        m_position = m_size;
        m_bitsLeft = 8;
        return kYResultInsufficientData;
    }
    m_position = static_cast<int32_t>(position);
    m_bitsLeft = bitsLeft;
    return kYResultOK;
}
