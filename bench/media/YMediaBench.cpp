// The raw video converter beside the bare libyuv call and libswscale (BGRA and RGB565 to I420,
// RGB565 to BGRA, YV12 to NV12, I420 scaling), and the changed-block detector beside a memcmp of
// the two frames, on 1080p frames of a smooth pattern with boxes.
#include <benchmark/benchmark.h>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/YBenchCPU.h"
#include "bench/YBenchPairedLoop.h"
#include "bench/YBenchRatioReporter.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YRawVideoConverter.h"
#include "media/YRectComputer.h"
#include "media/YRegion.h"

namespace {

constexpr int kW = 1920, kH = 1080;

std::vector<uint8_t> frameBGRA() {
    std::vector<uint8_t> f(size_t(kW) * kH * 4);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint8_t* p = &f[(size_t(y) * kW + x) * 4];
            p[0] = uint8_t(128 + 100 * std::sin(x / 37.0));
            p[1] = uint8_t((x / 40 + y / 40) % 3 ? 200 : 30);
            p[2] = uint8_t(y * 255 / kH);
            p[3] = 0;
        }
    return f;
}

struct I420 {
    int w, h;
    std::vector<uint8_t> y, u, v;
    I420(int width, int height)
        : w(width), h(height), y(size_t(width) * height), u(size_t(width / 2) * (height / 2)),
          v(size_t(width / 2) * (height / 2)) {}
};

bool sameI420(const I420& a, const I420& b) {
    return a.y == b.y && a.u == b.u && a.v == b.v;
}

void BM_Ours_BGRAToI420(benchmark::State& state) {
    const std::vector<uint8_t> f = frameBGRA();
    I420 out(kW, kH);
    YSmartPtr<YRawVideoConverter> converter = YRawVideoConverter::create();
    YBenchThreadCPU cpu;
    for (auto _ : state)
        converter->convertBGRAToI420(f.data(), kW * 4, out.y.data(), kW, out.u.data(), kW / 2, out.v.data(), kW / 2, kW, kH);
    cpu.report(state);
    benchmark::DoNotOptimize(out.y.data());
    I420 peer(kW, kH);
    libyuv::ARGBToI420(f.data(), kW * 4, peer.y.data(), kW, peer.u.data(), kW / 2, peer.v.data(), kW / 2, kW, kH);
    if (!sameI420(out, peer))
        state.SkipWithError("not bare libyuv's planes");
}

void BM_Swscale_BGRAToI420(benchmark::State& state) {
    const std::vector<uint8_t> f = frameBGRA();
    I420 out(kW, kH);
    SwsContext* context = sws_getContext(kW, kH, AV_PIX_FMT_BGRA, kW, kH, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                         nullptr, nullptr);
    const uint8_t* src[1] = {f.data()};
    const int srcStride[1] = {kW * 4};
    uint8_t* dst[3] = {out.y.data(), out.u.data(), out.v.data()};
    const int dstStride[3] = {kW, kW / 2, kW / 2};
    YBenchThreadCPU cpu;
    for (auto _ : state)
        sws_scale(context, src, srcStride, 0, kH, dst, dstStride);
    cpu.report(state);
    sws_freeContext(context);
    benchmark::DoNotOptimize(out.y.data());
}

void BM_Ours_ScaleI420(benchmark::State& state) {
    I420 in(kW, kH), out(1280, 720);
    std::fill(in.y.begin(), in.y.end(), 90);
    YSmartPtr<YRawVideoConverter> converter = YRawVideoConverter::create();
    YBenchThreadCPU cpu;
    for (auto _ : state)
        converter->scaleI420(in.y.data(), kW, in.u.data(), kW / 2, in.v.data(), kW / 2, kW, kH, out.y.data(), 1280,
                             out.u.data(), 640, out.v.data(), 640, 1280, 720, 2);
    cpu.report(state);
    benchmark::DoNotOptimize(out.y.data());
    I420 peer(1280, 720);
    libyuv::I420Scale(in.y.data(), kW, in.u.data(), kW / 2, in.v.data(), kW / 2, kW, kH, peer.y.data(), 1280,
                      peer.u.data(), 640, peer.v.data(), 640, 1280, 720, libyuv::kFilterBilinear);
    if (!sameI420(out, peer))
        state.SkipWithError("not bare libyuv's scaled planes");
}

