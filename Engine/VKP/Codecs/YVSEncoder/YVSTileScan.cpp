// The classification scan of a tile in three forms with the same findings: pixel by pixel, and for
// whole tiles with SSE2 and with AVX2 (the latter alone compiled for AVX2, by function attribute).
#include "Engine/VKP/Codecs/YVSEncoder/YVSTileScanPrivate.h"

#include <immintrin.h>

#include <bit>

#include "Engine/VKP/Codecs/YVSEncoder/YVSBlockKernelsPrivate.h"

namespace {

uint32_t rgbOf(const uint8_t* pixel) {
    return static_cast<uint32_t>(pixel[2]) << 16 | static_cast<uint32_t>(pixel[1]) << 8 | pixel[0];
}

// Four pixels' low 24 bits equal to c, as 4 bits.
uint64_t equalBits(__m128i pixels, __m128i c) {
    return static_cast<uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(pixels, c))));
}

// Weights of the Adler-32 b sum, 64 - i for the pixel i of each pair of rows, in the order that
// packing a pair of rows' red values in 256-bit registers leaves them (the first four of each row
// in the low half).
struct AdlerWeights {
    alignas(32) int16_t w[4][16];
    constexpr AdlerWeights() : w{} {
        for (int32_t pair = 0; pair < 4; ++pair)
            for (int32_t j = 0; j < 16; ++j) {
                const int32_t half = j / 8, row = (j % 8) / 4, column = half * 4 + j % 4;
                w[pair][j] = static_cast<int16_t>(64 - (16 * pair + 8 * row + column));
            }
    }
};

constexpr AdlerWeights kAdlerWeights;

// The 8 pixels of a row equal to c, as 8 bits.
__attribute__((target("avx2"), always_inline)) inline uint64_t equalBitsAVX2(__m256i pixels, __m256i c) {
    return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(pixels, c))));
}

}  // namespace

void yvsScanTilePlain(const uint8_t* first,
                      int64_t pitch,
                      const uint8_t* before,
                      int64_t beforePitch,
                      int32_t columns,
                      int32_t rows,
                      bool hashing,
                      YVSTileScan* out) {
    YVSTileScan& s = *out;
    s.colourA = rgbOf(first);
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* row = first + y * pitch;
        for (int32_t x = 0; x < columns; ++x) {
            const uint8_t* px = row + 4 * x;
            const uint32_t rgb = rgbOf(px);
            if (before && !s.changed && rgb != rgbOf(before + y * beforePitch + 4 * x))
                s.changed = true;
            if (hashing) {
                s.a += px[2];
                s.b += s.a;
            }
            if (s.colours > 2 || rgb == s.colourA)
                continue;
            if (s.colours == 1) {
                s.colourB = rgb;
                s.colours = 2;
            } else if (rgb != s.colourB) {
                s.colours = 3;
                continue;
            }
            s.mask[y] = static_cast<uint8_t>(s.mask[y] | (1u << x));
        }
    }
}

// 16 pixels a row pair at a time. Bit 8y + x of the bitmaps is the pixel at column x, row y.
void yvsScanWholeTileSSE2(const uint8_t* first,
                          int64_t pitch,
                          const uint8_t* before,
                          int64_t beforePitch,
                          bool hashing,
                          YVSTileScan* out) {
    YVSTileScan& s = *out;
    const __m128i low24 = _mm_set1_epi32(0xFFFFFF);
    const __m128i redByte = _mm_set1_epi32(0xFF);
    __m128i px[16];
    // Adler-32 over 64 bytes in one step: a = 1 + sum(red), b = 64 + sum((64 - i) red_i).
    __m128i sum = _mm_setzero_si128(), weighted = _mm_setzero_si128();
    for (int32_t y = 0; y < 8; ++y) {
        const uint8_t* row = first + y * pitch;
        const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
        const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16));
        px[2 * y] = _mm_and_si128(p0, low24);
        px[2 * y + 1] = _mm_and_si128(p1, low24);
        // Row by row until one differs, as in the AVX2 form.
        if (before && !s.changed) {
            const uint8_t* old = before + y * beforePitch;
            const __m128i q0 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(old)), low24);
            const __m128i q1 =
                _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(old + 16)), low24);
            const __m128i same =
                _mm_and_si128(_mm_cmpeq_epi32(px[2 * y], q0), _mm_cmpeq_epi32(px[2 * y + 1], q1));
            s.changed = _mm_movemask_epi8(same) != 0xFFFF;
        }
        if (hashing) {
            const __m128i red = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 16), redByte),
                                                _mm_and_si128(_mm_srli_epi32(p1, 16), redByte));
            const int16_t w = static_cast<int16_t>(64 - 8 * y);
            sum = _mm_add_epi32(sum, _mm_madd_epi16(red, _mm_set1_epi16(1)));
            weighted = _mm_add_epi32(
                weighted,
                _mm_madd_epi16(red, _mm_set_epi16(static_cast<int16_t>(w - 7), static_cast<int16_t>(w - 6),
                                                  static_cast<int16_t>(w - 5), static_cast<int16_t>(w - 4),
                                                  static_cast<int16_t>(w - 3), static_cast<int16_t>(w - 2),
                                                  static_cast<int16_t>(w - 1), w)));
        }
    }
    if (hashing) {
        alignas(16) uint32_t lanes[2][4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), sum);
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), weighted);
        s.a = 1 + lanes[0][0] + lanes[0][1] + lanes[0][2] + lanes[0][3];
        s.b = 64 + lanes[1][0] + lanes[1][1] + lanes[1][2] + lanes[1][3];
    }

    s.colourA = rgbOf(first);
    const __m128i a = _mm_set1_epi32(static_cast<int32_t>(s.colourA));
    uint64_t isA = 0;
    for (int32_t i = 0; i < 16; ++i)
        isA |= equalBits(px[i], a) << (4 * i);
    if (isA == ~uint64_t{0})
        return;
    const int32_t k = std::countr_zero(~isA);
    s.colourB = rgbOf(first + (k / 8) * pitch + 4 * (k % 8));
    const __m128i b = _mm_set1_epi32(static_cast<int32_t>(s.colourB));
    uint64_t isB = 0;
    for (int32_t i = 0; i < 16; ++i)
        isB |= equalBits(px[i], b) << (4 * i);
    if ((isA | isB) != ~uint64_t{0}) {
        s.colours = 3;
        return;
    }
    s.colours = 2;
    for (int32_t y = 0; y < 8; ++y)
        s.mask[y] = static_cast<uint8_t>(isB >> (8 * y));
}

