/*
 * Times growing a YMutableData to 1 MiB and finding a 16-byte pattern in a YData, with std::vector
 * and memmem doing the same work on the same bytes. Each benchmark on the YData side first
 * performs its operation once outside the timed loop and aborts on a wrong result. The timed loop
 * then repeats the work, and the byte counts handed to the library turn its times into throughput.
 */
#include "foundation/YData.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

// Appending and searching bytes, each beside the plain C++ or C library peer so the ratio shows.

namespace {

constexpr uint64_t kAppendTotal = 1 << 20;

// Aborts in every build type, where assert would vanish under NDEBUG and let a wrong result be
// timed.
void checkOrDie(bool ok) {
    if (!ok)
        std::abort();
}

void BM_YMutableDataAppend(benchmark::State& state) {
    const auto chunk = static_cast<uint64_t>(state.range(0));
    std::vector<uint8_t> source(chunk, 0x5A);
    {
        YSmartPtr<YMutableData> data = YMutableData::data();
        for (uint64_t n = 0; n < kAppendTotal; n += chunk)
            data->appendBytes(source.data(), chunk);
        // The length can pass the total because 1500 does not divide 1048576: 700 appends give
        // 1050000 bytes. Chunks of 1 and 16 land on it exactly.
        checkOrDie(data->length() >= kAppendTotal && data->mutableBytes()[kAppendTotal - 1] == 0x5A);
    }
    for (auto _ : state) {
        // A new object each round makes growth from empty part of the time.
        YSmartPtr<YMutableData> data = YMutableData::data();
        for (uint64_t n = 0; n < kAppendTotal; n += chunk)
            data->appendBytes(source.data(), chunk);
        benchmark::DoNotOptimize(data->mutableBytes());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAppendTotal));
}
BENCHMARK(BM_YMutableDataAppend)->Arg(1)->Arg(16)->Arg(1500);

void BM_VectorAppend(benchmark::State& state) {
    const auto chunk = static_cast<uint64_t>(state.range(0));
    std::vector<uint8_t> source(chunk, 0x5A);
    for (auto _ : state) {
        std::vector<uint8_t> data;
        for (uint64_t n = 0; n < kAppendTotal; n += chunk)
            data.insert(data.end(), source.begin(), source.end());
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAppendTotal));
}
BENCHMARK(BM_VectorAppend)->Arg(1)->Arg(16)->Arg(1500);

void BM_YMutableDataAppendByte(benchmark::State& state) {
    {
        YSmartPtr<YMutableData> data = YMutableData::data();
        for (uint64_t n = 0; n < kAppendTotal; ++n)
            data->appendByte(static_cast<uint8_t>(n));
        // The last n is 1048575, or 0xFFFFF, and the cast keeps its low byte, hence 0xFF.
        checkOrDie(data->length() == kAppendTotal && data->mutableBytes()[kAppendTotal - 1] == 0xFF);
    }
    for (auto _ : state) {
        YSmartPtr<YMutableData> data = YMutableData::data();
        for (uint64_t n = 0; n < kAppendTotal; ++n)
            data->appendByte(static_cast<uint8_t>(n));
        benchmark::DoNotOptimize(data->mutableBytes());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAppendTotal));
}
BENCHMARK(BM_YMutableDataAppendByte);

void BM_VectorPushBack(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<uint8_t> data;
        for (uint64_t n = 0; n < kAppendTotal; ++n)
            data.push_back(static_cast<uint8_t>(n));
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAppendTotal));
}
BENCHMARK(BM_VectorPushBack);

// A haystack of almost-matches with the pattern at the very end.
struct Haystack {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> pattern;
    // The size must be at least 16 for the pattern to fit. With 4096 the match starts at 4080, and
    // each earlier window differs from the pattern only in its last byte, so a left-to-right
    // compare passes 15 equal bytes before it fails.
    explicit Haystack(uint64_t size) : bytes(size, 'a'), pattern(16, 'a') {
        pattern.back() = 'b';
        bytes.back() = 'b';
    }
};

void BM_YDataRangeOfBytes(benchmark::State& state) {
    Haystack h(static_cast<uint64_t>(state.range(0)));
    YSmartPtr<YData> data = YData::dataWithBytes(h.bytes.data(), h.bytes.size());
    YRange found = data->rangeOfBytesInData(h.pattern.data(), h.pattern.size(), 0);
    checkOrDie(found.location == h.bytes.size() - h.pattern.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(data->rangeOfBytesInData(h.pattern.data(), h.pattern.size(), 0));
    // The only match ends at the last byte, so the full haystack size counts as searched.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * h.bytes.size()));
}
BENCHMARK(BM_YDataRangeOfBytes)->Arg(4096)->Arg(1 << 20);

void BM_Memmem(benchmark::State& state) {
    Haystack h(static_cast<uint64_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(memmem(h.bytes.data(), h.bytes.size(), h.pattern.data(), h.pattern.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * h.bytes.size()));
}
BENCHMARK(BM_Memmem)->Arg(4096)->Arg(1 << 20);

}  // namespace
