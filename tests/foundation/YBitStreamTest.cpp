// Bit streams, most significant bit first: the writer against an independent bit-by-bit packer for
// every width, the reader over exactly sized heap buffers (so that ASan sees any read past the
// end), and the documented edge cases of both.
#include "foundation/YBitStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Reference packer: one bool per bit, most significant first.
struct ReferenceBits {
    std::vector<bool> bits;
    void write(uint32_t n, uint64_t value) {
        // Goes from bit n - 1 down to bit 0 and so ignores anything above the width. Writing 5 in
        // 3 bits appends 1, 0, 1, and a width of 0 appends nothing.
        for (uint32_t i = n; i > 0; --i)
            bits.push_back((value >> (i - 1)) & 1);
    }
    // Complete bytes only, as the writer reports them.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out(bits.size() / 8, 0);
        // Stops at the last complete byte, so up to seven trailing bits stay out of the result.
        // Bit 0 of the list becomes 0x80 of the first byte and bit 7 becomes 0x01.
        for (size_t i = 0; i < out.size() * 8; ++i)
            if (bits[i])
                out[i / 8] = static_cast<uint8_t>(out[i / 8] | (0x80 >> (i % 8)));
        return out;
    }
};

// Copies only the finished bytes. Pending bits are not included, and an empty writer gives an
// empty vector.
std::vector<uint8_t> bitStreamWritten(YBitStreamWriter* writer) {
    return std::vector<uint8_t>(writer->bytes(), writer->bytes() + writer->length());
}

// Shifting a 64-bit value by 64 is undefined, so the full width is a separate case. A width of 3
// gives 7 and a width of 0 gives 0.
uint64_t mask(uint32_t n) {
    return n == 64 ? UINT64_MAX : (uint64_t{1} << n) - 1;
}

// Picks the narrowest call that can hold the width, so a loop from 1 to 64 goes through all four.
// Width 16 still uses writeBits16 and width 17 is the first for writeBits32. The casts drop only
// bits that lie above the width.
YResult writeWidth(YBitStreamWriter* writer, uint32_t n, uint64_t value) {
    if (n <= 8)
        return writer->writeBits8(n, static_cast<uint8_t>(value));
    if (n <= 16)
        return writer->writeBits16(n, static_cast<uint16_t>(value));
    if (n <= 32)
        return writer->writeBits32(n, static_cast<uint32_t>(value));
    return writer->writeBits64(n, value);
}

YResult readWidth(YBitStreamReader& reader, int32_t n, uint64_t* value) {
    if (n <= 8) {
        // A filled starting value makes an output that the reader left unset show up in the
        // comparison. The local is copied to the caller even when the read fails, so after a
        // failure the caller's value is not evidence of what the reader did.
        uint8_t v = 0xEE;
        YResult r = reader.readBits8(n, &v);
        *value = v;
        return r;
    }
    if (n <= 16) {
        uint16_t v = 0xEEEE;
        YResult r = reader.readBits16(n, &v);
        *value = v;
        return r;
    }
    if (n <= 32) {
        uint32_t v = 0xEEEEEEEE;
        YResult r = reader.readBits32(n, &v);
        *value = v;
        return r;
    }
    return reader.readBits64(n, value);
}

