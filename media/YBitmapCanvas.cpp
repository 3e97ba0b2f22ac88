/*
 * Moves pixels in and out of a bitmap, converting between the four formats, and forwards vector
 * and text drawing to the bitmap when it offers that interface. Each pixel operation opens a
 * Surface, a checked view of the bitmap's memory, clips its rectangle against it, and then either
 * copies rows unchanged or converts pixel by pixel with a 32-bit RGBA word as the common form.
 * Source pointers and strides come from the caller and are not checked; clipping protects only the
 * bitmap's side. For some writes the Surface works on a scratch copy, which its destructor hands
 * back.
 */
#include "media/YBitmapCanvas.h"

#include "foundation/YMemory.h"
#include "media/YBitmap.h"
#include "media/YBitmapCanvasPrivate.h"
#include "media/YBitmapCanvasRowsPrivate.h"
#include "media/YColor.h"

using namespace ycanvas;

namespace ycanvas {

Surface::Surface(YBitmap* bitmap, bool honourReadOnly) : m_bitmap(bitmap) {
    if (!bitmap)
        return;
    const int32_t f = bitmap->format();
    uint8_t* base = bitmap->bytes();
    const YIntSize size = bitmap->size();
    const int64_t bpp = yBitmapBytesPerPixel(f);
    const int64_t bpr = bitmap->bytesPerRow();
    int64_t rowBytes = 0;
    // The layout has to be consistent before a pixel is addressed: the pixel size the bitmap
    // reports must match its format, and a row must hold the full width. At 10 pixels of 4 bytes,
    // a row length of 36 is refused because 40 are needed.
    if (!base || !isValidFormat(f) || bitmap->bytesPerPixel() != bpp || size.width < 0 || size.height < 0 ||
        __builtin_mul_overflow(size.width, bpp, &rowBytes) || bpr < rowBytes)
        return;
    width = size.width;
    height = size.height;
    format = f;
    m_bytesPerRow = bpr;
    m_bytesPerPixel = bpp;
    m_base = base;
    // Such a bitmap is not written in place. The caller works on a copy, and the destructor passes
    // the result on. Of the canvas operations, only writeRGBA32 and fillRect ask for this, along
    // with the fills that go through fillRect.
    if (honourReadOnly && f == YBitmapFormatRGBA32 && yQuery<MBitmapReadOnly>(bitmap)) {
        const int64_t count = bitmap->byteCount();
        m_scratch = count > 0 ? static_cast<uint8_t*>(yMalloc(static_cast<size_t>(count))) : nullptr;
        if (!m_scratch) {
            // Dropping the base keeps the caller from writing into the original pixels when there
            // is no memory for the copy.
            m_base = nullptr;
            return;
        }
        // The whole buffer is copied, not just the part to be written, because the destructor
        // hands back the complete image.
        std::memcpy(m_scratch, base, static_cast<size_t>(count));
        m_base = m_scratch;
    }
}

Surface::~Surface() {
    if (!m_scratch)
        return;
    // The interface was found in the constructor, otherwise there would be no scratch. The bitmap
    // must still be alive here, and the pixels are handed over before the scratch is freed.
    yQuery<MBitmapReadOnly>(m_bitmap)->setPixels(m_scratch, width, height, m_bytesPerRow);
    yFree(m_scratch);
}

}  // namespace ycanvas

