#pragma once

#include <cstdint>

#include "foundation/YGeometry.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

// Pixel formats (signed 32-bit; the numbers travel in the video channel's cursor record).
enum YBitmapFormat : int32_t {
    YBitmapFormatRGBA32 = 0,  // bytes R, G, B, A
    YBitmapFormatRGB555 = 1,  // LE word: 0, R 14-10, G 9-5, B 4-0
    YBitmapFormatBGRA32 = 2,  // bytes B, G, R, A (a 32-bit DIB's layout)
    YBitmapFormatRGB565 = 3,  // LE word: R 15-11, G 10-5, B 4-0
    YBitmapFormatNone = 5,    // never set
};

// Bytes per pixel of a format: 2 for RGB555 and RGB565, 4 for every other value.
int64_t yBitmapBytesPerPixel(int32_t format);
// "RGBA32", "RGB555", "BGRA32", "RGB565"; null for any other value.
const char* yBitmapFormatName(int32_t format);

Y_STATICS(YBitmap);
Y_STATICS(YBitmapGeneric);

// A pixel buffer: width, height, format and rows in memory. When flipped, image row r is stored
// at row height - 1 - r; the accessors here ignore it, top-down readers honour it.
//
// No lock: a bitmap belongs to one thread at a time.
class YBitmap : public YInherits<YObject, YBitmap_statics::typeNameVal> {
public:
    YBitmap() = default;
    ~YBitmap() override = default;
    YBitmap(const YBitmap&) = delete;
    YBitmap& operator=(const YBitmap&) = delete;

    // "<YBitmap %s %dx%d %d>": format name, width, height, bytesPerRow.
    YSmartPtr<YString> description() override;

    virtual void setFormat(int32_t format) { m_format = format; }
    // Bracket direct writes of the pixels; nothing to do for memory bitmaps.
    virtual void lock() {}
    virtual void unlock() {}
    // Discards the pixels unless the size is unchanged. -4 when the size overflows or the pixels
    // cannot be allocated; the bitmap is then empty.
    [[nodiscard]] virtual YResult resize(int64_t width, int64_t height) = 0;
    [[nodiscard]] virtual YResult resizeWithBytesPerRow(int64_t width, int64_t height, int64_t minimumBytesPerRow) {
        (void)minimumBytesPerRow;
        return resize(width, height);
    }
    virtual int64_t bytesPerPixel() = 0;
    virtual int64_t bytesPerRow() = 0;
    virtual uint8_t* rowPointer(int64_t y) = 0;
    virtual uint8_t* bytes() = 0;
    virtual YIntSize size() = 0;
    virtual int32_t format() { return m_format; }
    virtual int64_t byteCount() = 0;

    // The first implementation registered under "YBitmapPlatform", given the context and then the
    // format; a YBitmapGeneric of the format when none is registered.
    static YSmartPtr<YBitmap> platformBitmapWithFormat(int32_t format, void* context);

    bool flipped() const { return m_flipped; }
    void setFlipped(bool flipped) { m_flipped = flipped; }

protected:
    int32_t m_format = YBitmapFormatNone;
    bool m_flipped = false;
};

// A bitmap in plain memory: its own allocation (uninitialised, never zeroed) or a caller's buffer
// that the caller keeps alive and frees.
class YBitmapGeneric final : public YInherits<YBitmap, YBitmapGeneric_statics::typeNameVal> {
public:
    YBitmapGeneric() = default;
    ~YBitmapGeneric() override;

    // Empty: size 0 x 0, bytesPerRow 0, no pixels, byteCount -1.
    static YSmartPtr<YBitmapGeneric> bitmapWithFormat(int32_t format);
    // With copy: owned pixels of bytesPerRow x (height rounded up to 8, plus 8 rows), the first
    // bytesPerRow x height bytes copied from pixels. Without: a wrapper over the caller's buffer,
    // byteCount height x bytesPerRow. Null for negative or overflowing sizes or a failed
    // allocation.
    static YSmartPtr<YBitmapGeneric> bitmapWithBytes(int32_t format,
                                                     int64_t width,
                                                     int64_t height,
                                                     int64_t bytesPerRow,
                                                     bool flipped,
                                                     const void* pixels,
                                                     bool copy);

    // An owned copy over the same pixels: format, size, bytesPerRow and flipped kept.
    YSmartPtr<YObject> copy() override;

    // bytesPerRow = bytesPerPixel x width rounded up to 8; byteCount = bytesPerRow x (height
    // rounded up to 8, plus 8 rows).
    [[nodiscard]] YResult resize(int64_t width, int64_t height) override;
    // bytesPerRow = max(bytesPerPixel x width, minimumBytesPerRow); byteCount = bytesPerRow x height.
    [[nodiscard]] YResult resizeWithBytesPerRow(int64_t width, int64_t height, int64_t minimumBytesPerRow) override;
    int64_t bytesPerPixel() override { return yBitmapBytesPerPixel(m_format); }
    int64_t bytesPerRow() override { return m_bytesPerRow; }
    uint8_t* rowPointer(int64_t y) override { return m_bytes + y * bytesPerRow(); }
    uint8_t* bytes() override { return m_bytes; }
    YIntSize size() override { return YIntSize{m_width, m_height}; }
    int64_t byteCount() override { return m_byteCount; }
    bool ownsBytes() const { return m_ownsBytes; }

private:
    // Releases the pixels and stores the new layout with a fresh allocation of byteCount bytes.
    [[nodiscard]] YResult reallocate(int64_t width, int64_t height, int64_t bytesPerRow, int64_t byteCount);
    void makeEmpty();
    void releaseBytes();

    int64_t m_width = 0;
    int64_t m_height = 0;
    int64_t m_byteCount = -1;
    uint8_t* m_bytes = nullptr;
    int64_t m_bytesPerRow = 0;
    bool m_ownsBytes = true;
};
