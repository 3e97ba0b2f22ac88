/*
 * Turns a tile of up to 8 by 8 four-byte pixels into three blocks of quantised DCT coefficients,
 * one luma and two chroma. The steps are colour conversion, edge padding for partial tiles, level
 * shift, an integer DCT and a division done by multiplying. A kernel set bundles the steps in
 * scalar or SSE2 form; a full tile with the SSE2 set goes to a combined routine instead. The
 * quantiser's reciprocals come from setQuantFactor, which has to run before a tile is transformed
 * with those tables.
 */
#include "Engine/VKP/Codecs/YVSEncoder/YVSBlockKernels.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Engine/VKP/Codecs/YVSEncoder/YVSBlockKernelsPrivate.h"
#include "foundation/YCPUInfo.h"

namespace {

// Right shift that rounds to nearest, halves upwards: with n = 2, 5 gives 1 and 6 gives 2. n must
// be at least 1, or the rounding term would shift by a negative count.
int32_t descale(int32_t x, int32_t n) {
    return (x + (1 << (n - 1))) >> n;
}

void convertColourC(int32_t columns,
                    const uint8_t* const* input,
                    uint8_t* const* const* planes,
                    int32_t outputRow,
                    int32_t rows) {
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* pixel = input[r];
        uint8_t* y = planes[0][outputRow + r];
        uint8_t* cb = planes[1][outputRow + r];
        uint8_t* cr = planes[2][outputRow + r];
        for (int32_t c = 0; c < columns; ++c, pixel += 4) {
            const int32_t b = pixel[0], g = pixel[1], red = pixel[2];
            // The weights have 16 fractional bits and sum to 65536, so white stays exactly 255;
            // 32768 rounds to nearest.
            y[c] = static_cast<uint8_t>((19595 * red + 38470 * g + 7471 * b + 32768) >> 16);
            // 8421375 is 128 * 65536 + 32767. The chroma weights sum to zero, so grey gives 128.
            // The rounding term is one short of a half because pure blue would otherwise reach 256
            // and wrap to 0 in the cast; as it is, blue gives 255.
            cb[c] = static_cast<uint8_t>((-11059 * red - 21709 * g + 32768 * b + 8421375) >> 16);
            cr[c] = static_cast<uint8_t>((32768 * red - 27439 * g - 5329 * b + 8421375) >> 16);
        }
    }
}

void convertSamplesC(uint8_t* const* rows, int32_t startColumn, int16_t* work) {
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t c = 0; c < 8; ++c)
            work[8 * r + c] = static_cast<int16_t>(rows[r][startColumn + c] - 128);
}

// One 1-D pass over eight values spaced `step` apart. Pass 1: s = 11, DC terms shifted up by 2;
// pass 2: s = 15, DC terms descaled by 2.
void vsBlockKernelsDctPass(int16_t* d, int32_t step, bool firstPass) {
    // The multipliers carry 13 fractional bits. Shifting by 11 leaves two extra bits of precision
    // after pass 1, and shifting by 15 removes them again in pass 2.
    const int32_t s = firstPass ? 11 : 15;
    // All eight inputs are read before any output is written, which lets the pass work in place.
    const int32_t d0 = d[0], d1 = d[step], d2 = d[2 * step], d3 = d[3 * step];
    const int32_t d4 = d[4 * step], d5 = d[5 * step], d6 = d[6 * step], d7 = d[7 * step];
    const int32_t tmp0 = d0 + d7, tmp7 = d0 - d7, tmp1 = d1 + d6, tmp6 = d1 - d6;
    const int32_t tmp2 = d2 + d5, tmp5 = d2 - d5, tmp3 = d3 + d4, tmp4 = d3 - d4;
    const int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;

    const int32_t out0 = firstPass ? (tmp10 + tmp11) * 4 : descale(tmp10 + tmp11, 2);
    const int32_t out4 = firstPass ? (tmp10 - tmp11) * 4 : descale(tmp10 - tmp11, 2);
    const int32_t ze = (tmp12 + tmp13) * 4433;
    const int32_t out2 = descale(ze + tmp13 * 6270, s);
    const int32_t out6 = descale(ze - tmp12 * 15137, s);

    // Odd coefficients: the four differences share the products z1 to z5, and the negative factors
    // turn every later step into an addition.
    int32_t z1 = tmp4 + tmp7, z2 = tmp5 + tmp6, z3 = tmp4 + tmp6, z4 = tmp5 + tmp7;
    const int32_t z5 = (z3 + z4) * 9633;
    const int32_t t4 = tmp4 * 2446, t5 = tmp5 * 16819, t6 = tmp6 * 25172, t7 = tmp7 * 12299;
    z1 *= -7373;
    z2 *= -20995;
    z3 *= -16069;
    z4 *= -3196;
    z3 += z5;
    z4 += z5;
    d[0] = static_cast<int16_t>(out0);
    d[step] = static_cast<int16_t>(descale(t7 + z1 + z4, s));
    d[2 * step] = static_cast<int16_t>(out2);
    d[3 * step] = static_cast<int16_t>(descale(t6 + z2 + z3, s));
    d[4 * step] = static_cast<int16_t>(out4);
    d[5 * step] = static_cast<int16_t>(descale(t5 + z2 + z4, s));
    d[6 * step] = static_cast<int16_t>(out6);
    d[7 * step] = static_cast<int16_t>(descale(t4 + z1 + z3, s));
}