namespace {

int64_t round32(int64_t stride) {
    // Rounds down to a multiple of 4, so 15 becomes 12; the 32-bit readers and writers pass their
    // strides through this.
    return stride & ~int64_t{3};
}
int64_t round16(int64_t stride) {
    // Rounds down to an even number, so 15 becomes 14.
    return stride & ~int64_t{1};
}

// Rows of rowBytes bytes copied unchanged into the clipped area; bytesPerPixel of source and target
// are equal.
void copyRows(const Surface& s, const uint8_t* src, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y) {
    int64_t x0, x1, y0, y1;
    if (!s.valid() || !clipSpan(x, width, s.width, &x0, &x1) || !clipSpan(y, height, s.height, &y0, &y1))
        return;
    const int64_t bpp = s.bytesPerPixel();
    // Clipping on the left or top skips the same amount of source: with x = -3, x0 is 0 and the
    // copy starts at source column 3. memmove allows a source row that overlaps its target row.
    for (int64_t row = y0; row < y1; ++row)
        std::memmove(s.pixel(x0, row), src + (row - y) * stride + (x0 - x) * bpp, static_cast<size_t>((x1 - x0) * bpp));
}

// A writer whose source pixels convert to RGBA32 words with fetch(sourceRow, column).
template <class Fetch>
void writeConverted(const Surface& s, const uint8_t* src, int64_t width, int64_t height, int64_t stride,
                    int64_t x, int64_t y, Fetch fetch) {
    // The format is chosen once, outside the loops, so that each case runs its own loop with the
    // conversion inlined. As fetch answers RGBA order, only BGRA32 needs a swap, and the 16-bit
    // cases pack the word down.
    switch (s.format) {
        case YBitmapFormatRGBA32:
            forEachPixel(s, x, y, width, height, [&](uint8_t* d, int64_t j, int64_t i) {
                store32(d, fetch(src + j * stride, i));
            });
            break;
        case YBitmapFormatBGRA32:
            forEachPixel(s, x, y, width, height, [&](uint8_t* d, int64_t j, int64_t i) {
                store32(d, swapRedBlue(fetch(src + j * stride, i)));
            });
            break;
        case YBitmapFormatRGB555:
            forEachPixel(s, x, y, width, height, [&](uint8_t* d, int64_t j, int64_t i) {
                store16(d, rgbaTo555(fetch(src + j * stride, i)));
            });
            break;
        case YBitmapFormatRGB565:
            forEachPixel(s, x, y, width, height, [&](uint8_t* d, int64_t j, int64_t i) {
                store16(d, rgbaTo565(fetch(src + j * stride, i)));
            });
            break;
        default: break;
    }
}

// A 16-bit source: copied unchanged into 16-bit bitmaps, widened by toRGBA into 32-bit ones.
template <uint32_t (*toRGBA)(uint16_t)>
void write16(const Surface& s, const void* pixels, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y) {
    const uint8_t* src = static_cast<const uint8_t*>(pixels);
    stride = round16(stride);
    // No conversion happens between 16-bit words here; the validity of the surface is tested in
    // copyRows.
    if (!is32Bit(s.format))
        return copyRows(s, src, width, height, stride, x, y);
    writeConverted(s, src, width, height, stride, x, y, [](const uint8_t* r, int64_t i) { return toRGBA(load16(r + 2 * i)); });
}

// A fill of the clipped rectangle with one raw pixel value of the bitmap's width.
void fillRaw(const Surface& s, uint32_t value, const YIntRect& rect) {
    if (is32Bit(s.format)) {
        forEachPixel(s, rect.x, rect.y, rect.width, rect.height, [value](uint8_t* d, int64_t, int64_t) { store32(d, value); });
    } else {
        // A 16-bit bitmap takes the low half of the value, so the caller must have converted the
        // colour already.
        const uint16_t v = static_cast<uint16_t>(value);
        forEachPixel(s, rect.x, rect.y, rect.width, rect.height, [v](uint8_t* d, int64_t, int64_t) { store16(d, v); });
    }
}

// The pixel value of an RGBA32 colour in the format.
uint32_t rgbaInFormat(int32_t format, uint32_t w) {
    switch (format) {
        case YBitmapFormatBGRA32: return swapRedBlue(w);
        case YBitmapFormatRGB555: return rgbaTo555(w);
        case YBitmapFormatRGB565: return rgbaTo565(w);
        default: return w;
    }
}

inline bool bitLSB(const uint8_t* bits, uint64_t k) {
    // Bit 10 is bit 2 of byte 1: 10 >> 3 = 1 and 10 & 7 = 2.
    return bits[k >> 3] >> (k & 7) & 1;
}

// The masked writers' walk: the mask's bits are numbered over the w x h area in row order, least
// significant first; for each set bit the next source pixel k is put at its place, or skipped
// when that lies outside the bitmap. Answers the number of source pixels taken.
template <class Put>
int64_t forEachMaskedPixel(const Surface& s, const uint8_t* bits, int64_t width, int64_t height, int64_t x, int64_t y,
                           Put put) {
    int64_t k = 0;
    uint64_t bit = 0;
    // The bit index runs on across rows without padding. With width 3, height 2 and a mask byte of
    // 0x2D, bits 0, 2, 3 and 5 are set, so source pixels 0 to 3 go to (0,0), (2,0), (0,1) and
    // (2,1), and the answer is 4.
    for (int64_t j = 0; j < height; ++j)
        for (int64_t i = 0; i < width; ++i, ++bit) {
            if (!bitLSB(bits, bit))
                continue;
            int64_t px = 0, py = 0;
            if (s.valid() && !__builtin_add_overflow(x, i, &px) && !__builtin_add_overflow(y, j, &py) && px >= 0 &&
                px < s.width && py >= 0 && py < s.height)
                put(s.pixel(px, py), k);
            // Counts clipped pixels too, and those of an unusable surface. Otherwise the later
            // pixels would shift, and a caller could not tell where the source data ends.
            ++k;
        }
    return k;
}

}  // namespace

YBitmapCanvas::~YBitmapCanvas() {
    // Gives back both references that setBitmap holds.
    setBitmap(nullptr);
}

