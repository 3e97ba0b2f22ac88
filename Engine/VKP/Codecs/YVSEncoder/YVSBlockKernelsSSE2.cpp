// SSE2 forms of the block kernels. Every product is an exact 32-bit multiply-add of 16-bit
// operands (pmaddwd), so the results equal the reference set for every input; the constants are
// the reference constants regrouped into pairs that fit 16 bits.
#include <emmintrin.h>

#include "Engine/VKP/Codecs/YVSEncoder/YVSBlockKernelsPrivate.h"

namespace {

inline __attribute__((always_inline)) __m128i pair(int16_t a, int16_t b) {
    return _mm_set_epi16(b, a, b, a, b, a, b, a);
}

// Rounding terms of the conversion, and the same less 128 << 16: subtracting a multiple of 2^16
// before the arithmetic shift takes exactly 128 off the result, the level shift of the DCT input.
constexpr int32_t kLumaRound = 32768;
constexpr int32_t kChromaRound = 8421375;
constexpr int32_t kLevelShift = 128 << 16;

// Y, Cb, Cr of four pixels as 32-bit lanes.
inline __attribute__((always_inline)) void convertFour(__m128i pixels,
                                                       __m128i* y,
                                                       __m128i* cb,
                                                       __m128i* cr,
                                                       int32_t lumaRound = kLumaRound,
                                                       int32_t chromaRound = kChromaRound) {
    const __m128i mask = _mm_set1_epi32(0xFF);
    const __m128i b = _mm_and_si128(pixels, mask);
    const __m128i g = _mm_and_si128(_mm_srli_epi32(pixels, 8), mask);
    const __m128i r = _mm_and_si128(_mm_srli_epi32(pixels, 16), mask);
    // 16-bit pairs in each 32-bit lane: (r, g), (b, g), (g, b).
    const __m128i rg = _mm_or_si128(r, _mm_slli_epi32(g, 16));
    const __m128i bg = _mm_or_si128(b, _mm_slli_epi32(g, 16));
    const __m128i gb = _mm_or_si128(g, _mm_slli_epi32(b, 16));
    const __m128i half = _mm_set1_epi32(lumaRound);
    const __m128i chroma = _mm_set1_epi32(chromaRound);
    // 38470 G does not fit 16 bits: 16384 G + 22086 G.
    *y = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(rg, pair(19595, 16384)),
                                                    _mm_madd_epi16(bg, pair(7471, 22086))),
                                      half),
                        16);
    *cb = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(rg, pair(-11059, -21709)),
                                                     _mm_slli_epi32(b, 15)),
                                       chroma),
                         16);
    *cr = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(gb, pair(-27439, -5329)),
                                                     _mm_slli_epi32(r, 15)),
                                       chroma),
                         16);
}

// Eight 32-bit values (0 to 255) in two registers to 8 bytes.
void storeEight(uint8_t* out, __m128i low, __m128i high) {
    const __m128i words = _mm_packs_epi32(low, high);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

}  // namespace

void yvsConvertColourSSE2(int32_t columns,
                          const uint8_t* const* input,
                          uint8_t* const* const* planes,
                          int32_t outputRow,
                          int32_t rows) {
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* source = input[r];
        __m128i y0, cb0, cr0, y1, cb1, cr1;
        if (columns == 8) {
            convertFour(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source)), &y0, &cb0, &cr0);
            convertFour(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16)), &y1, &cb1, &cr1);
            // Plane rows hold 16 samples: all 8 fit.
            storeEight(planes[0][outputRow + r], y0, y1);
            storeEight(planes[1][outputRow + r], cb0, cb1);
            storeEight(planes[2][outputRow + r], cr0, cr1);
            continue;
        }
        // A partial row is read through a padded copy: the frame may end right after it.
        alignas(16) uint8_t padded[32] = {};
        for (int32_t i = 0; i < columns * 4; ++i)
            padded[i] = source[i];
        convertFour(_mm_load_si128(reinterpret_cast<const __m128i*>(padded)), &y0, &cb0, &cr0);
        convertFour(_mm_load_si128(reinterpret_cast<const __m128i*>(padded + 16)), &y1, &cb1, &cr1);
        alignas(16) uint8_t out[3][8];
        storeEight(out[0], y0, y1);
        storeEight(out[1], cb0, cb1);
        storeEight(out[2], cr0, cr1);
        for (int32_t p = 0; p < 3; ++p)
            for (int32_t c = 0; c < columns; ++c)
                planes[p][outputRow + r][c] = out[p][c];
    }
}

