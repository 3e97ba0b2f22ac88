#include "foundation/YFormatter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/YMutableString.h"
#include "foundation/YNumber.h"
#include "foundation/YObject.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"

// The formatter against the C library's snprintf on the same formats and arguments. The formatter
// writes UTF-16 into a new growing string per line (as YString::stringWithFormat does); snprintf
// writes bytes into a fixed stack buffer, so its numbers are a lower bound rather than an exact peer.
//
// Every workload has three benchmarks:
//   BM_YFormatter<workload>, BM_Snprintf<workload>  each side alone;
//   BM_Ratio<workload>  both sides in the same loop, in alternating batches, so that both see the
//                       same machine load; its counters are the time per call of each side
//                       (yformatter_ns, snprintf_ns) and ratio = yformatter_ns / snprintf_ns.
// On a shared machine compare the ratio counters, e.g. with --benchmark_repetitions=5
// (--benchmark_report_aggregates_only=true prints just mean, median and spread).
//
// Before timing, each benchmark checks once that both sides produce the expected text.

namespace {

void checkOrDie(bool ok, const char* what, const char* text) {
    if (!ok) {
        fprintf(stderr, "YFormatterBench: unexpected text for %s: \"%s\"\n", what, text ? text : "(null)");
        std::abort();
    }
}

uint64_t formatInto(YMutableString* target, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const uint64_t count = yFormatUTF8(target, format, strlen(format), args);
    va_end(args);
    return count;
}

// A typical log line: a string, two integers, a double and an object (a string object, the most
// common "%N" argument: names, keys, paths). snprintf gets the object's text as "%s".
struct LogLine {
    static constexpr const char* kName = "log line";
    static constexpr const char* kFormat = "[%s] conn %d: sent %d bytes in %.3f ms to %N";
    static constexpr const char* kCFormat = "[%s] conn %d: sent %d bytes in %.3f ms to %s";
    static constexpr const char* kExpected = "[net] conn 42: sent 1500 bytes in 0.125 ms to peer.example.org";
    static constexpr const char* kPeer = "peer.example.org";

    static YObject* peer() {
        static YSmartPtr<YString> peer = YString::stringWithUTF8String(kPeer);
        return peer.get();
    }
    static YSmartPtr<YMutableString> formatter() {
        YSmartPtr<YMutableString> string = YMutableString::string();
        formatInto(string, kFormat, "net", 42, 1500, 0.125, peer());
        return string;
    }
    static void libc(char* buffer, size_t size) {
        snprintf(buffer, size, kCFormat, "net", 42, 1500, 0.125, kPeer);
    }
    static bool libcExpected(const char* text) { return strcmp(text, kExpected) == 0; }
};

// The same line with an object whose description is made on each call (a YNumber: a new string,
// itself formatted), the general "%N" path. snprintf prints the number with "%d".
struct LogLineNumber {
    static constexpr const char* kName = "log line, number object";
    static constexpr const char* kFormat = "[%s] conn %d: sent %d bytes in %.3f ms to %N";
    static constexpr const char* kCFormat = "[%s] conn %d: sent %d bytes in %.3f ms to %d";
    static constexpr const char* kExpected = "[net] conn 42: sent 1500 bytes in 0.125 ms to 8080";

    static YObject* number() {
        static YSmartPtr<YNumber> number = YNumber::numberWithInt(8080);
        return number.get();
    }
    static YSmartPtr<YMutableString> formatter() {
        YSmartPtr<YMutableString> string = YMutableString::string();
        formatInto(string, kFormat, "net", 42, 1500, 0.125, number());
        return string;
    }
    static void libc(char* buffer, size_t size) {
        snprintf(buffer, size, kCFormat, "net", 42, 1500, 0.125, 8080);
    }
    static bool libcExpected(const char* text) { return strcmp(text, kExpected) == 0; }
};

// Integer-heavy: sixteen short integer formats appended to one string (one buffer for snprintf).
struct Integers {
    static constexpr const char* kName = "integers";
    static constexpr const char* kFormat = "%d %u %x %5d ";
    static constexpr const char* kExpected =
        "0 2 ff     0 -1 2 ff     1 -2 2 ff     2 -3 2 ff     3 -4 2 ff     4 -5 2 ff     5 "
        "-6 2 ff     6 -7 2 ff     7 -8 2 ff     8 -9 2 ff     9 -10 2 ff    10 -11 2 ff    11 "
        "-12 2 ff    12 -13 2 ff    13 -14 2 ff    14 -15 2 ff    15 ";

