/*
 * Pins the pixel-level behaviour of YBitmapCanvas: format conversion, clipping of writers,
 * readers, fills and copies, and what happens with bitmaps it cannot draw on. The tests build a
 * small bitmap, run canvas calls on it and compare stored bytes or words with expected ones.
 * Conversions are checked in bulk against a table that a Python script writes, consumed front to
 * back in a fixed order. ReadOnlyBitmap stands in for a bitmap whose own memory must not change
 * and records what the canvas gives back. Expected words are compared through memcpy, so they
 * assume little-endian storage.
 */
#include "media/YBitmapCanvas.h"

#include <gtest/gtest.h>

#include <cstring>

#include "media/YColor.h"
#include "tests/media/BitmapTestSupport.h"

namespace {

constexpr int32_t kAllFormats[] = {YBitmapFormatRGBA32, YBitmapFormatRGB555, YBitmapFormatBGRA32, YBitmapFormatRGB565};

// Cuts the next length bytes from the table and moves *offset past them. Calls must therefore
// follow the order in which the script wrote its sections, and the caller has to know that enough
// bytes remain.
std::vector<uint8_t> slice(const std::vector<uint8_t>& table, size_t* offset, size_t length) {
    std::vector<uint8_t> part(table.begin() + static_cast<std::ptrdiff_t>(*offset),
                              table.begin() + static_cast<std::ptrdiff_t>(*offset + length));
    *offset += length;
    return part;
}

// Every 16-bit value through the writers into each format and through each reader, and 32-bit
// words narrowed to both 16-bit formats, against the Python transcription of the conversion table.
TEST(YBitmapCanvasTest, ConversionsMatchReferenceTable) {
    ytest::TemporaryDirectory dir("g28-canvas");
    ASSERT_TRUE(runPythonPeer("bitmap_pixel_table.py", quoted(dir / "table")));
    const std::vector<uint8_t> table = readFileBytes(dir / "table");
    // For each of the two 16-bit sources the table holds 65536 entries of 4 + 4 + 2 + 2 = 12 bytes
    // (RGBA32, BGRA32, RGB565, RGB555). For each of the two 32-bit readings it holds 65536 entries
    // of 2 + 2 = 4 bytes. The exact size is checked first because slice does no bounds check of
    // its own.
    ASSERT_EQ(table.size(), size_t{2 * 65536 * 12 + 2 * 65536 * 4});
    size_t offset = 0;
    for (int32_t source : {YBitmapFormatRGB555, YBitmapFormatRGB565}) {
        SCOPED_TRACE(source);
        // 256 x 256 pixels hold every 16-bit value exactly once: value v sits at column v % 256
        // and row v / 256, so 0x0203 is at column 3 of row 2. That matches the table's ascending
        // order when rows are packed.
        WrappedBitmap values(source, 256, 256);
        for (uint32_t v = 0; v < 65536; ++v)
            std::memcpy(values.pixel(v % 256, v / 256), &v, 2);
        const std::vector<uint8_t> rgba = slice(table, &offset, 4 * 65536);
        const std::vector<uint8_t> bgra = slice(table, &offset, 4 * 65536);
        const std::vector<uint8_t> as565 = slice(table, &offset, 2 * 65536);
        const std::vector<uint8_t> as555 = slice(table, &offset, 2 * 65536);
        // Pairs each target format with its section of the table. The slices above are taken in
        // file order, which the order of this list does not affect.
        const std::pair<int32_t, const std::vector<uint8_t>*> expected[] = {
            {YBitmapFormatRGBA32, &rgba}, {YBitmapFormatBGRA32, &bgra}, {YBitmapFormatRGB565, &as565}, {YBitmapFormatRGB555, &as555}};
        for (const auto& [target, bytes] : expected) {
            SCOPED_TRACE(target);
            WrappedBitmap out(target, 256, 256);
            // Drawing pushes the values through the writers of the target canvas. The readers
            // below fetch the same values from the source's canvas, and both ways must agree with
            // the same table bytes.
            YBitmapCanvas::canvasWithBitmap(out.bitmap.get())->drawBitmap(values.bitmap.get(), 0, 0);
            EXPECT_TRUE(out.pixels == *bytes);
        }
        YSmartPtr<YBitmapCanvas> reader = YBitmapCanvas::canvasWithBitmap(values.bitmap.get());
        const YIntRect all{0, 0, 256, 256};
        std::vector<uint8_t> read32(4 * 65536), read16(2 * 65536);
        // The row strides are those of tightly packed output: 256 x 4 = 1024 bytes, and 256 x 2 =
        // 512 bytes for the 16-bit readers.
        reader->readPixelsRGBA32(read32.data(), 1024, all);
        EXPECT_TRUE(read32 == rgba);
        reader->readPixelsBGRA32(read32.data(), 1024, all);
        EXPECT_TRUE(read32 == bgra);
        reader->readPixelsRGB565(read16.data(), 512, all);
        EXPECT_TRUE(read16 == as565);
        reader->readPixelsRGB555(read16.data(), 512, all);
        EXPECT_TRUE(read16 == as555);
    }
    WrappedBitmap words(YBitmapFormatRGBA32, 256, 256);
    for (uint32_t i = 0; i < 65536; ++i) {
        // Multiplying by an odd number modulo 2^32 never maps two indices to the same word, so
        // this gives 65536 distinct words spread over all four bytes. The script receives only an
        // output path, so it has to generate the same sequence itself. Changing either constant
        // here means changing it there too.
        const uint32_t w = i * 2654435761u + 12345u;
        std::memcpy(words.pixel(i % 256, i / 256), &w, 4);
    }
    for (int32_t reading : {YBitmapFormatRGBA32, YBitmapFormatBGRA32}) {
        SCOPED_TRACE(reading);
        // The same bitmap serves for both channel orders, in the order in which the table lists
        // them.
        words.bitmap->setFormat(reading);
        // In this part of the table RGB555 comes before RGB565, the reverse of the 16-bit part
        // above.
        const std::vector<uint8_t> as555 = slice(table, &offset, 2 * 65536);
        const std::vector<uint8_t> as565 = slice(table, &offset, 2 * 65536);
        std::vector<uint8_t> read16(2 * 65536);
        YSmartPtr<YBitmapCanvas> reader = YBitmapCanvas::canvasWithBitmap(words.bitmap.get());
        reader->readPixelsRGB555(read16.data(), 512, YIntRect{0, 0, 256, 256});
        EXPECT_TRUE(read16 == as555);
        reader->readPixelsRGB565(read16.data(), 512, YIntRect{0, 0, 256, 256});
        EXPECT_TRUE(read16 == as565);
        for (const auto& [target, bytes] : {std::pair{YBitmapFormatRGB555, &as555}, std::pair{YBitmapFormatRGB565, &as565}}) {
            WrappedBitmap out(target, 256, 256);
            YBitmapCanvas::canvasWithBitmap(out.bitmap.get())->drawBitmap(words.bitmap.get(), 0, 0);
            EXPECT_TRUE(out.pixels == *bytes);
        }
    }
}

// One pixel written by each of the byte-oriented writers, read back as RGBA32 bytes.
TEST(YBitmapCanvasTest, SmallSourceFormats) {
    // The writers share one signature, so a member pointer lets a single loop run them all. The
    // arguments are the source pixels, width, height, bytes per source row, and the target
    // position.
    const struct {
        const char* name;
        std::vector<uint8_t> source;
        void (YBitmapCanvas::*write)(const void*, int64_t, int64_t, int64_t, int64_t, int64_t);
        std::vector<uint8_t> rgba;
        bool byteOrderKept = false;  // the bytes land as they are in both 32-bit orders
    } rows[] = {
        {"RGB332 red 7", {0x07}, &YBitmapCanvas::writeRGB332, {224, 0, 0, 255}},
        {"RGB332 green and blue", {0xF8}, &YBitmapCanvas::writeRGB332, {0, 224, 192, 255}},
        {"grey 4 high nibble", {0xA3}, &YBitmapCanvas::writeGray4, {160, 160, 160, 255}},
        {"RGB24 bytes in order", {1, 2, 3}, &YBitmapCanvas::writeRGB24, {1, 2, 3, 255}, true},
        {"RGB565 red", {0x00, 0xF8}, &YBitmapCanvas::writeRGB565, {255, 0, 0, 255}},
        {"RGB555 red", {0x00, 0x7C}, &YBitmapCanvas::writeRGB555, {248, 0, 0, 255}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (int32_t format : {YBitmapFormatRGBA32, YBitmapFormatBGRA32}) {
            WrappedBitmap out(format, 1, 1);
            (YBitmapCanvas::canvasWithBitmap(out.bitmap.get()).get()->*row.write)(row.source.data(), 1, 1, 4, 0, 0);
            std::vector<uint8_t> expected = row.rgba;
            // The rows state their result in RGBA order, so a BGRA32 target shows red and blue
            // exchanged. RGB24 is exempt because its three bytes are stored in the order they
            // came.
            if (format == YBitmapFormatBGRA32 && !row.byteOrderKept)
                std::swap(expected[0], expected[2]);
            EXPECT_EQ(out.pixels, expected);
        }
    }
    // The odd last grey pixel comes from the high nibble of the next byte.
    WrappedBitmap grey(YBitmapFormatRGB565, 3, 1);
    const uint8_t nibbles[] = {0xF0, 0x80};
    YBitmapCanvas::canvasWithBitmap(grey.bitmap.get())->writeGray4(nibbles, 3, 1, 2, 0, 0);
    // In RGB565 the factor 0x1082 turns a nibble n into red 2n, green 4n and blue 2n. For n = 15
    // that is 30, 60 and 30, packed as 0xF79E, so full grey stays just below white.
    const uint16_t expected[] = {0xF * 0x1082, 0, 0x8 * 0x1082};
    EXPECT_EQ(std::memcmp(grey.pixels.data(), expected, 6), 0);
}

TEST(YBitmapCanvasTest, MonoAndMaskedWriters) {
    WrappedBitmap out(YBitmapFormatRGBA32, 4, 2, 0x11);
    YSmartPtr<YBitmapCanvas> canvas = YBitmapCanvas::canvasWithBitmap(out.bitmap.get());
    // Rows 1 byte apart, most significant bit first: row 0 = 1010, row 1 = 0110.
    const uint8_t mono[] = {0xA0, 0x60};
    // With the last argument false, only set bits are painted and clear bits leave the target as
    // it was. With true, as in the second call, clear bits take the second colour.
    canvas->writeMono(mono, 4, 2, 1, 0, 0, 0xFF0000FF, 0xFFFFFFFF, false);
    const uint32_t red = 0xFF0000FF, old = 0x11111111;
    const uint32_t transparent[] = {red, old, red, old, old, red, red, old};
    EXPECT_EQ(std::memcmp(out.pixels.data(), transparent, sizeof transparent), 0);
    canvas->writeMono(mono, 4, 2, 1, 0, 0, 0xFF0000FF, 0xFFFFFFFF, true);
    EXPECT_EQ(std::memcmp(out.pixel(1, 0), "\xff\xff\xff\xff", 4), 0);

    // Masks are one bit stream over the area, least significant bit first; each set bit takes the
    // next source pixel. The pixel at column 4 of the 5-wide area lies outside the bitmap but still
    // consumes its source pixel.
    WrappedBitmap masked(YBitmapFormatBGRA32, 4, 1);
    const uint8_t mask[] = {0x19};  // bits 0, 3, 4
    const uint32_t sources[] = {0x01020304, 0x05060708, 0x090A0B0C};
    // Starting at -1 shows that the call really stores a count.
    int64_t used = -1;
    // 20 is the source row length, 5 pixels of 4 bytes. Bit 0 takes the first source pixel, bit 3
    // the second and bit 4 the third. That last one falls on column 4, outside the 4-wide bitmap,
    // so it is counted in used but not drawn.
    YBitmapCanvas::canvasWithBitmap(masked.bitmap.get())->writeMaskedPixels32(mask, sources, 5, 1, 20, 0, 0, &used);
    EXPECT_EQ(used, 3);
    uint32_t first = 0, fourth = 0;
    std::memcpy(&first, masked.pixel(0, 0), 4);
    std::memcpy(&fourth, masked.pixel(3, 0), 4);
    EXPECT_EQ(first, sources[0]);
    EXPECT_EQ(fourth, sources[1]);
}

// Fill rectangles against an 8 x 4 bitmap: the rectangle intersected with the bitmap.
TEST(YBitmapCanvasTest, FillsClipToTheBitmap) {
    // The expected area is the plain intersection. {-5, 0, 10, 1} ends at column -5 + 10 = 5 and
    // so fills columns 0 to 4. In the huge row, 2 + INT64_MAX would overflow if the right edge
    // were computed first, yet the fill must reach column 7 and row 3.
    const struct {
        const char* name;
        YIntRect rect;
        int64_t x0, x1, y0, y1;  // filled columns and rows, half-open; x0 == x1 fills nothing
    } rows[] = {
        {"inside", {1, 1, 3, 2}, 1, 4, 1, 3},
        {"starts left of the bitmap", {-5, 0, 10, 1}, 0, 5, 0, 1},
        {"runs past the right edge", {6, 0, 10, 4}, 6, 8, 0, 4},
        {"starts above", {0, -3, 2, 4}, 0, 2, 0, 1},
        {"wholly right of the bitmap", {8, 0, 4, 4}, 0, 0, 0, 0},
        {"wholly below", {0, 4, 8, 1}, 0, 0, 0, 0},
        {"wholly left", {-10, 0, 10, 4}, 0, 0, 0, 0},
        {"one pixel at column 0", {0, 0, 1, 1}, 0, 1, 0, 1},
        {"negative size", {2, 2, -1, 1}, 0, 0, 0, 0},
        {"huge size does not overflow", {2, 1, INT64_MAX, INT64_MAX}, 2, 8, 1, 4},
    };
    for (int32_t format : kAllFormats) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + " format " + std::to_string(format));
            WrappedBitmap out(format, 8, 4, 0x00);
            YBitmapCanvas::canvasWithBitmap(out.bitmap.get())->fillRect(0xFFFFFFFF, row.rect);
            for (int64_t y = 0; y < 4; ++y)
                for (int64_t x = 0; x < 8; ++x) {
                    const bool inside = x >= row.x0 && x < row.x1 && y >= row.y0 && y < row.y1;
                    const uint8_t* p = out.pixel(x, y);
                    // One byte is enough: white has a nonzero first byte in all four formats, and
                    // the bitmap started as zeros.
                    EXPECT_EQ(p[0] != 0, inside) << x << "," << y;
                }
        }
    }
}

