/*
 * Serialises one frame's records as a bit stream, most significant bit first, into a
 * YBitStreamWriter that the caller supplies. The header and the end record go through the writer's
 * own calls and pass on their failures, while region and tile records are packed into integers and
 * appended by putField. Both routes continue from the writer's pending bits, so records need no
 * byte alignment and the order of calls is the order in the stream. Arguments are range-checked
 * before a record's first bit is written, so a rejected call adds nothing.
 */
#include "Engine/VKP/Codecs/YVSEncoder/YVSFrameWriter.h"

#include <algorithm>
#include <cstring>

#include "Engine/VKP/Codecs/YVSEncoder/VKPYVSEncoder_Huffman.h"
#include "foundation/YBitStream.h"

namespace {

enum : uint8_t {
    kRecordRegion = 0,
    kRecordEnd = 2,
};

// Each code is written as a 4-bit prefix of its record, so values must stay below 16.
enum : uint8_t {
    kTileBlack = 0,
    kTileWhite = 1,
    kTileSolid = 2,
    kTileMask = 3,
    kTileTwoColour = 4,
    kTileDCT = 7,
    kTileCachePosition = 8,
    kTileCacheContinue = 9,
    kTileSkip = 10,
};

constexpr int32_t kTableValueBytes = 162;

// Colours and masks as numbers whose bits go out in byte order.
uint64_t rgbField(const uint8_t rgb[3]) {
    return static_cast<uint64_t>(rgb[0]) << 16 | static_cast<uint64_t>(rgb[1]) << 8 | rgb[2];
}

// The first byte lands highest: bytes 0x12, 0x34 give 0x1234. Callers take four bytes at a time,
// because a whole 64-bit mask would exceed what putField can append.
uint64_t maskField(const uint8_t mask[8], int32_t first, int32_t count) {
    uint64_t field = 0;
    for (int32_t i = first; i < first + count; ++i)
        field = field << 8 | mask[i];
    return field;
}

}  // namespace

YVSFrameWriter::YVSFrameWriter(YBitStreamWriter* writer) : m_writer(writer) {}

// Needs n from 1 to 57 and a value with no bits above the low n: it is ORed in unmasked, so a
// stray high bit would corrupt bits already pending.
void YVSFrameWriter::putField(uint32_t n, uint64_t value) {
    uint8_t* out = m_writer->reserveBytes(8);
    // At most 7 pending bits and 57 new ones: the register holds them all.
    const uint32_t count = static_cast<uint32_t>(m_writer->pendingBitCount()) + n;
    const uint64_t bits = static_cast<uint64_t>(m_writer->pendingBits()) << n | value;
    // Moves the first stream bit to the top, then swaps so that a little-endian store puts the top
    // byte first. With 3 bits pending and n = 28, count is 31: the shift is 33, 3 bytes are
    // committed and 7 bits stay pending. All 8 bytes are stored regardless, hence the reservation
    // of 8.
    const uint64_t aligned = __builtin_bswap64(bits << (64 - count));
    std::memcpy(out, &aligned, sizeof aligned);
    const uint32_t rest = count & 7;
    m_writer->commitBytes(count >> 3, static_cast<uint32_t>(bits) & ((1u << rest) - 1),
                          static_cast<int32_t>(rest));
}

