// The capture source's readSample beside the bare work it wraps, on a 1080p lavfi testsrc2 frame
// served from memory (the window server's own copy is not measured): the unscaled 32-bit frame
// beside a memcpy of it, the scaled one beside the bare pixman calls, the 4:2:0 planes and the
// 16-bit frames beside the bare libyuv calls.
#include <benchmark/benchmark.h>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale.h>
#include <pixman.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/YBenchRatioReporter.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "media/linux/YVideoInLinux.h"
#include "tests/media/linux/FakeWinSrvConnection.h"
#include "tests/support/YTestChildProcess.h"

namespace {

constexpr int kW = 1920, kH = 1080, kScaledW = 1280, kScaledH = 720;

// testsrc2's first frame as B, G, R, X; empty when ffmpeg failed.
const std::vector<uint8_t>& testFrame() {
    static const std::vector<uint8_t> frame = [] {
        ytest::ProcessResult made =
            ytest::runProcess({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080",
                               "-frames:v", "1", "-pix_fmt", "bgr0", "-f", "rawvideo", "pipe:"},
                              {}, 60);
        if (!made.ran || made.status != 0 || made.out.size() != size_t(kW) * kH * 4)
            return std::vector<uint8_t>();
        return std::vector<uint8_t>(made.out.begin(), made.out.end());
    }();
    return frame;
}

// A connection whose monitor holds the test frame, at 32 bits or converted to RGB565.
YSmartPtr<ytest::FakeConnection> connectionWithFrame(int32_t bits) {
    YSmartPtr<ytest::FakeConnection> connection(new ytest::FakeConnection(0, kW, kH, bits));
    const std::vector<uint8_t>& frame = testFrame();
    if (bits == 32)
        std::memcpy(connection->pixel(0, 0), frame.data(), frame.size());
    else
        libyuv::ARGBToRGB565(frame.data(), kW * 4, connection->pixel(0, 0), int(connection->pitch()), kW, kH);
    return connection;
}

// state.range(0): bits per pixel of the frame; range(1): output subtype; range(2): output width.
void BM_Ours_ReadSample(benchmark::State& state) {
    if (testFrame().empty()) {
        state.SkipWithError("no lavfi frame");
        return;
    }
    const auto bits = int32_t(state.range(0));
    const auto subtype = int32_t(state.range(1));
    const int64_t width = state.range(2), height = width * kH / kW;
    YSmartPtr<ytest::FakeConnection> connection = connectionWithFrame(bits);
    YSmartPtr<YVideoInLinux> source(new YVideoInLinux(YSmartPtr<YWinSrvConnection>(connection.get())));
    if (source->setOutputType(YMediaType::videoType(subtype)) != 0) {
        state.SkipWithError("setOutputType");
        return;
    }
    source->setCaptureDisplay(0, 4, {0, 0, kW, kH}, {0, 0, width, height});
    const YIntRect everything{0, 0, kW, kH};
    YSmartPtr<YMediaSample> sample;
    for (auto _ : state) {
        // The previous frame is done with, as a consumer that encodes each frame before the next
        // read has it: its buffer goes back to the pool and is the one filled again.
        sample = nullptr;
        source->screenContentChanged(0, &everything);
        bool gotFrame = false;
        if (source->readSample(&sample, &gotFrame) != 0 || !gotFrame) {
            state.SkipWithError("readSample");
            return;
        }
    }
    benchmark::DoNotOptimize(sample.get());
}

void BM_Memcpy_Frame(benchmark::State& state) {
    const std::vector<uint8_t>& frame = testFrame();
    std::vector<uint8_t> out(frame.size());
    for (auto _ : state) {
        std::memcpy(out.data(), frame.data(), frame.size());
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(out.data());
}

// 1080p to 720p, the source's pixman calls without the source.
void BM_Pixman_Scale(benchmark::State& state) {
    std::vector<uint8_t> frame = testFrame();
    std::vector<uint8_t> out(size_t(kScaledW) * kScaledH * 4);
    for (auto _ : state) {
        pixman_image_t* from = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH,
                                                        reinterpret_cast<uint32_t*>(frame.data()), kW * 4);
        pixman_image_t* to = pixman_image_create_bits(PIXMAN_a8r8g8b8, kScaledW, kScaledH,
                                                      reinterpret_cast<uint32_t*>(out.data()), kScaledW * 4);
        pixman_transform_t transform;
        const pixman_fixed_t inverse = pixman_double_to_fixed(double(kW) / kScaledW);
        pixman_transform_init_scale(&transform, inverse, inverse);
        pixman_image_set_transform(from, &transform);
        pixman_image_set_filter(from, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD);
        pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, kScaledW, kScaledH);
        pixman_image_unref(from);
        pixman_image_unref(to);
    }
    benchmark::DoNotOptimize(out.data());
}

