// The resampler's inner loops: frames of the interpolated stream and the low-pass outputs read
// from it. The sums are bit for bit those of the stream built in full: each output adds its taps
// in order, one product at a time, in double precision, with no fused multiply-add. The SIMD
// kernel therefore runs across outputs and channels, never across the taps of one sum.

#include "media/YPCMConverterPrivate.h"

#include <algorithm>
#include <array>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define YPCM_HAVE_AVX2_KERNEL 1
#endif

namespace ypcm {

void frameAt(const Stream& stream, int64_t u, int32_t* frame) {
    if (u < stream.carried) {
        frame[0] = stream.carry[2 * u];
        frame[1] = stream.carry[2 * u + 1];
        return;
    }
    const int64_t q = u - stream.carried + stream.gridStart;
    const int64_t i = q / stream.up;
    const int64_t k = q - i * stream.up;
    const double* a = stream.grid + 2 * i;
    if (k == 0) {
        frame[0] = int32_t(a[0]);
        frame[1] = int32_t(a[1]);
        return;
    }
    for (int c = 0; c < 2; ++c)
        frame[c] = clampFloor(a[2 + c] * stream.w1[k] + a[c] * stream.w0[k], stream.low, stream.high);
}

void filterAt(const Stream& stream, const Filter& filter, int64_t u, int32_t* frame) {
    const int64_t n = filter.count;
    const double* taps = filter.taps;
    double sumLeft = 0;
    double sumRight = 0;
    int64_t t = 0;
    for (; t < n && u + t < stream.carried; ++t) {
        sumLeft += double(stream.carry[2 * (u + t)]) * taps[t];
        sumRight += double(stream.carry[2 * (u + t) + 1]) * taps[t];
    }
    if (t < n) {
        // The rest walks the grid position by position: no division per tap.
        const int64_t q = u + t - stream.carried + stream.gridStart;
        int64_t k = q % stream.up;
        const double* a = stream.grid + 2 * (q / stream.up);
        for (; t < n; ++t) {
            const double left = clampFloor(a[2] * stream.w1[k] + a[0] * stream.w0[k], stream.low, stream.high);
            const double right = clampFloor(a[3] * stream.w1[k] + a[1] * stream.w0[k], stream.low, stream.high);
            sumLeft += left * taps[t];
            sumRight += right * taps[t];
            if (++k == stream.up) {
                k = 0;
                a += 2;
            }
        }
    }
    frame[0] = clampFloor(sumLeft / filter.sum, stream.low, stream.high);
    frame[1] = clampFloor(sumRight / filter.sum, stream.low, stream.high);
}

void decimate(const Stream& stream, int64_t q, int64_t step, int64_t count, int32_t* frames) {
    const int64_t L = stream.up;
    const int64_t stepFrames = step / L;
    const int64_t stepPhase = step % L;
    const double* a = stream.grid + 2 * (q / L);
    int64_t k = q % L;
    for (int64_t j = 0; j < count; ++j) {
        for (int c = 0; c < 2; ++c) {
            frames[2 * j + c] = k == 0 ? int32_t(a[c])
                                       : clampFloor(a[2 + c] * stream.w1[k] + a[c] * stream.w0[k], stream.low,
                                                    stream.high);
        }
        a += 2 * stepFrames;
        k += stepPhase;
        if (k >= L) {
            k -= L;
            a += 2;
        }
    }
}

namespace {

void filterPhaseScalar(const Stream& stream, const Filter& filter, int64_t k0, const int64_t* gridIndex, int count,
                       int32_t* frames) {
    for (int m = 0; m < count; ++m) {
        const int64_t u = (gridIndex[m] * stream.up + k0) - stream.gridStart + stream.carried;
        filterAt(stream, filter, u, frames + 2 * m);
    }
}

#if YPCM_HAVE_AVX2_KERNEL

// Two outputs a vector, [left, right] of each: V vectors share every weight and tap load and keep
// V independent sums in flight. Between two grid frames the neighbours a and b of every output
// are fixed, so they stay in registers while the taps walk the interpolation weights w0[k] and
// w1[k] from k on.
//
// An interpolation between two in-range values leaves the range only by rounding, by far less
// than one: the floor brings the top back, and the bottom needs the clamp only where both
// neighbours sit on it.
template <int V, bool Clamp>
__attribute__((target("avx2"), always_inline)) inline void walkTaps(__m256d (&sum)[V], const __m256d (&a)[V],
                                                                    const __m256d (&b)[V], const double* w0,
                                                                    const double* w1, const double* taps,
                                                                    int64_t count, __m256d low) {
    for (int64_t t = 0; t < count; ++t) {
        const __m256d left = _mm256_broadcast_sd(w0 + t);
        const __m256d right = _mm256_broadcast_sd(w1 + t);
        const __m256d tap = _mm256_broadcast_sd(taps + t);
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) {
            __m256d x = _mm256_floor_pd(_mm256_add_pd(_mm256_mul_pd(b[v], right), _mm256_mul_pd(a[v], left)));
            if (Clamp)
                x = _mm256_max_pd(x, low);
            sum[v] = _mm256_add_pd(sum[v], _mm256_mul_pd(x, tap));
        }
    }
}

// Two grid frames, one of each output of a vector, into [left, right, left, right].
__attribute__((target("avx2"), always_inline)) inline __m256d loadPair(const double* first, const double* second) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(first)), _mm_loadu_pd(second), 1);
}

