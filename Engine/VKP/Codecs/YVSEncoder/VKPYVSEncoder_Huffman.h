#pragma once

#include <bit>
#include <cstdint>

#include "foundation/YResult.h"

class YBitStreamWriter;

// Code of every symbol of one table; length 0: the symbol has no code.
struct YVSHuffTable {
    uint32_t code[256];
    uint8_t length[256];
    // The same codes with room below them for the symbol's extra bits (as many as its low four
    // bits say: a DC size, or an AC coefficient's size), and their lengths with those bits counted,
    // so that a code and its extra bits go out as one field. Length 0: no code.
    uint32_t codeWithRoom[256];
    uint8_t lengthWithExtra[256];
    // Every symbol a coefficient of at most 1,023 can make has a code: sizes 0 to 10 in a DC table;
    // 0x00, 0xF0 and every run 0 to 15 with sizes 1 to 10 in an AC table.
    bool complete;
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
    static constexpr uint8_t kZigZagToNatural[64] = {
        0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
        41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
        30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
    };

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
    // Takes a form with 256-bit registers and the BMI2 bit operations where the processor has them.
    [[nodiscard]] static YResult encodeBlocks(YBitStreamWriter* writer,
                                              const int16_t blocks[3][64],
                                              bool withDC,
                                              int32_t from,
                                              int32_t to,
                                              YVSHuffTables* tables);
    // encodeBlocks after a leading field of fieldBits (0 to 8) bits, such as the pass's tile code:
    // the field joins the codes in the coder's register.
    [[nodiscard]] static YResult encodeBlocksAfter(YBitStreamWriter* writer,
                                                   uint32_t fieldBits,
                                                   uint32_t field,
                                                   const int16_t blocks[3][64],
                                                   bool withDC,
                                                   int32_t from,
                                                   int32_t to,
                                                   YVSHuffTables* tables);
    // encodeBlocks with SSE2 alone, as every x86-64 processor runs it: the same bits and counts.
    [[nodiscard]] static YResult encodeBlocksSSE2(YBitStreamWriter* writer,
                                                  const int16_t blocks[3][64],
                                                  bool withDC,
                                                  int32_t from,
                                                  int32_t to,
                                                  YVSHuffTables* tables);
    // Whether encodeBlocks takes the 256-bit form.
    static bool hasAVX2Form();
    // Optimal code lengths for symbol counts (JPEG Annex K.2): counts[256] becomes the reserved
    // pseudo-symbol and the counts are consumed. Answers the number of HUFFVAL entries written, or
    // -1 ("codelen overflow!") without output.
    static int32_t generateOptimalTable(int64_t counts[257], uint8_t bits[17], uint8_t huffval[256]);

    // Bit length of |v|.
    static int32_t bitLength(uint32_t magnitude) { return 32 - std::countl_zero(magnitude); }
};