void yvsConvertSamplesSSE2(uint8_t* const* rows, int32_t startColumn, int16_t* work) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(128);
    for (int32_t r = 0; r < 8; ++r) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[r] + startColumn));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(work + 8 * r),
                         _mm_sub_epi16(_mm_unpacklo_epi8(bytes, zero), bias));
    }
}

namespace {

inline __attribute__((always_inline)) void transpose8(__m128i v[8]) {
    const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
    const __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
    const __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
    const __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    v[0] = _mm_unpacklo_epi64(b0, b4);
    v[1] = _mm_unpackhi_epi64(b0, b4);
    v[2] = _mm_unpacklo_epi64(b1, b5);
    v[3] = _mm_unpackhi_epi64(b1, b5);
    v[4] = _mm_unpacklo_epi64(b2, b6);
    v[5] = _mm_unpackhi_epi64(b2, b6);
    v[6] = _mm_unpacklo_epi64(b3, b7);
    v[7] = _mm_unpackhi_epi64(b3, b7);
}

// DESCALE(a * ca + b * cb + c * cc + d * cd, s) per lane, with (a, b) and (c, d) interleaved.
template <int S>
inline __attribute__((always_inline)) __m128i rotate(__m128i a, __m128i b, int16_t ca, int16_t cb, __m128i c, __m128i d, int16_t cc, int16_t cd) {
    const __m128i round = _mm_set1_epi32(1 << (S - 1));
    const __m128i abLo = _mm_unpacklo_epi16(a, b), abHi = _mm_unpackhi_epi16(a, b);
    const __m128i cdLo = _mm_unpacklo_epi16(c, d), cdHi = _mm_unpackhi_epi16(c, d);
    __m128i lo = _mm_add_epi32(_mm_madd_epi16(abLo, pair(ca, cb)), _mm_madd_epi16(cdLo, pair(cc, cd)));
    __m128i hi = _mm_add_epi32(_mm_madd_epi16(abHi, pair(ca, cb)), _mm_madd_epi16(cdHi, pair(cc, cd)));
    lo = _mm_srai_epi32(_mm_add_epi32(lo, round), S);
    hi = _mm_srai_epi32(_mm_add_epi32(hi, round), S);
    return _mm_packs_epi32(lo, hi);
}

// DESCALE(a * ca + b * cb, s) per lane.
template <int S>
inline __attribute__((always_inline)) __m128i rotate(__m128i a, __m128i b, int16_t ca, int16_t cb) {
    const __m128i round = _mm_set1_epi32(1 << (S - 1));
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(a, b), pair(ca, cb));
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(a, b), pair(ca, cb));
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), S), _mm_srai_epi32(_mm_add_epi32(hi, round), S));
}

// One 1-D pass on eight registers d0..d7 (each lane an independent line); outputs in place.
template <bool First>
inline __attribute__((always_inline)) void dctPass(__m128i d[8]) {
    constexpr int S = First ? 11 : 15;
    const __m128i tmp0 = _mm_add_epi16(d[0], d[7]), tmp7 = _mm_sub_epi16(d[0], d[7]);
    const __m128i tmp1 = _mm_add_epi16(d[1], d[6]), tmp6 = _mm_sub_epi16(d[1], d[6]);
    const __m128i tmp2 = _mm_add_epi16(d[2], d[5]), tmp5 = _mm_sub_epi16(d[2], d[5]);
    const __m128i tmp3 = _mm_add_epi16(d[3], d[4]), tmp4 = _mm_sub_epi16(d[3], d[4]);
    const __m128i tmp10 = _mm_add_epi16(tmp0, tmp3), tmp13 = _mm_sub_epi16(tmp0, tmp3);
    const __m128i tmp11 = _mm_add_epi16(tmp1, tmp2), tmp12 = _mm_sub_epi16(tmp1, tmp2);

    if constexpr (First) {
        d[0] = _mm_slli_epi16(_mm_add_epi16(tmp10, tmp11), 2);
        d[4] = _mm_slli_epi16(_mm_sub_epi16(tmp10, tmp11), 2);
    } else {
        const __m128i two = _mm_set1_epi16(2);
        d[0] = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(tmp10, tmp11), two), 2);
        d[4] = _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(tmp10, tmp11), two), 2);
    }
    // z1 = (tmp12 + tmp13) 4433: out2 = tmp12 4433 + tmp13 (4433 + 6270), out6 = tmp12 (4433 - 15137) + tmp13 4433.
    d[2] = rotate<S>(tmp12, tmp13, 4433, 4433 + 6270);
    d[6] = rotate<S>(tmp12, tmp13, 4433 - 15137, 4433);
    // The odd part with z1..z5 expanded into one coefficient per input.
    d[7] = rotate<S>(tmp4, tmp5, 2446 - 7373 - 16069 + 9633, 9633, tmp6, tmp7, -16069 + 9633, -7373 + 9633);
    d[5] = rotate<S>(tmp4, tmp5, 9633, 16819 - 20995 - 3196 + 9633, tmp6, tmp7, -20995 + 9633, -3196 + 9633);
    d[3] = rotate<S>(tmp4, tmp5, -16069 + 9633, -20995 + 9633, tmp6, tmp7, 25172 - 20995 - 16069 + 9633, 9633);
    d[1] = rotate<S>(tmp4, tmp5, -7373 + 9633, -3196 + 9633, tmp6, tmp7, 9633, 12299 - 7373 - 3196 + 9633);
}