// The bare libyuv call ours makes, to tell our share of the gap to swscale from libyuv's.
void BM_Libyuv_ScaleI420(benchmark::State& state) {
    I420 in(kW, kH), out(1280, 720);
    std::fill(in.y.begin(), in.y.end(), 90);
    YBenchThreadCPU cpu;
    for (auto _ : state)
        libyuv::I420Scale(in.y.data(), kW, in.u.data(), kW / 2, in.v.data(), kW / 2, kW, kH, out.y.data(), 1280,
                          out.u.data(), 640, out.v.data(), 640, 1280, 720, libyuv::kFilterBilinear);
    cpu.report(state);
    benchmark::DoNotOptimize(out.y.data());
}

void BM_Swscale_ScaleI420(benchmark::State& state) {
    I420 in(kW, kH), out(1280, 720);
    std::fill(in.y.begin(), in.y.end(), 90);
    SwsContext* context = sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, 1280, 720, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                         nullptr, nullptr, nullptr);
    const uint8_t* src[3] = {in.y.data(), in.u.data(), in.v.data()};
    const int srcStride[3] = {kW, kW / 2, kW / 2};
    uint8_t* dst[3] = {out.y.data(), out.u.data(), out.v.data()};
    const int dstStride[3] = {1280, 640, 640};
    YBenchThreadCPU cpu;
    for (auto _ : state)
        sws_scale(context, src, srcStride, 0, kH, dst, dstStride);
    cpu.report(state);
    sws_freeContext(context);
    benchmark::DoNotOptimize(out.y.data());
}

// One bare swscale call over the whole frame, timed; SWS_BILINEAR as everywhere in this file.
void swscaleLoop(benchmark::State& state, AVPixelFormat from, const uint8_t* const source[], const int sourcePitch[],
                 int width, int height, AVPixelFormat to, uint8_t* const destination[], const int destinationPitch[]) {
    SwsContext* context =
        sws_getContext(width, height, from, width, height, to, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!context) {
        state.SkipWithError("sws_getContext");
        return;
    }
    YBenchThreadCPU cpu;
    for (auto _ : state)
        sws_scale(context, source, sourcePitch, 0, height, destination, destinationPitch);
    cpu.report(state);
    sws_freeContext(context);
    benchmark::DoNotOptimize(destination[0]);
}

std::vector<uint8_t> frameRGB565() {
    const std::vector<uint8_t> bgra = frameBGRA();
    std::vector<uint8_t> f(size_t(kW) * kH * 2);
    libyuv::ARGBToRGB565(bgra.data(), kW * 4, f.data(), kW * 2, kW, kH);
    return f;
}

// state.range(0) for the three sides below: 0 RGB565 to I420, 1 RGB565 to BGRA, 2 YV12 to NV12.
struct ConversionFrames {
    std::vector<uint8_t> rgb565 = frameRGB565();
    I420 planar{kW, kH}, out{kW, kH};
    std::vector<uint8_t> bgra = std::vector<uint8_t>(size_t(kW) * kH * 4);
    std::vector<uint8_t> uv = std::vector<uint8_t>(size_t(kW) * kH / 2);
    ConversionFrames() {
        const std::vector<uint8_t> f = frameBGRA();
        libyuv::ARGBToI420(f.data(), kW * 4, planar.y.data(), kW, planar.u.data(), kW / 2, planar.v.data(), kW / 2,
                           kW, kH);
    }
};

void BM_Ours_Conversion(benchmark::State& state) {
    ConversionFrames f;
    YSmartPtr<YRawVideoConverter> converter = YRawVideoConverter::create();
    const I420& p = f.planar;
    YBenchThreadCPU cpu;
    for (auto _ : state) {
        if (state.range(0) == 0)
            converter->convertRGB565ToI420(f.rgb565.data(), kW * 2, f.out.y.data(), kW, f.out.u.data(), kW / 2,
                                           f.out.v.data(), kW / 2, kW, kH);
        else if (state.range(0) == 1)
            converter->convertRGB565ToBGRA(f.rgb565.data(), kW * 2, f.bgra.data(), kW * 4, kW, kH);
        else
            converter->convert_YV12_NV12(p.y.data(), kW, p.u.data(), kW / 2, p.v.data(), kW / 2, f.out.y.data(), kW,
                                         f.uv.data(), kW, kW, kH);
    }
    cpu.report(state);
    benchmark::DoNotOptimize(f.out.y.data());
    benchmark::DoNotOptimize(f.bgra.data());
}