__attribute__((target("avx2"))) void yvsScanWholeTileAVX2(const uint8_t* first,
                                                          int64_t pitch,
                                                          const uint8_t* before,
                                                          int64_t beforePitch,
                                                          bool hashing,
                                                          YVSTileScan* out) {
    YVSTileScan& s = *out;
    const __m256i low24 = _mm256_set1_epi32(0xFFFFFF);
    __m256i px[8];
    for (int32_t y = 0; y < 8; ++y)
        px[y] =
            _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + y * pitch)), low24);
    // Row by row until one differs: a changed tile mostly differs in its first row, and the
    // previous frame's other rows are then not read.
    for (int32_t y = 0; before && y < 8 && !s.changed; ++y)
        s.changed = !_mm256_testz_si256(
            _mm256_xor_si256(px[y],
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(before + y * beforePitch))),
            low24);
    if (hashing) {
        __m256i sum = _mm256_setzero_si256(), weighted = _mm256_setzero_si256();
        for (int32_t pair = 0; pair < 4; ++pair) {
            const __m256i red = _mm256_packs_epi32(_mm256_srli_epi32(px[2 * pair], 16),
                                                   _mm256_srli_epi32(px[2 * pair + 1], 16));
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(red, _mm256_set1_epi16(1)));
            weighted = _mm256_add_epi32(
                weighted,
                _mm256_madd_epi16(
                    red, _mm256_load_si256(reinterpret_cast<const __m256i*>(kAdlerWeights.w[pair]))));
        }
        // Both sums in one register, then folded to one lane each.
        __m256i both = _mm256_hadd_epi32(sum, weighted);
        both = _mm256_hadd_epi32(both, both);
        const __m128i folded = _mm_add_epi32(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
        s.a = 1 + static_cast<uint32_t>(_mm_cvtsi128_si32(folded));
        s.b = 64 + static_cast<uint32_t>(_mm_extract_epi32(folded, 1));
    }

    s.colourA = rgbOf(first);
    const __m256i a = _mm256_set1_epi32(static_cast<int32_t>(s.colourA));
    uint64_t isA = 0;
    for (int32_t y = 0; y < 8; ++y)
        isA |= equalBitsAVX2(px[y], a) << (8 * y);
    if (isA == ~uint64_t{0})
        return;
    const int32_t k = std::countr_zero(~isA);
    s.colourB = rgbOf(first + (k / 8) * pitch + 4 * (k % 8));
    const __m256i b = _mm256_set1_epi32(static_cast<int32_t>(s.colourB));
    uint64_t isB = 0;
    for (int32_t y = 0; y < 8; ++y)
        isB |= equalBitsAVX2(px[y], b) << (8 * y);
    if ((isA | isB) != ~uint64_t{0}) {
        s.colours = 3;
        return;
    }
    s.colours = 2;
    for (int32_t y = 0; y < 8; ++y)
        s.mask[y] = static_cast<uint8_t>(isB >> (8 * y));
}

void yvsScanTile(const uint8_t* first,
                 int64_t pitch,
                 const uint8_t* before,
                 int64_t beforePitch,
                 int32_t columns,
                 int32_t rows,
                 bool hashing,
                 YVSTileScan* out) {
    static const bool avx2 = yvsHasAVX2();
    if (columns < 8 || rows < 8)
        yvsScanTilePlain(first, pitch, before, beforePitch, columns, rows, hashing, out);
    else if (avx2)
        yvsScanWholeTileAVX2(first, pitch, before, beforePitch, hashing, out);
    else
        yvsScanWholeTileSSE2(first, pitch, before, beforePitch, hashing, out);
}
