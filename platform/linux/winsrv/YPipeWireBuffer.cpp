/*
 * Bounds checks on cursor metadata and frame layouts written by another process, done before a
 * pixel is read. A cursor block is walked from its header to a bitmap header to the pixels, and
 * each offset is checked before it is followed. The functions keep no state, and the output cursor
 * is filled only once all checks have passed.
 */
#include "platform/linux/winsrv/YPipeWireBuffer.h"

#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <cstring>

#include "media/YBitmap.h"

uint32_t YPipeWireBuffer::cursorMetaSize(uint32_t side) {
    // The 64-bit factor keeps the product from wrapping: side 384 gives 589,824 bytes of pixels
    // plus 48 of headers. The sum must still fit in 32 bits.
    return static_cast<uint32_t>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) +
                                 uint64_t{side} * side * 4);
}

bool YPipeWireBuffer::cursorImage(const void* meta, uint64_t metaSize, Cursor* cursor) {
    if (!meta || metaSize < sizeof(spa_meta_cursor))
        return false;
    spa_meta_cursor header;
    // Working on a copy means the checked values are the ones used later, and the block needs no
    // particular alignment.
    std::memcpy(&header, meta, sizeof header);
    if (header.id == 0 || header.bitmap_offset == 0)
        return false;
    const uint64_t bitmapAt = header.bitmap_offset;
    // The comparison with metaSize comes before the subtraction, which would otherwise wrap to a
    // huge unsigned value.
    if (bitmapAt < sizeof(spa_meta_cursor) || bitmapAt > metaSize ||
        metaSize - bitmapAt < sizeof(spa_meta_bitmap))
        return false;
    const uint8_t* bitmapBytes = static_cast<const uint8_t*>(meta) + bitmapAt;
    spa_meta_bitmap bitmap;
    std::memcpy(&bitmap, bitmapBytes, sizeof bitmap);
    int32_t format;
    switch (bitmap.format) {
        case SPA_VIDEO_FORMAT_RGBA:
            format = YBitmapFormatRGBA32;
            break;
        case SPA_VIDEO_FORMAT_BGRA:
            format = YBitmapFormatBGRA32;
            break;
        default:
            return false;
    }
    const uint64_t width = bitmap.size.width;
    const uint64_t height = bitmap.size.height;
    if (width == 0 || height == 0 || bitmap.stride < 0 || static_cast<uint64_t>(bitmap.stride) < width * 4)
        return false;
    // Every term is below 2^32, so the products and sums cannot wrap in 64 bits.
    const uint64_t room = metaSize - bitmapAt;
    // This offset counts from the bitmap header, not from the start of the block.
    const uint64_t pixelsAt = bitmap.offset;
    if (pixelsAt < sizeof(spa_meta_bitmap) || pixelsAt > room ||
        room - pixelsAt < static_cast<uint64_t>(bitmap.stride) * height)
        return false;
    cursor->size = {static_cast<int64_t>(width), static_cast<int64_t>(height)};
    cursor->hotspot = {header.hotspot.x, header.hotspot.y};
    cursor->bytesPerRow = bitmap.stride;
    cursor->format = format;
    // Points into the caller's block, so it is valid only as long as that memory is.
    cursor->pixels = bitmapBytes + pixelsAt;
    return true;
}

bool YPipeWireBuffer::frameFits(int64_t width,
                                int64_t height,
                                int64_t stride,
                                uint64_t offset,
                                uint64_t mapped) {
    // Sizes come from the negotiated format (32-bit fields), the stride from the chunk.
    if (width <= 0 || height <= 0 || width > UINT32_MAX || height > UINT32_MAX || stride <= 0)
        return false;
    // Dividing rounds down, so a stride of 7 holds one pixel and is refused for width 2.
    if (static_cast<uint64_t>(stride) / 4 < static_cast<uint64_t>(width))
        return false;
    if (offset > mapped)
        return false;
    // Dividing the room avoids an overflowing product. For 1080 rows of 7680 bytes, 8,294,400
    // bytes pass, while one byte less gives 7679 and fails.
    const uint64_t room = mapped - offset;
    return static_cast<uint64_t>(stride) <= room / static_cast<uint64_t>(height);
}