// Ours beside the bare libyuv call it makes, side by side in every iteration on the same source
// and into the same destination (yBenchPairedLoop: the order alternates). Apart, each in its own
// benchmark with its own buffers, the two differed by 10 to 18 % in one run and the other way in
// the next: where the frames lie (huge pages or not, how the buffers alias in the caches) and what
// the rest of the machine did meanwhile, not the call. Both sides' results are compared once,
// before the loop. state.range(0): 0 BGRA to I420, 1 RGB565 to I420, 2 RGB565 to BGRA, 3 YV12 to
// NV12, 4 I420 1080p to 720p (filter 2, as the capture source passes).
void BM_Paired_OursAgainstLibyuv(benchmark::State& state) {
    ConversionFrames f;
    const std::vector<uint8_t> source = frameBGRA();
    I420 scaled(1280, 720);
    YSmartPtr<YRawVideoConverter> converter = YRawVideoConverter::create();
    const I420& p = f.planar;
    const int64_t which = state.range(0);
    const auto ours = [&] {
        switch (which) {
        case 0:
            return converter->convertBGRAToI420(source.data(), kW * 4, f.out.y.data(), kW, f.out.u.data(), kW / 2,
                                                f.out.v.data(), kW / 2, kW, kH) == 0;
        case 1:
            return converter->convertRGB565ToI420(f.rgb565.data(), kW * 2, f.out.y.data(), kW, f.out.u.data(),
                                                  kW / 2, f.out.v.data(), kW / 2, kW, kH) == 0;
        case 2:
            return converter->convertRGB565ToBGRA(f.rgb565.data(), kW * 2, f.bgra.data(), kW * 4, kW, kH) == 0;
        case 3:
            return converter->convert_YV12_NV12(p.y.data(), kW, p.u.data(), kW / 2, p.v.data(), kW / 2,
                                                f.out.y.data(), kW, f.uv.data(), kW, kW, kH) == 0;
        default:
            return converter->scaleI420(p.y.data(), kW, p.u.data(), kW / 2, p.v.data(), kW / 2, kW, kH,
                                        scaled.y.data(), 1280, scaled.u.data(), 640, scaled.v.data(), 640, 1280, 720,
                                        2) == 0;
        }
    };
    const auto theirs = [&] {
        switch (which) {
        case 0:
            return libyuv::ARGBToI420(source.data(), kW * 4, f.out.y.data(), kW, f.out.u.data(), kW / 2,
                                      f.out.v.data(), kW / 2, kW, kH) == 0;
        case 1:
            return libyuv::RGB565ToI420(f.rgb565.data(), kW * 2, f.out.y.data(), kW, f.out.u.data(), kW / 2,
                                        f.out.v.data(), kW / 2, kW, kH) == 0;
        case 2:
            return libyuv::RGB565ToARGB(f.rgb565.data(), kW * 2, f.bgra.data(), kW * 4, kW, kH) == 0;
        case 3:
            return libyuv::I420ToNV12(p.y.data(), kW, p.u.data(), kW / 2, p.v.data(), kW / 2, f.out.y.data(), kW,
                                      f.uv.data(), kW, kW, kH) == 0;
        default:
            return libyuv::I420Scale(p.y.data(), kW, p.u.data(), kW / 2, p.v.data(), kW / 2, kW, kH, scaled.y.data(),
                                     1280, scaled.u.data(), 640, scaled.v.data(), 640, 1280, 720,
                                     libyuv::kFilterBilinear) == 0;
        }
    };
    // Every destination either side writes, in one snapshot.
    const auto written = [&] {
        std::vector<uint8_t> all;
        for (const std::vector<uint8_t>* plane :
             {&f.out.y, &f.out.u, &f.out.v, &f.bgra, &f.uv, &scaled.y, &scaled.u, &scaled.v})
            all.insert(all.end(), plane->begin(), plane->end());
        return all;
    };
    if (!ours()) {
        state.SkipWithError("ours failed");
        return;
    }
    const std::vector<uint8_t> fromOurs = written();
    if (!theirs() || written() != fromOurs) {
        state.SkipWithError("not bare libyuv's result");
        return;
    }
    yBenchPairedLoop(state, "a side failed", ours, theirs);
}

