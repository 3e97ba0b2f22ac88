// drawBitmapInRect of an RGBA32 1920 x 1080 frame into 1280 x 720, beside pixman's and libyuv's
// bilinear scaling of the same frame, and a memcpy of the output as the floor. The repetitions of
// all four interleave; the drawing is checked once, outside the timed loop, against the plain
// row kernel's bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include <libyuv/scale_argb.h>
#include <pixman.h>

#include "bench/YBenchCPU.h"
#include "bench/YBenchRatioReporter.h"
#include "media/YBitmap.h"
#include "media/YBitmapCanvas.h"
#include "media/YBitmapCanvasPrivate.h"
#include "media/YBitmapCanvasRowsPrivate.h"

namespace {

// The scale is 1.5 both ways, so most output pixels fall between source pixels and need real
// interpolation.
constexpr int kSourceWidth = 1920, kSourceHeight = 1080, kWidth = 1280, kHeight = 720;

// A frame with smooth areas and noise, as a desktop has both.
const std::vector<uint8_t>& sourcePixels() {
    // Built on the first call and then shared. Each caller asks for it before its timed loop, so
    // the building is never measured, and the fixed seed gives the same frame in each run.
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> p(size_t{4} * kSourceWidth * kSourceHeight);
        std::mt19937 rng(5);
        for (int y = 0; y < kSourceHeight; ++y)
            for (int x = 0; x < kSourceWidth; ++x) {
                uint8_t* q = p.data() + 4 * (size_t(y) * kSourceWidth + x);
                // Squares of 64 pixels, of which one in three is noisy, along diagonals: x = 0 and
                // x = 192 in the top row start noisy squares, x = 64 and x = 128 smooth ones.
                const bool noisy = (x / 64 + y / 64) % 3 == 0;
                // The narrowing wraps the ramp every 256 pixels, which also puts sharp edges into
                // the smooth areas.
                q[0] = noisy ? uint8_t(rng()) : uint8_t(x);
                q[1] = noisy ? uint8_t(rng()) : uint8_t(y);
                q[2] = uint8_t(x + y);
                q[3] = 255;
            }
        return p;
    }();
    return pixels;
}

void BM_DrawBitmapInRect(benchmark::State& state) {
    std::vector<uint8_t> src = sourcePixels();
    // The comparison after the loop reads this vector directly, so it depends on the bitmap
    // drawing into this memory. Resizing the vector while the bitmap exists would break that.
    std::vector<uint8_t> dst(size_t{4} * kWidth * kHeight);
    YSmartPtr<YBitmapGeneric> source =
        YBitmapGeneric::bitmapWithBytes(YBitmapFormatRGBA32, kSourceWidth, kSourceHeight, 4 * kSourceWidth, false, src.data(), false);
    YSmartPtr<YBitmapGeneric> target =
        YBitmapGeneric::bitmapWithBytes(YBitmapFormatRGBA32, kWidth, kHeight, 4 * kWidth, false, dst.data(), false);
    YSmartPtr<YBitmapCanvas> canvas = YBitmapCanvas::canvasWithBitmap(target.get());
    const YIntRect from{0, 0, kSourceWidth, kSourceHeight}, to{0, 0, kWidth, kHeight};
    // Created right before the loop and reported right after it, so that neither the set-up above
    // nor the check below is counted.
    YBenchThreadCPU cpu;
    for (auto _ : state) {
        canvas->drawBitmapInRect(source.get(), from, to);
        benchmark::DoNotOptimize(dst.data());
    }
    cpu.report(state);
    std::vector<uint8_t> plain(dst.size());
    YSmartPtr<YBitmapGeneric> plainTarget = YBitmapGeneric::bitmapWithBytes(
        YBitmapFormatRGBA32, kWidth, kHeight, 4 * kWidth, false, plain.data(), false);
    // Draws the same rectangles with the kernel named explicitly, into a second buffer. dst still
    // holds the last iteration's output at this point.
    ycanvas::drawScaled(ycanvas::Surface(source.get()), ycanvas::Surface(plainTarget.get()), from, to,
                        ycanvas::RowKernel::kPlain);
    // Compares the whole buffers, alpha included, so a difference of one in a single channel is
    // enough to mark the run as failed.
    if (plain != dst)
        state.SkipWithError("the dispatched kernel's bytes differ from the plain kernel's");
}

// The SSE2 rows on their own, for processors without AVX2.
void BM_DrawScaledSSE2(benchmark::State& state) {
    std::vector<uint8_t> src = sourcePixels();
    std::vector<uint8_t> dst(size_t{4} * kWidth * kHeight);
    YSmartPtr<YBitmapGeneric> source = YBitmapGeneric::bitmapWithBytes(
        YBitmapFormatRGBA32, kSourceWidth, kSourceHeight, 4 * kSourceWidth, false, src.data(), false);
    YSmartPtr<YBitmapGeneric> target = YBitmapGeneric::bitmapWithBytes(YBitmapFormatRGBA32, kWidth, kHeight,
                                                                       4 * kWidth, false, dst.data(), false);
    // The surfaces are built once and drawScaled is called directly, so this loop leaves out
    // whatever the canvas does around the kernel.
    const ycanvas::Surface from(source.get()), to(target.get());
    YBenchThreadCPU cpu;
    for (auto _ : state) {
        ycanvas::drawScaled(from, to, {0, 0, kSourceWidth, kSourceHeight}, {0, 0, kWidth, kHeight},
                            ycanvas::RowKernel::kSSE2);
        benchmark::DoNotOptimize(dst.data());
    }
    cpu.report(state);
}

