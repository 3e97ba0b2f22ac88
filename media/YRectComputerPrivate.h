#pragma once

// The detector's row kernel in plain, SSE2 and AVX2 forms (YRectComputer.cpp). Every kernel marks
// the blocks the plain kernel marks.

#include <cstdint>

#include "media/YMediaKernelsPrivate.h"

namespace yrect {

// Pixels on a side of the square blocks that are compared.
constexpr int64_t kBlock = 8;

// One pixel row of a band of 8 x 8 blocks: `width` 32-bit pixels at a and b, block c covering
// pixels 8c to 8c + 7 (the last block only those below width). Every block whose map byte is 0
// and whose pixels in this row differ gets map byte 1; a marked block is not read. Answers the
// number of blocks left at 0. Nothing at or past `width` is read.
int64_t markRow(ymedia::Kernel kernel, const uint8_t* a, const uint8_t* b, int64_t width, uint8_t* map);

}  // namespace yrect