// Null bits leaves out the tables, and a negative factor leaves out its 6-bit field; the leading
// flags record both choices.
YResult YVSFrameWriter::writeHeader(const uint8_t* const* bits,
                                    const uint8_t* const* values,
                                    const int32_t* valueCounts,
                                    int32_t factor,
                                    bool cacheReset) {
    if (factor > 63)
        return kYResultInvalidArguments;
    Y_RETURN_IF_FAILED(m_writer->writeBits8(1, bits ? 1 : 0));
    Y_RETURN_IF_FAILED(m_writer->writeBits8(1, factor >= 0 ? 1 : 0));
    Y_RETURN_IF_FAILED(m_writer->writeBits8(1, cacheReset ? 1 : 0));
    if (bits) {
        for (int32_t t = 0; t < 4; ++t) {
            const int32_t count = std::clamp(valueCounts[t], 0, kTableValueBytes);
            Y_RETURN_IF_FAILED(m_writer->writeBits8(8, 0));
            Y_RETURN_IF_FAILED(m_writer->writeBytes(bits[t] + 1, 16));
            Y_RETURN_IF_FAILED(m_writer->writeBytes(values[t], static_cast<uint64_t>(count)));
            // Padding keeps each table at 1 + 16 + 162 bytes whatever its count: 12 values are
            // followed by 1200 zero bits.
            Y_RETURN_IF_FAILED(m_writer->writeZeroBits(static_cast<uint32_t>(8 * (kTableValueBytes - count))));
        }
    }
    if (factor >= 0)
        Y_RETURN_IF_FAILED(m_writer->writeBits8(6, static_cast<uint8_t>(factor)));
    return kYResultOK;
}

YResult YVSFrameWriter::writeRegion(int32_t tileX, int32_t tileY, int32_t width, int32_t height, int32_t budget) {
    if (tileX < 0 || tileX >= (1 << 13) || tileY < 0 || tileY >= (1 << 13) || width < 0 || width > 0xFFFF ||
        height < 0 || height > 0xFFFF || budget < 1 || budget > 64)
        return kYResultInvalidArguments;
    // Type and tile position (28 bits), then the size and budget (38).
    putField(28, uint64_t{kRecordRegion} << 26 | static_cast<uint64_t>(tileX) << 13 |
                     static_cast<uint64_t>(tileY));
    // Budget 1 to 64 is stored less one to fit 6 bits, so 64 goes out as 63.
    putField(38, static_cast<uint64_t>(width) << 22 | static_cast<uint64_t>(height) << 6 |
                     static_cast<uint64_t>(budget - 1));
    return kYResultOK;
}

YResult YVSFrameWriter::writeBlack() {
    putField(4, kTileBlack);
    return kYResultOK;
}

YResult YVSFrameWriter::writeWhite() {
    putField(4, kTileWhite);
    return kYResultOK;
}

YResult YVSFrameWriter::writeSolid(const uint8_t rgb[3]) {
    putField(28, uint64_t{kTileSolid} << 24 | rgbField(rgb));
    return kYResultOK;
}

YResult YVSFrameWriter::writeMask(const uint8_t mask[8]) {
    putField(36, uint64_t{kTileMask} << 32 | maskField(mask, 0, 4));
    putField(32, maskField(mask, 4, 4));
    return kYResultOK;
}

YResult YVSFrameWriter::writeTwoColour(const uint8_t rgbA[3], const uint8_t rgbB[3], const uint8_t mask[8]) {
    putField(52, uint64_t{kTileTwoColour} << 48 | rgbField(rgbA) << 24 | rgbField(rgbB));
    putField(32, maskField(mask, 0, 4));
    putField(32, maskField(mask, 4, 4));
    return kYResultOK;
}

YResult YVSFrameWriter::writeCachePosition(int32_t position) {
    if (position < 0 || position > 0xFFFF)
        return kYResultInvalidArguments;
    putField(20, uint64_t{kTileCachePosition} << 16 | static_cast<uint64_t>(position));
    return kYResultOK;
}

YResult YVSFrameWriter::writeCacheContinue() {
    putField(4, kTileCacheContinue);
    return kYResultOK;
}

// Splits a long count into several records, since the run field has 16 bits; a count of zero or
// less writes nothing.
YResult YVSFrameWriter::writeSkip(int64_t count) {
    while (count > 0) {
        const int64_t run = std::min<int64_t>(count, kMaxSkipRun);
        putField(20, uint64_t{kTileSkip} << 16 | static_cast<uint64_t>(run));
        count -= run;
    }
    return kYResultOK;
}

YResult YVSFrameWriter::writeEnd() {
    Y_RETURN_IF_FAILED(m_writer->writeBits8(2, kRecordEnd));
    return m_writer->writeZeroBits(32);
}