YSmartPtr<YBitmapCanvas> YBitmapCanvas::canvasWithBitmap(YBitmap* bitmap) {
    if (!bitmap)
        return nullptr;
    YSmartPtr<YBitmapCanvas> canvas(new YBitmapCanvas());
    canvas->setBitmap(bitmap);
    return canvas;
}

void YBitmapCanvas::setBitmap(YBitmap* bitmap) {
    // The new references are taken before the old ones are dropped, so setting the bitmap that is
    // already set cannot destroy it in between.
    if (bitmap)
        bitmap->retain();
    MBitmapDrawing* drawing = yQuery<MBitmapDrawing>(bitmap);
    // The drawing interface is retained separately from the bitmap and stays null when the bitmap
    // has none.
    if (drawing)
        drawing->retain();
    if (m_drawing)
        m_drawing->release();
    if (m_bitmap)
        m_bitmap->release();
    m_bitmap = bitmap;
    m_drawing = drawing;
}

// Forwarded drawing.
void YBitmapCanvas::setFillColor(YColor* color) {
    // Without a drawing interface the call is dropped. The forwards below behave alike, so a
    // canvas over a plain memory bitmap still reads, writes and fills pixels but ignores shapes,
    // paths and text.
    if (m_drawing)
        m_drawing->setFillColor(color);
}
void YBitmapCanvas::setStrokeColor(YColor* color) {
    if (m_drawing)
        m_drawing->setStrokeColor(color);
}
void YBitmapCanvas::setTextColor(YColor* color) {
    if (m_drawing)
        m_drawing->setTextColor(color);
}
void YBitmapCanvas::setTextAntialiasing(bool on) {
    if (m_drawing)
        m_drawing->setTextAntialiasing(on);
}
void YBitmapCanvas::setLineWidth(float width) {
    if (m_drawing)
        m_drawing->setLineWidth(width);
}
void YBitmapCanvas::setLineDash(const float* lengths, uint32_t count) {
    if (m_drawing)
        m_drawing->setLineDash(lengths, count);
}
void YBitmapCanvas::reservedDrawing1() {
    if (m_drawing)
        m_drawing->reservedDrawing1();
}
void YBitmapCanvas::strokeCircle(float cx, float cy, float r) {
    if (m_drawing)
        m_drawing->strokeCircle(cx, cy, r);
}
void YBitmapCanvas::fillCircle(float cx, float cy, float r) {
    if (m_drawing)
        m_drawing->fillCircle(cx, cy, r);
}
void YBitmapCanvas::strokeCircle2(float cx, float cy, float r) {
    if (m_drawing)
        m_drawing->strokeCircle2(cx, cy, r);
}
void YBitmapCanvas::strokeLine(float x1, float y1, float x2, float y2) {
    if (m_drawing)
        m_drawing->strokeLine(x1, y1, x2, y2);
}
void YBitmapCanvas::strokeArc(float cx, float cy, float r, float startDegrees, float spanDegrees, bool flag) {
    if (m_drawing)
        m_drawing->strokeArc(cx, cy, r, startDegrees, spanDegrees, flag);
}
void YBitmapCanvas::strokeRect(const YRect& rect) {
    if (m_drawing)
        m_drawing->strokeRect(rect);
}
void YBitmapCanvas::fillRect(const YRect& rect) {
    if (m_drawing)
        m_drawing->fillRect(rect);
}
void YBitmapCanvas::strokeRect2(const YRect& rect) {
    if (m_drawing)
        m_drawing->strokeRect2(rect);
}
void YBitmapCanvas::fillRoundedRect(const YRect& rect, float radius) {
    if (m_drawing)
        m_drawing->fillRoundedRect(rect, radius);
}
void YBitmapCanvas::strokeRoundedRect(const YRect& rect, float radius) {
    if (m_drawing)
        m_drawing->strokeRoundedRect(rect, radius);
}
void YBitmapCanvas::moveTo(float x, float y) {
    if (m_drawing)
        m_drawing->moveTo(x, y);
}
void YBitmapCanvas::lineTo(float x, float y) {
    if (m_drawing)
        m_drawing->lineTo(x, y);
}
void YBitmapCanvas::addCircle(float cx, float cy, float r) {
    if (m_drawing)
        m_drawing->addCircle(cx, cy, r);
}
void YBitmapCanvas::addRect(const YRect& rect) {
    if (m_drawing)
        m_drawing->addRect(rect);
}
void YBitmapCanvas::addRoundedRect(const YRect& rect, float radius) {
    if (m_drawing)
        m_drawing->addRoundedRect(rect, radius);
}
void YBitmapCanvas::arcTo(float cx, float cy, float r, float startDegrees, float sweepDegrees, bool flag) {
    if (m_drawing)
        m_drawing->arcTo(cx, cy, r, startDegrees, sweepDegrees, flag);
}
void YBitmapCanvas::flushSubpath() {
    if (m_drawing)
        m_drawing->flushSubpath();
}
void YBitmapCanvas::fillPath() {
    if (m_drawing)
        m_drawing->fillPath();
}
void YBitmapCanvas::fillPathWithGradient(const YPoint& start, const YPoint& end, YArray* colors, const float* positions) {
    if (m_drawing)
        m_drawing->fillPathWithGradient(start, end, colors, positions);
}
void YBitmapCanvas::strokePath() {
    if (m_drawing)
        m_drawing->strokePath();
}
void YBitmapCanvas::clearPath() {
    if (m_drawing)
        m_drawing->clearPath();
}
void YBitmapCanvas::reservedDrawing3(uint16_t value) {
    if (m_drawing)
        m_drawing->reservedDrawing3(value);
}
void YBitmapCanvas::drawTextInRect(YString* text, YFont* font, int32_t alignment, int32_t lineBreak, const YRect& rect) {
    if (m_drawing)
        m_drawing->drawTextInRect(text, font, alignment, lineBreak, rect);
}
void YBitmapCanvas::drawTextAtPoint(YString* text, YFont* font, float x, float y) {
    if (m_drawing)
        m_drawing->drawTextAtPoint(text, font, x, y);
}
YSize YBitmapCanvas::sizeForText(YString* text, YFont* font, double maxWidth, double maxHeight) {
    // Without a drawing interface there is nothing to measure with, and the text counts as 0 x 0.
    return m_drawing ? m_drawing->sizeForText(text, font, maxWidth, maxHeight) : YSize{0, 0};
}
YSize YBitmapCanvas::sizeForText(YString* text, YFont* font) {
    // A limit far larger than any usual bitmap, so that the text is measured practically
    // unconstrained.
    return sizeForText(text, font, 1000000.0, 1000000.0);
}
YRect YBitmapCanvas::boundingRectForText(YString* text, YFont* font) {
    return m_drawing ? m_drawing->boundingRectForText(text, font) : YRect{0, 0, 0, 0};
}
void YBitmapCanvas::advancesForText(YString* text, YFont* font, std::vector<double>* advances, float lineHeight) {
    // Without a drawing interface the caller's vector is left as it was.
    if (m_drawing)
        m_drawing->advancesForText(text, font, advances, lineHeight);
}