// The 2-D DCT of eight rows held in registers, the result rows in place.
inline __attribute__((always_inline)) void forwardDCT(__m128i v[8]) {
    // Columns in registers: each lane is one row, the pass runs along the rows.
    transpose8(v);
    dctPass<true>(v);
    // v[k] holds horizontal frequency k of every row; back to rows, then along the columns.
    transpose8(v);
    dctPass<false>(v);
}

// Quantises eight rows held in registers into coefficients.
inline __attribute__((always_inline)) void quantise(const __m128i v[8], const YVSDivisors* divisors, int16_t* coefficients) {
    for (int32_t r = 0; r < 8; ++r) {
        const int32_t i = 8 * r;
        const __m128i sign = _mm_srai_epi16(v[r], 15);
        __m128i t = _mm_sub_epi16(_mm_xor_si128(v[r], sign), sign);
        t = _mm_add_epi16(t, _mm_loadu_si128(reinterpret_cast<const __m128i*>(divisors->correction + i)));
        t = _mm_mulhi_epu16(t, _mm_loadu_si128(reinterpret_cast<const __m128i*>(divisors->reciprocal + i)));
        t = _mm_mulhi_epu16(t, _mm_loadu_si128(reinterpret_cast<const __m128i*>(divisors->scale + i)));
        t = _mm_sub_epi16(_mm_xor_si128(t, sign), sign);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(coefficients + i), t);
    }
}

void load8(const int16_t* work, __m128i v[8]) {
    for (int32_t r = 0; r < 8; ++r)
        v[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(work + 8 * r));
}

}  // namespace

void yvsForwardDCTSSE2(int16_t* work) {
    __m128i v[8];
    load8(work, v);
    forwardDCT(v);
    for (int32_t r = 0; r < 8; ++r)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(work + 8 * r), v[r]);
}

void yvsQuantiseSSE2(int16_t* coefficients, const YVSDivisors* divisors, int16_t* work) {
    __m128i v[8];
    load8(work, v);
    quantise(v, divisors, coefficients);
}

void yvsTransformFullTileSSE2(const uint8_t* const* rows, const YVSQuantTables& tables, int16_t blocks[3][64]) {
    // Level-shifted Y, Cb, Cr rows straight from the pixels: no sample planes in between.
    __m128i planes[3][8];
    for (int32_t r = 0; r < 8; ++r) {
        __m128i y0, cb0, cr0, y1, cb1, cr1;
        convertFour(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r])), &y0, &cb0, &cr0,
                    kLumaRound - kLevelShift, kChromaRound - kLevelShift);
        convertFour(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + 16)), &y1, &cb1, &cr1,
                    kLumaRound - kLevelShift, kChromaRound - kLevelShift);
        planes[0][r] = _mm_packs_epi32(y0, y1);
        planes[1][r] = _mm_packs_epi32(cb0, cb1);
        planes[2][r] = _mm_packs_epi32(cr0, cr1);
    }
    for (int32_t p = 0; p < 3; ++p) {
        forwardDCT(planes[p]);
        quantise(planes[p], p == 0 ? &tables.luma : &tables.chroma, blocks[p]);
    }
}
