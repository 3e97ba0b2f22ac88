#pragma once

// The detector's row kernel in plain, SSE2 and AVX2 forms (YRectComputer.cpp). Every kernel marks
// the blocks the plain kernel marks; the detector takes the fastest one the processor runs, the
// tests run them all.

#include <cstdint>
#include <vector>

#if defined(__x86_64__)
#define YRECT_HAVE_X86_KERNELS 1
#else
#define YRECT_HAVE_X86_KERNELS 0
#endif

namespace yrect {

// Pixels on a side of the square blocks that are compared.
constexpr int64_t kBlock = 8;

enum class RowKernel {
    kPlain,
    kSSE2,
    kAVX2,
};

// The kernels this processor runs, the plain one first and the fastest last.
std::vector<RowKernel> rowKernels();
// The last of rowKernels(), looked up once.
RowKernel fastestRowKernel();

// One pixel row of a band of 8 x 8 blocks: `width` 32-bit pixels at a and b, block c covering
// pixels 8c to 8c + 7 (the last block only those below width). Every block whose map byte is 0
// and whose pixels in this row differ gets map byte 1; a marked block is not read. Answers the
// number of blocks left at 0. Nothing at or past `width` is read.
int64_t markRow(RowKernel kernel, const uint8_t* a, const uint8_t* b, int64_t width, uint8_t* map);

}  // namespace yrect
