/*
 * Pins the memory side of YBitmapGeneric: how its layout is computed, when it reallocates, who
 * owns the pixels, and how it fails. A bitmap starts with a format and no memory, and gets its
 * pixels either from a resize call or from a caller's buffer that it wraps or copies. The tests
 * move bitmaps between these states and check row length, byte count, ownership and pointers after
 * each step. A failed resize has to bring the bitmap back to the empty state, not keep the earlier
 * pixels.
 */
#include "media/YBitmap.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/YString.h"

TEST(YBitmapTest, EmptyBitmap) {
    YSmartPtr<YBitmapGeneric> bitmap = YBitmapGeneric::bitmapWithFormat(YBitmapFormatBGRA32);
    // Without a buffer the count is -1, which sets this state apart from a 0 x 0 bitmap that has
    // been resized and reports 0.
    EXPECT_EQ(bitmap->byteCount(), -1);
    EXPECT_EQ(bitmap->bytes(), nullptr);
    EXPECT_EQ(bitmap->size().width, 0);
    EXPECT_EQ(bitmap->size().height, 0);
    EXPECT_EQ(bitmap->format(), YBitmapFormatBGRA32);
}

TEST(YBitmapTest, LayoutTable) {
    // The resize rows fit a width rounded up to a multiple of 8 and a height rounded likewise with
    // 8 spare rows added. For 13 x 10 in RGBA32 that is 16 x 4 = 64 bytes per row and 16 + 8 = 24
    // rows; 1 x 1 in RGB555 gives 16 bytes and 16 rows. With a minimum row length nothing is
    // rounded: the row is the larger of the minimum and width x bytes per pixel, and just the real
    // rows are counted, so 100 x 10 with 512 gives 5120.
    const struct {
        const char* name;
        int32_t format;
        int64_t width, height, minimumBytesPerRow;  // minimum -1: resize
        int64_t bytesPerRow, byteCount;
    } rows[] = {
        {"RGBA32 13x10", YBitmapFormatRGBA32, 13, 10, -1, 64, 64 * 24},
        {"RGB565 13x10", YBitmapFormatRGB565, 13, 10, -1, 32, 32 * 24},
        {"RGB565 16x16", YBitmapFormatRGB565, 16, 16, -1, 32, 32 * 24},
        {"RGB555 1x1", YBitmapFormatRGB555, 1, 1, -1, 16, 16 * 16},
        {"0x0 still allocates the spare rows", YBitmapFormatRGBA32, 0, 0, -1, 0, 0},
        {"rows of 100 pixels", YBitmapFormatRGBA32, 100, 10, 0, 400, 4000},
        {"minimum row above the pixels", YBitmapFormatRGBA32, 100, 10, 512, 512, 5120},
        {"minimum row below the pixels", YBitmapFormatBGRA32, 100, 10, 100, 400, 4000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YBitmapGeneric> bitmap = YBitmapGeneric::bitmapWithFormat(row.format);
        // Start from another size so that the call below always reallocates.
        ASSERT_EQ(bitmap->resize(1, 2), kYResultOK);
        const YResult result = row.minimumBytesPerRow < 0
                                   ? bitmap->resize(row.width, row.height)
                                   : bitmap->resizeWithBytesPerRow(row.width, row.height, row.minimumBytesPerRow);
        ASSERT_EQ(result, kYResultOK);
        EXPECT_EQ(bitmap->bytesPerRow(), row.bytesPerRow);
        EXPECT_EQ(bitmap->byteCount(), row.byteCount);
        // This holds for the 0 x 0 row too: its byte count is 0, but the pointer must not be null.
        EXPECT_NE(bitmap->bytes(), nullptr);
        EXPECT_EQ(bitmap->rowPointer(1), bitmap->bytes() + row.bytesPerRow);
    }
}

TEST(YBitmapTest, ResizeToSameSizeKeepsPixels) {
    YSmartPtr<YBitmapGeneric> bitmap = YBitmapGeneric::bitmapWithFormat(YBitmapFormatRGBA32);
    ASSERT_EQ(bitmap->resize(4, 4), kYResultOK);
    // The pointer is kept to show that a resize to the present size neither moves nor clears the
    // pixels.
    uint8_t* before = bitmap->bytes();
    before[0] = 0x7E;
    ASSERT_EQ(bitmap->resize(4, 4), kYResultOK);
    EXPECT_EQ(bitmap->bytes(), before);
    EXPECT_EQ(bitmap->bytes()[0], 0x7E);
}

TEST(YBitmapTest, WrapperLeavesCallerBufferAlone) {
    uint8_t pixels[2 * 8] = {};
    std::memset(pixels, 0x11, sizeof pixels);
    YSmartPtr<YBitmapGeneric> bitmap =
        YBitmapGeneric::bitmapWithBytes(YBitmapFormatRGBA32, 2, 2, 8, true, pixels, false);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->byteCount(), 16);
    EXPECT_EQ(bitmap->bytes(), pixels);
    EXPECT_FALSE(bitmap->ownsBytes());
    EXPECT_TRUE(bitmap->flipped());
    // Growing a wrapped bitmap switches it to memory of its own, and from here on the caller's
    // buffer plays no part.
    ASSERT_EQ(bitmap->resize(3, 3), kYResultOK);
    EXPECT_TRUE(bitmap->ownsBytes());
    EXPECT_NE(bitmap->bytes(), pixels);
    EXPECT_EQ(pixels[0], 0x11);
    bitmap = nullptr;  // must not free the stack buffer
}

