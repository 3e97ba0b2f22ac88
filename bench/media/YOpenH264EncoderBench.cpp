// The OpenH264 encoder beside bare OpenH264 at the same settings (side by side in one benchmark)
// and libx264 (its own translation unit), one thread, 1080p scenes: a scrolling photo, a 1 %
// change, a static screen. Time, CPU time and bytes per frame.
#include <benchmark/benchmark.h>

#include <wels/codec_api.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/YBenchCPU.h"
#include "bench/YBenchPairedLoop.h"
#include "bench/YBenchRatioReporter.h"
#include "bench/media/YOpenH264EncoderBenchPrivate.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "media/YOpenH264Encoder.h"
#include "tests/support/YTestChildProcess.h"

namespace {

constexpr int kW = kH264BenchWidth, kH = kH264BenchHeight, kFrames = kH264BenchFrames;

// A lavfi mandelbrot picture 32 rows taller than the frame, as yuv420p; empty when ffmpeg failed.
std::vector<uint8_t> tallPhoto() {
    ytest::ProcessResult made = ytest::runProcess(
        {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "mandelbrot=size=1920x" + std::to_string(kH + 4 * kFrames),
         "-frames:v", "1", "-pix_fmt", "yuv420p", "-f", "rawvideo", "pipe:"},
        {}, 60);
    if (!made.ran || made.status != 0 || made.out.size() != size_t(kW) * (kH + 4 * kFrames) * 3 / 2)
        return {};
    return std::vector<uint8_t>(made.out.begin(), made.out.end());
}

}  // namespace

std::vector<std::vector<uint8_t>> h264BenchFrames(int64_t scene) {
    static const std::vector<uint8_t> tall = tallPhoto();
    if (tall.empty())
        return {};
    constexpr int kTallH = kH + 4 * kFrames;
    const uint8_t* tallU = tall.data() + size_t(kW) * kTallH;
    const uint8_t* tallV = tallU + size_t(kW / 2) * (kTallH / 2);
    // The frame whose top row is row `top` (even) of the tall picture.
    auto window = [&](int top) {
        std::vector<uint8_t> frame(tall.begin() + ptrdiff_t(top) * kW, tall.begin() + ptrdiff_t(top + kH) * kW);
        for (const uint8_t* plane : {tallU, tallV})
            frame.insert(frame.end(), plane + size_t(top / 2) * (kW / 2), plane + size_t(top / 2 + kH / 2) * (kW / 2));
        return frame;
    };
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < kFrames; ++f) {
        if (scene == 0) {
            frames.push_back(window(4 * f));
            continue;
        }
        frames.push_back(window(0));
        if (scene == 1) {
            // A 192 x 108 block (1 % of the screen) of another part of the picture, moving.
            std::vector<uint8_t>& frame = frames.back();
            const int bx = 96 + 200 * f, by = 64 + 100 * f;
            for (int y = 0; y < 108; ++y)
                std::memcpy(&frame[size_t(by + y) * kW + bx], &tall[size_t(kTallH - 108 + y) * kW + 64], 192);
        }
    }
    return frames;
}

