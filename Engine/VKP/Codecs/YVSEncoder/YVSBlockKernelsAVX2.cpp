// The whole-tile transform with 256-bit registers: a row of eight pixels per register through the
// colour conversion, and the two chroma blocks side by side through one DCT and one quantiser
// pass (Cb in the low 128 bits, Cr in the high ones; every instruction used works within each
// half). The arithmetic is the SSE2 set's, operation for operation, so the coefficients are the
// same for every input.
//
// This file alone is built for AVX2; it includes no header with inline code the rest of the
// library shares, so no AVX2 instruction leaks into code that runs on other processors. It runs
// only where yvsHasAVX2 says so.
#include <immintrin.h>

#include "Engine/VKP/Codecs/YVSEncoder/YVSBlockKernelsPrivate.h"

namespace {

#define YVS_INLINE inline __attribute__((always_inline))

YVS_INLINE __m256i pair(int16_t a, int16_t b) {
    return _mm256_set_epi16(b, a, b, a, b, a, b, a, b, a, b, a, b, a, b, a);
}

// The conversion's rounding terms less 128 << 16: the level shift folded into the arithmetic shift.
constexpr int32_t kLumaRound = 32768 - (128 << 16);
constexpr int32_t kChromaRound = 8421375 - (128 << 16);

// Byte shuffle that moves bytes first and second of each pixel (byte 0 blue, 1 green, 2 red) into
// its two 16-bit halves, zero above them; a negative index gives a zero byte.
YVS_INLINE __m256i halves(int8_t first, int8_t second) {
    const int8_t z = -1;
    return _mm256_setr_epi8(first, z, second, z, first + 4, z, second + 4, z, first + 8, z, second + 8, z,
                            first + 12, z, second + 12, z, first, z, second, z, first + 4, z, second + 4, z,
                            first + 8, z, second + 8, z, first + 12, z, second + 12, z);
}

// Y, Cb, Cr of eight pixels as 32-bit lanes, level-shifted. The 16-bit pairs (red, green), (blue,
// green) and (green, blue) of each pixel come straight from byte shuffles, and 32768 times blue or
// red from the byte put at bit 16 and halved.
YVS_INLINE void convertEight(__m256i pixels, __m256i* y, __m256i* cb, __m256i* cr) {
    const __m256i rg = _mm256_shuffle_epi8(pixels, halves(2, 1));
    const __m256i bg = _mm256_shuffle_epi8(pixels, halves(0, 1));
    const __m256i gb = _mm256_shuffle_epi8(pixels, halves(1, 0));
    // Blue at bit 16: the pair (0, blue).
    const __m256i b15 = _mm256_srli_epi32(_mm256_slli_epi32(bg, 16), 1);
    const __m256i r15 = _mm256_srli_epi32(_mm256_and_si256(pixels, _mm256_set1_epi32(0xFF0000)), 1);
    const __m256i half = _mm256_set1_epi32(kLumaRound);
    const __m256i chroma = _mm256_set1_epi32(kChromaRound);
    *y = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(rg, pair(19595, 16384)),
                                                             _mm256_madd_epi16(bg, pair(7471, 22086))),
                                            half),
                           16);
    *cb = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(rg, pair(-11059, -21709)), b15), chroma), 16);
    *cr = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(gb, pair(-27439, -5329)), r15), chroma), 16);
}

// The same steps on 128-bit registers (one block) and on 256-bit ones (two blocks, one per half).
// W is the register width in bits; Ops<W>::V its vector type.
template <int W>
struct Ops;

