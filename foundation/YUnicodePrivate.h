#pragma once

#include <cstdint>

// The paths behind the public conversions of foundation/YUnicode.h, each giving the same results:
// the portable one, and the vector ones the public functions choose at run time. Exposed for the
// tests, which hold every path to the portable one.
namespace yunicode {

uint64_t utf16ToUTF8LengthScalar(const char16_t* source, uint64_t count);
void utf16SwapBytesScalar(void* destination, const void* source, uint64_t count);

#if defined(__SSE2__)
uint64_t utf16ToUTF8LengthSSE2(const char16_t* source, uint64_t count);
void utf16SwapBytesSSE2(void* destination, const void* source, uint64_t count);
#endif

#if defined(__x86_64__)
// Only where hasAVX2() answers true.
bool hasAVX2();
uint64_t utf16ToUTF8LengthAVX2(const char16_t* source, uint64_t count);
void utf16SwapBytesAVX2(void* destination, const void* source, uint64_t count);
#endif

}  // namespace yunicode