namespace {

YSmartPtr<YMutableMediaType> planarType() {
    YSmartPtr<YMutableMediaType> type = YMutableMediaType::videoType(kYMediaTypeYV12);
    for (auto [key, value] : {std::pair{kYMediaTypeWidth, kW}, {kYMediaTypeHeight, kH}, {kYMediaTypeYOffset, 0},
                              {kYMediaTypeYPitch, kW}, {kYMediaTypeUOffset, kW * kH}, {kYMediaTypeUPitch, kW / 2},
                              {kYMediaTypeVOffset, kW * kH * 5 / 4}, {kYMediaTypeVPitch, kW / 2}})
        type->setIntAttribute(key, value);
    return type;
}

void BM_Ours_OpenH264(benchmark::State& state) {
    const auto frames = h264BenchFrames(state.range(0));
    if (frames.empty()) {
        state.SkipWithError("no lavfi picture");
        return;
    }
    YSmartPtr<YMutableMediaType> type = planarType();
    YSmartPtr<YOpenH264Encoder> encoder(new YOpenH264Encoder());
    if (encoder->setInputType(type.get()) != 0) {
        state.SkipWithError("setInputType");
        return;
    }
    std::vector<YSmartPtr<YMediaSample>> samples;
    for (const auto& f : frames)
        samples.push_back(YMediaSample::sampleWithBytes(type.get(), f.data(), f.size(), 8, nullptr, 0));
    uint64_t bytes = 0, count = 0;
    YBenchThreadCPU cpu;
    for (auto _ : state) {
        if (encoder->processSample(samples[count % kFrames].get(), 0) != 0) {
            state.SkipWithError("processSample");
            return;
        }
        bytes += encoder->takeSample()->buffer()->length();
        ++count;
    }
    cpu.report(state);
    state.counters["bytes/frame"] = double(bytes) / double(count);
}

// Bare OpenH264 at the settings ours uses (the trace level included); null when it fails.
ISVCEncoder* bareEncoder() {
    ISVCEncoder* encoder = nullptr;
    if (WelsCreateSVCEncoder(&encoder) != 0 || !encoder)
        return nullptr;
    int traceLevel = WELS_LOG_ERROR;
    encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &traceLevel);
    SEncParamExt params;
    encoder->GetDefaultParams(&params);
    params.iUsageType = SCREEN_CONTENT_REAL_TIME;
    params.iPicWidth = kW;
    params.iPicHeight = kH;
    params.iTargetBitrate = 5000000;
    params.iRCMode = RC_OFF_MODE;
    params.fMaxFrameRate = 60.0f;
    params.iSpatialLayerNum = 1;
    params.sSpatialLayers[0].iVideoWidth = kW;
    params.sSpatialLayers[0].iVideoHeight = kH;
    params.sSpatialLayers[0].fFrameRate = 60.0f;
    params.sSpatialLayers[0].iSpatialBitrate = 5000000;
    params.iComplexityMode = LOW_COMPLEXITY;
    params.uiIntraPeriod = 120;
    params.bEnableFrameSkip = false;
    int format = videoFormatI420;
    if (encoder->InitializeExt(&params) != 0 || encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format) != 0) {
        WelsDestroySVCEncoder(encoder);
        return nullptr;
    }
    return encoder;
}

// The NAL units of an encoded frame, each behind its length without the start code, as ours
// hands them out.
std::vector<uint8_t> lengthPrefixed(const SFrameBSInfo& info) {
    std::vector<uint8_t> out;
    if (info.eFrameType == videoFrameTypeSkip)
        return out;
    for (int l = 0; l < info.iLayerNum; ++l) {
        const SLayerBSInfo& layer = info.sLayerInfo[l];
        const uint8_t* nal = layer.pBsBuf;
        for (int n = 0; n < layer.iNalCount; nal += layer.pNalLengthInByte[n], ++n) {
            const uint32_t length = uint32_t(layer.pNalLengthInByte[n] - 4);
            if (layer.pNalLengthInByte[n] <= 4)
                continue;
            const uint8_t prefix[4] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
                                       uint8_t(length)};
            out.insert(out.end(), prefix, prefix + 4);
            out.insert(out.end(), nal + 4, nal + 4 + length);
        }
    }
    return out;
}

// Our encoder and a bare one at the same settings, fed the same frames of one scene. They live
// across the repetitions of the scene, so that both streams go on as a capture's would (an IDR
// frame every 120 frames on both sides) in place of starting again with an IDR frame each time.
struct EncoderPair {
    std::vector<std::vector<uint8_t>> frames;
    YSmartPtr<YMutableMediaType> type = planarType();
    YSmartPtr<YOpenH264Encoder> ours{new YOpenH264Encoder()};
    ISVCEncoder* bare = bareEncoder();
    std::vector<YSmartPtr<YMediaSample>> samples;
    uint64_t encoded = 0;

    explicit EncoderPair(int64_t scene) : frames(h264BenchFrames(scene)) {
        for (const auto& f : frames)
            samples.push_back(YMediaSample::sampleWithBytes(type.get(), f.data(), f.size(), 8, nullptr, 0));
        if (ours->setInputType(type.get()) != 0)
            ours = nullptr;
    }
    ~EncoderPair() {
        if (bare) {
            bare->Uninitialize();
            WelsDestroySVCEncoder(bare);
        }
    }
    EncoderPair(const EncoderPair&) = delete;
    EncoderPair& operator=(const EncoderPair&) = delete;
};

// The pairs of the scenes run so far; released in main.
std::map<int64_t, std::unique_ptr<EncoderPair>>& encoderPairs() {
    static std::map<int64_t, std::unique_ptr<EncoderPair>> pairs;
    return pairs;
}

