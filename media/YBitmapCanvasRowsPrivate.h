#pragma once

// The canvas's row kernels in plain, SSE2 and AVX2 forms (YBitmapCanvasRows.cpp): the 32-bit rows
// of the scaled drawing in YBitmapCanvasScaling.cpp and the RGB565 widening of the 32-bit readers.
// Every kernel gives the plain kernel's bytes; the canvas takes the fastest one the processor
// runs, the tests run them all.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/YGeometry.h"
#include "media/YBitmapCanvasPrivate.h"
#include "media/YMediaKernelsPrivate.h"

#define YCANVAS_HAVE_X86_KERNELS YMEDIA_HAVE_X86_KERNELS

namespace ycanvas {

// Bytes 0 and 2 (or 1 and 3) of a 32-bit pixel side by side in the two halves of a 64-bit word,
// so that one multiplication weighs two channels: each product stays below 2^24.
inline uint64_t spreadBytes(uint32_t w) {
    return (w & 0xffu) | static_cast<uint64_t>(w >> 16 & 0xffu) << 32;
}
// Each byte of two 32-bit pixels weighed: (a (65536 - w) + b w) >> 16, truncated.
inline uint32_t lerp32(uint32_t a, uint32_t b, uint32_t w) {
    const uint64_t iw = 65536 - w;
    const uint64_t even = (spreadBytes(a) * iw + spreadBytes(b) * w) >> 16;
    const uint64_t odd = (spreadBytes(a >> 8) * iw + spreadBytes(b >> 8) * w) >> 16;
    return static_cast<uint32_t>((even & 0xff) | (odd & 0xff) << 8 | (even >> 32 & 0xff) << 16 |
                                 (odd >> 32 & 0xff) << 24);
}

using RowKernel = ymedia::Kernel;

inline std::vector<RowKernel> rowKernels() {
    return ymedia::kernels();
}
inline RowKernel fastestRowKernel() {
    return ymedia::fastestKernel();
}

// n RGB565 pixels widened to BGRA32 (bgra) or RGBA32 words, alpha 255.
void widenRow565(RowKernel kernel, const uint8_t* src, uint8_t* out, int64_t n, bool bgra);

// The destination columns [i0, i1) of the scaled rows that land inside the target, with their
// source columns (counted from the source rectangle's x) and weights.
struct ScaleColumns {
    int64_t sourceWidth = 0;
    int64_t i0 = 0, i1 = 0;
    int64_t last = -1;           // index k of the row's last pixel, copied unweighted; -1 when clipped away
    std::vector<uint32_t> p;     // source column of index k
    std::vector<uint32_t> fx;    // weight of column p + 1, in 1/65536 (0 at `last`)
    std::vector<uint64_t> quad;  // SIMD kernels: fx in four 16-bit lanes
};

// Fills the weight table `kernel` reads from fx.
void fillKernelWeights(RowKernel kernel, ScaleColumns* c);

// One 32-bit source row scaled horizontally into one value per column of `c`. The SIMD kernels
// need a source at least two columns wide: every column before `last` then has a column p + 1 to
// read, even at weight 0. scaleRow32 takes the plain rows for a one-column source.
void scaleRow32(RowKernel kernel, const uint8_t* src, const ScaleColumns& c, uint32_t* out);
void scaleRow32SSE2(const uint8_t* src, const ScaleColumns& c, uint32_t* out);
void scaleRow32AVX2(const uint8_t* src, const ScaleColumns& c, uint32_t* out);

// Two scaled 32-bit rows weighed by wy (a multiple of 256 below 65536) into n pixels at out.
void blendRows32(RowKernel kernel,
                 const uint32_t* top,
                 const uint32_t* bottom,
                 size_t n,
                 uint32_t wy,
                 uint8_t* out);
void blendRows32SSE2(const uint32_t* top, const uint32_t* bottom, size_t n, uint32_t wy, uint8_t* out);
void blendRows32AVX2(const uint32_t* top, const uint32_t* bottom, size_t n, uint32_t wy, uint8_t* out);

// The scaled drawing of source rectangle `a` of `src` into rectangle `d` of `dst`, the 32-bit rows
// through `kernel` (16-bit formats always take the plain rows). The caller has checked that the
// formats are equal, that `a` lies inside the source, is at most 32768 pixels wide, and that `d`
// is not empty.
void drawScaled(const Surface& src,
                const Surface& dst,
                const YIntRect& a,
                const YIntRect& d,
                RowKernel kernel);

}  // namespace ycanvas
