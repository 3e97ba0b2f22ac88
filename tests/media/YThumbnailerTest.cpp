#include "media/YThumbnailer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/YData.h"
#include "media/YBitmapCanvas.h"
#include "media/YImageEncoderJPEG.h"
#include "tests/media/BitmapTestSupport.h"

namespace {

// Left half red, right half blue (RGBA32).
WrappedBitmap halves(int64_t width, int64_t height) {
    WrappedBitmap b(YBitmapFormatRGBA32, width, height);
    YSmartPtr<YBitmapCanvas> canvas = YBitmapCanvas::canvasWithBitmap(b.bitmap.get());
    canvas->fillRect(0xFF0000FF, {0, 0, width / 2, height});
    canvas->fillRect(0xFFFF0000, {width / 2, 0, width - width / 2, height});
    return b;
}

uint32_t at(YBitmap* b, int64_t x, int64_t y) {
    uint32_t v;
    std::memcpy(&v, b->rowPointer(y) + 4 * x, 4);
    return v;
}

TEST(YThumbnailerTest, ModesSizeAndPlaceTheSource) {
    YSmartPtr<YImageEncoderJPEG> encoder(new YImageEncoderJPEG());
    YSmartPtr<YThumbnailer> thumbnailer = YThumbnailer::thumbnailerWithSize(64, 64, encoder.get());
    WrappedBitmap source = halves(200, 100);
    const uint32_t green = 0xFF00FF00;
    const struct {
        const char* name;
        int32_t mode;
        int64_t width, height;
        uint32_t topLeft, bottomRight, centre;  // centre: the pixel at (width / 2 - 1, height / 2)
    } rows[] = {
        {"fit and shrink", YThumbnailModeFitShrink, 64, 32, 0xFF0000FF, 0xFFFF0000, 0xFF0000FF},
        {"stretch", YThumbnailModeStretch, 64, 64, 0xFF0000FF, 0xFFFF0000, 0xFF0000FF},
        {"fit with bars", YThumbnailModeFitBars, 64, 64, green, green, 0xFF0000FF},
        // The centred 100 x 100 square of the source: both halves meet in the middle.
        {"fill and crop", YThumbnailModeFillCrop, 64, 64, 0xFF0000FF, 0xFFFF0000, 0xFF0000FF},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YMutableData> data = thumbnailer->thumbnailFromBitmap(source.bitmap.get(), row.mode, green);
        ASSERT_TRUE(data);
        EXPECT_EQ(static_cast<const uint8_t*>(data->bytes())[0], 0xFF);
        YBitmap* thumbnail = thumbnailer->bitmap();
        ASSERT_EQ(thumbnail->size().width, row.width);
        ASSERT_EQ(thumbnail->size().height, row.height);
        EXPECT_EQ(at(thumbnail, 0, 0), row.topLeft);
        EXPECT_EQ(at(thumbnail, row.width - 1, row.height - 1), row.bottomRight);
        EXPECT_EQ(at(thumbnail, row.width / 2 - 1, row.height / 2), row.centre);
    }
}

// Size, aspect and offsets come from the source rectangle.
TEST(YThumbnailerTest, RectangleDecidesTheFit) {
    YSmartPtr<YImageEncoderJPEG> encoder(new YImageEncoderJPEG());
    YSmartPtr<YThumbnailer> thumbnailer = YThumbnailer::thumbnailerWithSize(64, 64, encoder.get());
    WrappedBitmap source = halves(200, 100);
    // A tall strip of the blue half: fit gives 16 x 64, all blue.
    ASSERT_TRUE(thumbnailer->thumbnailFromRect(source.bitmap.get(), YThumbnailModeFitShrink, 0, {120, 0, 25, 100}));
    EXPECT_EQ(thumbnailer->bitmap()->size().width, 16);
    EXPECT_EQ(at(thumbnailer->bitmap(), 0, 0), 0xFFFF0000u);
    // Cropping a wide rectangle of the red half keeps to that rectangle.
    ASSERT_TRUE(thumbnailer->thumbnailFromRect(source.bitmap.get(), YThumbnailModeFillCrop, 0, {0, 0, 100, 50}));
    EXPECT_EQ(at(thumbnailer->bitmap(), 63, 63), 0xFF0000FFu);
    // Empty sources and rectangles give nothing.
    WrappedBitmap empty(YBitmapFormatRGBA32, 0, 0);
    EXPECT_FALSE(thumbnailer->thumbnailFromBitmap(empty.bitmap.get(), YThumbnailModeFitBars, 0));
    EXPECT_FALSE(thumbnailer->thumbnailFromRect(source.bitmap.get(), YThumbnailModeFitBars, 0, {0, 0, 0, 10}));
    EXPECT_FALSE(YThumbnailer::thumbnailerWithSize(64, 64, nullptr));
}

}  // namespace