template <>
struct Ops<128> {
    using V = __m128i;
    static YVS_INLINE __m128i add16(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
    static YVS_INLINE __m128i sub16(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
    static YVS_INLINE __m128i add32(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
    static YVS_INLINE __m128i lo16(__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); }
    static YVS_INLINE __m128i hi16(__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); }
    static YVS_INLINE __m128i lo32(__m128i a, __m128i b) { return _mm_unpacklo_epi32(a, b); }
    static YVS_INLINE __m128i hi32(__m128i a, __m128i b) { return _mm_unpackhi_epi32(a, b); }
    static YVS_INLINE __m128i lo64(__m128i a, __m128i b) { return _mm_unpacklo_epi64(a, b); }
    static YVS_INLINE __m128i hi64(__m128i a, __m128i b) { return _mm_unpackhi_epi64(a, b); }
    static YVS_INLINE __m128i madd(__m128i a, __m128i b) { return _mm_madd_epi16(a, b); }
    static YVS_INLINE __m128i packs(__m128i a, __m128i b) { return _mm_packs_epi32(a, b); }
    template <int S>
    static YVS_INLINE __m128i srai32(__m128i a) { return _mm_srai_epi32(a, S); }
    template <int S>
    static YVS_INLINE __m128i srai16(__m128i a) { return _mm_srai_epi16(a, S); }
    template <int S>
    static YVS_INLINE __m128i slli16(__m128i a) { return _mm_slli_epi16(a, S); }
    static YVS_INLINE __m128i set32(int32_t v) { return _mm_set1_epi32(v); }
    static YVS_INLINE __m128i set16(int16_t v) { return _mm_set1_epi16(v); }
    static YVS_INLINE __m128i pair(int16_t a, int16_t b) { return _mm_set_epi16(b, a, b, a, b, a, b, a); }
    static YVS_INLINE __m128i abs16(__m128i a) { return _mm_abs_epi16(a); }
    static YVS_INLINE __m128i sign16(__m128i a, __m128i s) { return _mm_sign_epi16(a, s); }
    static YVS_INLINE __m128i mulhi(__m128i a, __m128i b) { return _mm_mulhi_epu16(a, b); }
    // Eight divisor values of row i, once per block.
    static YVS_INLINE __m128i row(const uint16_t* values) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
    }
};

template <>
struct Ops<256> {
    using V = __m256i;
    static YVS_INLINE __m256i add16(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
    static YVS_INLINE __m256i sub16(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
    static YVS_INLINE __m256i add32(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
    static YVS_INLINE __m256i lo16(__m256i a, __m256i b) { return _mm256_unpacklo_epi16(a, b); }
    static YVS_INLINE __m256i hi16(__m256i a, __m256i b) { return _mm256_unpackhi_epi16(a, b); }
    static YVS_INLINE __m256i lo32(__m256i a, __m256i b) { return _mm256_unpacklo_epi32(a, b); }
    static YVS_INLINE __m256i hi32(__m256i a, __m256i b) { return _mm256_unpackhi_epi32(a, b); }
    static YVS_INLINE __m256i lo64(__m256i a, __m256i b) { return _mm256_unpacklo_epi64(a, b); }
    static YVS_INLINE __m256i hi64(__m256i a, __m256i b) { return _mm256_unpackhi_epi64(a, b); }
    static YVS_INLINE __m256i madd(__m256i a, __m256i b) { return _mm256_madd_epi16(a, b); }
    static YVS_INLINE __m256i packs(__m256i a, __m256i b) { return _mm256_packs_epi32(a, b); }
    template <int S>
    static YVS_INLINE __m256i srai32(__m256i a) { return _mm256_srai_epi32(a, S); }
    template <int S>
    static YVS_INLINE __m256i srai16(__m256i a) { return _mm256_srai_epi16(a, S); }
    template <int S>
    static YVS_INLINE __m256i slli16(__m256i a) { return _mm256_slli_epi16(a, S); }
    static YVS_INLINE __m256i set32(int32_t v) { return _mm256_set1_epi32(v); }
    static YVS_INLINE __m256i set16(int16_t v) { return _mm256_set1_epi16(v); }
    static YVS_INLINE __m256i pair(int16_t a, int16_t b) { return ::pair(a, b); }
    static YVS_INLINE __m256i abs16(__m256i a) { return _mm256_abs_epi16(a); }
    static YVS_INLINE __m256i sign16(__m256i a, __m256i s) { return _mm256_sign_epi16(a, s); }
    static YVS_INLINE __m256i mulhi(__m256i a, __m256i b) { return _mm256_mulhi_epu16(a, b); }
    // The same eight divisor values in both halves: Cb and Cr share the chroma divisors.
    static YVS_INLINE __m256i row(const uint16_t* values) {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values)));
    }
};

