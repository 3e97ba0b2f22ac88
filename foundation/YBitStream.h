#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

// Most-significant-bit-first bit packing. Fields fill each byte from its top bit down and the bits
// of a field go most significant first: the 2-bit value 2, the 3-bit value 5 and three zero bits
// make the byte 1010 1000.
Y_STATICS(YBitStreamWriter);

// Accumulates bit fields into a growable byte vector (the growth policy of YMutableData). The
// incomplete last byte is held apart and is not part of length() or bytes() until it is complete;
// callers complete it with zero bits. One thread at a time.
class YBitStreamWriter final : public YInherits<YObject, YBitStreamWriter_statics::typeNameVal> {
public:
    YBitStreamWriter() = default;
    ~YBitStreamWriter() override;

    static YSmartPtr<YBitStreamWriter> writer();

    // The low n bits of the value (n at most the width); 0 writes nothing. 0, or -5 and nothing
    // written when n exceeds the width.
    [[nodiscard]] YResult writeBits8(uint32_t n, uint8_t value);
    [[nodiscard]] YResult writeBits16(uint32_t n, uint16_t value);
    [[nodiscard]] YResult writeBits32(uint32_t n, uint32_t value);
    [[nodiscard]] YResult writeBits64(uint32_t n, uint64_t value);
    // n zero bits through the narrowest writer that takes n (pieces of 64 beyond that).
    [[nodiscard]] YResult writeZeroBits(uint32_t n);
    // Each byte as an 8-bit field; the stream need not be byte-aligned.
    [[nodiscard]] YResult writeBytes(const uint8_t* bytes, uint64_t count);
    // count single zero or one bits.
    [[nodiscard]] YResult writeZeroBitsOneByOne(uint64_t count);
    [[nodiscard]] YResult writeOneBits(uint64_t count);
    // Whole bytes straight onto the byte vector, whatever bits are pending.
    [[nodiscard]] YResult appendAlignedByte(uint8_t byte);
    [[nodiscard]] YResult appendAlignedBytes(const uint8_t* bytes, uint64_t count);
    [[nodiscard]] YResult appendAlignedByteRepeated(uint8_t byte, uint64_t count);

    // For coders that pack bits themselves: room for count bytes past length() (grown as the other
    // writers grow it), answered as a pointer to length(); the pending bits are pendingBits(). The
    // coder then hands back the whole bytes it stored there and its new pending bits (below 8).
    [[nodiscard]] uint8_t* reserveBytes(uint64_t count);
    void commitBytes(uint64_t count, uint32_t pendingBits, int32_t pendingCount);
    // The pending bits as a number of pendingBitCount() bits.
    uint32_t pendingBits() const { return m_pendingCount ? m_pendingByte >> (8 - m_pendingCount) : 0; }

    // Complete bytes written, and the storage holding them (null before the first).
    uint64_t length() const { return m_length; }
    const uint8_t* bytes() const { return m_bytes; }
    uint64_t capacity() const { return m_capacity; }
    // Bits of the incomplete byte (0 to 7).
    int32_t pendingBitCount() const { return m_pendingCount; }

private:
    void writeBits(uint32_t n, uint64_t value);
    void appendByte(uint8_t byte);

    uint8_t* m_bytes = nullptr;  // yMalloc'd, owned
    uint64_t m_capacity = 0;
    uint64_t m_length = 0;
    uint8_t m_flags = 1;  // power-of-two growth
    uint8_t m_pendingByte = 0;
    int32_t m_pendingCount = 0;
};

// Reads bit fields from a byte range that the caller keeps alive. A plain record; never reads
// outside [data, data + size): a read that would run past the end answers -10 and consumes nothing.
class YBitStreamReader {
public:
    YBitStreamReader(const uint8_t* data, int32_t size);

    // n bits (1 to the width) into *out. -1 with *out = 0 when n is 0, negative or above the width;
    // -10 when the bits run past the end (nothing consumed, *out untouched).
    [[nodiscard]] YResult readBits8(int32_t n, uint8_t* out);
    [[nodiscard]] YResult readBits16(int32_t n, uint16_t* out);
    [[nodiscard]] YResult readBits32(int32_t n, uint32_t* out);
    [[nodiscard]] YResult readBits64(int32_t n, uint64_t* out);
    // readBits8 without moving.
    [[nodiscard]] YResult peekBits8(int32_t n, uint8_t* out);
    // count 8-bit reads; stops at and answers the first failure.
    [[nodiscard]] YResult readBytes(uint8_t* destination, int32_t count);
    // The whole byte at the position whatever bits of it are left; the position moves one byte.
    [[nodiscard]] YResult readAlignedByte(uint8_t* out);
    // count bytes from the position (moving past them, or not); -10 when they run past the end,
    // -1 for a negative count.
    [[nodiscard]] YResult readAlignedBytes(uint8_t* destination, int32_t count);
    [[nodiscard]] YResult peekAlignedBytes(uint8_t* destination, int32_t count);
    [[nodiscard]] YResult skipAlignedBytes(int32_t count);
    // Moves n bits on; -10 when that reaches the end of the data (the position then stays at the
    // end), -1 for a negative n.
    [[nodiscard]] YResult skipBits(int32_t n);

    const uint8_t* currentPointer() const { return m_data + m_position; }
    const uint8_t* data() const { return m_data; }
    int32_t position() const { return m_position; }
    int32_t bitsLeft() const { return m_bitsLeft; }
    int32_t bytesRemaining() const { return m_size - m_position; }

private:
    YResult readBits(int32_t n, int32_t width, uint64_t* out);

    const uint8_t* m_data;
    int32_t m_size;
    int32_t m_position = 0;
    int32_t m_bitsLeft = 8;
};