TEST(YBitmapCanvasTest, FillValuesByFormat) {
    // The lambdas capture nothing and so convert to plain function pointers, which lets each row
    // pick another fill method. 0x80112233 has red in its low byte as an RGBA word, so storing it
    // in BGRA order exchanges the outer colour bytes and gives 0x80332211.
    const struct {
        const char* name;
        int32_t format;
        void (*fill)(YBitmapCanvas*);
        uint32_t pixel;  // the stored pixel, 16 or 32 bits
    } rows[] = {
        {"RGBA word into BGRA32", YBitmapFormatBGRA32, [](YBitmapCanvas* c) { c->fillRect(0x80112233, {0, 0, 3, 1}); }, 0x80332211},
        {"BGRA word into RGBA32", YBitmapFormatRGBA32, [](YBitmapCanvas* c) { c->fillRectBGRA(0x80112233, {0, 0, 3, 1}); }, 0x80332211},
        {"raw into BGRA32", YBitmapFormatBGRA32, [](YBitmapCanvas* c) { c->fillRectRaw(0x80112233, {0, 0, 3, 1}); }, 0x80112233},
        {"raw into RGB565 as RGBA", YBitmapFormatRGB565, [](YBitmapCanvas* c) { c->fillRectRaw(0x000000FF, {0, 0, 3, 1}); }, 0xF800},
        {"RGB565 value into RGB555 unchanged", YBitmapFormatRGB555, [](YBitmapCanvas* c) { c->fillRectRGB565(0xF800, {0, 0, 3, 1}); }, 0xF800},
        {"RGB565 value into RGBA32", YBitmapFormatRGBA32, [](YBitmapCanvas* c) { c->fillRectRGB565(0x07E0, {0, 0, 3, 1}); }, 0xFF00FF00},
        {"RGB555 value into BGRA32", YBitmapFormatBGRA32, [](YBitmapCanvas* c) { c->fillRectRGB555(0x7C00, {0, 0, 3, 1}); }, 0xFFF80000},
        {"RGB332 into RGB565", YBitmapFormatRGB565, [](YBitmapCanvas* c) { c->fillRectRGB332(0x07, {0, 0, 3, 1}); }, 0xE000},
        {"odd start on a 16-bit bitmap", YBitmapFormatRGB565, [](YBitmapCanvas* c) { c->fillRect(0xFFFFFFFF, {1, 0, 3, 1}); }, 0xFFFF},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WrappedBitmap out(row.format, 5, 1);
        YSmartPtr<YBitmapCanvas> canvas = YBitmapCanvas::canvasWithBitmap(out.bitmap.get());
        row.fill(canvas.get());
        // The expected columns depend on the row's name: a name containing "odd" means the fill
        // starts at column 1. Keep that word out of the names of rows that start at column 0.
        const bool odd = std::string(row.name).find("odd") != std::string::npos;
        for (int64_t x = 0; x < 5; ++x) {
            // v is cleared first because a 16-bit pixel overwrites only two of its four bytes.
            uint32_t v = 0;
            std::memcpy(&v, out.pixel(x, 0), static_cast<size_t>(out.bytesPerPixel()));
            const bool filled = odd ? (x >= 1 && x <= 3) : x < 3;
            EXPECT_EQ(v, filled ? row.pixel : 0u) << x;
        }
    }
}

