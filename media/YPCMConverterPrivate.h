#pragma once

// The resampler's view of one call's interpolated stream and the low-pass outputs read from it,
// shared by YPCMConverter.cpp and the filter kernels in YPCMConverterFilter.cpp.
//
// The stream is never materialised. Position u < carried is carried frame u; from there on,
// position u is grid position q = u - carried + gridStart, that is the frame interpolated at
// k = q mod L between grid frames q / L and q / L + 1 (k = 0 is the grid frame itself). Every
// value is floor(b × w1[k] + a × w0[k]) in double precision, clamped to the depth's range.

#include <cstdint>

namespace ypcm {

struct Stream {
    const int32_t* carry = nullptr;  // carried frames, two values a frame
    int64_t carried = 0;
    // Grid frames as doubles, two a frame, then zero frames for the reads past the last one: one
    // (the last grid frame's right neighbour, read with weight 0), or M when L = 1 (see
    // Filter::pairedTaps).
    const double* grid = nullptr;
    int64_t gridStart = 0;         // 1 skips an anchor already emitted by the previous call
    const double* w0 = nullptr;    // L weights of the left neighbour, k = 0 .. L - 1 (w0[0] = 1)
    const double* w1 = nullptr;    // L weights of the right neighbour (w1[0] = 0)
    int64_t up = 1;                // L
    double low = 0;                // the depth's range
    double high = 0;
};

struct Filter {
    const double* taps = nullptr;
    int64_t count = 0;
    double sum = 0;  // the outputs are divided by it
    // Only when L = 1, for the SIMD kernel: outputs j and j + 1 read grid frames M apart, so
    // one load of frames f and f + 1 serves tap s of output j and tap s - (M - 1) of output j + 1.
    // Step s holds {taps[s], taps[s], taps[s - M + 1], taps[s - M + 1]}, 0 outside the filter;
    // count + M - 1 steps. The zero products change no sum.
    const double* pairedTaps = nullptr;
    int64_t pairedSteps = 0;
};

// Fills the paired tap table of a filter over grid frames M apart (L = 1).
void pairTaps(const double* taps, int64_t count, int64_t M, double* paired);

// floor, then clamped to [low, high]. The floor by truncation is exact for every value in range
// and needs no rounding instruction.
inline int32_t clampFloor(double value, double low, double high) {
    if (!(value >= low))  // NaN as well
        return int32_t(low);
    if (value >= high)
        return int32_t(high);
    int64_t truncated = int64_t(value);
    if (double(truncated) > value)
        --truncated;
    return int32_t(truncated);
}

// Frame u of the stream into frame[0..1].
void frameAt(const Stream& stream, int64_t u, int32_t* frame);

// The filtered output whose taps start at stream position u (they may begin in the carry).
void filterAt(const Stream& stream, const Filter& filter, int64_t u, int32_t* frame);

// `count` frames taken every `step` positions from grid position q, without the filter.
void decimate(const Stream& stream, int64_t q, int64_t step, int64_t count, int32_t* frames);

// The most outputs filterPhase takes in one call.
constexpr int kPhaseBatch = 16;

// `count` (1 to kPhaseBatch) outputs whose taps lie in the grid and start at the same phase k0 of
// grid frames gridIndex[0..count-1]: output m starts at grid position gridIndex[m] × L + k0.
// With L = 1, consecutive outputs (grid frames M apart). Writes two values an output into
// frames. Each sum runs over the taps in order, so the result does not depend on how the outputs
// are batched. `vectorised` asks for the SIMD kernel where the processor has one.
void filterPhase(const Stream& stream, const Filter& filter, int64_t k0, const int64_t* gridIndex, int count,
                 int32_t* frames, bool vectorised);

// Whether filterPhase has a SIMD kernel on this processor.
bool haveVectorKernel();

}  // namespace ypcm
