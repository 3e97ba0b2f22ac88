/*
 * Checks the bounds arithmetic that decides whether cursor images and video frames lie inside the
 * memory a producer hands over. The cursor test builds raw metadata blocks byte by byte, gives
 * them to cursorImage and compares the view that comes back with the values written in. The size
 * test pins the block size for a given cursor edge length, and the frame test runs frameFits over
 * plain numbers. The tables pair exact fits with cases one byte or one step beyond, so a changed
 * comparison or a narrower integer type shows up as a failing row.
 */
#include "platform/linux/winsrv/YPipeWireBuffer.h"

#include <gtest/gtest.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <cstring>
#include <vector>

#include "media/YBitmap.h"

namespace {

// A cursor metadata block as a producer lays it out: the cursor header, the bitmap header at
// `bitmapOffset`, the pixels `pixelsOffset` bytes after the bitmap header.
std::vector<uint8_t> cursorMeta(uint32_t metaSize,
                                uint32_t id,
                                uint32_t bitmapOffset,
                                uint32_t format,
                                uint32_t width,
                                uint32_t height,
                                int32_t stride,
                                uint32_t pixelsOffset) {
    // The non-zero fill makes bytes that were never written differ from a valid zeroed header, so
    // a read of an unset field does not pass as "no bitmap".
    std::vector<uint8_t> block(metaSize, 0xAB);
    spa_meta_cursor cursor = {};
    cursor.id = id;
    cursor.hotspot = {3, 5};
    cursor.bitmap_offset = bitmapOffset;
    // The copy is cut to the block's size, since one row asks for a block of 8 bytes, smaller than
    // the cursor header.
    std::memcpy(block.data(), &cursor, std::min<size_t>(sizeof cursor, metaSize));
    // A bitmap header that would not fit is left out, so the helper itself stays inside the block.
    // The sum is made in 64 bits so that a large offset cannot wrap and pass.
    if (bitmapOffset != 0 && uint64_t{bitmapOffset} + sizeof(spa_meta_bitmap) <= metaSize) {
        spa_meta_bitmap bitmap = {};
        bitmap.format = format;
        bitmap.size = {width, height};
        bitmap.stride = stride;
        bitmap.offset = pixelsOffset;
        std::memcpy(block.data() + bitmapOffset, &bitmap, sizeof bitmap);
    }
    return block;
}

// The two headers take 28 + 20 = 48 bytes, so a tightly packed 64x64 image needs 48 + 64 * 256 =
// 16432 bytes.
constexpr uint32_t kHeaders = sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap);

struct CursorRow {
    const char* name;
    uint32_t metaSize, id, bitmapOffset, format, width, height;
    int32_t stride;
    uint32_t pixelsOffset;
    bool accepted;
};