TEST(YBitmapCanvasTest, WritersAndReadersClip) {
    // A 3 x 3 RGBA32 source with pixel values 1..9 written at (-1, -1) into a 2 x 2 bitmap: the
    // source's lower right 2 x 2 lands at (0, 0).
    uint32_t source[9];
    for (uint32_t i = 0; i < 9; ++i)
        source[i] = i + 1;
    WrappedBitmap out(YBitmapFormatRGBA32, 2, 2);
    YSmartPtr<YBitmapCanvas> canvas = YBitmapCanvas::canvasWithBitmap(out.bitmap.get());
    // Source pixel (1, 1), with value 5, lands on (0, 0). The first row and column fall outside.
    // 12 is the source stride, 3 pixels of 4 bytes.
    canvas->writeRGBA32(source, 3, 3, 12, -1, -1);
    uint32_t got[4];
    std::memcpy(got, out.pixels.data(), 16);
    EXPECT_EQ(got[0], 5u);
    EXPECT_EQ(got[1], 6u);
    EXPECT_EQ(got[2], 8u);
    EXPECT_EQ(got[3], 9u);
    canvas->writeBGRA32(source, 3, 3, 12, 5, 0);  // wholly outside: nothing

    // A reader over a rectangle that sticks out leaves the outside of its output alone.
    uint32_t read[9];
    std::fill(std::begin(read), std::end(read), 0xDEADBEEF);
    // Output column 0 stands for bitmap column -1 and output row 2 for bitmap row 2, neither of
    // which exists. The pixels that do exist keep their place in the output, so bitmap pixel (0,
    // 0) arrives at read[1].
    canvas->readPixelsRGBA32(read, 12, YIntRect{-1, 0, 3, 3});
    EXPECT_EQ(read[0], 0xDEADBEEFu);
    EXPECT_EQ(read[1], 5u);
    EXPECT_EQ(read[2], 6u);
    EXPECT_EQ(read[4], 8u);
    EXPECT_EQ(read[6], 0xDEADBEEFu);

    // copyOfRect zero-fills what lies outside.
    YSmartPtr<YBitmapGeneric> copy = canvas->copyOfRect(YIntRect{1, 1, 2, 2});
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->size().width, 2);
    uint32_t c[2];
    std::memcpy(c, copy->rowPointer(0), 8);
    EXPECT_EQ(c[0], 9u);
    EXPECT_EQ(c[1], 0u);
    std::memcpy(c, copy->rowPointer(1), 8);
    EXPECT_EQ(c[0], 0u);

    // setAlphaFromMask on a mask larger than the bitmap.
    const uint8_t mask[] = {0x80, 0x40, 0xFF};
    canvas->setAlphaFromMask(mask, 1, 8, 3);
    EXPECT_EQ(out.pixel(0, 0)[3], 255);
    EXPECT_EQ(out.pixel(1, 0)[3], 0);
    EXPECT_EQ(out.pixel(0, 1)[3], 0);
    EXPECT_EQ(out.pixel(1, 1)[3], 255);
}