void BM_Swscale_Conversion(benchmark::State& state) {
    ConversionFrames f;
    const uint8_t* rgb565[1] = {f.rgb565.data()};
    const int rgb565Pitch[1] = {kW * 2};
    const uint8_t* planar[3] = {f.planar.y.data(), f.planar.u.data(), f.planar.v.data()};
    const int planarPitch[3] = {kW, kW / 2, kW / 2};
    uint8_t* i420[3] = {f.out.y.data(), f.out.u.data(), f.out.v.data()};
    uint8_t* bgra[1] = {f.bgra.data()};
    const int bgraPitch[1] = {kW * 4};
    uint8_t* nv12[2] = {f.out.y.data(), f.uv.data()};
    const int nv12Pitch[2] = {kW, kW};
    if (state.range(0) == 0)
        swscaleLoop(state, AV_PIX_FMT_RGB565LE, rgb565, rgb565Pitch, kW, kH, AV_PIX_FMT_YUV420P, i420, planarPitch);
    else if (state.range(0) == 1)
        swscaleLoop(state, AV_PIX_FMT_RGB565LE, rgb565, rgb565Pitch, kW, kH, AV_PIX_FMT_BGRA, bgra, bgraPitch);
    else
        swscaleLoop(state, AV_PIX_FMT_YUV420P, planar, planarPitch, kW, kH, AV_PIX_FMT_NV12, nv12, nv12Pitch);
}

// Change 3 touches about half of the 8 x 8 blocks, picked by a hash: runs of every length on
// every block row, as a scrolled page of text gives.
bool scatteredBlock(int bx, int by) {
    return (uint32_t(bx * 8 * 2654435761u) ^ uint32_t(by * 8 * 40503u)) >> 7 & 1;
}

// state.range(0): 0 identical frames, 1 one changed pixel, 2 every pixel changed, 3 scattered
// blocks (one pixel in each).
YSmartPtr<YMediaSampleBuffer> secondFrame(const std::vector<uint8_t>& first, int64_t change) {
    YSmartPtr<YMediaSampleBuffer> buffer(new YMediaSampleBuffer(first.data(), first.size()));
    if (change == 1)
        buffer->mutableBytes()[(size_t(700) * kW + 900) * 4] ^= 1;
    if (change == 2)
        for (uint64_t i = 0; i < buffer->length(); i += 4)
            buffer->mutableBytes()[i] ^= 1;
    if (change == 3)
        for (int by = 0; by < kH / 8; ++by)
            for (int bx = 0; bx < kW / 8; ++bx)
                if (scatteredBlock(bx, by))
                    buffer->mutableBytes()[(size_t(by) * 8 * kW + size_t(bx) * 8) * 4] ^= 1;
    return buffer;
}

constexpr int kBlocksAcross = kW / 8, kBlocksDown = kH / 8;

// The blocks frame b must give against frame a, row-major, 1 a changed block.
std::vector<uint8_t> expectedBlocks(int64_t change) {
    std::vector<uint8_t> blocks(size_t(kBlocksAcross) * kBlocksDown, change == 2);
    if (change == 1)
        blocks[size_t(700 / 8) * kBlocksAcross + 900 / 8] = 1;
    if (change == 3)
        for (int by = 0; by < kBlocksDown; ++by)
            for (int bx = 0; bx < kBlocksAcross; ++bx)
                blocks[size_t(by) * kBlocksAcross + bx] = scatteredBlock(bx, by);
    return blocks;
}

// The blocks a region covers; empty when a rectangle is not whole blocks inside the frame.
std::vector<uint8_t> blocksOf(YRegion* region) {
    std::vector<uint8_t> blocks(size_t(kBlocksAcross) * kBlocksDown, 0);
    for (int32_t i = 0; i < region->rectCount(); ++i) {
        const YIntRect r = region->rectAtIndex(i);
        if (r.x % 8 || r.y % 8 || r.width % 8 || r.height % 8 || r.x < 0 || r.y < 0 || r.x + r.width > kW ||
            r.y + r.height > kH)
            return {};
        for (int64_t by = r.y / 8; by < (r.y + r.height) / 8; ++by)
            for (int64_t bx = r.x / 8; bx < (r.x + r.width) / 8; ++bx)
                blocks[size_t(by) * kBlocksAcross + size_t(bx)] = 1;
    }
    return blocks;
}

