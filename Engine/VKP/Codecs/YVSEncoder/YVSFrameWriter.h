#pragma once

#include <cstdint>

#include "Engine/VKP/Codecs/YVSEncoder/VKPYVSEncoder_Huffman.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YBitStreamWriter;

// Writes one YVS frame bit for bit: the header, region records with their tile codes, the end
// record and the padding. Bits are packed most significant first with no alignment anywhere:
//
//   header   tables flag (1), factor flag (1), cache-reset flag (1),
//            [4 tables x (17 BITS + 162 HUFFVAL bytes)], [quant factor (6)]
//   region   type 0 (2), tile x (13), tile y (13), width (16), height (16), budget - 1 (6),
//            then one tile code per tile in raster order, skip runs covering tiles
//   end      type 2 (2), then 32 zero bits; only whole bytes are delivered
//
// Tile codes, a 4-bit type first: 0 black, 1 white, 2 colour (R, G, B), 3 black-and-white mask,
// 4 colour A, colour B, mask, 7 DCT pass (first, update, coefficients), 8 cache position (16),
// 9 continue from the linked cache entry, 10 skip run (count 16). A mask is 8 row bytes, row 0
// first, column c at bit value 1 << c (1 = white, or colour B).
//
// A DCT pass covers zig-zag positions [sent, min(sent + budget, 64)) of Y, then Cb, then Cr: a
// first pass codes each component's DC and then its AC positions from 1; a continuation codes AC
// positions only. Codes come from the tables in force and count into their symbol counts.
//
// One writer per frame, on the encoder's thread.
class YVSFrameWriter {
public:
    static constexpr int32_t kMaxSkipRun = 65535;

    explicit YVSFrameWriter(YBitStreamWriter* writer);

    YBitStreamWriter* bitWriter() const { return m_writer.get(); }

    // tables: the four tables to carry (luma DC, luma AC, chroma DC, chroma AC as BITS + HUFFVAL),
    // or null for none; factor: 0 to 63, or -1 for none.
    [[nodiscard]] YResult writeHeader(const uint8_t* const* bits,
                                      const uint8_t* const* values,
                                      const int32_t* valueCounts,
                                      int32_t factor,
                                      bool cacheReset);
    // tile coordinates below 2^13, sizes below 2^16, budget 1 to 64; -5 otherwise.
    [[nodiscard]] YResult writeRegion(int32_t tileX, int32_t tileY, int32_t width, int32_t height, int32_t budget);

    [[nodiscard]] YResult writeBlack();
    [[nodiscard]] YResult writeWhite();
    [[nodiscard]] YResult writeSolid(const uint8_t rgb[3]);
    [[nodiscard]] YResult writeMask(const uint8_t mask[8]);
    [[nodiscard]] YResult writeTwoColour(const uint8_t rgbA[3], const uint8_t rgbB[3], const uint8_t mask[8]);
    // One pass over blocks (Y, Cb, Cr, natural order); *sent (0 to 63) moves to the pass's end.
    // Inline: it runs for every DCT tile.
    [[nodiscard]] YResult writeDCTPass(bool first,
                                       bool update,
                                       const int16_t blocks[3][64],
                                       int32_t budget,
                                       int32_t* sent,
                                       YVSHuffTables* tables) {
        const int32_t from = first ? 0 : *sent;
        if (budget < 1 || budget > 64 || from < 0 || from >= 64)
            return kYResultInvalidArguments;
        const int32_t end = from + budget < 64 ? from + budget : 64;
        // Tile type (7), first and update flags as one 6-bit field, in the coder's register.
        Y_RETURN_IF_FAILED(YVSHuff::encodeBlocksAfter(m_writer, 6,
                                                      7 << 2 | (first ? 2 : 0) | (update ? 1 : 0), blocks,
                                                      first, first ? 1 : from, end, tables));
        *sent = end;
        return kYResultOK;
    }
    [[nodiscard]] YResult writeCachePosition(int32_t position);
    [[nodiscard]] YResult writeCacheContinue();
    // As many codes of at most 65,535 as the count needs; 0 writes nothing.
    [[nodiscard]] YResult writeSkip(int64_t count);
    // The end record and the padding.
    [[nodiscard]] YResult writeEnd();

private:
    // n (1 to 57) bits of value, which has none above them, in one store through the writer's lent
    // storage: a tile code costs one or two of these instead of a write per byte.
    void putField(uint32_t n, uint64_t value);

    YSmartPtr<YBitStreamWriter> m_writer;
};