TEST(YBitmapCanvasTest, CopyRectOverlapsAndClips) {
    // A column of rows 0..7 in a 1-wide RGB565 bitmap, moved down by 2 and up by 2, and moved
    // partly outside.
    const struct {
        const char* name;
        YIntRect source;
        int64_t x, y;
        std::vector<uint16_t> expected;
    } rows[] = {
        {"down, overlapping", {0, 0, 1, 6}, 0, 2, {0, 1, 0, 1, 2, 3, 4, 5}},
        {"up, overlapping", {0, 2, 1, 6}, 0, 0, {2, 3, 4, 5, 6, 7, 6, 7}},
        {"source above the bitmap", {0, -2, 1, 4}, 0, 4, {0, 1, 2, 3, 4, 5, 0, 1}},
        {"destination past the bottom", {0, 0, 1, 8}, 0, 6, {0, 1, 2, 3, 4, 5, 0, 1}},
        {"destination outside", {0, 0, 1, 8}, 1, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WrappedBitmap out(YBitmapFormatRGB565, 1, 8);
        for (uint16_t i = 0; i < 8; ++i)
            std::memcpy(out.pixel(0, i), &i, 2);
        YBitmapCanvas::canvasWithBitmap(out.bitmap.get())->copyRect(row.source, row.x, row.y);
        std::vector<uint16_t> got(8);
        std::memcpy(got.data(), out.pixels.data(), 16);
        EXPECT_EQ(got, row.expected);
    }
    // A tile copied to the bitmap's last column keeps to the bitmap.
    WrappedBitmap tiles(YBitmapFormatRGBA32, 9, 9, 0);
    tiles.pixel(0, 0)[0] = 7;
    // The destination (8, 8) is the last pixel of the 9 x 9 bitmap, so just the first pixel of the
    // tile has room.
    YBitmapCanvas::canvasWithBitmap(tiles.bitmap.get())->copyTile(0, 0, 8, 8);
    EXPECT_EQ(tiles.pixel(8, 8)[0], 7);
}

TEST(YBitmapCanvasTest, LeavesUnusableBitmapsAlone) {
    YSmartPtr<YBitmapGeneric> empty = YBitmapGeneric::bitmapWithFormat(YBitmapFormatRGBA32);
    // A bitmap without pixel memory still gets a canvas, on which the calls below have no effect.
    // A null bitmap, checked at the end of this test, gets no canvas at all.
    YSmartPtr<YBitmapCanvas> canvas = YBitmapCanvas::canvasWithBitmap(empty.get());
    uint32_t pixel = 0x12345678;
    canvas->fillRect(0, YIntRect{0, 0, 10, 10});
    canvas->writeRGBA32(&pixel, 1, 1, 4, 0, 0);
    canvas->readPixelsRGBA32(&pixel, 4, YIntRect{0, 0, 1, 1});
    EXPECT_EQ(pixel, 0x12345678u);
    // A format that was never set.
    WrappedBitmap unset(YBitmapFormatNone, 2, 2, 0x55);
    YSmartPtr<YBitmapCanvas> other = YBitmapCanvas::canvasWithBitmap(unset.bitmap.get());
    other->fillRect(0, YIntRect{0, 0, 2, 2});
    other->drawBitmap(unset.bitmap.get(), 0, 0);
    EXPECT_EQ(unset.pixels, std::vector<uint8_t>(16, 0x55));
    EXPECT_FALSE(YBitmapCanvas::canvasWithBitmap(nullptr));
}

// A bitmap that must not be written in place: writes land in a scratch copy handed back whole.
Y_STATICS(ReadOnlyBitmap);
class ReadOnlyBitmap final : public YInheritsImplements1<YBitmap, MBitmapReadOnly, ReadOnlyBitmap_statics::typeNameVal> {
public:
    // 2 x 2 pixels of 4 bytes make the 16 bytes.
    ReadOnlyBitmap() : m_pixels(16, 0x22) { m_format = YBitmapFormatRGBA32; }
    YResult resize(int64_t, int64_t) override { return kYResultNotImplemented; }
    int64_t bytesPerPixel() override { return 4; }
    int64_t bytesPerRow() override { return 8; }
    // Rows lie 8 bytes apart in the 16-byte buffer, so y has to be 0 or 1.
    uint8_t* rowPointer(int64_t y) override { return m_pixels.data() + 8 * y; }
    // Returns a writable pointer to the real pixels, so a canvas that ignored the read-only
    // interface would change m_pixels and be noticed by the test.
    uint8_t* bytes() override { return m_pixels.data(); }
    YIntSize size() override { return YIntSize{2, 2}; }
    int64_t byteCount() override { return 16; }
    // Records the pixels it is given and leaves m_pixels alone, so that the test can tell the two
    // apart. It copies height x bytesPerRow bytes, padding included, and the caller's buffer has
    // to be that long.
    void setPixels(const void* pixels, int64_t width, int64_t height, int64_t bytesPerRow) override {
        handedBack.assign(static_cast<const uint8_t*>(pixels), static_cast<const uint8_t*>(pixels) + height * bytesPerRow);
        EXPECT_EQ(width, 2);
    }
    std::vector<uint8_t> m_pixels;
    std::vector<uint8_t> handedBack;
};

TEST(YBitmapCanvasTest, ReadOnlyBitmapGetsItsPixelsHandedBack) {
    YSmartPtr<ReadOnlyBitmap> bitmap(new ReadOnlyBitmap());
    // The canvas is a temporary and is gone by the end of this statement, so the checks below see
    // the final state.
    YBitmapCanvas::canvasWithBitmap(bitmap.get())->fillRect(0xFFFFFFFF, YIntRect{0, 0, 1, 2});
    EXPECT_EQ(bitmap->m_pixels, std::vector<uint8_t>(16, 0x22));
    // The fill covers the left pixel of both rows, bytes 0 to 3 and 8 to 11. The other bytes must
    // come back as 0x22, which requires the scratch copy to start from the bitmap's present
    // pixels.
    std::vector<uint8_t> expected(16, 0x22);
    std::memset(expected.data(), 0xFF, 4);
    std::memset(expected.data() + 8, 0xFF, 4);
    EXPECT_EQ(bitmap->handedBack, expected);
}

TEST(YBitmapCanvasTest, DrawingWithoutInterfaceDoesNothing) {
    WrappedBitmap out(YBitmapFormatRGBA32, 2, 2, 0x33);
    YSmartPtr<YBitmapCanvas> canvas = YBitmapCanvas::canvasWithBitmap(out.bitmap.get());
    canvas->setFillColor(YColor::whiteColor().get());
    // This overload takes a YRect and no colour, relying on the fill colour set before. Unlike the
    // pixel fills tested above, it leaves this bitmap unchanged.
    canvas->fillRect(YRect{0, 0, 2, 2});
    canvas->fillCircle(1, 1, 1);
    EXPECT_EQ(out.pixels, std::vector<uint8_t>(16, 0x33));
    const YSize size = canvas->sizeForText(nullptr, nullptr);
    EXPECT_EQ(size.width, 0);
    EXPECT_EQ(canvas->boundingRectForText(nullptr, nullptr).height, 0);
    YSmartPtr<YColor> white = YColor::whiteColor();
    // Filling with a given colour works on the pixels directly, so it succeeds on the same canvas
    // where the shape calls did nothing.
    canvas->fillWithColor(white.get());
    EXPECT_EQ(out.pixels, std::vector<uint8_t>(16, 0xFF));
}

}  // namespace