// A heap copy of exactly the bytes, so a read past the end is a heap overflow.
std::unique_ptr<uint8_t[]> exactCopy(const std::vector<uint8_t>& bytes) {
    // Empty input gets one allocated byte and skips the copy, so the pointer is never null.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.empty() ? 1 : bytes.size()]);
    if (!bytes.empty())
        std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

TEST(YBitStreamTest, EveryWidthMatchesTheReferenceAndReadsBack) {
    for (uint32_t n = 1; n <= 64; ++n) {
        SCOPED_TRACE(n);
        // No bits, the lowest bit, all bits, an alternating pattern and the highest bit alone. The
        // lone end bits reveal a value shifted by one place.
        const uint64_t values[] = {0, 1, mask(n), 0xA5A5A5A5A5A5A5A5ull & mask(n), (uint64_t{1} << (n - 1))};
        for (uint32_t offset : {0u, 3u, 7u}) {
            SCOPED_TRACE(offset);
            YSmartPtr<YBitStreamWriter> writer = YBitStreamWriter::writer();
            ReferenceBits reference;
            // Moves the values off the byte boundary. Offset 3 writes the low bits 101 of 0x55,
            // and offset 0 writes nothing.
            ASSERT_EQ(writer->writeBits8(offset, 0x55), 0);
            reference.write(offset, 0x55 & mask(offset));
            for (uint64_t value : values) {
                // Bits above n are ignored.
                ASSERT_EQ(writeWidth(writer, n, value | ~mask(n)), 0);
                reference.write(n, value);
            }
            // Compared before padding, while bits may still be pending, to show that the writer
            // does not report a partial byte.
            EXPECT_EQ(bitStreamWritten(writer), reference.bytes());
            // The outer remainder turns 8 into 0 when the stream already ends on a byte. With
            // offset 3 and width 2 there are 3 + 5 * 2 = 13 bits, so 3 more are needed.
            const uint32_t pad = (8 - reference.bits.size() % 8) % 8;
            ASSERT_EQ(writer->writeZeroBits(pad), 0);
            reference.write(pad, 0);
            ASSERT_EQ(bitStreamWritten(writer), reference.bytes());
            EXPECT_EQ(writer->pendingBitCount(), 0);

            const std::vector<uint8_t> bytes = bitStreamWritten(writer);
            std::unique_ptr<uint8_t[]> copy = exactCopy(bytes);
            // The reader works on the buffer itself, so the copy must stay alive as long as the
            // reader is used.
            YBitStreamReader reader(copy.get(), static_cast<int32_t>(bytes.size()));
            uint64_t prefix = 0;
            // The reader rejects a width of 0 with -1, although the writer accepts it, so there is
            // no prefix to read at offset 0.
            if (offset > 0) {
                ASSERT_EQ(readWidth(reader, static_cast<int32_t>(offset), &prefix), 0);
                EXPECT_EQ(prefix, 0x55 & mask(offset));
            }
            for (uint64_t value : values) {
                uint64_t got = 0;
                ASSERT_EQ(readWidth(reader, static_cast<int32_t>(n), &got), 0);
                EXPECT_EQ(got, value);
            }
        }
    }
}

TEST(YBitStreamTest, ReadingPastTheEndAnswersMinusTenAndConsumesNothing) {
    for (size_t size = 1; size <= 9; ++size) {
        const std::vector<uint8_t> bytes(size, 0xFF);
        // One byte leaves 3 bits, so widths from 4 up must fail. Eight bytes leave 59, and nine
        // leave 67, where every width fits.
        const int32_t remaining = static_cast<int32_t>(size) * 8 - 5;  // after a 5-bit prefix
        for (int32_t n = 1; n <= 64; ++n) {
            SCOPED_TRACE("size " + std::to_string(size) + " n " + std::to_string(n));
            std::unique_ptr<uint8_t[]> copy = exactCopy(bytes);
            YBitStreamReader reader(copy.get(), static_cast<int32_t>(size));
            uint64_t prefix = 0;
            ASSERT_EQ(readWidth(reader, 5, &prefix), 0);
            uint64_t value = 0x1234;
            if (n > remaining) {
                EXPECT_EQ(readWidth(reader, n, &value), -10);
                EXPECT_EQ(reader.position(), 0);
                // Still the 3 bits left in the first byte after the prefix, so the failed read
                // took nothing from it even when part of the value was available.
                EXPECT_EQ(reader.bitsLeft(), 3);
                uint64_t untouched = 0x1234;
                // Called directly because readWidth overwrites its output for the narrow widths. A
                // read past the end leaves the caller's 64-bit value as it was.
                EXPECT_EQ(reader.readBits64(n, &untouched), -10);
                EXPECT_EQ(untouched, 0x1234u);
                continue;
            }
            ASSERT_EQ(readWidth(reader, n, &value), 0);
            // Every input byte is 0xFF, so a correct read of n bits is n ones wherever it starts.
            EXPECT_EQ(value, mask(static_cast<uint32_t>(n)));
            // The read that takes exactly the last bit must succeed and land on the end, and after
            // it even a single bit is refused.
            if (n == remaining) {
                EXPECT_EQ(reader.position(), static_cast<int32_t>(size));
                EXPECT_EQ(reader.bytesRemaining(), 0);
                EXPECT_EQ(reader.readBits64(1, &value), -10);
                uint8_t byte = 0;
                EXPECT_EQ(reader.readBits8(1, &byte), -10);
            }
        }
    }
}

TEST(YBitStreamTest, InvalidWidthsAnswerMinusOne) {
    const uint8_t data[2] = {0xFF, 0xFF};
    YBitStreamReader reader(data, 2);
    // A non-zero start shows that an invalid width sets the output to 0, whereas running out of
    // data in readBits64 leaves it alone.
    uint8_t byte = 7;
    EXPECT_EQ(reader.readBits8(0, &byte), -1);
    EXPECT_EQ(byte, 0);
    byte = 7;
    EXPECT_EQ(reader.readBits8(-3, &byte), -1);
    EXPECT_EQ(byte, 0);
    uint16_t word = 7;
    EXPECT_EQ(reader.readBits16(17, &word), -1);
    EXPECT_EQ(word, 0);
    uint64_t wide = 7;
    EXPECT_EQ(reader.readBits64(65, &wide), -1);
    EXPECT_EQ(reader.position(), 0);

    YSmartPtr<YBitStreamWriter> writer = YBitStreamWriter::writer();
    // The writer answers -5 for a width larger than the call's type, where the reader answers -1,
    // and leaves no bits pending.
    EXPECT_EQ(writer->writeBits8(9, 0), -5);
    EXPECT_EQ(writer->writeBits16(17, 0), -5);
    EXPECT_EQ(writer->writeBits32(33, 0), -5);
    EXPECT_EQ(writer->writeBits64(65, 0), -5);
    EXPECT_EQ(writer->pendingBitCount(), 0);
    EXPECT_EQ(writer->writeBits32(0, 0xFFFFFFFF), 0);  // n = 0 writes nothing
    EXPECT_EQ(writer->pendingBitCount(), 0);
}

TEST(YBitStreamTest, WriterEdgeCases) {
    YSmartPtr<YBitStreamWriter> writer = YBitStreamWriter::writer();
    EXPECT_EQ(writer->length(), 0u);
    EXPECT_FALSE(writer->bytes());
    ASSERT_EQ(writer->writeBits8(2, 2), 0);
    ASSERT_EQ(writer->writeBits8(3, 5), 0);
    EXPECT_EQ(writer->length(), 0u);  // five pending bits are not a byte yet
    ASSERT_EQ(writer->writeZeroBits(3), 0);
    // The bits 10, 101 and 000 join to 1010 1000, which is 0xA8.
    EXPECT_EQ(bitStreamWritten(writer), std::vector<uint8_t>{0xA8});

    YSmartPtr<YBitStreamWriter> unaligned = YBitStreamWriter::writer();
    ASSERT_EQ(unaligned->writeBits8(4, 0xF), 0);
    const uint8_t bytes[] = {0x12, 0x34};
    ASSERT_EQ(unaligned->writeBytes(bytes, 2), 0);
    // The four pending ones push every byte across a boundary: F, 12, 34 becomes F1, 23, and the
    // last 4 stays pending as four bits.
    EXPECT_EQ(bitStreamWritten(unaligned), (std::vector<uint8_t>{0xF1, 0x23}));
    EXPECT_EQ(unaligned->pendingBitCount(), 4);

    // Zero runs of each writer size equal single zero bits.
    for (uint32_t n : {1u, 8u, 9u, 16u, 17u, 32u, 33u, 64u, 65u, 200u}) {
        SCOPED_TRACE(n);
        YSmartPtr<YBitStreamWriter> a = YBitStreamWriter::writer();
        YSmartPtr<YBitStreamWriter> b = YBitStreamWriter::writer();
        // Three ones put the start of the zero run inside a byte, and the five ones after it show
        // where the run ended. One zero too many or too few would shift them.
        ASSERT_EQ(a->writeOneBits(3), 0);
        ASSERT_EQ(b->writeOneBits(3), 0);
        ASSERT_EQ(a->writeZeroBits(n), 0);
        ASSERT_EQ(b->writeZeroBitsOneByOne(n), 0);
        ASSERT_EQ(a->writeOneBits(5), 0);
        ASSERT_EQ(b->writeOneBits(5), 0);
        EXPECT_EQ(bitStreamWritten(a), bitStreamWritten(b));
        EXPECT_EQ(a->pendingBitCount(), b->pendingBitCount());
        // Integer division leaves out the pending bits: for n = 1 there are 9 bits, which is one
        // complete byte.
        EXPECT_EQ((3 + n + 5) / 8, a->length());
    }
}

TEST(YBitStreamTest, StorageGrowsByPowersOfTwo) {
    YSmartPtr<YBitStreamWriter> writer = YBitStreamWriter::writer();
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(writer->writeBits8(8, static_cast<uint8_t>(i)), 0);
    // Eight bytes fill the storage exactly without growing it. The ninth doubles the capacity to
    // 16, while the length counts only what was written.
    EXPECT_EQ(writer->capacity(), 8u);
    ASSERT_EQ(writer->writeBits8(8, 8), 0);
    EXPECT_EQ(writer->capacity(), 16u);
    EXPECT_EQ(writer->length(), 9u);
}

TEST(YBitStreamTest, AlignedAppendsIgnorePendingBits) {
    YSmartPtr<YBitStreamWriter> writer = YBitStreamWriter::writer();
    ASSERT_EQ(writer->writeBits8(3, 0x7), 0);
    // Goes straight into the finished bytes, ahead of the three bits written earlier. Those stay
    // pending until five zeros complete them as 1110 0000, so 0xE0 comes last although its first
    // bits were written first.
    ASSERT_EQ(writer->appendAlignedByte(0x11), 0);
    const uint8_t bytes[] = {0x22, 0x33};
    ASSERT_EQ(writer->appendAlignedBytes(bytes, 2), 0);
    ASSERT_EQ(writer->appendAlignedByteRepeated(0x44, 3), 0);
    ASSERT_EQ(writer->writeZeroBits(5), 0);  // completes the pending byte after them
    EXPECT_EQ(bitStreamWritten(writer), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x44, 0x44, 0xE0}));
}

