// The OpenH264 encoder beside bare OpenH264 at the same settings and libx264 (its own translation
// unit), one thread, 1080p scenes: a scrolling photo, a 1 % change, a static screen. Time and
// bytes per frame.
#include <benchmark/benchmark.h>

#include <wels/codec_api.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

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
    for (auto _ : state) {
        if (encoder->processSample(samples[count % kFrames].get(), 0) != 0) {
            state.SkipWithError("processSample");
            return;
        }
        bytes += encoder->takeSample()->buffer()->length();
        ++count;
    }
    state.counters["bytes/frame"] = double(bytes) / double(count);
}

void BM_Bare_OpenH264(benchmark::State& state) {
    const auto frames = h264BenchFrames(state.range(0));
    if (frames.empty()) {
        state.SkipWithError("no lavfi picture");
        return;
    }
    ISVCEncoder* encoder = nullptr;
    WelsCreateSVCEncoder(&encoder);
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
    encoder->InitializeExt(&params);
    int format = videoFormatI420;
    encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    uint64_t bytes = 0, count = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& f = frames[count % kFrames];
        SSourcePicture picture;
        std::memset(&picture, 0, sizeof(picture));
        picture.iColorFormat = videoFormatI420;
        picture.iPicWidth = kW;
        picture.iPicHeight = kH;
        picture.iStride[0] = kW;
        picture.iStride[1] = picture.iStride[2] = kW / 2;
        picture.pData[0] = const_cast<uint8_t*>(f.data());
        picture.pData[1] = const_cast<uint8_t*>(f.data() + kW * kH);
        picture.pData[2] = const_cast<uint8_t*>(f.data() + kW * kH * 5 / 4);
        SFrameBSInfo info;
        std::memset(&info, 0, sizeof(info));
        encoder->EncodeFrame(&picture, &info);
        bytes += uint64_t(info.iFrameSizeInBytes);
        ++count;
    }
    encoder->Uninitialize();
    WelsDestroySVCEncoder(encoder);
    state.counters["bytes/frame"] = double(bytes) / double(count);
}

}  // namespace

BENCHMARK(BM_Ours_OpenH264)->Arg(0)->Arg(1)->Arg(2)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bare_OpenH264)->Arg(0)->Arg(1)->Arg(2)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_X264)->Arg(0)->Arg(1)->Arg(2)->Repetitions(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    YBenchRatioReporter reporter("time ratio");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::pair<const char*, const char*> scenes[] = {
        {"scrolling photo", "/0/repeats:3"}, {"1 % change", "/1/repeats:3"}, {"static screen", "/2/repeats:3"}};
    for (const auto& [scene, arg] : scenes) {
        reporter.printRatio((std::string(scene) + ", ours / bare OpenH264").c_str(),
                            std::string("BM_Ours_OpenH264") + arg, std::string("BM_Bare_OpenH264") + arg);
        reporter.printRatio((std::string(scene) + ", ours / x264 ultrafast zerolatency").c_str(),
                            std::string("BM_Ours_OpenH264") + arg, std::string("BM_X264") + arg);
    }
    benchmark::Shutdown();
    return 0;
}
