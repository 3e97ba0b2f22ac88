// The SSE2 and AVX2 row kernels of the canvas, byte for byte those of the plain rows.
//
// Scaling horizontally, each channel is a + ((b - a) x fx >> 16) with an arithmetic shift, which
// equals (a (65536 - fx) + b fx) >> 16. Vertically the row weight is a multiple of 256, so each
// byte is (t (256 - w) + b w) >> 8 with w = wy / 256, which stays within 16 bits.

#include "media/YBitmapCanvasRowsPrivate.h"

#if YCANVAS_HAVE_X86_KERNELS
#include <immintrin.h>
#endif

namespace ycanvas {

namespace {

// Pixel k of a row, after the vector part: the last pixel unweighted, the others weighed.
inline uint32_t scalePixel32(const uint8_t* src, const ScaleColumns& c, int64_t k) {
    const uint8_t* s = src + 4 * static_cast<size_t>(c.p[static_cast<size_t>(k)]);
    const uint32_t w = c.fx[static_cast<size_t>(k)];
    return k == c.last || !w ? load32(s) : lerp32(load32(s), load32(s + 4), w);
}

inline void widenPixels565(const uint8_t* src, uint8_t* out, int64_t n, bool bgra) {
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t w = rgb565ToRGBA(load16(src + 2 * i));
        store32(out + 4 * i, bgra ? swapRedBlue(w) : w);
    }
}

// The pixels before `last`, where the vector kernels may read column p + 1.
inline int64_t weighedColumns(const ScaleColumns& c) {
    return c.last >= 0 ? c.last : static_cast<int64_t>(c.p.size());
}

}  // namespace

#if YCANVAS_HAVE_X86_KERNELS

namespace {

// The pixel pairs (p, p + 1) of two columns, as bytes: a0 b0 a1 b1.
inline __m128i loadPairs2(const uint8_t* src, const uint32_t* p) {
    const __m128i first =
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 4 * static_cast<size_t>(p[0])));
    return _mm_castpd_si128(_mm_loadh_pd(
        _mm_castsi128_pd(first), reinterpret_cast<const double*>(src + 4 * static_cast<size_t>(p[1]))));
}

// Two weighed pixels as 16-bit channels from their pairs and their weights in the same lanes.
// mulhi reads a weight of 32768 or more as fx - 65536, which gives (d x fx >> 16) - d: d is added
// back in those lanes.
inline __m128i weighPairs2(__m128i pairs, __m128i w) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i split = _mm_shuffle_epi32(pairs, 0xD8);  // a0 a1 b0 b1
    const __m128i a = _mm_unpacklo_epi8(split, zero);
    const __m128i b = _mm_unpackhi_epi8(split, zero);
    const __m128i d = _mm_sub_epi16(b, a);
    const __m128i high = _mm_and_si128(d, _mm_srai_epi16(w, 15));
    return _mm_add_epi16(a, _mm_add_epi16(_mm_mulhi_epi16(d, w), high));
}

}  // namespace

// Four pixels a step, two in each half.
void scaleRow32SSE2(const uint8_t* src, const ScaleColumns& c, uint32_t* out) {
    const int64_t n = static_cast<int64_t>(c.p.size());
    const int64_t body = weighedColumns(c);
    const uint32_t* p = c.p.data();
    const uint64_t* w = c.quad.data();
    int64_t k = 0;
    for (; k + 4 <= body; k += 4) {
        const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k));
        const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k + 2));
        const __m128i lo = weighPairs2(loadPairs2(src, p + k), w0);
        const __m128i hi = weighPairs2(loadPairs2(src, p + k + 2), w1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(lo, hi));
    }
    for (; k < n; ++k)
        out[k] = scalePixel32(src, c, k);
}