// Writers.
void YBitmapCanvas::drawBitmap(YBitmap* source, int64_t x, int64_t y) {
    // Opened without the scratch copy, since the source is only read. Its rows are taken in memory
    // order; the flipped flag is not consulted.
    Surface src(source);
    if (!src.valid())
        return;
    const uint8_t* p = src.row(0);
    // The source's format selects the writer, and the writer in turn converts to the format of the
    // canvas's bitmap. The position may be negative or beyond the edge, as the writers clip.
    switch (src.format) {
        case YBitmapFormatRGBA32: return writeRGBA32(p, src.width, src.height, src.bytesPerRow(), x, y);
        case YBitmapFormatBGRA32: return writeBGRA32(p, src.width, src.height, src.bytesPerRow(), x, y);
        case YBitmapFormatRGB555: return writeRGB555(p, src.width, src.height, src.bytesPerRow(), x, y);
        case YBitmapFormatRGB565: return writeRGB565(p, src.width, src.height, src.bytesPerRow(), x, y);
        default: return;
    }
}

void YBitmapCanvas::writeRGBA32(const void* pixels, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y) {
    // The surface must live until the pixels are written: where a scratch copy is in use, it
    // reaches the bitmap when s is destroyed on return.
    Surface s(m_bitmap, true);
    const uint8_t* src = static_cast<const uint8_t*>(pixels);
    stride = round32(stride);
    // Equal formats need no conversion, so whole rows are copied, alpha included.
    if (s.format == YBitmapFormatRGBA32)
        return copyRows(s, src, width, height, stride, x, y);
    writeConverted(s, src, width, height, stride, x, y, [](const uint8_t* r, int64_t i) { return load32(r + 4 * i); });
}

void YBitmapCanvas::writeBGRA32(const void* pixels, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y) {
    Surface s(m_bitmap);
    const uint8_t* src = static_cast<const uint8_t*>(pixels);
    stride = round32(stride);
    if (s.format == YBitmapFormatBGRA32)
        return copyRows(s, src, width, height, stride, x, y);
    // The fetch brings each word into RGBA order, the form writeConverted expects from its
    // sources.
    writeConverted(s, src, width, height, stride, x, y,
                   [](const uint8_t* r, int64_t i) { return swapRedBlue(load32(r + 4 * i)); });
}

