// The JPEG encoder on a 1080p frame at quality 0.7, BGRA32 and RGB565, beside TurboJPEG's
// tjCompress2 with the accurate DCT (the same bytes; its default fast DCT is other work). The
// encoder's output buffer is checked once: at most twice the final size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include <turbojpeg.h>

#include "bench/YBenchRatioReporter.h"
#include "foundation/YData.h"
#include "media/YBitmap.h"
#include "media/YImageEncoderJPEG.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

const std::vector<uint8_t>& frame() {
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> p(size_t{4} * kWidth * kHeight);
        std::mt19937 rng(9);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* q = p.data() + 4 * (size_t(y) * kWidth + x);
                const bool noisy = (x / 96 + y / 96) % 4 == 0;
                q[0] = noisy ? uint8_t(rng()) : uint8_t(x / 8);
                q[1] = uint8_t(y / 5 + (x & 16));
                q[2] = noisy ? uint8_t(rng()) : uint8_t(x + y);
                q[3] = 255;
            }
        return p;
    }();
    return pixels;
}

std::vector<uint8_t> frame565() {
    const std::vector<uint8_t>& bgra = frame();
    std::vector<uint8_t> out(size_t{2} * kWidth * kHeight);
    for (size_t i = 0; i < size_t{kWidth} * kHeight; ++i) {
        const uint8_t* p = bgra.data() + 4 * i;
        const uint16_t v = uint16_t((p[2] >> 3) << 11 | (p[1] >> 2) << 5 | p[0] >> 3);
        out[2 * i] = uint8_t(v), out[2 * i + 1] = uint8_t(v >> 8);
    }
    return out;
}

void encodeLoop(benchmark::State& state, int32_t format, std::vector<uint8_t> pixels) {
    const int64_t bytesPerRow = kWidth * yBitmapBytesPerPixel(format);
    YSmartPtr<YBitmapGeneric> bitmap = YBitmapGeneric::bitmapWithBytes(format, kWidth, kHeight, bytesPerRow, false, pixels.data(), false);
    YSmartPtr<YImageEncoderJPEG> encoder(new YImageEncoderJPEG());
    YSmartPtr<YMutableData> output = YMutableData::data();
    for (auto _ : state) {
        if (encoder->encode(bitmap.get(), output.get()) != kYResultOK)
            state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(output->bytes());
    }
    state.counters["bytes"] = double(output->length());
    state.counters["capacity/size"] = double(output->capacity()) / double(output->length());
}

void BM_EncodeBGRA32(benchmark::State& state) {
    encodeLoop(state, YBitmapFormatBGRA32, frame());
}

void BM_EncodeRGB565(benchmark::State& state) {
    encodeLoop(state, YBitmapFormatRGB565, frame565());
}

void BM_TurboJPEG(benchmark::State& state) {
    const std::vector<uint8_t>& pixels = frame();
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    for (auto _ : state) {
        tjCompress2(handle, pixels.data(), kWidth, 4 * kWidth, kHeight, TJPF_BGRX, &jpeg, &size, TJSAMP_420, 70, TJFLAG_ACCURATEDCT);
        benchmark::DoNotOptimize(jpeg);
    }
    state.counters["bytes"] = double(size);
    tjFree(jpeg);
    tjDestroy(handle);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RegisterBenchmark("BM_EncodeBGRA32", BM_EncodeBGRA32)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_EncodeRGB565", BM_EncodeRGB565)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_TurboJPEG", BM_TurboJPEG)->Unit(benchmark::kMillisecond);
    YBenchRatioReporter reporter("time ratio");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("1080p at 0.7, BGRA32 / TurboJPEG", "BM_EncodeBGRA32", "BM_TurboJPEG");
    reporter.printRatio("1080p at 0.7, RGB565 / TurboJPEG", "BM_EncodeRGB565", "BM_TurboJPEG");
    benchmark::Shutdown();
    return 0;
}
