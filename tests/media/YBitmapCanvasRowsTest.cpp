#include "media/YBitmapCanvasRowsPrivate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "media/YBitmapCanvasPrivate.h"
#include "tests/media/BitmapTestSupport.h"

using namespace ycanvas;
using ymedia::kernelName;

namespace {

// Every SIMD kernel the processor runs draws the plain kernel's bytes: odd widths for the vector
// tails, clipping on either side (with and without the unweighted last pixel), one-column sources
// (which take the plain rows) and source rectangles on the bitmap's right and bottom edge, where a
// read past the rectangle would leave the exact-size pixel buffer.
TEST(YBitmapCanvasRowsTest, EveryKernelDrawsThePlainBytes) {
    struct Case {
        std::string name;
        int64_t sw, sh;
        YIntRect a;
        int64_t tw, th;
        YIntRect d;
    };
    std::vector<Case> cases = {
        {"clipped on both sides", 19, 7, {0, 0, 19, 7}, 31, 6, {-5, -2, 50, 9}},
        {"clipped on the left", 19, 7, {2, 1, 17, 6}, 33, 5, {-7, 0, 40, 5}},
        {"clipped on the right", 40, 5, {0, 0, 40, 5}, 20, 5, {3, 0, 27, 3}},
        {"rectangle on the right and bottom edge", 23, 9, {5, 3, 18, 6}, 29, 11, {0, 0, 29, 11}},
        {"one column source", 1, 9, {0, 0, 1, 9}, 13, 4, {0, 0, 13, 4}},
        {"two columns stretched", 2, 3, {0, 0, 2, 3}, 77, 9, {0, 0, 77, 9}},
        {"1080p to 720p", 1920, 1080, {0, 0, 1920, 1080}, 1280, 720, {0, 0, 1280, 720}},
        {"720p to 1080p", 1280, 720, {0, 0, 1280, 720}, 1920, 1080, {0, 0, 1920, 1080}},
    };
    // Every destination width from 1 to 41 over down- and upscaling sources.
    for (int64_t sw : {2, 9, 64})
        for (int64_t dw = 1; dw <= 41; ++dw)
            cases.push_back({std::to_string(sw) + " to " + std::to_string(dw),
                             sw,
                             5,
                             {0, 0, sw, 5},
                             dw,
                             4,
                             {0, 0, dw, 4}});
    uint32_t seed = 40;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        WrappedBitmap source(YBitmapFormatRGBA32, row.sw, row.sh);
        source.randomize(seed++);
        WrappedBitmap plain(YBitmapFormatRGBA32, row.tw, row.th, 0x3C);
        Surface src(source.bitmap.get());
        drawScaled(src, Surface(plain.bitmap.get()), row.a, row.d, RowKernel::kPlain);
        for (RowKernel kernel : rowKernels()) {
            SCOPED_TRACE(kernelName(kernel));
            WrappedBitmap out(YBitmapFormatRGBA32, row.tw, row.th, 0x3C);
            drawScaled(src, Surface(out.bitmap.get()), row.a, row.d, kernel);
            ASSERT_EQ(out.pixels, plain.pixels);
        }
    }
}

// The row kernels alone at the weights where their arithmetic changes: column weights around
// 32768 (the SIMD multiply reads 16-bit weights as signed), 0 and 65535, every row weight, and
// channels differing by up to 255 either way.
TEST(YBitmapCanvasRowsTest, EveryKernelWeighsLikeThePlainRows) {
    std::mt19937 rng(3);
    const uint32_t edges[] = {0, 1, 2, 255, 256, 32767, 32768, 32769, 65280, 65534, 65535};
    constexpr int64_t kSourceWidth = 50;
    std::vector<uint8_t> source(4 * kSourceWidth);
    for (uint8_t& b : source)
        b = rng() % 3 == 0 ? uint8_t(rng()) : rng() % 2 ? 0 : 255;
    for (size_t n = 0; n <= 37; ++n) {
        SCOPED_TRACE(n);
        ScaleColumns c;
        c.sourceWidth = kSourceWidth;
        c.i1 = static_cast<int64_t>(n);
        // The last pixel unweighted in odd lengths, every pixel weighed in even ones.
        c.last = n % 2 ? static_cast<int64_t>(n) - 1 : -1;
        for (size_t k = 0; k < n; ++k) {
            c.p.push_back(static_cast<uint32_t>(rng() % (kSourceWidth - 1)));
            c.fx.push_back(k % 3 == 2 ? rng() % 65536 : edges[(k + n) % std::size(edges)]);
        }
        if (c.last >= 0)
            c.fx.back() = 0;
        std::vector<uint32_t> top(n), bottom(n);
        scaleRow32(RowKernel::kPlain, source.data(), c, top.data());
        for (size_t k = 0; k < n; ++k)
            bottom[k] = static_cast<uint32_t>(rng());
        for (RowKernel kernel : rowKernels()) {
            SCOPED_TRACE(kernelName(kernel));
            ScaleColumns weighed = c;
            fillKernelWeights(kernel, &weighed);
            std::vector<uint32_t> row(n);
            scaleRow32(kernel, source.data(), weighed, row.data());
            ASSERT_EQ(row, top);
            for (uint32_t w = 0; w < 256; ++w) {
                std::vector<uint8_t> expected(4 * n), blended(4 * n);
                blendRows32(RowKernel::kPlain, top.data(), bottom.data(), n, w * 256, expected.data());
                blendRows32(kernel, top.data(), bottom.data(), n, w * 256, blended.data());
                ASSERT_EQ(blended, expected) << "row weight " << w;
            }
        }
    }
}

// Every RGB565 value widened by every kernel in both byte orders, in one row of all values and in
// rows of every length up to 40 (every vector tail) from scattered starts.
TEST(YBitmapCanvasRowsTest, EveryKernelWidensLikeThePlainRows) {
    std::vector<uint8_t> values(2 * 65536);
    for (uint32_t v = 0; v < 65536; ++v)
        std::memcpy(values.data() + 2 * v, &v, 2);
    for (bool bgra : {false, true}) {
        SCOPED_TRACE(bgra ? "BGRA32" : "RGBA32");
        for (RowKernel kernel : rowKernels()) {
            SCOPED_TRACE(kernelName(kernel));
            std::vector<uint8_t> expected(4 * 65536), widened(4 * 65536);
            widenRow565(RowKernel::kPlain, values.data(), expected.data(), 65536, bgra);
            widenRow565(kernel, values.data(), widened.data(), 65536, bgra);
            ASSERT_EQ(widened, expected);
            for (int64_t n = 0; n <= 40; ++n) {
                for (int64_t start : {n, (4099 * n + 1) % 65000, 65536 - n}) {
                    const uint8_t* src = values.data() + 2 * start;
                    // One pixel more than written, which must keep its fill.
                    std::vector<uint8_t> a(4 * static_cast<size_t>(n) + 4, 0x77), b(a);
                    widenRow565(RowKernel::kPlain, src, a.data(), n, bgra);
                    widenRow565(kernel, src, b.data(), n, bgra);
                    ASSERT_EQ(b, a) << n << " pixels from " << start;
                }
            }
        }
    }
}

}  // namespace
