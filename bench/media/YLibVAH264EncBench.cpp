// The VA-API encoders' start-code conversion of a full coded buffer (3,264,000 bytes, the size for
// 1920 by 1088) beside a bare memchr scan for the byte 01 over the same buffer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench/YBenchRatioReporter.h"
#include "media/YLibVAH264Enc.h"

namespace {

constexpr size_t kCodedBufferBytes = 1920 * 1088 * 400 / 256;

// An SPS, a PPS and one slice filling the rest with random bytes carrying emulation prevention,
// so that the only 4-byte start codes are the three at `starts`.
struct CodedFrame {
    std::vector<uint8_t> bytes;
    std::vector<size_t> starts;
};

const CodedFrame& codedFrame() {
    static const CodedFrame frame = [] {
        CodedFrame f;
        std::mt19937 random(7);
        auto unit = [&](uint8_t header, size_t length) {
            f.starts.push_back(f.bytes.size());
            f.bytes.insert(f.bytes.end(), {0, 0, 0, 1, header});
            int zeros = 0;
            while (f.bytes.size() < f.starts.back() + 5 + length) {
                uint8_t b = uint8_t(random());
                if (zeros >= 2 && b <= 3) {
                    f.bytes.push_back(3);
                    zeros = 0;
                }
                f.bytes.push_back(b);
                zeros = b == 0 ? zeros + 1 : 0;
            }
        };
        unit(0x67, 10);
        unit(0x68, 4);
        unit(0x65, kCodedBufferBytes - f.bytes.size() - 5);
        f.bytes.resize(kCodedBufferBytes);
        return f;
    }();
    return frame;
}

void BM_Ours_AnnexBToLengthPrefixed(benchmark::State& state) {
    const CodedFrame& source = codedFrame();
    std::vector<uint8_t> bytes = source.bytes;
    for (auto _ : state) {
        // The conversion overwrites the start codes: put them back (12 bytes).
        for (size_t at : source.starts)
            std::memcpy(bytes.data() + at, source.bytes.data() + at, 4);
        if (YLibVAH264Enc::annexBToLengthPrefixed(bytes.data(), bytes.size()) != 0) {
            state.SkipWithError("conversion refused");
            return;
        }
        benchmark::DoNotOptimize(bytes.data());
    }
    // Checked once, outside the timed loop: three units whose lengths add up to the buffer.
    size_t at = 0, units = 0;
    while (at + 4 <= bytes.size()) {
        at += 4 + (size_t(bytes[at]) << 24 | size_t(bytes[at + 1]) << 16 | size_t(bytes[at + 2]) << 8 | bytes[at + 3]);
        ++units;
    }
    if (at != bytes.size() || units != 3)
        state.SkipWithError("wrong lengths");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_Memchr_Scan(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = codedFrame().bytes;
    for (auto _ : state) {
        size_t ones = 0;
        const uint8_t* p = bytes.data();
        const uint8_t* end = p + bytes.size();
        while ((p = static_cast<const uint8_t*>(std::memchr(p, 1, size_t(end - p)))) != nullptr) {
            ++ones;
            ++p;
        }
        benchmark::DoNotOptimize(ones);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

BENCHMARK(BM_Ours_AnnexBToLengthPrefixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memchr_Scan)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    (void)codedFrame();
    YBenchRatioReporter reporter("time ratio");
    if (!reporter.run(argc, argv))
        return 1;
    reporter.printRatio("3.26 MB coded buffer, start codes to lengths / memchr for 01 (target 1.2)",
                        "BM_Ours_AnnexBToLengthPrefixed", "BM_Memchr_Scan");
    benchmark::Shutdown();
    return 0;
}