void blendRows32SSE2(const uint32_t* top, const uint32_t* bottom, size_t n, uint32_t wy, uint8_t* out) {
    const uint32_t w = wy >> 8;
    const __m128i wb = _mm_set1_epi16(static_cast<short>(w));
    const __m128i wt = _mm_set1_epi16(static_cast<short>(256 - w));
    const __m128i zero = _mm_setzero_si128();
    size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + k));
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(t, zero), wt),
                                                        _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), wb)),
                                          8);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(t, zero), wt),
                                                        _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), wb)),
                                          8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k), _mm_packus_epi16(lo, hi));
    }
    for (; k < n; ++k)
        store32(out + 4 * k, lerp32(top[k], bottom[k], wy));
}

namespace {

// The pixel pairs (p, p + 1) of four columns: a0 b0 a1 b1 | a2 b2 a3 b3.
__attribute__((target("avx2"), always_inline)) inline __m256i loadPairs(const uint8_t* src,
                                                                        const uint32_t* p) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(loadPairs2(src, p)), loadPairs2(src, p + 2), 1);
}

// weighPairs2 of four pixels, 0 1 | 2 3.
__attribute__((target("avx2"), always_inline)) inline __m256i weighPairs(__m256i pairs, __m256i w) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i split = _mm256_shuffle_epi32(pairs, 0xD8);  // a0 a1 b0 b1 | a2 a3 b2 b3
    const __m256i a = _mm256_unpacklo_epi8(split, zero);
    const __m256i b = _mm256_unpackhi_epi8(split, zero);
    const __m256i d = _mm256_sub_epi16(b, a);
    const __m256i high = _mm256_and_si256(d, _mm256_srai_epi16(w, 15));
    return _mm256_add_epi16(a, _mm256_add_epi16(_mm256_mulhi_epi16(d, w), high));
}

}  // namespace

// Eight pixels at once; the two halves' packing leaves pixels 0 1 4 5 | 2 3 6 7, which one
// permutation puts in order.
__attribute__((target("avx2"))) void scaleRow32AVX2(const uint8_t* src,
                                                    const ScaleColumns& c,
                                                    uint32_t* out) {
    const int64_t n = static_cast<int64_t>(c.p.size());
    const int64_t body = weighedColumns(c);
    const uint32_t* p = c.p.data();
    const uint64_t* w = c.quad.data();
    int64_t k = 0;
    for (; k + 8 <= body; k += 8) {
        const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k));
        const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k + 4));
        const __m256i lo = weighPairs(loadPairs(src, p + k), w0);
        const __m256i hi = weighPairs(loadPairs(src, p + k + 4), w1);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), packed);
    }
    for (; k < n; ++k)
        out[k] = scalePixel32(src, c, k);
}

__attribute__((target("avx2"))) void blendRows32AVX2(const uint32_t* top,
                                                     const uint32_t* bottom,
                                                     size_t n,
                                                     uint32_t wy,
                                                     uint8_t* out) {
    const uint32_t w = wy >> 8;
    const __m256i wb = _mm256_set1_epi16(static_cast<short>(w));
    const __m256i wt = _mm256_set1_epi16(static_cast<short>(256 - w));
    const __m256i zero = _mm256_setzero_si256();
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + k));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + k));
        const __m256i lo =
            _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(t, zero), wt),
                                               _mm256_mullo_epi16(_mm256_unpacklo_epi8(b, zero), wb)),
                              8);
        const __m256i hi =
            _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(t, zero), wt),
                                               _mm256_mullo_epi16(_mm256_unpackhi_epi8(b, zero), wb)),
                              8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * k), _mm256_packus_epi16(lo, hi));
    }
    if (k < n)
        blendRows32SSE2(top + k, bottom + k, n - k, wy, out + 4 * k);
}