TEST(YBitmapTest, CopyKeepsLayoutAndOwnsPixels) {
    const uint8_t pixels[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    YSmartPtr<YBitmapGeneric> bitmap =
        YBitmapGeneric::bitmapWithBytes(YBitmapFormatRGB565, 3, 2, 6, false, pixels, true);
    ASSERT_TRUE(bitmap);
    // Copying keeps the caller's row length of 6 bytes but pads the height as resize does: 2 rows
    // become 8 + 8 = 16.
    EXPECT_EQ(bitmap->byteCount(), 6 * 16);
    YSmartPtr<YObject> copy = bitmap->copy();
    // copy() returns the general object type, so the concrete bitmap has to be queried from it.
    // The result is a pointer into the object that copy holds.
    YBitmapGeneric* c = yQuery<YBitmapGeneric>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_NE(yQuery<YBitmap>(copy.get()), nullptr);
    EXPECT_TRUE(c->ownsBytes());
    EXPECT_EQ(c->bytesPerRow(), 6);
    EXPECT_EQ(std::memcmp(c->bytes(), pixels, sizeof pixels), 0);
}

TEST(YBitmapTest, BytesPerPixelAndDescription) {
    const struct {
        int32_t format;
        int64_t bytesPerPixel;
    } rows[] = {{0, 4}, {1, 2}, {2, 4}, {3, 2}, {4, 4}, {5, 4}, {7, 4}, {-1, 4}, {-3, 4}};
    for (const auto& row : rows)
        EXPECT_EQ(yBitmapBytesPerPixel(row.format), row.bytesPerPixel) << row.format;

    YSmartPtr<YBitmapGeneric> bitmap = YBitmapGeneric::bitmapWithFormat(YBitmapFormatRGBA32);
    ASSERT_EQ(bitmap->resizeWithBytesPerRow(1920, 1080, 7680), kYResultOK);
    // The description lists the format, the size in pixels and the bytes per row, here 1920 x 4 =
    // 7680.
    EXPECT_STREQ(bitmap->description()->UTF8String(), "<YBitmap RGBA32 1920x1080 7680>");
}

// Sizes no allocation can hold answer -4 and leave the bitmap empty.
TEST(YBitmapTest, AbsurdSizes) {
    // Each row breaks a different step of the size calculation. INT64_MAX / 2 pixels of 4 bytes
    // exceed 64 bits, INT64_MAX cannot be rounded up, and 2^40 rows of 2^40 bytes or more would
    // need at least 2^80 bytes. These checks have to happen before any allocation, or a wrapped
    // product could pass as a small size.
    const struct {
        const char* name;
        int64_t width, height, minimumBytesPerRow;
    } rows[] = {
        {"width times 4 overflows", INT64_MAX / 2, 1, -1},
        {"rounding overflows", INT64_MAX, 1, -1},
        {"rows times height overflow", INT64_C(1) << 40, INT64_C(1) << 40, -1},
        {"with bytes per row", INT64_C(1) << 40, INT64_C(1) << 40, 0},
        {"minimum row times height", 1, INT64_C(1) << 40, INT64_C(1) << 40},
        {"negative", -8, 8, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YBitmapGeneric> bitmap = YBitmapGeneric::bitmapWithFormat(YBitmapFormatBGRA32);
        // Starting with a real 8 x 8 buffer shows that the failure drops the old pixels and size
        // instead of leaving them in place.
        ASSERT_EQ(bitmap->resize(8, 8), kYResultOK);
        const YResult result = row.minimumBytesPerRow < 0
                                   ? bitmap->resize(row.width, row.height)
                                   : bitmap->resizeWithBytesPerRow(row.width, row.height, row.minimumBytesPerRow);
        EXPECT_EQ(result, -4);
        EXPECT_EQ(bitmap->bytes(), nullptr);
        EXPECT_EQ(bitmap->byteCount(), -1);
        EXPECT_EQ(bitmap->size().width, 0);
        EXPECT_EQ(bitmap->size().height, 0);
    }
}
