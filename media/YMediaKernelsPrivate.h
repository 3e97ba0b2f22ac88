#pragma once

// The instruction sets the media folder's SIMD kernels come in (the canvas's rows, the changed-block
// detector's rows), chosen at run time. Every SIMD kernel gives its plain kernel's result; the
// callers take the fastest one the processor runs, the tests run them all.

#include <vector>

#if defined(__x86_64__)
#define YMEDIA_HAVE_X86_KERNELS 1
#else
#define YMEDIA_HAVE_X86_KERNELS 0
#endif

namespace ymedia {

enum class Kernel {
    kPlain,
    kSSE2,
    kAVX2,
};

// The kernels this processor runs, the plain one first and the fastest last.
inline std::vector<Kernel> kernels() {
    std::vector<Kernel> found{Kernel::kPlain};
#if YMEDIA_HAVE_X86_KERNELS
    found.push_back(Kernel::kSSE2);
    if (__builtin_cpu_supports("avx2"))
        found.push_back(Kernel::kAVX2);
#endif
    return found;
}

// The last of kernels(), looked up once.
inline Kernel fastestKernel() {
    static const Kernel fastest = kernels().back();
    return fastest;
}

// For test traces.
inline const char* kernelName(Kernel kernel) {
    switch (kernel) {
        case Kernel::kPlain:
            return "plain";
        case Kernel::kSSE2:
            return "SSE2";
        case Kernel::kAVX2:
            return "AVX2";
    }
    return "?";
}

}  // namespace ymedia