// The RGB565 channels widened by bit replication, c << 3 | c >> 2 (g << 2 | g >> 4 for green), as
// one high multiply each: with c in the top bits of a lane, times 264 gives c x 8.25, times 8320
// for the green bits g x 4.0625. Sixteen-bit channels, one pixel a lane; `low` holds bytes 0 and 1
// of each widened pixel, `high` bytes 2 and 3, in the byte order the caller's `bgra` asks for. A
// macro over the SSE2 or AVX2 operations, since a template would compile both with one target.
#define YCANVAS_WIDEN565(V, SET1, AND, OR, SLLI, MULHI)                        \
    const auto r = MULHI(AND(V, SET1(static_cast<short>(0xF800))), SET1(264)); \
    const auto g = SLLI(MULHI(AND(V, SET1(0x07E0)), SET1(8320)), 8);           \
    const auto b = MULHI(SLLI(V, 11), SET1(264));                              \
    const auto low = OR(bgra ? b : r, g);                                      \
    const auto high = OR(bgra ? r : b, SET1(static_cast<short>(0xFF00)))

void widenRow565SSE2(const uint8_t* src, uint8_t* out, int64_t n, bool bgra) {
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
        YCANVAS_WIDEN565(v, _mm_set1_epi16, _mm_and_si128, _mm_or_si128, _mm_slli_epi16, _mm_mulhi_epu16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_unpacklo_epi16(low, high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i + 16), _mm_unpackhi_epi16(low, high));
    }
    widenPixels565(src + 2 * i, out + 4 * i, n - i, bgra);
}

// Sixteen pixels a step: the in-lane interleaving leaves pixels 0-3 8-11 and 4-7 12-15, which the
// two lane permutations put in order.
__attribute__((target("avx2"))) void widenRow565AVX2(const uint8_t* src, uint8_t* out, int64_t n, bool bgra) {
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * i));
        YCANVAS_WIDEN565(v, _mm256_set1_epi16, _mm256_and_si256, _mm256_or_si256, _mm256_slli_epi16,
                         _mm256_mulhi_epu16);
        const __m256i first = _mm256_unpacklo_epi16(low, high), second = _mm256_unpackhi_epi16(low, high);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i),
                            _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i + 32),
                            _mm256_permute2x128_si256(first, second, 0x31));
    }
    widenRow565SSE2(src + 2 * i, out + 4 * i, n - i, bgra);
}

#undef YCANVAS_WIDEN565

#endif

void widenRow565(RowKernel kernel, const uint8_t* src, uint8_t* out, int64_t n, bool bgra) {
#if YCANVAS_HAVE_X86_KERNELS
    if (kernel == RowKernel::kAVX2)
        return widenRow565AVX2(src, out, n, bgra);
    if (kernel == RowKernel::kSSE2)
        return widenRow565SSE2(src, out, n, bgra);
#endif
    widenPixels565(src, out, n, bgra);
}

void fillKernelWeights(RowKernel kernel, ScaleColumns* c) {
    const size_t n = c->fx.size();
    if (kernel != RowKernel::kPlain) {
        c->quad.resize(n);
        for (size_t k = 0; k < n; ++k)
            c->quad[k] = c->fx[k] * 0x0001000100010001ull;
    }
}

void scaleRow32(RowKernel kernel, const uint8_t* src, const ScaleColumns& c, uint32_t* out) {
#if YCANVAS_HAVE_X86_KERNELS
    if (c.sourceWidth > 1) {
        if (kernel == RowKernel::kAVX2)
            return scaleRow32AVX2(src, c, out);
        if (kernel == RowKernel::kSSE2)
            return scaleRow32SSE2(src, c, out);
    }
#endif
    const int64_t n = static_cast<int64_t>(c.p.size());
    for (int64_t k = 0; k < n; ++k)
        out[k] = scalePixel32(src, c, k);
}

void blendRows32(RowKernel kernel,
                 const uint32_t* top,
                 const uint32_t* bottom,
                 size_t n,
                 uint32_t wy,
                 uint8_t* out) {
#if YCANVAS_HAVE_X86_KERNELS
    if (kernel == RowKernel::kAVX2)
        return blendRows32AVX2(top, bottom, n, wy, out);
    if (kernel == RowKernel::kSSE2)
        return blendRows32SSE2(top, bottom, n, wy, out);
#endif
    for (size_t k = 0; k < n; ++k)
        store32(out + 4 * k, lerp32(top[k], bottom[k], wy));
}

}  // namespace ycanvas