TEST(YBitStreamTest, ReaderEdgeCases) {
    // Reading the last 2 of 3 remaining bits of the final byte succeeds; 4 of them fail.
    const std::vector<uint8_t> one = {0xB5};  // 1011 0101
    std::unique_ptr<uint8_t[]> copy = exactCopy(one);
    YBitStreamReader reader(copy.get(), 1);
    uint8_t value = 0;
    ASSERT_EQ(reader.skipBits(5), 0);
    EXPECT_EQ(reader.bitsLeft(), 3);
    // Only 101 is left, so four bits are refused and nothing is consumed. The peek that follows
    // still sees the leading 10, which is 2.
    EXPECT_EQ(reader.readBits8(4, &value), -10);
    ASSERT_EQ(reader.peekBits8(2, &value), 0);
    EXPECT_EQ(value, 0x2);
    EXPECT_EQ(reader.bitsLeft(), 3);  // peeking does not move
    ASSERT_EQ(reader.readBits8(2, &value), 0);
    EXPECT_EQ(value, 0x2);
    ASSERT_EQ(reader.readBits8(1, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(reader.bytesRemaining(), 0);
}

TEST(YBitStreamTest, ByteOperations) {
    const std::vector<uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x05};
    std::unique_ptr<uint8_t[]> copy = exactCopy(bytes);
    YBitStreamReader reader(copy.get(), 5);
    uint8_t out[8] = {};

    ASSERT_EQ(reader.readAlignedByte(out), 0);
    EXPECT_EQ(out[0], 0x01);
    // Copies the bytes without moving, so the read that follows gets the same two, 0x02 and 0x03.
    ASSERT_EQ(reader.peekAlignedBytes(out, 2), 0);
    EXPECT_EQ(reader.position(), 1);
    ASSERT_EQ(reader.readAlignedBytes(out, 2), 0);
    EXPECT_EQ(out[1], 0x03);
    EXPECT_EQ(reader.currentPointer(), copy.get() + 3);
    // Two bytes are left and three are asked for. The aligned read refuses the whole request and
    // keeps its position, unlike readBytes below.
    EXPECT_EQ(reader.readAlignedBytes(out, 3), -10);
    EXPECT_EQ(reader.position(), 3);
    EXPECT_EQ(reader.readAlignedBytes(out, -1), -1);
    EXPECT_EQ(reader.skipAlignedBytes(3), -10);
    // Leaves exactly one byte, 0x05, for the partial read that follows.
    ASSERT_EQ(reader.skipAlignedBytes(1), 0);
    // readBytes stops at the first failure: one byte left, two asked for.
    EXPECT_EQ(reader.readBytes(out, 2), -10);
    // The byte read before the failure has been stored and consumed, so after -10 from readBytes
    // the reader may have moved.
    EXPECT_EQ(out[0], 0x05);
    EXPECT_EQ(reader.readAlignedByte(out), -10);

    // A bit offset: readBytes reads across byte boundaries.
    YBitStreamReader shifted(copy.get(), 5);
    ASSERT_EQ(shifted.skipBits(4), 0);
    ASSERT_EQ(shifted.readBytes(out, 2), 0);
    // Skipping four bits of 01 02 03 leaves the half bytes 1, 0, 2, 0, 3, so the first two bytes
    // read are 0x10 and 0x20.
    EXPECT_EQ(out[0], 0x10);
    EXPECT_EQ(out[1], 0x20);
}

TEST(YBitStreamTest, SkippingBitsStopsAtTheEnd) {
    const std::vector<uint8_t> bytes = {0xFF, 0xFF};
    std::unique_ptr<uint8_t[]> copy = exactCopy(bytes);
    YBitStreamReader reader(copy.get(), 2);
    ASSERT_EQ(reader.skipBits(11), 0);
    // Eleven bits are one whole byte and three bits of the next, which leaves five in the current
    // one.
    EXPECT_EQ(reader.position(), 1);
    EXPECT_EQ(reader.bitsLeft(), 5);
    EXPECT_EQ(reader.skipBits(-1), -1);
    // Skipping to or past the end answers -10 and leaves the reader at the end, never beyond.
    EXPECT_EQ(reader.skipBits(1000000), -10);
    EXPECT_EQ(reader.position(), 2);
    EXPECT_EQ(reader.bytesRemaining(), 0);
    EXPECT_EQ(reader.currentPointer(), copy.get() + 2);
    uint8_t value = 0;
    EXPECT_EQ(reader.readBits8(1, &value), -10);

    YBitStreamReader exact(copy.get(), 2);
    // Skipping exactly all 16 bits also answers -10, although the reader does reach the end. A
    // caller of skipBits cannot take -10 to mean that nothing moved.
    EXPECT_EQ(exact.skipBits(16), -10);
    EXPECT_EQ(exact.position(), 2);

    // A null buffer of length 0 is a valid empty stream: both kinds of read report the end.
    YBitStreamReader empty(nullptr, 0);
    EXPECT_EQ(empty.readBits8(1, &value), -10);
    EXPECT_EQ(empty.readAlignedByte(&value), -10);
}

}  // namespace