    static YSmartPtr<YMutableString> formatter() {
        YSmartPtr<YMutableString> string = YMutableString::string();
        for (int i = 0; i < 16; ++i)
            formatInto(string, kFormat, -i, 2u, 255u, i);
        return string;
    }
    static void libc(char* buffer, size_t size) {
        size_t at = 0;
        for (int i = 0; i < 16; ++i)
            at += static_cast<size_t>(snprintf(buffer + at, size - at, kFormat, -i, 2u, 255u, i));
    }
    static bool libcExpected(const char* text) { return strcmp(text, kExpected) == 0; }
};

// A mixed line with a 64-bit integer, zero padding, a pointer and a double.
struct Mixed {
    static constexpr const char* kName = "mixed line";
    static constexpr const char* kFormat = "conn %d: sent %llu bytes to %s (%08x) at %p in %.3f s";
    static constexpr const char* kExpected =
        "conn 42: sent 1234567890123 bytes to peer.example (00c0ffee) at 7f00deadbeef in 0.125 s";

    static void* pointer() { return reinterpret_cast<void*>(0x7f00deadbeefULL); }
    static YSmartPtr<YMutableString> formatter() {
        YSmartPtr<YMutableString> string = YMutableString::string();
        formatInto(string, kFormat, 42, 1234567890123ULL, "peer.example", 0xC0FFEE, pointer(), 0.125);
        return string;
    }
    static void libc(char* buffer, size_t size) {
        snprintf(buffer, size, kFormat, 42, 1234567890123ULL, "peer.example", 0xC0FFEE, pointer(), 0.125);
    }
    // glibc prints %p with a 0x prefix; everything else matches.
    static bool libcExpected(const char* text) {
        return strcmp(text,
                      "conn 42: sent 1234567890123 bytes to peer.example (00c0ffee) at 0x7f00deadbeef in "
                      "0.125 s") == 0;
    }
};

constexpr size_t kBufferSize = 1024;

// Both sides once, outside any timed loop.
template <class W>
void check() {
    YSmartPtr<YMutableString> string = W::formatter();
    const char* utf8 = string->UTF8String();
    checkOrDie(utf8 && strcmp(utf8, W::kExpected) == 0, W::kName, utf8);
    char buffer[kBufferSize];
    W::libc(buffer, sizeof(buffer));
    checkOrDie(W::libcExpected(buffer), W::kName, buffer);
}

template <class W>
void BM_YFormatter(benchmark::State& state) {
    check<W>();
    for (auto _ : state) {
        YSmartPtr<YMutableString> string = W::formatter();
        benchmark::DoNotOptimize(string->characters());
    }
}

template <class W>
void BM_Snprintf(benchmark::State& state) {
    check<W>();
    char buffer[kBufferSize];
    for (auto _ : state) {
        W::libc(buffer, sizeof(buffer));
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
    }
}

template <class W>
void BM_Ratio(benchmark::State& state) {
    check<W>();
    using Clock = std::chrono::steady_clock;
    constexpr int kBatch = 16;  // calls per clock reading, so the clock costs next to nothing
    Clock::duration ours{};
    Clock::duration theirs{};
    int64_t calls = 0;
    char buffer[kBufferSize];
    auto runOurs = [&] {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            YSmartPtr<YMutableString> string = W::formatter();
            benchmark::DoNotOptimize(string->characters());
        }
        ours += Clock::now() - start;
    };
    auto runTheirs = [&] {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            W::libc(buffer, sizeof(buffer));
            benchmark::DoNotOptimize(buffer);
            benchmark::ClobberMemory();
        }
        theirs += Clock::now() - start;
    };
    bool oursFirst = true;
    for (auto _ : state) {
        // Alternate which side goes first, so neither always runs on the other's warm caches.
        if (oursFirst) {
            runOurs();
            runTheirs();
        } else {
            runTheirs();
            runOurs();
        }
        oursFirst = !oursFirst;
        calls += kBatch;
    }
    const double oursNs = std::chrono::duration<double, std::nano>(ours).count();
    const double theirsNs = std::chrono::duration<double, std::nano>(theirs).count();
    if (calls > 0 && theirsNs > 0) {
        state.counters["yformatter_ns"] = oursNs / static_cast<double>(calls);
        state.counters["snprintf_ns"] = theirsNs / static_cast<double>(calls);
        state.counters["ratio"] = oursNs / theirsNs;
    }
    state.SetLabel(W::kName);
}

BENCHMARK_TEMPLATE(BM_YFormatter, LogLine);
BENCHMARK_TEMPLATE(BM_Snprintf, LogLine);
BENCHMARK_TEMPLATE(BM_Ratio, LogLine);
BENCHMARK_TEMPLATE(BM_YFormatter, LogLineNumber);
BENCHMARK_TEMPLATE(BM_Snprintf, LogLineNumber);
BENCHMARK_TEMPLATE(BM_Ratio, LogLineNumber);
BENCHMARK_TEMPLATE(BM_YFormatter, Integers);
BENCHMARK_TEMPLATE(BM_Snprintf, Integers);
BENCHMARK_TEMPLATE(BM_Ratio, Integers);
BENCHMARK_TEMPLATE(BM_YFormatter, Mixed);
BENCHMARK_TEMPLATE(BM_Snprintf, Mixed);
BENCHMARK_TEMPLATE(BM_Ratio, Mixed);

}  // namespace