// The outputs of the sums, floored and clamped, two values an output.
template <int V>
__attribute__((target("avx2"), always_inline)) inline void storeOutputs(const __m256d (&sum)[V], double divisor,
                                                                        double lowest, double highest, int count,
                                                                        int32_t* frames) {
    const __m256d by = _mm256_set1_pd(divisor);
    const __m256d low = _mm256_set1_pd(lowest);
    const __m256d high = _mm256_set1_pd(highest);
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) {
        __m256d x = _mm256_floor_pd(_mm256_div_pd(sum[v], by));
        x = _mm256_min_pd(_mm256_max_pd(x, low), high);
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm256_cvttpd_epi32(x));
        const int stored = std::min(4, 2 * (count - 2 * v));
        std::copy(lanes, lanes + stored, frames + 4 * v);
    }
}

// Without interpolation (L = 1) every tap reads a grid frame itself: the weights 1 and 0 give it
// back exactly, so they are left out. Consecutive outputs share their loads through the paired
// taps; a missing last output reads zero frames past the grid and is not stored.
template <int V>
__attribute__((target("avx2"))) void filterGridAvx2(const Stream& stream, const Filter& filter,
                                                    const int64_t* gridIndex, int count, int32_t* frames) {
    __m256d sum[V];
    const double* base[V];
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) {
        sum[v] = _mm256_setzero_pd();
        base[v] = stream.grid + 2 * gridIndex[2 * v];
    }
    for (int64_t s = 0; s < filter.pairedSteps; ++s) {
        const __m256d tap = _mm256_loadu_pd(filter.pairedTaps + 4 * s);
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v)
            sum[v] = _mm256_add_pd(sum[v], _mm256_mul_pd(_mm256_loadu_pd(base[v] + 2 * s), tap));
    }
    storeOutputs<V>(sum, filter.sum, stream.low, stream.high, count, frames);
}

template <int V>
__attribute__((target("avx2"))) void filterPhaseAvx2(const Stream& stream, const Filter& filter, int64_t k0,
                                                     const int64_t* gridIndex, int count, int32_t* frames) {
    const __m256d low = _mm256_set1_pd(stream.low);
    const int64_t n = filter.count;
    const int64_t L = stream.up;
    __m256d sum[V];
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v)
        sum[v] = _mm256_setzero_pd();
    int64_t t = 0;
    int64_t k = k0;
    for (int64_t shift = 0; t < n; ++shift, k = 0) {
        __m256d a[V];
        __m256d b[V];
        int onBottom = 0;
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) {
            // A missing second output repeats the first; its lanes are not stored.
            const double* first = stream.grid + 2 * (gridIndex[2 * v] + shift);
            const double* second = stream.grid + 2 * (gridIndex[std::min(2 * v + 1, count - 1)] + shift);
            a[v] = loadPair(first, second);
            b[v] = loadPair(first + 2, second + 2);
            onBottom |= _mm256_movemask_pd(_mm256_cmp_pd(_mm256_max_pd(a[v], b[v]), low, _CMP_LE_OQ));
        }
        const int64_t steps = std::min(n - t, L - k);
        if (onBottom)
            walkTaps<V, true>(sum, a, b, stream.w0 + k, stream.w1 + k, filter.taps + t, steps, low);
        else
            walkTaps<V, false>(sum, a, b, stream.w0 + k, stream.w1 + k, filter.taps + t, steps, low);
        t += steps;
    }
    storeOutputs<V>(sum, filter.sum, stream.low, stream.high, count, frames);
}

// The kernels by vector count, two outputs a vector.
using GridKernel = void (*)(const Stream&, const Filter&, const int64_t*, int, int32_t*);
using PhaseKernel = void (*)(const Stream&, const Filter&, int64_t, const int64_t*, int, int32_t*);

template <int... V>
constexpr std::array<GridKernel, sizeof...(V)> gridKernels(std::integer_sequence<int, V...>) {
    return {&filterGridAvx2<V + 1>...};
}
template <int... V>
constexpr std::array<PhaseKernel, sizeof...(V)> phaseKernels(std::integer_sequence<int, V...>) {
    return {&filterPhaseAvx2<V + 1>...};
}
constexpr auto kGridKernels = gridKernels(std::make_integer_sequence<int, kPhaseBatch / 2>());
constexpr auto kPhaseKernels = phaseKernels(std::make_integer_sequence<int, 4>());

#endif

}  // namespace

bool haveVectorKernel() {
#if YPCM_HAVE_AVX2_KERNEL
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
#else
    return false;
#endif
}

void pairTaps(const double* taps, int64_t count, int64_t M, double* paired) {
    for (int64_t s = 0; s < count + M - 1; ++s) {
        const double first = s < count ? taps[s] : 0.0;
        const double second = s >= M - 1 ? taps[s - (M - 1)] : 0.0;
        paired[4 * s] = first;
        paired[4 * s + 1] = first;
        paired[4 * s + 2] = second;
        paired[4 * s + 3] = second;
    }
}

void filterPhase(const Stream& stream, const Filter& filter, int64_t k0, const int64_t* gridIndex, int count,
                 int32_t* frames, bool vectorised) {
#if YPCM_HAVE_AVX2_KERNEL
    if (vectorised && haveVectorKernel()) {
        if (stream.up == 1 && filter.pairedTaps)
            return kGridKernels[size_t((count + 1) / 2 - 1)](stream, filter, gridIndex, count, frames);
        // Four vectors at most: their neighbours and sums fill the registers.
        for (int done = 0; done < count; done += 8) {
            const int part = std::min(8, count - done);
            kPhaseKernels[size_t((part + 1) / 2 - 1)](stream, filter, k0, gridIndex + done, part, frames + 2 * done);
        }
        return;
    }
#endif
    (void)vectorised;
    filterPhaseScalar(stream, filter, k0, gridIndex, count, frames);
}

}  // namespace ypcm

#undef YPCM_HAVE_AVX2_KERNEL
