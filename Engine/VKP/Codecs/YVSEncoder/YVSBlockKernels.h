#pragma once

#include <cstdint>

// The block arithmetic of a YVS DCT tile: colour conversion, level shift, forward DCT and
// quantiser, in the integer definitions of the JPEG reference code (JFIF colour conversion with 16
// fraction bits, the accurate "islow" DCT scaled up by 8, the reciprocal quantiser). Two sets give
// the same results for every input: plain C++ and SSE2. One set is chosen once (select) and used
// from any thread; the functions keep no state.
//
// Sample buffer of one tile: three planes (Y, Cb, Cr), each 8 rows of kYVSPlaneStride samples
// reached through 8 row pointers. Work and coefficient blocks: 64 int16 in natural order
// (index 8 * vertical frequency + horizontal frequency).
constexpr int32_t kYVSPlaneStride = 16;

// Divisors of one component in reciprocal form, four arrays of 64 in natural order.
struct YVSDivisors {
    uint16_t reciprocal[64];
    uint16_t correction[64];
    uint16_t scale[64];
    uint16_t shift[64];  // kept, not used by the quantiser
};

struct YVSBlockKernels {
    // Converts rows x columns (1 to 8 each) 4-byte pixels (byte 0 blue, 1 green, 2 red, 3 unused)
    // read through input[0 .. rows - 1] into Y, Cb, Cr: planes[c][outputRow + r][x].
    void (*convertColour)(int32_t columns,
                          const uint8_t* const* input,
                          uint8_t* const* const* planes,
                          int32_t outputRow,
                          int32_t rows);
    // work[8r + c] = rows[r][startColumn + c] - 128.
    void (*convertSamples)(uint8_t* const* rows, int32_t startColumn, int16_t* work);
    // In place.
    void (*forwardDCT)(int16_t* work);
    // coefficients[i] = work[i] divided by the divisor of i, rounded to nearest (halves away from 0).
    void (*quantise)(int16_t* coefficients, const YVSDivisors* divisors, int16_t* work);
    const char* name;

    // Plain C++ reference set ("C").
    static const YVSBlockKernels& scalar();
    // The SSE2 set ("SSE2"); only on processors that have SSE2.
    static const YVSBlockKernels& sse2();
    // SSE2 when the processor offers it, else the reference set.
    static const YVSBlockKernels& select();
};

// The divisor tables of a quant factor (0 to 63): divisor(i) = clamp((base(i) >> 1) * factor, 16,
// 16384), with the base tables (JPEG Annex K.1 luma, K.2 chroma) read transposed: natural index
// 8v + u takes the base entry at row u, column v.
struct YVSQuantTables {
    uint16_t lumaDivisors[64];
    uint16_t chromaDivisors[64];
    YVSDivisors luma;
    YVSDivisors chroma;

    void setQuantFactor(int32_t factor);

    // Base tables in the row-major order of the standard.
    static const uint8_t kLumaBase[64];
    static const uint8_t kChromaBase[64];

    // The reciprocal form of one divisor (16 to 16384) into index i of the arrays.
    static void computeReciprocal(uint16_t divisor, YVSDivisors* out, int32_t i);
    // The reciprocal quantiser on one value.
    static int16_t quantiseValue(int16_t x, uint16_t reciprocal, uint16_t correction, uint16_t scale);
};

// One DCT tile: the pixels at rows[0 .. visibleRows - 1], visibleColumns wide (1 to 8), to three
// quantised blocks (Y with the luma divisors, Cb and Cr with the chroma ones). Samples outside the
// visible part repeat the last visible column, then the last visible row.
void yvsTransformTile(const YVSBlockKernels& kernels,
                      const uint8_t* const* rows,
                      int32_t visibleColumns,
                      int32_t visibleRows,
                      const YVSQuantTables& tables,
                      int16_t blocks[3][64]);
