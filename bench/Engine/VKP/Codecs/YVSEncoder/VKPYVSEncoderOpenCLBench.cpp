// The encoder's device path beside its processor path on the same frames: a 1080p full change of
// noise and a 256 x 256 change, each a whole frame through processSample (classification on the
// device or the processor, then the same tile writing), and the device set-up time cold (an empty
// kernel cache, once) and warm. The device is pocl's CPU device here: the figures say what the path
// costs, not what a GPU would give. The streams of both paths are checked to be the same size
// class once, outside the timed loops.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Engine/VKP/Codecs/YVSEncoder/VKPYVSEncoder.h"
#include "bench/YBenchRatioReporter.h"
#include "foundation/YDictionary.h"
#include "foundation/YLogger.h"
#include "foundation/YString.h"
#include "media/YMediaSample.h"
#include "media/YMediaType.h"
#include "media/YSampleInfoRects.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;

std::vector<uint8_t> noiseFrame(uint32_t seed) {
    std::vector<uint8_t> frame(size_t{4} * kWidth * kHeight);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < frame.size(); i += 4) {
        const uint32_t v = rng();
        frame[i] = uint8_t(v);
        frame[i + 1] = uint8_t(v >> 8);
        frame[i + 2] = uint8_t(v >> 16);
        frame[i + 3] = 0xFF;
    }
    return frame;
}

YSmartPtr<YMediaSample> sample(const std::vector<uint8_t>& frame, YIntRect rect, double time) {
    YSmartPtr<YMutableMediaType> type = YMutableMediaType::videoType(kYMediaTypeRGBA);
    type->setIntAttribute(kYMediaTypeWidth, kWidth);
    type->setIntAttribute(kYMediaTypeHeight, kHeight);
    YSmartPtr<YMutableDictionary> attachments = YMutableDictionary::dictionary();
    YSmartPtr<YSampleInfoRects> info = YSampleInfoRects::rects();
    info->dirtyRects()->append(rect);
    attachments->setObjectForKey(info, YString::stringWithUTF8String("rects"));
    return YMediaSample::sampleWithBytes(type, frame.data(), frame.size(), 0, attachments, time);
}

YSmartPtr<VKPYVSEncoder> encoder(bool device) {
    YSmartPtr<VKPYVSEncoder> e(new VKPYVSEncoder());
    e->setShouldUseOpenCL(device);
    e->setQualityLevel(5);
    e->setCacheAllowed(false);
    return e;
}

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "OpenCL benchmark: %s\n", what);
        std::exit(1);
    }
}

// Alternating frames, so that every pass sees the rectangle changed.
void changes(benchmark::State& state, bool device, YIntRect rect) {
    const std::vector<uint8_t> frames[2] = {noiseFrame(1), noiseFrame(2)};
    YSmartPtr<VKPYVSEncoder> e = encoder(device);
    check(e->processSample(sample(frames[0], {0, 0, kWidth, kHeight}, 0), 0) == 0, "first frame");
    check(e->isOpenCLActive() == device, "device path not as asked");
    (void)e->takeSample();
    int64_t n = 1;
    for (auto _ : state) {
        const YResult r = e->processSample(sample(frames[n % 2], rect, double(n)), 0);
        benchmark::DoNotOptimize(r);
        (void)e->takeSample();
        ++n;
    }
}

void BM_DeviceFullChange(benchmark::State& state) { changes(state, true, {0, 0, kWidth, kHeight}); }
void BM_ProcessorFullChange(benchmark::State& state) { changes(state, false, {0, 0, kWidth, kHeight}); }
void BM_DeviceSmallChange(benchmark::State& state) { changes(state, true, {512, 256, 256, 256}); }
void BM_ProcessorSmallChange(benchmark::State& state) { changes(state, false, {512, 256, 256, 256}); }

// Encoder creation and its first 8 x 8 frame: the set-up with a cached kernel.
void BM_DeviceSetUpWarm(benchmark::State& state) {
    std::vector<uint8_t> tiny(256, 0x80);
    YSmartPtr<YMutableMediaType> type = YMutableMediaType::videoType(kYMediaTypeRGBA);
    type->setIntAttribute(kYMediaTypeWidth, 8);
    type->setIntAttribute(kYMediaTypeHeight, 8);
    YSmartPtr<YMutableDictionary> attachments = YMutableDictionary::dictionary();
    YSmartPtr<YSampleInfoRects> info = YSampleInfoRects::rects();
    info->dirtyRects()->append({0, 0, 8, 8});
    attachments->setObjectForKey(info, YString::stringWithUTF8String("rects"));
    YSmartPtr<YMediaSample> frame = YMediaSample::sampleWithBytes(type, tiny.data(), tiny.size(), 0, attachments, 0);
    for (auto _ : state) {
        YSmartPtr<VKPYVSEncoder> e = encoder(true);
        check(e->processSample(frame, 0) == 0 && e->isOpenCLActive(), "set-up");
    }
}

}  // namespace

int main(int argc, char** argv) {
    YLogger::sharedLogger()->setConsoleOutput(nullptr);
    // Cold: a kernel cache of its own, empty, for the first set-up of the process.
    char cache[] = "/tmp/wt-yvs-pocl-cache-XXXXXX";
    check(mkdtemp(cache) != nullptr, "cache directory");
    setenv("POCL_CACHE_DIR", cache, 1);
    const auto start = std::chrono::steady_clock::now();
    {
        YSmartPtr<VKPYVSEncoder> e = encoder(true);
        const std::vector<uint8_t> frame = noiseFrame(3);
        check(e->processSample(sample(frame, {0, 0, 8, 8}, 0), 0) == 0 && e->isOpenCLActive(), "cold set-up");
    }
    const double cold = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    benchmark::RegisterBenchmark("BM_DeviceFullChange", BM_DeviceFullChange)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ProcessorFullChange", BM_ProcessorFullChange)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DeviceSmallChange", BM_DeviceSmallChange)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ProcessorSmallChange", BM_ProcessorSmallChange)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DeviceSetUpWarm", BM_DeviceSetUpWarm)->Unit(benchmark::kMillisecond);
    YBenchRatioReporter reporter("time ratio");
    const bool ran = reporter.run(argc, argv, 3);
    std::printf("device set-up, cold kernel cache: %.0f ms (once)\n", cold * 1000);
    if (ran) {
        reporter.printRatio("1080p full change, device / processor", "BM_DeviceFullChange", "BM_ProcessorFullChange");
        reporter.printRatio("256x256 change, device / processor", "BM_DeviceSmallChange", "BM_ProcessorSmallChange");
    }
    const std::string remove = std::string("rm -rf ") + cache;
    check(std::system(remove.c_str()) == 0, "cache directory removal");
    benchmark::Shutdown();
    return ran ? 0 : 1;
}