void YBitmapCanvas::writeRGB555(const void* pixels, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y) {
    Surface s(m_bitmap);
    // The widening function is a template argument, so it is known at compile time and can be
    // inlined into the pixel loop.
    write16<rgb555ToRGBA>(s, pixels, width, height, stride, x, y);
}

void YBitmapCanvas::writeRGB565(const void* pixels, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y) {
    Surface s(m_bitmap);
    write16<rgb565ToRGBA>(s, pixels, width, height, stride, x, y);
}

void YBitmapCanvas::writePixels32(const void* pixels, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y) {
    Surface s(m_bitmap);
    const uint8_t* src = static_cast<const uint8_t*>(pixels);
    stride = round32(stride);
    // Both 32-bit formats take the words unchanged, without regard to their channel order. Only a
    // 16-bit bitmap forces an interpretation, and there the words are read as RGBA.
    if (is32Bit(s.format))
        return copyRows(s, src, width, height, stride, x, y);
    writeConverted(s, src, width, height, stride, x, y, [](const uint8_t* r, int64_t i) { return load32(r + 4 * i); });
}

void YBitmapCanvas::writeRGB24(const void* pixels, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y) {
    Surface s(m_bitmap);
    // 16-bit bitmaps are left untouched.
    if (!is32Bit(s.format))
        return;
    const uint8_t* src = static_cast<const uint8_t*>(pixels);
    forEachPixel(s, x, y, width, height, [&](uint8_t* d, int64_t j, int64_t i) {
        // Three bytes per pixel, so column 5 starts at byte 15 of its row. The stride is used as
        // given, since the source is read byte by byte and needs no alignment. Alpha is set to
        // opaque.
        const uint8_t* p = src + j * stride + 3 * i;
        store32(d, rgba(p[0], p[1], p[2], 255));
    });
}

void YBitmapCanvas::writeRGB332(const void* pixels, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y) {
    Surface s(m_bitmap);
    // One byte per pixel, with the stride used unrounded.
    writeConverted(s, static_cast<const uint8_t*>(pixels), width, height, stride, x, y,
                   [](const uint8_t* r, int64_t i) { return rgb332ToRGBA(r[i]); });
}

void YBitmapCanvas::writeGray4(const void* pixels, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y) {
    Surface s(m_bitmap);
    writeConverted(s, static_cast<const uint8_t*>(pixels), width, height, stride, x, y, [](const uint8_t* r, int64_t i) {
        // Two pixels share a byte, the left one in the high half: 0xA3 gives 10 for column 0 and 3
        // for column 1. Every row starts on a fresh byte, at its stride.
        const uint8_t b = r[i / 2];
        return gray4ToRGBA((i & 1) ? (b & 15u) : (b >> 4));
    });
}

void YBitmapCanvas::writeMono(const void* bits, int64_t width, int64_t height, int64_t stride, int64_t x, int64_t y,
                              uint32_t foreground, uint32_t background, bool opaque) {
    Surface s(m_bitmap);
    const uint8_t* src = static_cast<const uint8_t*>(bits);
    // Both colours arrive as RGBA words and are converted once here, so the loop only stores ready
    // values.
    const uint32_t fg = rgbaInFormat(s.format, foreground);
    const uint32_t bg = rgbaInFormat(s.format, background);
    const bool wide = is32Bit(s.format);
    forEachPixel(s, x, y, width, height, [&](uint8_t* d, int64_t j, int64_t i) {
        // The most significant bit is the leftmost pixel: column 10 is in byte 1, shifted right by
        // 7 - 2 = 5. This is the reverse of the bit order in the masked and LSB writers.
        const bool set = src[j * stride + i / 8] >> (7 - (i & 7)) & 1;
        // With opaque off, clear bits leave the bitmap's pixel as it is.
        if (!set && !opaque)
            return;
        const uint32_t v = set ? fg : bg;
        wide ? store32(d, v) : store16(d, static_cast<uint16_t>(v));
    });
}

void YBitmapCanvas::writeMaskedRGB332(const void* mask, const void* pixels, int64_t width, int64_t height,
                                      int64_t stride, int64_t x, int64_t y, int64_t* used) {
    (void)stride;
    Surface s(m_bitmap);
    const uint8_t* src = static_cast<const uint8_t*>(pixels);
    // The source is a packed run of one byte per set mask bit, indexed by k alone, which is why
    // the stride plays no part.
    const int64_t n = forEachMaskedPixel(s, static_cast<const uint8_t*>(mask), width, height, x, y,
                                         [&](uint8_t* d, int64_t k) { storeRGBA(d, s.format, rgb332ToRGBA(src[k])); });
    // Reports how many source pixels the mask consumed, including those that fell outside the
    // bitmap, so that the caller can step past them.
    if (used)
        *used = n;
}