// Rows must go first, since the second pass removes the scaling the first one adds. The result is
// 8 times the true DCT: a block of all 127 gives 4064 in each row's first place, then 8128 as DC,
// where the true value is 1016.
void forwardDCTC(int16_t* work) {
    for (int32_t r = 0; r < 8; ++r)
        vsBlockKernelsDctPass(work + 8 * r, 1, true);
    for (int32_t c = 0; c < 8; ++c)
        vsBlockKernelsDctPass(work + c, 8, false);
}

void quantiseC(int16_t* coefficients, const YVSDivisors* divisors, int16_t* work) {
    for (int32_t i = 0; i < 64; ++i)
        coefficients[i] = YVSQuantTables::quantiseValue(work[i], divisors->reciprocal[i],
                                                        divisors->correction[i], divisors->scale[i]);
}

constexpr YVSBlockKernels kScalar = {convertColourC, convertSamplesC, forwardDCTC, quantiseC, "C"};
constexpr YVSBlockKernels kSSE2 = {yvsConvertColourSSE2, yvsConvertSamplesSSE2, yvsForwardDCTSSE2,
                                   yvsQuantiseSSE2, "SSE2"};

}  // namespace

bool yvsHasAVX2() {
    // The compiler's check covers the operating system's saving of the 256-bit registers.
    return __builtin_cpu_supports("avx2");
}

const YVSBlockKernels& YVSBlockKernels::scalar() {
    return kScalar;
}

const YVSBlockKernels& YVSBlockKernels::sse2() {
    return kSSE2;
}

const YVSBlockKernels& YVSBlockKernels::select() {
    YSmartPtr<YCPUInfo> info = YCPUInfo::sharedInfo();
    return info && info->hasSSE2() ? kSSE2 : kScalar;
}

const uint8_t YVSQuantTables::kLumaBase[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};

const uint8_t YVSQuantTables::kChromaBase[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};

void YVSQuantTables::setQuantFactor(int32_t factor) {
    for (int32_t i = 0; i < 64; ++i) {
        const int32_t transposed = 8 * (i % 8) + i / 8;
        // The lower bound of 16 also holds for factor 0 and keeps the divisor non-zero and scale
        // within 16 bits; a divisor of 1 or 2 would need a scale of 65536 or more. At factor 4, a
        // base of 11 gives 5 * 4 = 20.
        lumaDivisors[i] = static_cast<uint16_t>(std::clamp((kLumaBase[transposed] >> 1) * factor, 16, 16384));
        chromaDivisors[i] = static_cast<uint16_t>(std::clamp((kChromaBase[transposed] >> 1) * factor, 16, 16384));
        computeReciprocal(lumaDivisors[i], &luma, i);
        computeReciprocal(chromaDivisors[i], &chroma, i);
    }
}

