#pragma once

#include <cstdint>
#include <vector>

#include "foundation/YGeometry.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"
#include "media/MBitmapDrawing.h"

class YArray;
class YAttributedString;
class YBitmap;
class YBitmapGeneric;
class YColor;
class YFont;
class YString;

// Implemented by a bitmap whose pixels must not be written in place: the canvas then works on a
// scratch copy of an RGBA32 bitmap and hands it back through setPixels, which copies it.
class MBitmapReadOnly : public MObject {
public:
    Y_INTERFACE(MBitmapReadOnly, MObject);
    virtual void setPixels(const void* pixels, int64_t width, int64_t height, int64_t bytesPerRow) = 0;
};

Y_STATICS(YBitmapCanvas);

// Draws on one bitmap: vector drawing is forwarded to the bitmap's MBitmapDrawing when it has one;
// pixels are converted, copied, filled, scaled and blended here, in software, for every bitmap.
//
// Pixel operations clip to the bitmaps they touch: what falls outside the target (and, for a
// source bitmap, outside the source) is skipped, and the rest lands where it would have without
// clipping. They do nothing on a bitmap without pixels or with a format outside 0-3.
// Strides are in bytes; a 32-bit source's stride is rounded down to a multiple of 4, a 16-bit
// one's to a multiple of 2.
//
// Not locked: a canvas and its bitmap belong to one thread at a time.
class YBitmapCanvas : public YInherits<YObject, YBitmapCanvas_statics::typeNameVal> {
public:
    YBitmapCanvas() = default;
    ~YBitmapCanvas() override;
    YBitmapCanvas(const YBitmapCanvas&) = delete;
    YBitmapCanvas& operator=(const YBitmapCanvas&) = delete;

    // Null for a null bitmap.
    static YSmartPtr<YBitmapCanvas> canvasWithBitmap(YBitmap* bitmap);
    void setBitmap(YBitmap* bitmap);
    YBitmap* bitmap() const { return m_bitmap; }

    // Forwarded drawing; without a drawing interface nothing happens and measuring answers zero.
    void setFillColor(YColor* color);
    void setStrokeColor(YColor* color);
    void setTextColor(YColor* color);
    void setTextAntialiasing(bool on);
    void setLineWidth(float width);
    void setLineDash(const float* lengths, uint32_t count);
    void reservedDrawing1();
    void strokeCircle(float cx, float cy, float r);
    void fillCircle(float cx, float cy, float r);
    void strokeCircle2(float cx, float cy, float r);
    void strokeLine(float x1, float y1, float x2, float y2);
    void strokeArc(float cx, float cy, float r, float startDegrees, float spanDegrees, bool flag);
    void strokeRect(const YRect& rect);
    void fillRect(const YRect& rect);
    void strokeRect2(const YRect& rect);
    void fillRoundedRect(const YRect& rect, float radius);
    void strokeRoundedRect(const YRect& rect, float radius);
    virtual void moveTo(float x, float y);
    virtual void lineTo(float x, float y);
    virtual void addCircle(float cx, float cy, float r);
    virtual void addRect(const YRect& rect);
    virtual void addRoundedRect(const YRect& rect, float radius);
    virtual void arcTo(float cx, float cy, float r, float startDegrees, float sweepDegrees, bool flag);
    virtual void flushSubpath();
    virtual void fillPath();
    virtual void fillPathWithGradient(const YPoint& start, const YPoint& end, YArray* colors, const float* positions);
    virtual void strokePath();
    virtual void clearPath();
    virtual void reservedDrawing3(uint16_t value);
    void drawTextInRect(YString* text, YFont* font, int32_t alignment, int32_t lineBreak, const YRect& rect);
    void drawTextAtPoint(YString* text, YFont* font, float x, float y);
    YSize sizeForText(YString* text, YFont* font, double maxWidth, double maxHeight);
    // Unbounded: within 1,000,000 x 1,000,000.
    YSize sizeForText(YString* text, YFont* font);
    YRect boundingRectForText(YString* text, YFont* font);
    void advancesForText(YString* text, YFont* font, std::vector<double>* advances, float lineHeight);