// Ours beside bare OpenH264, side by side in every iteration (yBenchPairedLoop: the order
// alternates), each encoder fed the same frame in each iteration, the bare one reading the very
// bytes of our sample. Run apart, each in its own benchmark, the two encoded different numbers of
// frames and so a different share of the costly IDR frame that started each run, on frames in
// other memory, at other moments of a loaded machine. Every frame's output is checked to be the
// same bytes on both sides (untimed).
void BM_Paired_OursAgainstBareOpenH264(benchmark::State& state) {
    std::unique_ptr<EncoderPair>& slot = encoderPairs()[state.range(0)];
    if (!slot)
        slot = std::make_unique<EncoderPair>(state.range(0));
    EncoderPair& pair = *slot;
    if (pair.frames.empty() || !pair.ours || !pair.bare) {
        state.SkipWithError("no lavfi picture or encoder set-up");
        return;
    }
    YSmartPtr<YMediaSample> ours;
    SFrameBSInfo info;
    uint64_t bytes = 0, count = 0;
    yBenchPairedLoop(
        state, "an encoder failed or the two encoded other bytes",
        [&] {
            if (pair.ours->processSample(pair.samples[pair.encoded % kFrames].get(), 0) != 0)
                return false;
            ours = pair.ours->takeSample();
            return bool(ours);
        },
        [&] {
            YMediaSample* sample = pair.samples[pair.encoded % kFrames].get();
            const uint8_t* base = sample->buffer()->bytes();
            SSourcePicture picture;
            std::memset(&picture, 0, sizeof(picture));
            picture.iColorFormat = videoFormatI420;
            picture.iPicWidth = kW;
            picture.iPicHeight = kH;
            picture.uiTimeStamp = sample->time() >= 0 ? static_cast<long long>(sample->time() * 1000) : 0;
            picture.iStride[0] = kW;
            picture.iStride[1] = picture.iStride[2] = kW / 2;
            picture.pData[0] = const_cast<uint8_t*>(base);
            picture.pData[1] = const_cast<uint8_t*>(base + kW * kH);
            picture.pData[2] = const_cast<uint8_t*>(base + kW * kH * 5 / 4);
            std::memset(&info, 0, sizeof(info));
            // Ours takes the parameter sets for its output type before its first frame, which
            // moves the library's parameter-set ids: the bare side does the same.
            if (pair.encoded == 0 && pair.bare->EncodeParameterSets(&info) != 0)
                return false;
            return pair.bare->EncodeFrame(&picture, &info) == 0;
        },
        [&] {
            const std::vector<uint8_t> theirs = lengthPrefixed(info);
            YMediaSampleBuffer* out = ours->buffer();
            const bool same = out->length() == theirs.size() &&
                              (theirs.empty() || std::memcmp(out->bytes(), theirs.data(), theirs.size()) == 0);
            // Released before the next frame, so that ours reuses its output buffer as it does for
            // a caller that has sent the sample on.
            ours = nullptr;
            if (!same)
                return false;
            bytes += theirs.size();
            ++count;
            ++pair.encoded;
            return true;
        });
    if (count)
        state.counters["bytes/frame"] = double(bytes) / double(count);
}

}  // namespace

BENCHMARK(BM_Paired_OursAgainstBareOpenH264)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_OpenH264)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_X264)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    YBenchRatioReporter reporter("time ratio");
    if (!reporter.run(argc, argv))
        return 1;
    const std::pair<const char*, const char*> scenes[] = {
        {"scrolling photo", "/0"}, {"1 % change", "/1"}, {"static screen", "/2"}};
    for (const auto& [scene, arg] : scenes) {
        const std::string paired = std::string("BM_Paired_OursAgainstBareOpenH264") + arg;
        reporter.printPairedRatio((std::string(scene) + ", ours / bare OpenH264, side by side").c_str(), paired,
                                  "ours_ms", "theirs_ms", nullptr);
        reporter.printPairedRatio((std::string(scene) + ", ours / bare OpenH264, side by side, CPU time").c_str(),
                                  paired, "ours_cpu_ms", "theirs_cpu_ms", "at most 1.05");
        const std::string ours = std::string("BM_Ours_OpenH264") + arg, x264 = std::string("BM_X264") + arg;
        reporter.printRatio((std::string(scene) + ", ours / x264 ultrafast zerolatency").c_str(), ours, x264);
        reporter.printCounterRatio((std::string(scene) + ", ours / x264 ultrafast zerolatency, CPU time").c_str(),
                                   "cpu_ms", ours, x264, "none");
    }
    encoderPairs().clear();
    benchmark::Shutdown();
    return 0;
}