TEST(YPipeWireBufferTest, CursorImagesAreAcceptedOnlyWhenTheyLieInsideTheirMetadata) {
    const uint32_t full = YPipeWireBuffer::cursorMetaSize(384);
    const uint32_t bitmapAt = sizeof(spa_meta_cursor);
    const uint32_t pixelsAt = sizeof(spa_meta_bitmap);
    // Rejected rows mostly change one value of an otherwise good image, so that one check decides.
    // In 32 bits, 28 + 0xFFFFFFF0 would wrap to 12 and 4 * 0x40000000 to 0, and both would seem to
    // fit. With the bitmap header at offset 4, it overwrites bytes 4 to 23 of the cursor header
    // but leaves the id and the bitmap offset intact, so the overlap itself must be the reason for
    // rejection.
    const CursorRow rows[] = {
        {"a 64x64 RGBA image in the compositor's fixed 384x384 block", full, 1, bitmapAt,
         SPA_VIDEO_FORMAT_RGBA, 64, 64, 256, pixelsAt, true},
        {"a 384x384 image fills the block exactly", full, 1, bitmapAt, SPA_VIDEO_FORMAT_BGRA, 384, 384, 1536,
         pixelsAt, true},
        {"position only: no bitmap offset", full, 1, 0, SPA_VIDEO_FORMAT_RGBA, 64, 64, 256, pixelsAt, false},
        {"no cursor id", full, 0, bitmapAt, SPA_VIDEO_FORMAT_RGBA, 64, 64, 256, pixelsAt, false},
        {"encoded or unknown format", full, 1, bitmapAt, SPA_VIDEO_FORMAT_ENCODED, 64, 64, 256, pixelsAt,
         false},
        {"a format the bitmap cannot label", full, 1, bitmapAt, SPA_VIDEO_FORMAT_I420, 64, 64, 256, pixelsAt,
         false},
        {"zero width", full, 1, bitmapAt, SPA_VIDEO_FORMAT_RGBA, 0, 64, 256, pixelsAt, false},
        {"stride below four bytes a pixel", full, 1, bitmapAt, SPA_VIDEO_FORMAT_RGBA, 64, 64, 255, pixelsAt,
         false},
        {"negative stride", full, 1, bitmapAt, SPA_VIDEO_FORMAT_RGBA, 64, 64, -256, pixelsAt, false},
        {"rows run past the block by one byte", kHeaders + 64 * 256 - 1, 1, bitmapAt, SPA_VIDEO_FORMAT_RGBA,
         64, 64, 256, pixelsAt, false},
        {"rows end exactly at the block's end", kHeaders + 64 * 256, 1, bitmapAt, SPA_VIDEO_FORMAT_RGBA, 64,
         64, 256, pixelsAt, true},
        {"bitmap header outside the block", full, 1, full - 4, SPA_VIDEO_FORMAT_RGBA, 1, 1, 4, pixelsAt,
         false},
        {"bitmap offset inside the cursor header", full, 1, 4, SPA_VIDEO_FORMAT_RGBA, 1, 1, 4, pixelsAt,
         false},
        {"pixel offset far past the block", full, 1, bitmapAt, SPA_VIDEO_FORMAT_RGBA, 1, 1, 4, 0xFFFFFFF0u,
         false},
        {"huge height that would wrap 32 bits", full, 1, bitmapAt, SPA_VIDEO_FORMAT_RGBA, 1, 0x40000000u, 4,
         pixelsAt, false},
        {"block shorter than the cursor header", 8, 1, 0, 0, 0, 0, 0, 0, false},
    };
    for (const CursorRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> block = cursorMeta(row.metaSize, row.id, row.bitmapOffset, row.format,
                                                      row.width, row.height, row.stride, row.pixelsOffset);
        YPipeWireBuffer::Cursor cursor = {};
        ASSERT_EQ(YPipeWireBuffer::cursorImage(block.data(), block.size(), &cursor), row.accepted);
        if (!row.accepted)
            continue;
        EXPECT_EQ(cursor.size.width, row.width);
        EXPECT_EQ(cursor.size.height, row.height);
        EXPECT_EQ(cursor.hotspot.x, 3);
        EXPECT_EQ(cursor.hotspot.y, 5);
        EXPECT_EQ(cursor.bytesPerRow, row.stride);
        // The accepted rows use just RGBA and BGRA, so two outcomes are enough here; a new
        // accepted format needs its own mapping.
        EXPECT_EQ(cursor.format,
                  row.format == SPA_VIDEO_FORMAT_RGBA ? YBitmapFormatRGBA32 : YBitmapFormatBGRA32);
        // The result points into the block and is no copy, so the pixels are valid only as long as
        // the block is.
        EXPECT_EQ(cursor.pixels, block.data() + row.bitmapOffset + row.pixelsOffset);
    }
    EXPECT_FALSE(YPipeWireBuffer::cursorImage(nullptr, 100, nullptr));
}

TEST(YPipeWireBufferTest, TheLargestCursorMetadataHoldsA384PixelSquareImage) {
    // 384 * 384 * 4 = 589824 bytes of pixels plus 48 bytes of headers.
    EXPECT_EQ(YPipeWireBuffer::cursorMetaSize(384), 589872u);
    EXPECT_EQ(YPipeWireBuffer::cursorMetaSize(64), 16432u);
    EXPECT_EQ(YPipeWireBuffer::cursorMetaSize(1), 52u);
}

struct FrameRow {
    const char* name;
    int64_t width, height, stride;
    uint64_t offset, mapped;
    bool fits;
};

TEST(YPipeWireBufferTest, FramesMustFitTheMappedBlock) {
    // The 1 << 30 mappings are far larger than a 1920x1080 frame, so there the stride or the size
    // alone must cause the rejection; a zero stride would otherwise need no bytes at all. With
    // offset 1000 in a block of 64, an unsigned subtraction would wrap to a huge remainder. The
    // last row multiplies 2^40 by 2^40, which no 64-bit product can hold.
    const FrameRow rows[] = {
        {"1920x1080 exactly", 1920, 1080, 7680, 0, 7680ull * 1080, true},
        {"padded rows", 1280, 720, 5200, 0, 5200ull * 720, true},
        {"one byte short", 1920, 1080, 7680, 0, 7680ull * 1080 - 1, false},
        {"an offset pushes it out", 1920, 1080, 7680, 16, 7680ull * 1080, false},
        {"offset past the block", 4, 4, 16, 1000, 64, false},
        {"stride below four bytes a pixel", 1920, 1080, 7679, 0, 1ull << 30, false},
        {"zero stride", 1920, 1080, 0, 0, 1ull << 30, false},
        {"negative stride", 1920, 1080, -7680, 0, 1ull << 30, false},
        {"no size negotiated", 0, 0, 7680, 0, 1ull << 30, false},
        {"a product that would wrap 64 bits", 1, 1ll << 40, 1ll << 40, 0, UINT64_MAX, false},
    };
    for (const FrameRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(YPipeWireBuffer::frameFits(row.width, row.height, row.stride, row.offset, row.mapped),
                  row.fits);
    }
}

}  // namespace