template <int W, typename V = typename Ops<W>::V>
YVS_INLINE void transpose8(V v[8]) {
    using O = Ops<W>;
    const V a0 = O::lo16(v[0], v[1]), a1 = O::hi16(v[0], v[1]);
    const V a2 = O::lo16(v[2], v[3]), a3 = O::hi16(v[2], v[3]);
    const V a4 = O::lo16(v[4], v[5]), a5 = O::hi16(v[4], v[5]);
    const V a6 = O::lo16(v[6], v[7]), a7 = O::hi16(v[6], v[7]);
    const V b0 = O::lo32(a0, a2), b1 = O::hi32(a0, a2);
    const V b2 = O::lo32(a1, a3), b3 = O::hi32(a1, a3);
    const V b4 = O::lo32(a4, a6), b5 = O::hi32(a4, a6);
    const V b6 = O::lo32(a5, a7), b7 = O::hi32(a5, a7);
    v[0] = O::lo64(b0, b4);
    v[1] = O::hi64(b0, b4);
    v[2] = O::lo64(b1, b5);
    v[3] = O::hi64(b1, b5);
    v[4] = O::lo64(b2, b6);
    v[5] = O::hi64(b2, b6);
    v[6] = O::lo64(b3, b7);
    v[7] = O::hi64(b3, b7);
}

// DESCALE(a * ca + b * cb + c * cc + d * cd, S) per lane.
template <int S, int W, typename V = typename Ops<W>::V>
YVS_INLINE V rotate(V a, V b, int16_t ca, int16_t cb, V c, V d, int16_t cc, int16_t cd) {
    using O = Ops<W>;
    const V round = O::set32(1 << (S - 1));
    V lo = O::add32(O::madd(O::lo16(a, b), O::pair(ca, cb)), O::madd(O::lo16(c, d), O::pair(cc, cd)));
    V hi = O::add32(O::madd(O::hi16(a, b), O::pair(ca, cb)), O::madd(O::hi16(c, d), O::pair(cc, cd)));
    return O::packs(O::template srai32<S>(O::add32(lo, round)), O::template srai32<S>(O::add32(hi, round)));
}

// DESCALE(a * ca + b * cb, S) per lane.
template <int S, int W, typename V = typename Ops<W>::V>
YVS_INLINE V rotate(V a, V b, int16_t ca, int16_t cb) {
    using O = Ops<W>;
    const V round = O::set32(1 << (S - 1));
    const V lo = O::madd(O::lo16(a, b), O::pair(ca, cb));
    const V hi = O::madd(O::hi16(a, b), O::pair(ca, cb));
    return O::packs(O::template srai32<S>(O::add32(lo, round)), O::template srai32<S>(O::add32(hi, round)));
}

template <bool First, int W, typename V = typename Ops<W>::V>
YVS_INLINE void dctPass(V d[8]) {
    using O = Ops<W>;
    constexpr int S = First ? 11 : 15;
    const V tmp0 = O::add16(d[0], d[7]), tmp7 = O::sub16(d[0], d[7]);
    const V tmp1 = O::add16(d[1], d[6]), tmp6 = O::sub16(d[1], d[6]);
    const V tmp2 = O::add16(d[2], d[5]), tmp5 = O::sub16(d[2], d[5]);
    const V tmp3 = O::add16(d[3], d[4]), tmp4 = O::sub16(d[3], d[4]);
    const V tmp10 = O::add16(tmp0, tmp3), tmp13 = O::sub16(tmp0, tmp3);
    const V tmp11 = O::add16(tmp1, tmp2), tmp12 = O::sub16(tmp1, tmp2);
    if constexpr (First) {
        d[0] = O::template slli16<2>(O::add16(tmp10, tmp11));
        d[4] = O::template slli16<2>(O::sub16(tmp10, tmp11));
    } else {
        const V two = O::set16(2);
        d[0] = O::template srai16<2>(O::add16(O::add16(tmp10, tmp11), two));
        d[4] = O::template srai16<2>(O::add16(O::sub16(tmp10, tmp11), two));
    }
    d[2] = rotate<S, W>(tmp12, tmp13, 4433, 4433 + 6270);
    d[6] = rotate<S, W>(tmp12, tmp13, 4433 - 15137, 4433);
    d[7] = rotate<S, W>(tmp4, tmp5, 2446 - 7373 - 16069 + 9633, 9633, tmp6, tmp7, -16069 + 9633, -7373 + 9633);
    d[5] = rotate<S, W>(tmp4, tmp5, 9633, 16819 - 20995 - 3196 + 9633, tmp6, tmp7, -20995 + 9633, -3196 + 9633);
    d[3] = rotate<S, W>(tmp4, tmp5, -16069 + 9633, -20995 + 9633, tmp6, tmp7, 25172 - 20995 - 16069 + 9633, 9633);
    d[1] = rotate<S, W>(tmp4, tmp5, -7373 + 9633, -3196 + 9633, tmp6, tmp7, 9633, 12299 - 7373 - 3196 + 9633);
}

