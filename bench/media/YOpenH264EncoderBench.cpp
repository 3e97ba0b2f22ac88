// The OpenH264 encoder beside bare OpenH264 at the same settings, one thread, 1080p frames of a
// scrolling pattern: time and bytes per frame.
#include <benchmark/benchmark.h>

#include <wels/codec_api.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench/YBenchRatioReporter.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "media/YOpenH264Encoder.h"

namespace {

constexpr int kW = 1920, kH = 1080, kFrames = 8;

// kFrames planar 4:2:0 frames, each the pattern moved up by 4 rows.
std::vector<std::vector<uint8_t>> scrollingFrames() {
    std::vector<uint8_t> tall(size_t(kW) * (kH + 4 * kFrames));
    for (int y = 0; y < kH + 4 * kFrames; ++y)
        for (int x = 0; x < kW; ++x)
            tall[size_t(y) * kW + x] = uint8_t((x / 24 + y / 24) % 2 ? 200 : 128 + 60 * std::sin(x / 30.0 + y / 17.0));
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < kFrames; ++f) {
        std::vector<uint8_t> frame(tall.begin() + ptrdiff_t(4 * f) * kW, tall.begin() + ptrdiff_t(4 * f + kH) * kW);
        frame.resize(size_t(kW) * kH * 3 / 2, 128);
        frames.push_back(std::move(frame));
    }
    return frames;
}

YSmartPtr<YMutableMediaType> planarType() {
    YSmartPtr<YMutableMediaType> type = YMutableMediaType::videoType(kYMediaTypeYV12);
    for (auto [key, value] : {std::pair{kYMediaTypeWidth, kW}, {kYMediaTypeHeight, kH}, {kYMediaTypeYOffset, 0},
                              {kYMediaTypeYPitch, kW}, {kYMediaTypeUOffset, kW * kH}, {kYMediaTypeUPitch, kW / 2},
                              {kYMediaTypeVOffset, kW * kH * 5 / 4}, {kYMediaTypeVPitch, kW / 2}})
        type->setIntAttribute(key, value);
    return type;
}

void BM_Ours_OpenH264(benchmark::State& state) {
    const auto frames = scrollingFrames();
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
    const auto frames = scrollingFrames();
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

BENCHMARK(BM_Ours_OpenH264)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bare_OpenH264)->Repetitions(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    YBenchRatioReporter reporter("time ratio");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("scrolling 1080p, ours / bare OpenH264", "BM_Ours_OpenH264/repeats:3",
                        "BM_Bare_OpenH264/repeats:3");
    benchmark::Shutdown();
    return 0;
}