// ARGBScale filters the four channels alike, so the channel order of the frame does not matter
// here.
void BM_LibyuvARGBScale(benchmark::State& state) {
    const std::vector<uint8_t>& src = sourcePixels();
    std::vector<uint8_t> dst(size_t{4} * kWidth * kHeight);
    YBenchThreadCPU cpu;
    for (auto _ : state) {
        libyuv::ARGBScale(src.data(), 4 * kSourceWidth, kSourceWidth, kSourceHeight, dst.data(), 4 * kWidth, kWidth, kHeight,
                          libyuv::kFilterBilinear);
        benchmark::DoNotOptimize(dst.data());
    }
    cpu.report(state);
}

void BM_PixmanBilinear(benchmark::State& state) {
    std::vector<uint8_t> src = sourcePixels();
    std::vector<uint8_t> dst(size_t{4} * kWidth * kHeight);
    // pixman names a format from the high bits down, so on a little-endian machine a8b8g8r8 lies
    // in memory as R, G, B, A.
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8b8g8r8, kSourceWidth, kSourceHeight,
                                                 reinterpret_cast<uint32_t*>(src.data()), 4 * kSourceWidth);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8b8g8r8, kWidth, kHeight, reinterpret_cast<uint32_t*>(dst.data()), 4 * kWidth);
    pixman_transform_t transform;
    // A pixman transform maps destination coordinates to source ones, so the factor is source /
    // destination, 1920 / 1280 = 1.5, and not its inverse. 1.5 is exact in 16.16 fixed point.
    pixman_transform_init_scale(&transform, pixman_double_to_fixed(double(kSourceWidth) / kWidth),
                                pixman_double_to_fixed(double(kSourceHeight) / kHeight));
    pixman_image_set_transform(s, &transform);
    // Without this pixman would take the nearest pixel, which is much less work than the bilinear
    // scaling it is compared with.
    pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    YBenchThreadCPU cpu;
    for (auto _ : state) {
        // PIXMAN_OP_SRC overwrites the destination without blending, and the size given is that of
        // the output.
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        benchmark::DoNotOptimize(dst.data());
    }
    cpu.report(state);
    // The images only borrow the vectors' memory, so dropping the references frees the image
    // objects and leaves the pixels to the vectors.
    pixman_image_unref(s);
    pixman_image_unref(d);
}

void BM_MemcpyOutput(benchmark::State& state) {
    const std::vector<uint8_t>& src = sourcePixels();
    std::vector<uint8_t> dst(size_t{4} * kWidth * kHeight);
    YBenchThreadCPU cpu;
    for (auto _ : state) {
        // Copies as many bytes as the output has, 4 * 1280 * 720 = 3,686,400, which are the first
        // 480 rows of the source.
        std::memcpy(dst.data(), src.data(), dst.size());
        benchmark::DoNotOptimize(dst.data());
    }
    cpu.report(state);
}

}  // namespace

// Registers the benchmarks by hand, runs them through the reporter and then prints the ratios. The
// ratio calls find results by name, so the strings there must match those registered here.
int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("BM_DrawBitmapInRect", BM_DrawBitmapInRect)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DrawScaledSSE2", BM_DrawScaledSSE2)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LibyuvARGBScale", BM_LibyuvARGBScale)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_PixmanBilinear", BM_PixmanBilinear)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_MemcpyOutput", BM_MemcpyOutput)->Unit(benchmark::kMillisecond);
    YBenchRatioReporter reporter("time ratio");
    if (!reporter.run(argc, argv))
        return 1;
    // Ours comes first, so a ratio below 1 means ours is the faster. This one is on time, the next
    // on the cpu_ms counter.
    reporter.printRatio("1080p to 720p, ours / libyuv ARGBScale", "BM_DrawBitmapInRect", "BM_LibyuvARGBScale");
    reporter.printCounterRatio("1080p to 720p, CPU time, ours / libyuv ARGBScale", "cpu_ms",
                               "BM_DrawBitmapInRect", "BM_LibyuvARGBScale", "at most 1.5");
    reporter.printCounterRatio("1080p to 720p, CPU time, ours with the SSE2 rows / libyuv ARGBScale",
                               "cpu_ms", "BM_DrawScaledSSE2", "BM_LibyuvARGBScale",
                               "none (processors without AVX2)");
    reporter.printRatio("1080p to 720p, ours / pixman bilinear", "BM_DrawBitmapInRect", "BM_PixmanBilinear");
    reporter.printRatio("1080p to 720p, ours / memcpy of the output", "BM_DrawBitmapInRect", "BM_MemcpyOutput");
    benchmark::Shutdown();
    return 0;
}
