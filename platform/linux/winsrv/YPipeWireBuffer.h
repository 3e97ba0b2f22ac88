#pragma once

#include <cstdint>

#include "foundation/YGeometry.h"

// Checks of what a PipeWire producer puts in a buffer, before the stream hands it on: the cursor
// metadata and the frame's layout come from another process, and every offset and length in them is
// checked against the bytes that were really mapped.
class YPipeWireBuffer {
public:
    // The largest cursor metadata the stream asks for and accepts: the cursor and bitmap headers
    // plus a 384 x 384 RGBA image (589,872 bytes), which one compositor always sends whatever the
    // cursor's real size.
    static constexpr uint32_t kCursorImageSide = 384;

    struct Cursor {
        YIntSize size;
        YIntPoint hotspot;
        int64_t bytesPerRow;
        int32_t format;  // YBitmapFormat
        const uint8_t* pixels;
    };

    // The size of a cursor metadata block that carries a side x side image.
    static uint32_t cursorMetaSize(uint32_t side);

    // Whether the cursor metadata of `metaSize` bytes at `meta` (an spa_meta_cursor) carries a new
    // image that lies wholly inside it: non-zero id and bitmap offset, a bitmap header inside the
    // block, an RGBA or BGRA image of non-zero width and height whose rows (at least 4 bytes a
    // pixel) end inside the block. Fills `cursor` then. A position-only update (bitmap offset 0)
    // answers false.
    static bool cursorImage(const void* meta, uint64_t metaSize, Cursor* cursor);

    // Whether a width x height frame of `stride` bytes a row starting `offset` bytes into a block of
    // `mapped` bytes fits: a positive size, stride >= 4 x width, offset + stride x height <= mapped.
    static bool frameFits(int64_t width, int64_t height, int64_t stride, uint64_t offset, uint64_t mapped);
};