struct Planes {
    std::vector<uint8_t> y, u, v;
    Planes(int width, int height)
        : y(size_t(width) * height),
          u(size_t(width / 2) * (height / 2)),
          v(size_t(width / 2) * (height / 2)) {}
};

// state.range(0): 0 straight to 1080p planes, 1 to 1080p planes and then scaled to 720p.
void BM_Libyuv_BGRAToI420(benchmark::State& state) {
    const std::vector<uint8_t>& frame = testFrame();
    Planes full(kW, kH), scaled(kScaledW, kScaledH);
    for (auto _ : state) {
        libyuv::ARGBToI420(frame.data(), kW * 4, full.y.data(), kW, full.u.data(), kW / 2, full.v.data(),
                           kW / 2, kW, kH);
        if (state.range(0))
            libyuv::I420Scale(full.y.data(), kW, full.u.data(), kW / 2, full.v.data(), kW / 2, kW, kH,
                              scaled.y.data(), kScaledW, scaled.u.data(), kScaledW / 2, scaled.v.data(),
                              kScaledW / 2, kScaledW, kScaledH, libyuv::kFilterBilinear);
    }
    benchmark::DoNotOptimize(scaled.y.data());
}

// state.range(0): 0 RGB565 to B, G, R, A; 1 RGB565 to 4:2:0 planes.
void BM_Libyuv_RGB565(benchmark::State& state) {
    std::vector<uint8_t> frame565(size_t(kW) * kH * 2);
    libyuv::ARGBToRGB565(testFrame().data(), kW * 4, frame565.data(), kW * 2, kW, kH);
    std::vector<uint8_t> bgra(size_t(kW) * kH * 4);
    Planes planes(kW, kH);
    for (auto _ : state) {
        if (state.range(0))
            libyuv::RGB565ToI420(frame565.data(), kW * 2, planes.y.data(), kW, planes.u.data(), kW / 2,
                                 planes.v.data(), kW / 2, kW, kH);
        else
            libyuv::RGB565ToARGB(frame565.data(), kW * 2, bgra.data(), kW * 4, kW, kH);
    }
    benchmark::DoNotOptimize(bgra.data());
    benchmark::DoNotOptimize(planes.y.data());
}

}  // namespace

BENCHMARK(BM_Ours_ReadSample)
    ->ArgNames({"bits", "subtype", "width"})
    ->Args({32, kYMediaTypeRGBA, kW})
    ->Args({32, kYMediaTypeRGBA, kScaledW})
    ->Args({32, kYMediaTypeYV12, kW})
    ->Args({32, kYMediaTypeYV12, kScaledW})
    ->Args({16, kYMediaTypeRGBA, kW})
    ->Args({16, kYMediaTypeYV12, kW})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy_Frame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pixman_Scale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libyuv_BGRAToI420)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libyuv_RGB565)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    YBenchRatioReporter reporter("time ratio");
    if (!reporter.run(argc, argv))
        return 1;
    // Google Benchmark's names of the interleaved runs.
    auto ours = [](int bits, int subtype, int width) {
        return "BM_Ours_ReadSample/bits:" + std::to_string(bits) + "/subtype:" + std::to_string(subtype) +
               "/width:" + std::to_string(width);
    };
    reporter.printRatio("unscaled 201, readSample / memcpy", ours(32, kYMediaTypeRGBA, kW),
                        "BM_Memcpy_Frame");
    reporter.printRatio("201 1080p to 720p, readSample / bare pixman", ours(32, kYMediaTypeRGBA, kScaledW),
                        "BM_Pixman_Scale");
    reporter.printRatio("300 1080p, readSample / bare libyuv", ours(32, kYMediaTypeYV12, kW),
                        "BM_Libyuv_BGRAToI420/0");
    reporter.printRatio("300 1080p to 720p, readSample / bare libyuv", ours(32, kYMediaTypeYV12, kScaledW),
                        "BM_Libyuv_BGRAToI420/1");
    reporter.printRatio("16-bit 201, readSample / bare libyuv", ours(16, kYMediaTypeRGBA, kW),
                        "BM_Libyuv_RGB565/0");
    reporter.printRatio("16-bit 300, readSample / bare libyuv", ours(16, kYMediaTypeYV12, kW),
                        "BM_Libyuv_RGB565/1");
    benchmark::Shutdown();
    return 0;
}