// The rows memcmp finds differing.
int expectedRows(int64_t change) {
    if (change != 3)
        return change == 0 ? 0 : change == 1 ? 1 : kH;
    int rows = 0;
    for (int by = 0; by < kH / 8; ++by) {
        bool any = false;
        for (int bx = 0; bx < kW / 8; ++bx)
            any = any || scatteredBlock(bx, by);
        rows += any;
    }
    return rows;
}

void BM_Ours_Detector(benchmark::State& state) {
    const std::vector<uint8_t> f = frameBGRA();
    YSmartPtr<YMediaSampleBuffer> a(new YMediaSampleBuffer(f.data(), f.size()));
    YSmartPtr<YMediaSampleBuffer> b = secondFrame(f, state.range(0));
    YSmartPtr<YRectComputer> detector = YRectComputer::rectComputer();
    detector->setFrame(a.get(), kW, kH, kW * 4);
    detector->changedRegion();
    // Checked once before the loop: the frames alternate, each compared with the other.
    detector->setFrame(b.get(), kW, kH, kW * 4);
    if (blocksOf(detector->changedRegion().get()) != expectedBlocks(state.range(0))) {
        state.SkipWithError("wrong region");
        return;
    }
    int32_t rects = 0;
    bool flip = true;
    YBenchThreadCPU cpu;
    for (auto _ : state) {
        detector->setFrame((flip ? a : b).get(), kW, kH, kW * 4);
        rects = detector->changedRegion()->rectCount();
        flip = !flip;
    }
    cpu.report(state);
    benchmark::DoNotOptimize(rects);
}

// One memcmp a row: it stops at a row's first differing byte, so where every row differs early
// (change 2) it reads a small part of what any exact detector must; printed without a target.
void BM_Memcmp_Detector(benchmark::State& state) {
    const std::vector<uint8_t> f = frameBGRA();
    YSmartPtr<YMediaSampleBuffer> b = secondFrame(f, state.range(0));
    const auto differingRows = [&] {
        int rows = 0;
        for (int y = 0; y < kH; ++y)
            rows += std::memcmp(f.data() + size_t(y) * kW * 4, b->bytes() + size_t(y) * kW * 4, kW * 4) != 0;
        return rows;
    };
    if (differingRows() != expectedRows(state.range(0))) {
        state.SkipWithError("wrong count of differing rows");
        return;
    }
    int result = 0;
    YBenchThreadCPU cpu;
    for (auto _ : state)
        result += differingRows();
    cpu.report(state);
    benchmark::DoNotOptimize(result);
}

// The detector's target: one memcmp over a whole pair of identical frames, which reads every
// byte of both, the same figure for every detector case.
void BM_Memcmp_WholeFrame(benchmark::State& state) {
    const std::vector<uint8_t> f = frameBGRA();
    YSmartPtr<YMediaSampleBuffer> b = secondFrame(f, 0);
    if (std::memcmp(f.data(), b->bytes(), f.size()) != 0) {
        state.SkipWithError("frames differ");
        return;
    }
    int result = 0;
    YBenchThreadCPU cpu;
    for (auto _ : state)
        result += std::memcmp(f.data(), b->bytes(), f.size()) != 0;
    cpu.report(state);
    benchmark::DoNotOptimize(result);
}

// A plain detector doing the work ours does: each block's rows compared with memcmp until one
// differs, the changed blocks marked in a map.
void BM_BlockMemcmp_Detector(benchmark::State& state) {
    const std::vector<uint8_t> f = frameBGRA();
    YSmartPtr<YMediaSampleBuffer> b = secondFrame(f, state.range(0));
    std::vector<uint8_t> blocks(size_t(kBlocksAcross) * kBlocksDown);
    const auto markBlocks = [&] {
        constexpr size_t kStride = size_t(kW) * 4;
        for (int by = 0; by < kBlocksDown; ++by)
            for (int bx = 0; bx < kBlocksAcross; ++bx) {
                const size_t first = size_t(by) * 8 * kStride + size_t(bx) * 8 * 4;
                uint8_t changed = 0;
                for (size_t row = 0; row < 8 && !changed; ++row)
                    changed = std::memcmp(f.data() + first + row * kStride, b->bytes() + first + row * kStride,
                                          8 * 4) != 0;
                blocks[size_t(by) * kBlocksAcross + bx] = changed;
            }
    };
    markBlocks();
    if (blocks != expectedBlocks(state.range(0))) {
        state.SkipWithError("wrong blocks");
        return;
    }
    YBenchThreadCPU cpu;
    for (auto _ : state) {
        markBlocks();
        benchmark::DoNotOptimize(blocks.data());
        benchmark::ClobberMemory();
    }
    cpu.report(state);
}

}  // namespace

