#include "foundation/YFormatter.h"

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/YMutableString.h"
#include "foundation/YSmartPtr.h"

// The formatter against the C library's snprintf on the same formats and arguments. The formatter
// writes UTF-16 into a growing string; snprintf writes bytes into a fixed buffer, so its numbers are
// a lower bound rather than an exact peer.

namespace {

void checkOrDie(bool ok) {
    if (!ok)
        std::abort();
}

uint64_t formatInto(YMutableString* target, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const uint64_t count = yFormatUTF8(target, format, strlen(format), args);
    va_end(args);
    return count;
}

// A log-line-like format: literal text, integers, a string, a pointer and a double.
constexpr const char* kLineFormat = "conn %d: sent %llu bytes to %s (%08x) at %p in %.3f s";
constexpr const char* kExpectedLine =
    "conn 42: sent 1234567890123 bytes to peer.example (00c0ffee) at 7f00deadbeef in 0.125 s";

void* kPointer = reinterpret_cast<void*>(0x7f00deadbeefULL);

void BM_YFormatterLine(benchmark::State& state) {
    {
        YSmartPtr<YMutableString> check = YMutableString::string();
        formatInto(check, kLineFormat, 42, 1234567890123ULL, "peer.example", 0xC0FFEE, kPointer, 0.125);
        const char* utf8 = check->UTF8String();
        checkOrDie(utf8 && strcmp(utf8, kExpectedLine) == 0);
    }
    for (auto _ : state) {
        YSmartPtr<YMutableString> string = YMutableString::string();
        formatInto(string, kLineFormat, 42, 1234567890123ULL, "peer.example", 0xC0FFEE, kPointer, 0.125);
        benchmark::DoNotOptimize(string->characters());
    }
}
BENCHMARK(BM_YFormatterLine);

void BM_SnprintfLine(benchmark::State& state) {
    char buffer[256];
    snprintf(buffer, sizeof(buffer), kLineFormat, 42, 1234567890123ULL, "peer.example", 0xC0FFEE, kPointer,
             0.125);
    // glibc prints %p with a 0x prefix; everything else matches.
    checkOrDie(strstr(buffer, "at 0x7f00deadbeef") != nullptr);
    for (auto _ : state) {
        snprintf(buffer, sizeof(buffer), kLineFormat, 42, 1234567890123ULL, "peer.example", 0xC0FFEE,
                 kPointer, 0.125);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_SnprintfLine);

void BM_YFormatterIntegers(benchmark::State& state) {
    {
        YSmartPtr<YMutableString> check = YMutableString::string();
        formatInto(check, "%d %u %x %5d", -1, 2u, 255u, 7);
        const char* utf8 = check->UTF8String();
        checkOrDie(utf8 && strcmp(utf8, "-1 2 ff     7") == 0);
    }
    for (auto _ : state) {
        YSmartPtr<YMutableString> string = YMutableString::string();
        for (int i = 0; i < 16; ++i)
            formatInto(string, "%d %u %x %5d", -i, 2u, 255u, i);
        benchmark::DoNotOptimize(string->characters());
    }
}
BENCHMARK(BM_YFormatterIntegers);

void BM_SnprintfIntegers(benchmark::State& state) {
    char buffer[1024];
    for (auto _ : state) {
        size_t at = 0;
        for (int i = 0; i < 16; ++i)
            at += static_cast<size_t>(
                snprintf(buffer + at, sizeof(buffer) - at, "%d %u %x %5d", -i, 2u, 255u, i));
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_SnprintfIntegers);

}  // namespace
