#pragma once

// The 4 x 4 inverse in plain and SSE2 forms (YMatrix4.cpp). Both do the same operations in the same
// order element by element, so they give the same bits (NaN payloads aside); YMatrix4::inverse()
// runs SSE2, which every x86-64 processor has. The tests compare the two.

#include "media/YMediaKernelsPrivate.h"

namespace ymatrix4 {

// Sixteen floats in storage order from m, the adjugate divided by the determinant into out (which
// must not overlap m).
void inversePlain(const float* m, float* out);
#if YMEDIA_HAVE_X86_KERNELS
void inverseSSE2(const float* m, float* out);
#endif

}  // namespace ymatrix4
