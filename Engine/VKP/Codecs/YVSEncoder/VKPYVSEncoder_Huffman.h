#pragma once

#include <bit>
#include <cstdint>

#include "foundation/YResult.h"

class YBitStreamWriter;

// Code of every symbol of one table; length 0: the symbol has no code.
struct YVSHuffTable {
    uint32_t code[256];
    uint8_t length[256];
};

// The four code tables of a YVS stream with their symbol counts. Index 0 luma, 1 chroma.
struct YVSHuffTables {
    YVSHuffTable dc[2];
    YVSHuffTable ac[2];
    uint64_t dcCounts[2][16];
    uint64_t acCounts[2][256];

    // The example tables of the JPEG standard (K.3, K.5 luma; K.4, K.6 chroma); counts zero.
    void setDefaults();
};

// Huffman machinery of the YVS stream, the canonical codes of JPEG Annex C:
//   DC   the code of size s = bit length of |v| (0 to 11), then s extra bits: v, or v - 1 when
//        negative, low s bits; the value itself is coded, not a difference
//   AC   over zig-zag positions [from, to): runs of zeros r, 0xF0 for each 16, symbol 16r + s and s
//        extra bits; a range ending in zeros ends with symbol 0x00, at position 63 too
// Codes go through the bit writer most significant bit first.
class YVSHuff {
public:
    // BITS lists (17 bytes, byte i = codes of length i) and HUFFVAL lists of the default tables.
    static const uint8_t kLumaDCBits[17];
    static const uint8_t kLumaDCValues[12];
    static const uint8_t kChromaDCBits[17];
    static const uint8_t kChromaDCValues[12];
    static const uint8_t kLumaACBits[17];
    static const uint8_t kLumaACValues[162];
    static const uint8_t kChromaACBits[17];
    static const uint8_t kChromaACValues[162];
    // Zig-zag position to natural index.
    static const uint8_t kZigZagToNatural[64];

    // Codes from a BITS/HUFFVAL pair. -1 with "bad huff table 1!" (more than 256 codes), "2!" (a
    // code that does not fit its length), "3!" (a DC symbol above 15 or a repeated symbol), or
    // silently for a table without codes; 0 when complete.
    [[nodiscard]] static YResult makeDerivedTable(const uint8_t bits[17],
                                                  const uint8_t* huffval,
                                                  bool isDC,
                                                  YVSHuffTable* table);
    // -1 for a size above 11 ("DC numBits: %d.") or a symbol without a code.
    [[nodiscard]] static YResult encodeDC(YBitStreamWriter* writer,
                                          int32_t value,
                                          const YVSHuffTable& table,
                                          uint64_t counts[16]);
    // -1 for a size above 10 ("AC numBits: %d (coeff: %d).") or a symbol without a code.
    [[nodiscard]] static YResult encodeACRange(YBitStreamWriter* writer,
                                               const int16_t block[64],
                                               int32_t from,
                                               int32_t to,
                                               const YVSHuffTable& table,
                                               uint64_t counts[256]);
    // The three components of one DCT pass (Y with tables 0, Cb and Cr with tables 1), each its DC
    // value when withDC and then its AC positions [from, to) when from < to; what encodeDC and
    // encodeACRange would write, in one go. -5 for from below 0 or to above 64.
    [[nodiscard]] static YResult encodeBlocks(YBitStreamWriter* writer,
                                              const int16_t blocks[3][64],
                                              bool withDC,
                                              int32_t from,
                                              int32_t to,
                                              YVSHuffTables* tables);
    // Optimal code lengths for symbol counts (JPEG Annex K.2): counts[256] becomes the reserved
    // pseudo-symbol and the counts are consumed. Answers the number of HUFFVAL entries written, or
    // -1 ("codelen overflow!") without output.
    static int32_t generateOptimalTable(int64_t counts[257], uint8_t bits[17], uint8_t huffval[256]);

    // Bit length of |v|.
    static int32_t bitLength(uint32_t magnitude) { return 32 - std::countl_zero(magnitude); }
};