// The reciprocal quantiser on the eight rows of v, in place. |x| and the sign through pabsw and
// psignw: the same values as the exclusive-or form (-32768 does not occur for 8-bit samples).
template <int W, typename V = typename Ops<W>::V>
YVS_INLINE void quantise(V v[8], const YVSDivisors* divisors) {
    using O = Ops<W>;
    for (int32_t r = 0; r < 8; ++r) {
        const int32_t i = 8 * r;
        V t = O::add16(O::abs16(v[r]), O::row(divisors->correction + i));
        t = O::mulhi(t, O::row(divisors->reciprocal + i));
        t = O::mulhi(t, O::row(divisors->scale + i));
        v[r] = O::sign16(t, v[r]);
    }
}

template <int W, typename V = typename Ops<W>::V>
YVS_INLINE void transform(V v[8], const YVSDivisors* divisors) {
    transpose8<W>(v);
    dctPass<true, W>(v);
    transpose8<W>(v);
    dctPass<false, W>(v);
    quantise<W>(v, divisors);
}

}  // namespace

void yvsTransformTwoFullTilesAVX2(const uint8_t* const* rowsA,
                                  const uint8_t* const* rowsB,
                                  const YVSQuantTables& tables,
                                  int16_t blocksA[3][64],
                                  int16_t blocksB[3][64]) {
    // Three 256-bit passes for six blocks: both lumas, then each tile's two chromas.
    __m256i luma[8], chromaA[8], chromaB[8];
    for (int32_t r = 0; r < 8; ++r) {
        __m256i yA, cbA, crA, yB, cbB, crB;
        convertEight(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rowsA[r])), &yA, &cbA, &crA);
        convertEight(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rowsB[r])), &yB, &cbB, &crB);
        luma[r] = _mm256_permute4x64_epi64(_mm256_packs_epi32(yA, yB), 0xD8);
        chromaA[r] = _mm256_permute4x64_epi64(_mm256_packs_epi32(cbA, crA), 0xD8);
        chromaB[r] = _mm256_permute4x64_epi64(_mm256_packs_epi32(cbB, crB), 0xD8);
    }
    transform<256>(luma, &tables.luma);
    transform<256>(chromaA, &tables.chroma);
    transform<256>(chromaB, &tables.chroma);
    for (int32_t r = 0; r < 8; ++r) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blocksA[0] + 8 * r), _mm256_castsi256_si128(luma[r]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blocksB[0] + 8 * r),
                         _mm256_extracti128_si256(luma[r], 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blocksA[1] + 8 * r), _mm256_castsi256_si128(chromaA[r]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blocksA[2] + 8 * r),
                         _mm256_extracti128_si256(chromaA[r], 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blocksB[1] + 8 * r), _mm256_castsi256_si128(chromaB[r]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blocksB[2] + 8 * r),
                         _mm256_extracti128_si256(chromaB[r], 1));
    }
}

void yvsTransformFullTileAVX2(const uint8_t* const* rows, const YVSQuantTables& tables, int16_t blocks[3][64]) {
    __m128i luma[8];
    __m256i chroma[8];
    for (int32_t r = 0; r < 8; r += 2) {
        __m256i y0, cb0, cr0, y1, cb1, cr1;
        convertEight(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[r])), &y0, &cb0, &cr0);
        convertEight(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[r + 1])), &y1, &cb1, &cr1);
        // packs works within halves: (a0-3 b0-3 | a4-7 b4-7), put back in order by the 64-bit
        // permutation 0, 2, 1, 3.
        const __m256i y = _mm256_permute4x64_epi64(_mm256_packs_epi32(y0, y1), 0xD8);
        luma[r] = _mm256_castsi256_si128(y);
        luma[r + 1] = _mm256_extracti128_si256(y, 1);
        chroma[r] = _mm256_permute4x64_epi64(_mm256_packs_epi32(cb0, cr0), 0xD8);
        chroma[r + 1] = _mm256_permute4x64_epi64(_mm256_packs_epi32(cb1, cr1), 0xD8);
    }
    transform<128>(luma, &tables.luma);
    transform<256>(chroma, &tables.chroma);
    for (int32_t r = 0; r < 8; ++r) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks[0] + 8 * r), luma[r]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks[1] + 8 * r), _mm256_castsi256_si128(chroma[r]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks[2] + 8 * r), _mm256_extracti128_si256(chroma[r], 1));
    }
}
