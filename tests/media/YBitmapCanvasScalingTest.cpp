/*
 * Pins how YBitmapCanvas scales, clips, blends and stretches one bitmap into another. The tests
 * wrap pixel buffers in WrappedBitmap, draw through a canvas made for the target, and then compare
 * the target's raw bytes with an expected result. That result comes from a Python script for the
 * sweep over sizes and formats, from an unclipped drawing for the clipping case, and from values
 * worked out by hand elsewhere. Targets that should stay untouched are first filled with a known
 * byte, so that a stray write shows.
 */
#include "media/YBitmapCanvas.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/media/BitmapTestSupport.h"

namespace {

// The scaler bit for bit against the numpy transcription of its rules, in every format.
TEST(YBitmapCanvasScalingTest, MatchesReference) {
    if (!ytest::requirePeer(haveNumpy(), "python3 with numpy"))
        return;
    // sw x sh is the whole source bitmap, a is the rectangle read from it, and dw x dh is the
    // target, which the drawing fills completely. Sides of 1 appear on both ends because they
    // leave no span between a first and a last pixel to interpolate over.
    const struct {
        const char* name;
        int64_t sw, sh;
        YIntRect a;
        int64_t dw, dh;
    } rows[] = {
        {"two pixels to three", 2, 1, {0, 0, 2, 1}, 3, 1},
        {"2x2 to 3x3", 2, 2, {0, 0, 2, 2}, 3, 3},
        {"one column source", 1, 6, {0, 0, 1, 6}, 5, 4},
        {"one row source", 7, 1, {0, 0, 7, 1}, 3, 9},
        {"one pixel to many", 1, 1, {0, 0, 1, 1}, 4, 4},
        {"to one pixel", 13, 11, {2, 3, 9, 7}, 1, 1},
        {"one wide destination", 13, 11, {0, 0, 13, 11}, 1, 6},
        {"one high destination", 13, 11, {1, 1, 12, 10}, 6, 1},
        {"sub-rectangle at the bottom edge", 17, 9, {3, 4, 11, 5}, 23, 7},
        {"upscale", 5, 3, {0, 0, 5, 3}, 17, 10},
        {"1080p to 720p", 1920, 1080, {0, 0, 1920, 1080}, 1280, 720},
    };
    ytest::TemporaryDirectory dir("g28-scale");
    uint32_t seed = 1;
    for (const auto& row : rows) {
        for (int32_t format : {YBitmapFormatRGBA32, YBitmapFormatBGRA32, YBitmapFormatRGB555, YBitmapFormatRGB565}) {
            SCOPED_TRACE(std::string(row.name) + " format " + std::to_string(format));
            // The big row only in one 32-bit and one 16-bit format (the oracle is slow).
            if (row.sw == 1920 && (format == YBitmapFormatBGRA32 || format == YBitmapFormatRGB555))
                continue;
            WrappedBitmap source(format, row.sw, row.sh);
            // The seed moves on for each case that runs, so no two drawings share their pixels by
            // construction.
            source.randomize(seed++);
            // The 0xA5 fill makes a pixel that the scaler misses differ, almost surely, from the
            // expected one.
            WrappedBitmap out(format, row.dw, row.dh, 0xA5);
            YBitmapCanvas::canvasWithBitmap(out.bitmap.get())
                ->drawBitmapInRect(source.bitmap.get(), row.a, YIntRect{0, 0, row.dw, row.dh});
            writeFileBytes(dir / "src", source.pixels.data(), source.pixels.size());
            // Both 32-bit orders share one kind because each byte is scaled alike whichever
            // channel it holds. The 16-bit pixels must be split into fields first, and 555 and 565
            // split differently.
            const char* kind = format == YBitmapFormatRGB555 ? "555" : format == YBitmapFormatRGB565 ? "565" : "32";
            char args[256];
            std::snprintf(args, sizeof args, "%s '%s' %lld %lld %lld %lld %lld %lld %lld %lld '%s'", kind,
                          (dir / "src").c_str(), (long long)row.sw, (long long)row.sh, (long long)row.a.x,
                          (long long)row.a.y, (long long)row.a.width, (long long)row.a.height, (long long)row.dw,
                          (long long)row.dh, (dir / "out").c_str());
            // The script reads dir/src and leaves its result in dir/out. The next case reuses both
            // names, so the result has to be read back within this iteration.
            ASSERT_TRUE(runPythonPeer("bitmap_scale_reference.py", args));
            const std::vector<uint8_t> expected = readFileBytes(dir / "out");
            // The sizes must agree before the loop below, which indexes out.pixels by the expected
            // length.
            ASSERT_EQ(expected.size(), out.pixels.size());
            // Counting the differences reports a mismatch as one number instead of printing two
            // buffers of up to 1280 x 720 x 4 bytes.
            size_t differing = 0;
            for (size_t i = 0; i < expected.size(); ++i)
                differing += expected[i] != out.pixels[i];
            EXPECT_EQ(differing, 0u);
        }
    }
}

TEST(YBitmapCanvasScalingTest, TruncatedMiddleAndEdgeRules) {
    // Two pixels of all 0 and all 255 to three: the middle is truncated.
    WrappedBitmap source(YBitmapFormatRGBA32, 2, 1);
    std::memset(source.pixel(1, 0), 0xFF, 4);
    WrappedBitmap out(YBitmapFormatRGBA32, 3, 1);
    YBitmapCanvas::canvasWithBitmap(out.bitmap.get())->drawBitmapInRect(source.bitmap.get(), {0, 0, 2, 1}, {0, 0, 3, 1});
    // The outer pixels are the source's own two. The middle one lies halfway, at 127.5, and is
    // stored as 127 in all four bytes, alpha included.
    const std::vector<uint8_t> expected = {0, 0, 0, 0, 127, 127, 127, 127, 255, 255, 255, 255};
    EXPECT_EQ(out.pixels, expected);
}

// Destination pixels outside the target are skipped; the rest are those of an unclipped drawing.
TEST(YBitmapCanvasScalingTest, DestinationClips) {
    WrappedBitmap source(YBitmapFormatRGB565, 9, 7);
    source.randomize(7);
    WrappedBitmap whole(YBitmapFormatRGB565, 20, 15);
    YBitmapCanvas::canvasWithBitmap(whole.bitmap.get())->drawBitmapInRect(source.bitmap.get(), {0, 0, 9, 7}, {0, 0, 20, 15});
    WrappedBitmap part(YBitmapFormatRGB565, 10, 8, 0);
    // The 20 x 15 target starts at (-6, -4) and so covers the 10 x 8 bitmap with parts cut off on
    // every side. Pixel (0, 0) here is pixel (6, 4) of the whole drawing. Clipping must therefore
    // not restart the sampling at the first visible pixel.
    YBitmapCanvas::canvasWithBitmap(part.bitmap.get())->drawBitmapInRect(source.bitmap.get(), {0, 0, 9, 7}, {-6, -4, 20, 15});
    for (int64_t y = 0; y < 8; ++y)
        for (int64_t x = 0; x < 10; ++x)
            ASSERT_EQ(std::memcmp(part.pixel(x, y), whole.pixel(x + 6, y + 4), 2), 0) << x << "," << y;
}

TEST(YBitmapCanvasScalingTest, RefusedDrawingsLeaveTheTarget) {
    // The target is always 5 x 5, a size that none of these source rectangles has, so every row
    // asks for real scaling. A rectangle that leaves the source is refused as a whole here, not
    // trimmed: {1, 0, 8, 8} would need column 8 of a source with columns 0 to 7.
    const struct {
        const char* name;
        int32_t sourceFormat;
        int64_t sw;
        YIntRect a;
    } rows[] = {
        {"formats differ", YBitmapFormatRGB565, 8, {0, 0, 8, 8}},
        {"source rectangle past the right", YBitmapFormatRGBA32, 8, {1, 0, 8, 8}},
        {"source rectangle left of the source", YBitmapFormatRGBA32, 8, {-1, 0, 4, 4}},
        {"empty source rectangle", YBitmapFormatRGBA32, 8, {0, 0, 0, 4}},
        {"wider than the 16.16 step allows", YBitmapFormatRGBA32, 32769, {0, 0, 32769, 1}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WrappedBitmap source(row.sourceFormat, row.sw, 8);
        WrappedBitmap out(YBitmapFormatRGBA32, 5, 5, 0x5A);
        YBitmapCanvas::canvasWithBitmap(out.bitmap.get())->drawBitmapInRect(source.bitmap.get(), row.a, {0, 0, 5, 5});
        // 5 x 5 pixels of 4 bytes make the 100 bytes, all still at their fill value.
        EXPECT_EQ(out.pixels, std::vector<uint8_t>(100, 0x5A));
    }
    // Equal sizes copy through the writers, converting, and clip to both bitmaps.
    WrappedBitmap red565(YBitmapFormatRGB565, 2, 2);
    const uint16_t redPixel = 0xF800;
    for (int i = 0; i < 4; ++i)
        std::memcpy(red565.pixels.data() + 2 * i, &redPixel, 2);
    WrappedBitmap out(YBitmapFormatBGRA32, 3, 3, 0);
    // Only source pixel (1, 1) exists inside the rectangle {1, 1, 2, 2}, so only target pixel (1,
    // 1) is written. Neither the differing formats nor the overhanging rectangle is a reason to
    // refuse when the sizes are equal.
    YBitmapCanvas::canvasWithBitmap(out.bitmap.get())->drawBitmapInRect(red565.bitmap.get(), {1, 1, 2, 2}, {1, 1, 2, 2});
    // BGRA byte order: blue 0, green 0, red 255 and an opaque alpha, which the 16-bit source does
    // not carry.
    EXPECT_EQ(std::memcmp(out.pixel(1, 1), "\x00\x00\xff\xff", 4), 0);
    EXPECT_EQ(out.pixel(2, 1)[3], 0);  // the source's column 2 does not exist
    EXPECT_EQ(out.pixel(1, 2)[3], 0);
}

TEST(YBitmapCanvasScalingTest, CompositeBlendsAndClips) {
    WrappedBitmap target(YBitmapFormatRGBA32, 2, 2, 100);
    WrappedBitmap source(YBitmapFormatRGBA32, 2, 2, 0);
    YSmartPtr<YBitmapCanvas> canvas = YBitmapCanvas::canvasWithBitmap(target.bitmap.get());
    // Transparent and premultiplied: nothing changes.
    canvas->compositeBitmap(source.bitmap.get(), 0, 0, true);
    EXPECT_EQ(target.pixels, std::vector<uint8_t>(16, 100));
    // Straight alpha 51 (0.2) of colour 200 over 100, from (-1, -1): only target pixel (0, 0).
    for (int64_t i = 0; i < 4; ++i)
        std::memcpy(source.pixel(i % 2, i / 2), "\xc8\xc8\xc8\x33", 4);
    canvas->compositeBitmap(source.bitmap.get(), -1, -1, false);
    EXPECT_EQ(target.pixel(0, 0)[0], 120);  // 100 x 0.8 + 200 x 0.2
    EXPECT_EQ(target.pixel(0, 0)[3], 90);   // 100 x 0.8 + 51 x 0.2, truncated
    EXPECT_EQ(target.pixel(1, 0)[0], 100);
    EXPECT_EQ(target.pixel(0, 1)[0], 100);
}

TEST(YBitmapCanvasScalingTest, StretchableRepeatsTheBand) {
    // A 4-pixel row 0 1 2 3 with the band over pixels 1-2, stretched to 8: 0, then 1 2 1 2 1 2, then 3.
    WrappedBitmap source(YBitmapFormatRGBA32, 4, 1);
    for (uint8_t i = 0; i < 4; ++i)
        source.pixel(i, 0)[0] = i;
    WrappedBitmap out(YBitmapFormatRGBA32, 8, 2);
    YSmartPtr<YBitmapCanvas> canvas = YBitmapCanvas::canvasWithBitmap(out.bitmap.get());
    // The band is given as fractions of the source: 0.25 x 4 = column 1, 0.5 x 4 = 2 columns wide,
    // and the full height. The columns outside it keep their width of 1 each, which leaves 8 - 2 =
    // 6 columns for three repeats of the band.
    canvas->drawStretchable(source.bitmap.get(), 0.25, 0, 0.5, 1);
    const uint8_t expected[] = {0, 1, 2, 1, 2, 1, 2, 3};
    for (int64_t x = 0; x < 8; ++x) {
        EXPECT_EQ(out.pixel(x, 0)[0], expected[x]) << x;
        EXPECT_EQ(out.pixel(x, 1)[0], expected[x]) << x;
    }
    // A band of nothing draws nothing (and does not divide by zero).
    WrappedBitmap untouched(YBitmapFormatRGBA32, 8, 2, 9);
    YBitmapCanvas::canvasWithBitmap(untouched.bitmap.get())->drawStretchable(source.bitmap.get(), 0.25, 0, 0, 1);
    EXPECT_EQ(untouched.pixels, std::vector<uint8_t>(64, 9));
    // 16-bit into 32-bit: two bytes copied, alpha made opaque.
    WrappedBitmap narrow(YBitmapFormatRGB565, 1, 1, 0x12);
    WrappedBitmap wide(YBitmapFormatRGBA32, 1, 1, 0);
    // The pixel's two bytes arrive unchanged as the first two bytes of the target. No 565 to RGBA
    // colour conversion takes place on this path.
    YBitmapCanvas::canvasWithBitmap(wide.bitmap.get())->drawStretchable(narrow.bitmap.get(), 0, 0, 1, 1);
    EXPECT_EQ(wide.pixels, (std::vector<uint8_t>{0x12, 0x12, 0, 255}));
}

}  // namespace