void YBitmapCanvas::writeMaskedPixels32(const void* mask, const void* pixels, int64_t width, int64_t height,
                                        int64_t stride, int64_t x, int64_t y, int64_t* used) {
    (void)stride;
    Surface s(m_bitmap);
    const uint8_t* src = static_cast<const uint8_t*>(pixels);
    const int64_t n = forEachMaskedPixel(s, static_cast<const uint8_t*>(mask), width, height, x, y, [&](uint8_t* d, int64_t k) {
        const uint32_t v = load32(src + 4 * k);
        // A 32-bit bitmap stores the word as it came, like writePixels32; a 16-bit one has it
        // converted from RGBA.
        is32Bit(s.format) ? store32(d, v) : storeRGBA(d, s.format, v);
    });
    if (used)
        *used = n;
}

void YBitmapCanvas::writeMonoLSB32(const void* bits, uint32_t setValue, uint32_t clearValue, int64_t width,
                                   int64_t height, int64_t stride, int64_t x, int64_t y) {
    (void)stride;
    Surface s(m_bitmap);
    // The two values are stored as raw 32-bit words, so a bitmap with 16-bit pixels is left alone;
    // writeMonoLSB16 is the counterpart for those.
    if (!is32Bit(s.format))
        return;
    const uint8_t* b = static_cast<const uint8_t*>(bits);
    forEachPixel(s, x, y, width, height, [&](uint8_t* d, int64_t j, int64_t i) {
        // The bits continue from row to row without padding. At width 10, column 2 of row 1 is bit
        // 12, which is bit 4 of byte 1.
        store32(d, bitLSB(b, static_cast<uint64_t>(j * width + i)) ? setValue : clearValue);
    });
}

void YBitmapCanvas::writeMonoLSB16(const void* bits, uint16_t setValue, uint16_t clearValue, int64_t width,
                                   int64_t height, int64_t stride, int64_t x, int64_t y) {
    (void)stride;
    Surface s(m_bitmap);
    // The values are raw 16-bit words, already in the bitmap's own format.
    if (!s.valid() || is32Bit(s.format))
        return;
    const uint8_t* b = static_cast<const uint8_t*>(bits);
    forEachPixel(s, x, y, width, height, [&](uint8_t* d, int64_t j, int64_t i) {
        store16(d, bitLSB(b, static_cast<uint64_t>(j * width + i)) ? setValue : clearValue);
    });
}

void YBitmapCanvas::setAlphaFromMask(const void* mask, int64_t stride, int64_t width, int64_t height) {
    Surface s(m_bitmap);
    // The 16-bit formats have no alpha to set.
    if (!is32Bit(s.format))
        return;
    const uint8_t* src = static_cast<const uint8_t*>(mask);
    forEachPixel(s, 0, 0, width, height, [&](uint8_t* d, int64_t j, int64_t i) {
        // Alpha is the fourth byte in both RGBA32 and BGRA32, so one store serves both, and the
        // colour bytes stay as they are. The mask has its leftmost pixel in the most significant
        // bit. Pixels beyond width x height keep their alpha.
        d[3] = (src[j * stride + i / 8] >> (7 - (i & 7)) & 1) ? 255 : 0;
    });
}