    // Writers: width x height source pixels, rows `stride` bytes apart, to (x, y) of the bitmap,
    // converted to its format.
    void drawBitmap(YBitmap* source, int64_t x, int64_t y);
    void writeRGBA32(const void* pixels, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y);
    void writeBGRA32(const void* pixels, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y);
    void writeRGB555(const void* pixels, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y);
    void writeRGB565(const void* pixels, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y);
    // 32-bit words already in a 32-bit bitmap's order; read as RGBA32 for a 16-bit bitmap.
    void writePixels32(const void* pixels, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y);
    // Three bytes a pixel, stored as bytes 0-2 of a 32-bit pixel with alpha 255; 16-bit bitmaps
    // are left alone.
    void writeRGB24(const void* pixels, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y);
    // One byte a pixel: red bits 0-2, green 3-5, blue 6-7.
    void writeRGB332(const void* pixels, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y);
    // Two 4-bit grey pixels a byte, high nibble first.
    void writeGray4(const void* pixels, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y);
    // One bit a pixel, most significant first: set bits write the foreground, clear bits the
    // background when opaque and nothing otherwise (colours as RGBA32 words).
    void writeMono(const void* bits, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y,
                   uint32_t foreground, uint32_t background, bool opaque);
    // The masked and LSB-first writers number their bits over the whole area, row x width +
    // column, as one bit stream from the first byte (the stride is not used for the bits). For
    // each set mask bit (least significant first) the next source pixel is written; *used gets
    // the number of source pixels taken, pixels clipped away included.
    void writeMaskedRGB332(const void* mask, const void* pixels, int64_t width, int64_t height, int64_t stride,
                           int64_t x, int64_t y, int64_t* used);
    void writeMaskedPixels32(const void* mask, const void* pixels, int64_t width, int64_t height, int64_t stride,
                             int64_t x, int64_t y, int64_t* used);
    // Set bits write setValue, clear bits clearValue, as raw pixels of the bitmap's width.
    void writeMonoLSB32(const void* bits, uint32_t setValue, uint32_t clearValue, int64_t width, int64_t height,
                        int64_t stride, int64_t x, int64_t y);
    void writeMonoLSB16(const void* bits, uint16_t setValue, uint16_t clearValue, int64_t width, int64_t height,
                        int64_t stride, int64_t x, int64_t y);
    // 32-bit bitmaps: alpha 255 where the mask bit (most significant first, rows `stride` apart) is
    // set and 0 where it is clear, from the bitmap's origin.
    void setAlphaFromMask(const void* mask, int64_t stride, int64_t width, int64_t height);

    // Readers: output pixel (i, j) is the bitmap's pixel (rect.x + i, rect.y + j), output rows
    // `stride` bytes apart; output pixels outside the bitmap are left untouched. 32-bit pixels into
    // 32-bit output and 16-bit into 16-bit are copied unchanged.
    void readPixelsRGBA32(void* out, int64_t stride, const YIntRect& rect);
    void readPixelsBGRA32(void* out, int64_t stride, const YIntRect& rect);
    void readPixelsRGB565(void* out, int64_t stride, const YIntRect& rect);
    void readPixelsRGB555(void* out, int64_t stride, const YIntRect& rect);
    // A new bitmap of the rectangle's size and the bitmap's format; pixels outside the bitmap are
    // zero. Null for a negative size or a failed allocation.
    YSmartPtr<YBitmapGeneric> copyOfRect(const YIntRect& rect);
    // Moves pixels inside the bitmap (overlap allowed).
    void copyRect(const YIntRect& source, int64_t x, int64_t y);
    // One 8 x 8 block.
    void copyTile(int64_t sourceX, int64_t sourceY, int64_t x, int64_t y);

    // Fills: the rectangle intersected with the bitmap.
    void fillRect(uint32_t rgba, const YIntRect& rect);
    void fillRectBGRA(uint32_t bgra, const YIntRect& rect);
    // 32-bit bitmaps get the value unchanged; 16-bit bitmaps as fillRect.
    void fillRectRaw(uint32_t value, const YIntRect& rect);
    void fillRectRGB332(uint8_t value, const YIntRect& rect);
    void fillRectRGB565(uint16_t value, const YIntRect& rect);
    void fillRectRGB555(uint16_t value, const YIntRect& rect);
    void fillWithColor(YColor* color);

    // Scaling and compositing (YBitmapCanvasScaling.cpp).
    // Equal sizes copy through the writer of the source's format; different sizes scale with
    // bilinear interpolation in fixed point between bitmaps of one format. The source rectangle
    // must lie inside the source and be at most 32,768 wide.
    void drawBitmapInRect(YBitmap* source, const YIntRect& sourceRect, const YIntRect& destinationRect);
    // Fills the whole bitmap from the source: the band chosen by the fractions of the source's
    // size (left, top, width, height of the band) repeats, the parts around it are copied once.
    void drawStretchable(YBitmap* source, double left, double top, double width, double height);
    // Blends the source over the bitmap at (x, y) with the source's last byte as alpha.
    void compositeBitmap(YBitmap* source, int64_t x, int64_t y, bool premultipliedSource);
    // Draws the runs along one line from (x, y); runs carry "NSFont", "CTForegroundColor" and
    // "CTBackgroundColor".
    void drawAttributedString(YAttributedString* string, float x, float y);

private:
    YBitmap* m_bitmap = nullptr;         // retained
    MBitmapDrawing* m_drawing = nullptr;  // retained through its object; null when not implemented
};