// Finds q and r so that multiplying by q and shifting right by r divides by the divisor. With b
// the position of its top bit, q lands between 32768 and 65535 and so fills 16 bits.
void YVSQuantTables::computeReciprocal(uint16_t divisor, YVSDivisors* out, int32_t i) {
    const uint32_t d = divisor;
    const int32_t b = 31 - std::countl_zero(d);
    int32_t r = 16 + b;
    uint64_t q = (uint64_t{1} << r) / d;
    const uint64_t rem = (uint64_t{1} << r) % d;
    uint32_t c = d / 2;
    // Powers of two: q would be 65536, one too large for 16 bits, so q and the shift both drop by
    // one bit. Divisor 16 gives q = 32768 and r = 19.
    if (rem == 0) {
        q /= 2;
        r -= 1;
    } else if (rem <= d / 2) {
        // q was rounded down, and the extra 1 makes up for it. For divisor 18, q is 58254 and the
        // correction 10: 27 becomes 37 * 58254 >> 16 = 32, then 2. With a correction of 9 it would
        // end as 1.
        c += 1;
    } else {
        q += 1;
    }
    out->reciprocal[i] = static_cast<uint16_t>(q);
    out->correction[i] = static_cast<uint16_t>(c);
    // Multiplying by 2^(32 - r) and keeping the high 16 bits equals a shift by r - 16, the part
    // left after the first high-half multiply.
    out->scale[i] = static_cast<uint16_t>(uint32_t{1} << (32 - r));
    out->shift[i] = static_cast<uint16_t>(r - 16);
}

// Works on the magnitude and puts the sign back, so halves round away from zero on both sides.
// With divisor 24 (reciprocal 43691, correction 12, scale 4096), -100 goes 112, 74, 4 and returns
// -4.
int16_t YVSQuantTables::quantiseValue(int16_t x, uint16_t reciprocal, uint16_t correction, uint16_t scale) {
    const uint32_t a = static_cast<uint32_t>(x < 0 ? -x : x);
    uint32_t t = (a + correction) & 0xFFFF;
    t = (t * reciprocal) >> 16;
    t = (t * scale) >> 16;
    return static_cast<int16_t>(x < 0 ? -static_cast<int32_t>(t) : static_cast<int32_t>(t));
}

namespace {

// Any tile through the set's four kernels.
[[gnu::noinline]] void transformWithKernels(const YVSBlockKernels& kernels,
                                            const uint8_t* const* rows,
                                            int32_t visibleColumns,
                                            int32_t visibleRows,
                                            const YVSQuantTables& tables,
                                            int16_t blocks[3][64]) {
    alignas(16) uint8_t samples[3][8][kYVSPlaneStride];
    uint8_t* rowPointers[3][8];
    for (int32_t p = 0; p < 3; ++p)
        for (int32_t r = 0; r < 8; ++r)
            rowPointers[p][r] = samples[p][r];
    uint8_t* const* planes[3] = {rowPointers[0], rowPointers[1], rowPointers[2]};
    kernels.convertColour(visibleColumns, rows, planes, 0, visibleRows);
    // Partial tiles repeat their last visible column and then their last visible row. Columns come
    // first so that the copied rows are already eight samples wide: for 5 by 3, columns 5 to 7
    // take column 4, then rows 3 to 7 copy row 2. Both visible sizes must be at least 1.
    if (visibleColumns < 8 || visibleRows < 8) {
        for (int32_t p = 0; p < 3; ++p) {
            for (int32_t r = 0; r < visibleRows; ++r)
                std::memset(samples[p][r] + visibleColumns, samples[p][r][visibleColumns - 1], 8 - visibleColumns);
            for (int32_t r = visibleRows; r < 8; ++r)
                std::memcpy(samples[p][r], samples[p][visibleRows - 1], 8);
        }
    }
    alignas(16) int16_t work[64];
    for (int32_t p = 0; p < 3; ++p) {
        kernels.convertSamples(rowPointers[p], 0, work);
        kernels.forwardDCT(work);
        kernels.quantise(blocks[p], p == 0 ? &tables.luma : &tables.chroma, work);
    }
}

}  // namespace

void yvsTransformTile(const YVSBlockKernels& kernels,
                      const uint8_t* const* rows,
                      int32_t visibleColumns,
                      int32_t visibleRows,
                      const YVSQuantTables& tables,
                      int16_t blocks[3][64]) {
    // The set is recognised by address, so a copy of the SSE2 set would take the general path.
    // Partial tiles go there too, as they need padding.
    if (&kernels == &kSSE2 && visibleColumns == 8 && visibleRows == 8) {
        // Checked on the first full tile and kept for later calls.
        static const bool avx2 = yvsHasAVX2();
        if (avx2)
            yvsTransformFullTileAVX2(rows, tables, blocks);
        else
            yvsTransformFullTileSSE2(rows, tables, blocks);
        return;
    }
    transformWithKernels(kernels, rows, visibleColumns, visibleRows, tables, blocks);
}