// Readers.
namespace {

template <class Convert>
void readArea(const Surface& s, uint8_t* out, int64_t stride, int64_t outBytesPerPixel, const YIntRect& rect, Convert convert) {
    // The output is laid out for the whole rectangle, not for its clipped part. With rect.x = -2,
    // bitmap column 0 lands in output column 2, and the output for positions outside the bitmap is
    // not written.
    forEachPixel(s, rect.x, rect.y, rect.width, rect.height, [&](uint8_t* p, int64_t j, int64_t i) {
        convert(out + j * stride + i * outBytesPerPixel, p);
    });
}

void read32(YBitmap* bitmap, void* out, int64_t stride, const YIntRect& rect, bool bgra) {
    Surface s(bitmap);
    uint8_t* o = static_cast<uint8_t*>(out);
    stride = round32(stride);
    // The bytes are copied as they lie, and bgra has no effect here. copyOfRect relies on this to
    // keep the contents of a BGRA32 bitmap unchanged.
    if (is32Bit(s.format)) {
        readArea(s, o, stride, 4, rect, [](uint8_t* d, const uint8_t* p) { std::memcpy(d, p, 4); });
        return;
    }
    if (s.format == YBitmapFormatRGB565) {
        // Whole rows: the JPEG encoder widens every row of a 16-bit screen this way.
        int64_t x0, x1, y0, y1;
        if (!s.valid() || !clipSpan(rect.x, rect.width, s.width, &x0, &x1) || !clipSpan(rect.y, rect.height, s.height, &y0, &y1))
            return;
        // Picked once per call rather than once per row.
        const RowKernel kernel = fastestRowKernel();
        for (int64_t row = y0; row < y1; ++row)
            widenRow565(kernel, s.pixel(x0, row), o + (row - rect.y) * stride + (x0 - rect.x) * 4, x1 - x0, bgra);
        return;
    }
    // One loop per conversion, so that each is inlined.
    if (s.format == YBitmapFormatRGB555 && bgra)
        readArea(s, o, stride, 4, rect, [](uint8_t* d, const uint8_t* p) { store32(d, swapRedBlue(rgb555ToRGBA(load16(p)))); });
    else if (s.format == YBitmapFormatRGB555)
        readArea(s, o, stride, 4, rect, [](uint8_t* d, const uint8_t* p) { store32(d, rgb555ToRGBA(load16(p))); });
    else if (bgra)
        readArea(s, o, stride, 4, rect, [](uint8_t* d, const uint8_t* p) { store32(d, swapRedBlue(rgb565ToRGBA(load16(p)))); });
    else
        readArea(s, o, stride, 4, rect, [](uint8_t* d, const uint8_t* p) { store32(d, rgb565ToRGBA(load16(p))); });
}

void read16(YBitmap* bitmap, void* out, int64_t stride, const YIntRect& rect, uint16_t (*fromRGBA)(uint32_t)) {
    Surface s(bitmap);
    uint8_t* o = static_cast<uint8_t*>(out);
    stride = round16(stride);
    // 16-bit pixels are passed on unchanged, and fromRGBA is not used for them.
    if (!is32Bit(s.format)) {
        readArea(s, o, stride, 2, rect, [](uint8_t* d, const uint8_t* p) { std::memcpy(d, p, 2); });
        return;
    }
    // fromRGBA expects RGBA order, so words from a BGRA32 bitmap have red and blue exchanged
    // first.
    const bool swap = s.format == YBitmapFormatBGRA32;
    readArea(s, o, stride, 2, rect, [fromRGBA, swap](uint8_t* d, const uint8_t* p) {
        const uint32_t w = load32(p);
        store16(d, fromRGBA(swap ? swapRedBlue(w) : w));
    });
}

}  // namespace

void YBitmapCanvas::readPixelsRGBA32(void* out, int64_t stride, const YIntRect& rect) {
    read32(m_bitmap, out, stride, rect, false);
}

void YBitmapCanvas::readPixelsBGRA32(void* out, int64_t stride, const YIntRect& rect) {
    read32(m_bitmap, out, stride, rect, true);
}

void YBitmapCanvas::readPixelsRGB565(void* out, int64_t stride, const YIntRect& rect) {
    read16(m_bitmap, out, stride, rect, rgbaTo565);
}

void YBitmapCanvas::readPixelsRGB555(void* out, int64_t stride, const YIntRect& rect) {
    read16(m_bitmap, out, stride, rect, rgbaTo555);
}

YSmartPtr<YBitmapGeneric> YBitmapCanvas::copyOfRect(const YIntRect& rect) {
    if (!m_bitmap || rect.width < 0 || rect.height < 0)
        return nullptr;
    const int32_t format = m_bitmap->format();
    YSmartPtr<YBitmapGeneric> copy = YBitmapGeneric::bitmapWithFormat(format);
    // The fresh bitmap is 0 x 0, so an empty rectangle counts as no change: resize succeeds
    // without allocating, and byteCount stays -1.
    if (copy->resize(rect.width, rect.height) != kYResultOK)
        return nullptr;
    // A new allocation is not cleared, and the readers skip whatever lies outside the bitmap.
    // Zeroing first gives those pixels, the row padding and the spare rows a defined value. The
    // test also keeps a byteCount of -1 from reaching memset as a huge size.
    if (copy->byteCount() > 0)
        std::memset(copy->bytes(), 0, static_cast<size_t>(copy->byteCount()));
    // The copy has the bitmap's own format, so each of these readers takes its unconverted path;
    // the RGBA32 reader serves BGRA32 as well.
    if (is32Bit(format))
        readPixelsRGBA32(copy->bytes(), copy->bytesPerRow(), rect);
    else if (format == YBitmapFormatRGB555)
        readPixelsRGB555(copy->bytes(), copy->bytesPerRow(), rect);
    else if (format == YBitmapFormatRGB565)
        readPixelsRGB565(copy->bytes(), copy->bytesPerRow(), rect);
    return copy;
}