BENCHMARK(BM_Ours_BGRAToI420);
BENCHMARK(BM_Swscale_BGRAToI420);
BENCHMARK(BM_Ours_ScaleI420);
BENCHMARK(BM_Libyuv_ScaleI420);
BENCHMARK(BM_Swscale_ScaleI420);
BENCHMARK(BM_Ours_Conversion)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Paired_OursAgainstLibyuv)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4);
BENCHMARK(BM_Swscale_Conversion)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Ours_Detector)->Arg(0)->Arg(1)->Arg(2)->Arg(3);
BENCHMARK(BM_Memcmp_Detector)->Arg(0)->Arg(1)->Arg(2)->Arg(3);
BENCHMARK(BM_Memcmp_WholeFrame);
BENCHMARK(BM_BlockMemcmp_Detector)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

int main(int argc, char** argv) {
    YBenchRatioReporter reporter("time ratio");
    if (!reporter.run(argc, argv))
        return 1;
    // Each ratio twice: of the wall time, and of the thread's CPU time, which load elsewhere on the
    // machine moves much less.
    const auto printRatios = [&](const std::string& label, const std::string& ours, const std::string& theirs,
                                 const char* target) {
        reporter.printRatio(label.c_str(), ours, theirs);
        reporter.printCounterRatio((label + ", CPU time").c_str(), "cpu_ms", ours, theirs, target);
    };
    // Ours against the bare libyuv call, side by side in one benchmark: the paired wall and CPU
    // times.
    const auto printPaired = [&](const std::string& label, const char* arg, const char* target) {
        const std::string benchmark = std::string("BM_Paired_OursAgainstLibyuv/") + arg;
        reporter.printPairedRatio((label + ", ours / bare libyuv, side by side").c_str(), benchmark, "ours_ms",
                                  "theirs_ms", nullptr);
        reporter.printPairedRatio((label + ", ours / bare libyuv, side by side, CPU time").c_str(), benchmark,
                                  "ours_cpu_ms", "theirs_cpu_ms", target);
    };
    printPaired("BGRA to I420", "0", "at most 1.05");
    printRatios("BGRA to I420, ours / swscale", "BM_Ours_BGRAToI420", "BM_Swscale_BGRAToI420", "none");
    printRatios("I420 1080p to 720p, ours / swscale", "BM_Ours_ScaleI420", "BM_Swscale_ScaleI420", "at most 1.1");
    printPaired("I420 1080p to 720p", "4", "none");
    printRatios("I420 1080p to 720p, bare libyuv / swscale", "BM_Libyuv_ScaleI420", "BM_Swscale_ScaleI420", "none");
    const std::tuple<const char*, const char*, const char*> conversions[] = {
        {"RGB565 to I420", "/0", "1"}, {"RGB565 to BGRA", "/1", "2"}, {"YV12 to NV12", "/2", "3"}};
    for (const auto& [label, arg, paired] : conversions) {
        printPaired(label, paired, "none");
        printRatios(std::string(label) + ", ours / swscale", std::string("BM_Ours_Conversion") + arg,
                    std::string("BM_Swscale_Conversion") + arg, "none");
    }
    // The three cases (0 to 2) are held to the whole-frame memcmp; the scattered blocks (3)
    // are printed against it without a target.
    for (const char* arg : {"0", "1", "2", "3"}) {
        const std::string label = std::string("detector, change ") + arg + ", ours / ";
        const std::string ours = std::string("BM_Ours_Detector/") + arg;
        printRatios(label + "whole-frame memcmp of identical frames", ours, "BM_Memcmp_WholeFrame",
                    arg[0] == '3' ? "none" : "at most 1.3");
        printRatios(label + "row memcmp of the same frames", ours, std::string("BM_Memcmp_Detector/") + arg, "none");
        printRatios(label + "per-block memcmp", ours, std::string("BM_BlockMemcmp_Detector/") + arg, "none");
    }
    benchmark::Shutdown();
    return 0;
}
