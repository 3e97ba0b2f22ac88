// The Opus encoder's 20 ms frame (input sample in, packet taken) beside a direct opus_encode of
// the same frame with the same settings.

#include <benchmark/benchmark.h>
#include <opus.h>

#include <vector>

#include "bench/YBenchRatioReporter.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "media/YOpusEncoder.h"
#include "tests/media/SoundTestSupport.h"

namespace {

// Times one second of a stereo 1 kHz tone through the Opus encoder class and through plain
// opus_encode, both cut into the same 20 ms frames. Each benchmark opens one encoder before its
// loop and keeps it over the iterations, so the codec's state runs on and its creation is not
// timed. main then prints the ratio of the two times.
constexpr int kFrames = 50;  // one second

std::vector<int16_t> tone() {
    // 20 ms at 48000 Hz is 960 samples a channel, so 50 frames make 48000.
    return toneFrames(1000, 48000, 2, 960 * kFrames, 16000);
}

void BM_Ours_Opus(benchmark::State& state) {
    std::vector<int16_t> pcm = tone();
    YSmartPtr<YMediaType> type = YMediaType::pcmType(2, 48000, 16);
    YSmartPtr<YOpusEncoder> encoder(new YOpusEncoder());
    (void)encoder->setInputType(type);
    std::vector<YSmartPtr<YMediaSample>> samples;
    // A frame is 960 x 2 = 1920 interleaved values or 3840 bytes: frame 1 starts at value 1920 and
    // is stamped 0.02 s.
    for (int f = 0; f < kFrames; ++f)
        samples.push_back(YMediaSample::sampleWithBytes(type, pcm.data() + f * 1920, 3840, 0, nullptr, f * 0.02));
    uint64_t bytes = 0;
    for (auto _ : state) {
        for (const YSmartPtr<YMediaSample>& s : samples) {
            (void)encoder->processSample(s, 0);
            bytes += encoder->takeSample()->buffer()->length();
        }
    }
    benchmark::DoNotOptimize(bytes);
}

void BM_Bare_Opus(benchmark::State& state) {
    std::vector<int16_t> pcm = tone();
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
    // One output buffer for every packet, as large as the raw frame; its size is also the limit
    // given to opus_encode.
    std::vector<uint8_t> packet(3840);
    uint64_t bytes = 0;
    for (auto _ : state) {
        // opus_encode counts its input per channel, hence 960 here while the pointer moves on by
        // 1920 values.
        for (int f = 0; f < kFrames; ++f)
            bytes += uint64_t(opus_encode(encoder, pcm.data() + f * 1920, 960, packet.data(), 3840));
    }
    opus_encoder_destroy(encoder);
    benchmark::DoNotOptimize(bytes);
}

// Repetitions(3) adds "/repeats:3" to the benchmark's name, and main looks the results up by that
// name: change both together.
BENCHMARK(BM_Ours_Opus)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bare_Opus)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    YBenchRatioReporter reporter("time ratio");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("1 s of 20 ms stereo frames, ours / opus_encode", "BM_Ours_Opus/repeats:3",
                        "BM_Bare_Opus/repeats:3");
    benchmark::Shutdown();
    return 0;
}
