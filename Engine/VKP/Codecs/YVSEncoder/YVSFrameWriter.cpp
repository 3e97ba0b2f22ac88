#include "Engine/VKP/Codecs/YVSEncoder/YVSFrameWriter.h"

#include <algorithm>

#include "Engine/VKP/Codecs/YVSEncoder/VKPYVSEncoder_Huffman.h"
#include "foundation/YBitStream.h"

namespace {

enum : uint8_t {
    kRecordRegion = 0,
    kRecordEnd = 2,
};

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

}  // namespace

YVSFrameWriter::YVSFrameWriter(YBitStreamWriter* writer) : m_writer(writer) {}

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
    Y_RETURN_IF_FAILED(m_writer->writeBits8(2, kRecordRegion));
    Y_RETURN_IF_FAILED(m_writer->writeBits16(13, static_cast<uint16_t>(tileX)));
    Y_RETURN_IF_FAILED(m_writer->writeBits16(13, static_cast<uint16_t>(tileY)));
    Y_RETURN_IF_FAILED(m_writer->writeBits16(16, static_cast<uint16_t>(width)));
    Y_RETURN_IF_FAILED(m_writer->writeBits16(16, static_cast<uint16_t>(height)));
    return m_writer->writeBits8(6, static_cast<uint8_t>(budget - 1));
}

YResult YVSFrameWriter::writeBlack() {
    return m_writer->writeBits8(4, kTileBlack);
}

YResult YVSFrameWriter::writeWhite() {
    return m_writer->writeBits8(4, kTileWhite);
}

YResult YVSFrameWriter::writeSolid(const uint8_t rgb[3]) {
    Y_RETURN_IF_FAILED(m_writer->writeBits8(4, kTileSolid));
    return m_writer->writeBytes(rgb, 3);
}

YResult YVSFrameWriter::writeMask(const uint8_t mask[8]) {
    Y_RETURN_IF_FAILED(m_writer->writeBits8(4, kTileMask));
    return m_writer->writeBytes(mask, 8);
}

YResult YVSFrameWriter::writeTwoColour(const uint8_t rgbA[3], const uint8_t rgbB[3], const uint8_t mask[8]) {
    Y_RETURN_IF_FAILED(m_writer->writeBits8(4, kTileTwoColour));
    Y_RETURN_IF_FAILED(m_writer->writeBytes(rgbA, 3));
    Y_RETURN_IF_FAILED(m_writer->writeBytes(rgbB, 3));
    return m_writer->writeBytes(mask, 8);
}

YResult YVSFrameWriter::writeDCTPass(bool first,
                                     bool update,
                                     const int16_t blocks[3][64],
                                     int32_t budget,
                                     int32_t* sent,
                                     YVSHuffTables* tables) {
    const int32_t from = first ? 0 : *sent;
    if (budget < 1 || budget > 64 || from < 0 || from >= 64)
        return kYResultInvalidArguments;
    const int32_t end = std::min(from + budget, 64);
    // Tile type, first and update flags as one 6-bit field.
    Y_RETURN_IF_FAILED(m_writer->writeBits8(6, static_cast<uint8_t>(kTileDCT << 2 | (first ? 2 : 0) | (update ? 1 : 0))));
    Y_RETURN_IF_FAILED(YVSHuff::encodeBlocks(m_writer, blocks, first, first ? 1 : from, end, tables));
    *sent = end;
    return kYResultOK;
}

YResult YVSFrameWriter::writeCachePosition(int32_t position) {
    if (position < 0 || position > 0xFFFF)
        return kYResultInvalidArguments;
    Y_RETURN_IF_FAILED(m_writer->writeBits8(4, kTileCachePosition));
    return m_writer->writeBits16(16, static_cast<uint16_t>(position));
}

YResult YVSFrameWriter::writeCacheContinue() {
    return m_writer->writeBits8(4, kTileCacheContinue);
}

YResult YVSFrameWriter::writeSkip(int64_t count) {
    while (count > 0) {
        const int64_t run = std::min<int64_t>(count, kMaxSkipRun);
        Y_RETURN_IF_FAILED(m_writer->writeBits8(4, kTileSkip));
        Y_RETURN_IF_FAILED(m_writer->writeBits16(16, static_cast<uint16_t>(run)));
        count -= run;
    }
    return kYResultOK;
}

YResult YVSFrameWriter::writeEnd() {
    Y_RETURN_IF_FAILED(m_writer->writeBits8(2, kRecordEnd));
    return m_writer->writeZeroBits(32);
}