void YBitmapCanvas::copyRect(const YIntRect& source, int64_t x, int64_t y) {
    Surface s(m_bitmap);
    int64_t sx0, sx1, sy0, sy1, dx0, dx1, dy0, dy1;
    if (!s.valid() || !clipSpan(source.x, source.width, s.width, &sx0, &sx1) ||
        !clipSpan(source.y, source.height, s.height, &sy0, &sy1))
        return;
    // Where the clipped source lands, then that clipped to the bitmap in turn.
    int64_t tx = 0, ty = 0;
    // Whatever was cut from the source's left or top shifts the target by the same amount. Copying
    // x = -4, width 20, to x = 90 in a bitmap 100 wide leaves source columns 0 to 15, which land
    // from 94 on, and only 94 to 99 fit.
    if (__builtin_add_overflow(x, sx0 - source.x, &tx) || __builtin_add_overflow(y, sy0 - source.y, &ty) ||
        !clipSpan(tx, sx1 - sx0, s.width, &dx0, &dx1) || !clipSpan(ty, sy1 - sy0, s.height, &dy0, &dy1))
        return;
    // Cutting the target's left or top in turn moves the source start. Copying columns 10 to 29 to
    // x = -5 gives tx = -5 and dx0 = 0, so reading starts at column 15 and 15 columns are copied.
    sx0 += dx0 - tx;
    sy0 += dy0 - ty;
    const int64_t rows = dy1 - dy0;
    const size_t bytes = static_cast<size_t>((dx1 - dx0) * s.bytesPerPixel());
    // When the area moves down, the rows go bottom first; otherwise a row would be overwritten
    // before it had been read, and the top rows would repeat. Moving up needs the opposite order.
    // Overlap within a single row is handled by memmove.
    if (dy0 > sy0) {
        for (int64_t j = rows - 1; j >= 0; --j)
            std::memmove(s.pixel(dx0, dy0 + j), s.pixel(sx0, sy0 + j), bytes);
    } else {
        for (int64_t j = 0; j < rows; ++j)
            std::memmove(s.pixel(dx0, dy0 + j), s.pixel(sx0, sy0 + j), bytes);
    }
}

void YBitmapCanvas::copyTile(int64_t sourceX, int64_t sourceY, int64_t x, int64_t y) {
    // Tiles are 8 x 8 pixels, cut at the bitmap's edges and allowed to overlap as in copyRect.
    copyRect(YIntRect{sourceX, sourceY, 8, 8}, x, y);
}

// Fills.
void YBitmapCanvas::fillRect(uint32_t rgbaWord, const YIntRect& rect) {
    // As in writeRGBA32, a scratch copy reaches the bitmap when s is destroyed, so s has to
    // outlive the fill.
    Surface s(m_bitmap, true);
    fillRaw(s, rgbaInFormat(s.format, rgbaWord), rect);
}

void YBitmapCanvas::fillRectBGRA(uint32_t bgra, const YIntRect& rect) {
    // fillRect takes an RGBA word; for a BGRA32 bitmap it exchanges red and blue again, which
    // restores the value passed in here.
    fillRect(swapRedBlue(bgra), rect);
}

void YBitmapCanvas::fillRectRaw(uint32_t value, const YIntRect& rect) {
    Surface s(m_bitmap);
    // Raw applies to 32-bit bitmaps only, where the word is stored whatever the channel order. For
    // a 16-bit bitmap the value is read as an RGBA colour and packed.
    fillRaw(s, is32Bit(s.format) ? value : rgbaInFormat(s.format, value), rect);
}

void YBitmapCanvas::fillRectRGB332(uint8_t value, const YIntRect& rect) {
    fillRect(rgb332ToRGBA(value), rect);
}

void YBitmapCanvas::fillRectRGB565(uint16_t value, const YIntRect& rect) {
    Surface s(m_bitmap);
    // A 16-bit bitmap stores the value as it is; a 32-bit one gets it widened to RGBA and then put
    // into its own channel order.
    fillRaw(s, is32Bit(s.format) ? rgbaInFormat(s.format, rgb565ToRGBA(value)) : value, rect);
}

void YBitmapCanvas::fillRectRGB555(uint16_t value, const YIntRect& rect) {
    Surface s(m_bitmap);
    fillRaw(s, is32Bit(s.format) ? rgbaInFormat(s.format, rgb555ToRGBA(value)) : value, rect);
}

void YBitmapCanvas::fillWithColor(YColor* color) {
    if (!m_bitmap || !color)
        return;
    // The lock brackets the whole fill, including the hand-back of a scratch copy, because
    // fillRect's surface is gone before unlock is called.
    m_bitmap->lock();
    const YIntSize size = m_bitmap->size();
    fillRect(color->rgbaValue(), YIntRect{0, 0, size.width, size.height});
    m_bitmap->unlock();
}
