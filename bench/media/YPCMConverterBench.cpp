// The PCM converter beside libsoxr at its high quality: 60 s of stereo 16-bit audio in 20 ms
// blocks for 48000 -> 44100, 44100 -> 48000 and 48000 -> 96000 Hz, and the two low-passed pairs
// from 96000 Hz; 48000 -> 44100 also without the SIMD filter. CPU time per audio second and
// the SNR of a 1 kHz and a 10 kHz tone are printed for both (checked once, outside the timed loop);
// the ratio lines compare the times.

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "bench/YBenchRatioReporter.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "media/YPCMConverter.h"
#include "tests/media/SoundTestSupport.h"

namespace {

// Resamples a minute of a stereo tone with the PCM converter and with libsoxr, block by block, for
// several pairs of rates. main first measures the quality of both on two tones and prints it, then
// runs the timed benchmarks and prints their ratios. Both parts use the same two conversion
// functions and the same cached input, so the timed work is the work whose quality was measured.
// Every conversion sets up its own resampler, which is therefore part of the time but carries no
// state from one run to the next.
constexpr int kSeconds = 60;

struct Pair {
    int32_t from;
    int32_t to;
};
// The benchmarks below take these by index and spell the rates out again in their names, so a pair
// that is moved or inserted needs those lines changed too.
constexpr Pair kPairs[] = {{48000, 44100}, {44100, 48000}, {48000, 96000}, {96000, 48000}, {96000, 44100}};

const std::vector<int16_t>& input(int32_t rate, double frequency) {
    // Each tone is made once and kept until the program ends, about 23 MB for a minute at 96000
    // Hz. The returned reference stays valid when other tones are added, because a std::map does
    // not move its elements.
    static std::map<std::pair<int32_t, double>, std::vector<int16_t>> cache;
    std::vector<int16_t>& tone = cache[{rate, frequency}];
    if (tone.empty())
        tone = toneFrames(frequency, rate, 2, int64_t(rate) * kSeconds, 16000);
    return tone;
}

std::vector<int16_t> runOurs(const Pair& pair, const std::vector<int16_t>& pcm, bool vectorised = true) {
    YSmartPtr<YPCMConverter> converter(new YPCMConverter());
    converter->setVectorised(vectorised);
    (void)converter->setInputType(YMediaType::pcmType(2, pair.from, 16));
    (void)converter->setOutputType(YMediaType::pcmType(2, pair.to, 16));
    YSmartPtr<YMediaType> type = YMediaType::pcmType(2, pair.from, 16);
    // Counted in values of both channels: 48000 / 50 x 2 = 1920, and 44100 / 50 x 2 = 1764. The
    // rates in use all divide by 50, so a block is exactly 20 ms.
    const size_t block = size_t(pair.from / 50) * 2;
    std::vector<int16_t> out;
    // Room for the whole result, 44100 x 60 x 2 = 5292000 values and some spare for the first
    // pair, so that growing the vector does not weigh on the time.
    out.reserve(size_t(pair.to) * kSeconds * 2 + 4096);
    // Only whole blocks are fed; a remainder shorter than 20 ms would be left out.
    for (size_t offset = 0; offset + block <= pcm.size(); offset += block) {
        YSmartPtr<YMediaSample> in = YMediaSample::sampleWithBytes(type, pcm.data() + offset, block * 2, 0, nullptr, -1);
        YSmartPtr<YMediaSample> converted = converter->convertSample(in);
        // A block that yields no sample adds nothing to the output, and the loop goes on with the
        // next.
        if (converted) {
            const int16_t* p = reinterpret_cast<const int16_t*>(converted->buffer()->bytes());
            out.insert(out.end(), p, p + converted->buffer()->length() / 2);
        }
    }
    return out;
}

std::vector<int16_t> runSoxr(const Pair& pair, const std::vector<int16_t>& pcm) {
    soxr_error_t error = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_t soxr = soxr_create(pair.from, pair.to, 2, &error, &io, &quality, nullptr);
    // soxr counts samples per channel, so this is half the block of runOurs (960 at 48000 Hz) and
    // the offsets into the interleaved input use block * 2.
    const size_t block = size_t(pair.from / 50);
    std::vector<int16_t> out(size_t(pair.to) * kSeconds * 2 + 8192);
    size_t written = 0;
    // Large enough for the steepest pair, a doubling: 960 samples in give about 1920 out, and 960
    // x 4 + 64 = 3904 values hold 1952 stereo samples. A pair with a higher ratio needs more.
    std::vector<int16_t> scratch(block * 4 + 64);
    for (size_t offset = 0; offset + block * 2 <= pcm.size(); offset += block * 2) {
        size_t done = 0;
        size_t produced = 0;
        soxr_process(soxr, pcm.data() + offset, block, &done, scratch.data(), scratch.size() / 2, &produced);
        std::copy(scratch.begin(), scratch.begin() + std::ptrdiff_t(produced * 2), out.begin() + std::ptrdiff_t(written));
        written += produced * 2;
    }
    soxr_delete(soxr);
    // The vector was created at more than the expected length; this cuts the unused end off, which
    // would otherwise count as silence in the SNR.
    out.resize(written);
    return out;
}

double snr(const std::vector<int16_t>& out, double frequency, int32_t rate) {
    // An output this short, an empty one included, is reported as 0 dB and not fitted.
    if (out.size() < 20000)
        return 0;
    // Skips the first 10000 values, 5000 samples a channel or about 113 ms at 44100 Hz, so that
    // the resampler's start does not count as noise. The number has to be even, or the two
    // channels would change places.
    std::vector<int16_t> steady(out.begin() + 10000, out.end());
    return fitTone(steady, 2, 0, frequency, rate).snr;
}

void BM_Ours(benchmark::State& state, Pair pair) {
    // Taken before the loop, so that making the tone on first use is not timed.
    const std::vector<int16_t>& pcm = input(pair.from, 1000);
    for (auto _ : state)
        benchmark::DoNotOptimize(runOurs(pair, pcm).size());
    state.SetLabel("60 s of audio an iteration: CPU time / 60 is the cost of one audio second");
}

// The loop that processors without the SIMD filter run.
void BM_OursScalar(benchmark::State& state, Pair pair) {
    const std::vector<int16_t>& pcm = input(pair.from, 1000);
    for (auto _ : state)
        benchmark::DoNotOptimize(runOurs(pair, pcm, false).size());
    state.SetLabel("60 s of audio an iteration: CPU time / 60 is the cost of one audio second");
}

void BM_Soxr(benchmark::State& state, Pair pair) {
    const std::vector<int16_t>& pcm = input(pair.from, 1000);
    for (auto _ : state)
        benchmark::DoNotOptimize(runSoxr(pair, pcm).size());
    state.SetLabel("60 s of audio an iteration: CPU time / 60 is the cost of one audio second");
}

// The registered name is function, label and repetitions, as in "BM_Ours/48000_44100/repeats:3";
// main asks for exactly that string.
BENCHMARK_CAPTURE(BM_Ours, 48000_44100, kPairs[0])->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Soxr, 48000_44100, kPairs[0])->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OursScalar, 48000_44100, kPairs[0])->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, 44100_48000, kPairs[1])->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Soxr, 44100_48000, kPairs[1])->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, 48000_96000, kPairs[2])->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Soxr, 48000_96000, kPairs[2])->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, 96000_48000, kPairs[3])->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Soxr, 96000_48000, kPairs[3])->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, 96000_44100, kPairs[4])->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Soxr, 96000_44100, kPairs[4])->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Quality, once, outside the timed loops.
    for (const Pair& pair : kPairs) {
        // Both tones lie below 22050 Hz, half of the lowest rate, so every pair has to pass them.
        for (double frequency : {1000.0, 10000.0}) {
            const std::vector<int16_t>& pcm = input(pair.from, frequency);
            // The fit is given the output rate, since the tone keeps its frequency but has a
            // different number of samples per period after the conversion.
            std::printf("%d -> %d, %.0f Hz: SNR ours %.1f dB, soxr %.1f dB\n", pair.from, pair.to, frequency,
                        snr(runOurs(pair, pcm), frequency, pair.to), snr(runSoxr(pair, pcm), frequency, pair.to));
        }
    }
    // The arguments are read only here, after the quality lines, so a benchmark filter does not
    // shorten that part.
    benchmark::Initialize(&argc, argv);
    YBenchRatioReporter reporter("time ratio");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("48000 -> 44100, ours / soxr HQ", "BM_Ours/48000_44100/repeats:3",
                        "BM_Soxr/48000_44100/repeats:3");
    reporter.printRatio("48000 -> 44100, ours without SIMD / soxr HQ", "BM_OursScalar/48000_44100/repeats:3",
                        "BM_Soxr/48000_44100/repeats:3");
    reporter.printRatio("44100 -> 48000, ours / soxr HQ", "BM_Ours/44100_48000/repeats:3",
                        "BM_Soxr/44100_48000/repeats:3");
    reporter.printRatio("48000 -> 96000, ours / soxr HQ", "BM_Ours/48000_96000/repeats:3",
                        "BM_Soxr/48000_96000/repeats:3");
    reporter.printRatio("96000 -> 48000, ours / soxr HQ", "BM_Ours/96000_48000/repeats:3",
                        "BM_Soxr/96000_48000/repeats:3");
    reporter.printRatio("96000 -> 44100, ours / soxr HQ", "BM_Ours/96000_44100/repeats:3",
                        "BM_Soxr/96000_44100/repeats:3");
    benchmark::Shutdown();
    return 0;
}
