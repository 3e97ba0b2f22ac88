// Scaled drawing, stretchable fills, alpha blending and attributed text of YBitmapCanvas.

#include <cmath>
#include <memory>
#include <vector>

#include "foundation/YAttributedString.h"
#include "foundation/YDictionary.h"
#include "foundation/YString.h"
#include "media/YBitmap.h"
#include "media/YBitmapCanvas.h"
#include "media/YBitmapCanvasPrivate.h"
#include "media/YBitmapCanvasRowsPrivate.h"
#include "media/YColor.h"
#include "media/YFont.h"

using namespace ycanvas;

namespace {

// The 16.16 horizontal step and accumulator are signed 32-bit values.
constexpr int64_t kMaxScaledSourceWidth = 32768;

// Channel widening and narrowing of the 16-bit formats. A 32-bit pixel is four independent bytes.
struct Format555 {
    static uint32_t r(uint16_t v) { return (v >> 10 & 31u) << 3; }
    static uint32_t g(uint16_t v) { return (v >> 5 & 31u) << 3; }
    static uint32_t b(uint16_t v) { return (v & 31u) << 3; }
    static uint16_t pack(uint32_t r, uint32_t g, uint32_t b) {
        return static_cast<uint16_t>((r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
    }
};
struct Format565 {
    static uint32_t r(uint16_t v) {
        const uint32_t c = v >> 11 & 31u;
        return c << 3 | c >> 2;
    }
    static uint32_t g(uint16_t v) {
        const uint32_t c = v >> 5 & 63u;
        return c << 2 | c >> 4;
    }
    static uint32_t b(uint16_t v) {
        const uint32_t c = v & 31u;
        return c << 3 | c >> 2;
    }
    static uint16_t pack(uint32_t r, uint32_t g, uint32_t b) {
        return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
    }
};

inline uint32_t lerp(uint32_t a, uint32_t b, uint32_t w) {
    return (a * (65536 - w) + b * w) >> 16;
}

// The 16-bit scaling of one format: H weighs two neighbours of a row, V two rows; both truncate
// and repack the pixel (bit 15 of RGB555 cleared), also at weight 0.
template <class F>
struct Pixels16 {
    static uint16_t weigh(uint16_t a, uint16_t b, uint32_t w) {
        return F::pack(lerp(F::r(a), F::r(b), w), lerp(F::g(a), F::g(b), w), lerp(F::b(a), F::b(b), w));
    }
    // A weight of 0 weighs the pixel with itself, so a one-column source never reads past its column.
    static void scaleRow(const uint8_t* src, const ScaleColumns& c, uint16_t* out) {
        const int64_t n = static_cast<int64_t>(c.p.size());
        for (int64_t k = 0; k < n; ++k) {
            const uint8_t* s = src + 2 * static_cast<size_t>(c.p[static_cast<size_t>(k)]);
            const uint16_t a = load16(s);
            const uint32_t w = c.fx[static_cast<size_t>(k)];
            out[k] = k == c.last ? a : weigh(a, w ? load16(s + 2) : a, w);
        }
    }
    static void blendRows(const uint16_t* top, const uint16_t* bottom, size_t n, uint32_t wy, uint8_t* out) {
        for (size_t k = 0; k < n; ++k)
            store16(out + 2 * k, weigh(top[k], bottom[k], wy));
    }
};

bool columnsFor(int64_t sourceWidth, int64_t dx, int64_t dw, int64_t targetWidth, RowKernel kernel, ScaleColumns* c) {
    if (!clipSpan(dx, dw, targetWidth, &c->i0, &c->i1))
        return false;
    c->sourceWidth = sourceWidth;
    c->i0 -= dx;
    c->i1 -= dx;
    const int64_t stepX = dw == 1 ? 0 : ((sourceWidth - 1) * 65536) / (dw - 1);
    const size_t n = static_cast<size_t>(c->i1 - c->i0);
    c->p.resize(n);
    c->fx.resize(n);
    for (int64_t i = c->i0; i < c->i1; ++i) {
        const int64_t x = i * stepX;
        c->p[static_cast<size_t>(i - c->i0)] = static_cast<uint32_t>(x >> 16);
        c->fx[static_cast<size_t>(i - c->i0)] = static_cast<uint32_t>(x & 0xffff);
    }
    if (c->i1 == dw) {
        c->last = dw - 1 - c->i0;
        c->fx[static_cast<size_t>(c->last)] = 0;
    }
    fillKernelWeights(kernel, c);
    return true;
}

// The rows of one output row r: row r alone, or rows r and r + 1 weighed by wy. Each source row is
// scaled horizontally once into one of two row buffers and kept while the next output rows use it.
//
// T is the pixel type; scaleRow(source row, out) and blendRows(top, bottom, n, wy, out) do the work.
// A 32-bit row weight of 0 gives the top row unchanged, so the blend is skipped (`skipZero`); a
// 16-bit blend repacks the pixel, also at weight 0.
template <class T, class ScaleRow, class BlendRows>
void scaleRows(const Surface& src, const Surface& dst, const YIntRect& a, const YIntRect& d, const ScaleColumns& c,
               bool skipZero, ScaleRow scaleRow, BlendRows blendRows) {
    int64_t j0, j1;
    if (!clipSpan(d.y, d.height, dst.height, &j0, &j1))
        return;
    j0 -= d.y;
    j1 -= d.y;
    const size_t n = c.p.size();
    // Not zero-filled: every pixel read from a buffer was scaled into it first.
    const std::unique_ptr<T[]> buffers = std::make_unique_for_overwrite<T[]>(2 * n);
    T* top = buffers.get();
    T* bottom = top + n;
    int64_t topRow = -1, bottomRow = -1;
    const uint8_t* const origin = src.row(0) + a.x * src.bytesPerPixel();
    auto sourceRow = [&](int64_t r) { return origin + r * src.bytesPerRow(); };
    for (int64_t j = j0; j < j1; ++j) {
        const int64_t fy = d.height < 2 ? 0 : ((a.height - 1) * 256 * j) / (d.height - 1);
        const int64_t r = (a.y * 256 + fy) >> 8;
        const uint32_t wy = static_cast<uint32_t>(fy % 256) * 256;
        if (r < 0 || r >= src.height)
            continue;
        if (bottomRow == r) {
            std::swap(top, bottom);
            std::swap(topRow, bottomRow);
        }
        if (topRow != r) {
            scaleRow(sourceRow(r), top);
            topRow = r;
        }
        uint8_t* out = dst.pixel(d.x + c.i0, d.y + j);
        if (r + 1 >= src.height || (skipZero && wy == 0)) {
            std::memcpy(out, top, n * sizeof(T));
            continue;
        }
        if (bottomRow != r + 1) {
            scaleRow(sourceRow(r + 1), bottom);
            bottomRow = r + 1;
        }
        blendRows(top, bottom, n, wy, out);
    }
}

template <class F>
void scale16(const Surface& src, const Surface& dst, const YIntRect& a, const YIntRect& d) {
    ScaleColumns c;
    if (!columnsFor(a.width, d.x, d.width, dst.width, RowKernel::kPlain, &c))
        return;
    scaleRows<uint16_t>(
        src, dst, a, d, c, false, [&](const uint8_t* row, uint16_t* out) { Pixels16<F>::scaleRow(row, c, out); },
        Pixels16<F>::blendRows);
}

void scale32(const Surface& src, const Surface& dst, const YIntRect& a, const YIntRect& d, RowKernel kernel) {
    ScaleColumns c;
    if (!columnsFor(a.width, d.x, d.width, dst.width, kernel, &c))
        return;
    scaleRows<uint32_t>(
        src, dst, a, d, c, true, [&](const uint8_t* row, uint32_t* out) { scaleRow32(kernel, row, c, out); },
        [kernel](const uint32_t* top, const uint32_t* bottom, size_t n, uint32_t wy, uint8_t* out) {
            blendRows32(kernel, top, bottom, n, wy, out);
        });
}

bool insideSource(const Surface& s, const YIntRect& a) {
    return a.x >= 0 && a.y >= 0 && a.width >= 1 && a.height >= 1 && a.width <= kMaxScaledSourceWidth &&
           a.x <= s.width - a.width && a.y <= s.height - a.height;
}

}  // namespace

void YBitmapCanvas::drawBitmapInRect(YBitmap* source, const YIntRect& sourceRect, const YIntRect& destinationRect) {
    Surface src(source);
    if (!src.valid())
        return;
    const YIntRect& a = sourceRect;
    const YIntRect& d = destinationRect;
    if (a.width == d.width && a.height == d.height) {
        // The part of the source rectangle inside the source, to where it would have landed.
        int64_t x0, x1, y0, y1;
        if (!clipSpan(a.x, a.width, src.width, &x0, &x1) || !clipSpan(a.y, a.height, src.height, &y0, &y1))
            return;
        int64_t tx = 0, ty = 0;
        if (__builtin_add_overflow(d.x, x0 - a.x, &tx) || __builtin_add_overflow(d.y, y0 - a.y, &ty))
            return;
        const uint8_t* p = src.pixel(x0, y0);
        const int64_t w = x1 - x0, h = y1 - y0, bpr = src.bytesPerRow();
        switch (src.format) {
            case YBitmapFormatRGBA32: return writeRGBA32(p, w, h, bpr, tx, ty);
            case YBitmapFormatBGRA32: return writeBGRA32(p, w, h, bpr, tx, ty);
            case YBitmapFormatRGB555: return writeRGB555(p, w, h, bpr, tx, ty);
            case YBitmapFormatRGB565: return writeRGB565(p, w, h, bpr, tx, ty);
            default: return;
        }
    }
    Surface dst(m_bitmap);
    if (!dst.valid() || dst.format != src.format || d.width < 1 || d.height < 1 || !insideSource(src, a))
        return;
    drawScaled(src, dst, a, d, fastestRowKernel());
}

void ycanvas::drawScaled(const Surface& src, const Surface& dst, const YIntRect& a, const YIntRect& d,
                         RowKernel kernel) {
    switch (src.format) {
        case YBitmapFormatRGBA32:
        case YBitmapFormatBGRA32: return scale32(src, dst, a, d, kernel);
        case YBitmapFormatRGB555: return scale16<Format555>(src, dst, a, d);
        case YBitmapFormatRGB565: return scale16<Format565>(src, dst, a, d);
        default: return;
    }
}

namespace {

// The source index of target index t along one axis: the part before the band copied from the
// start, the part after it from the end, everything between cycles through the band.
int64_t stretchIndex(int64_t t, int64_t targetLength, int64_t sourceLength, int64_t bandStart, int64_t bandLength) {
    const int64_t tail = sourceLength - bandStart - bandLength;
    if (t < bandStart)
        return t < sourceLength ? t : -1;
    if (t >= targetLength - tail)
        return sourceLength - (targetLength - t);
    return bandStart + (t - bandStart) % bandLength;
}

// A fraction of a length, or -1 when the fraction is not a number in [0, 1].
int64_t fractionOf(double fraction, int64_t length) {
    if (!(fraction >= 0.0 && fraction <= 1.0))
        return -1;
    return static_cast<int64_t>(fraction * static_cast<double>(length));
}

}  // namespace

void YBitmapCanvas::drawStretchable(YBitmap* source, double left, double top, double width, double height) {
    Surface src(source);
    Surface dst(m_bitmap, true);
    if (!src.valid() || !dst.valid())
        return;
    const int64_t bandX = fractionOf(left, src.width), bandY = fractionOf(top, src.height);
    const int64_t bandW = fractionOf(width, src.width), bandH = fractionOf(height, src.height);
    // A band of nothing has no pixels to repeat.
    if (bandX < 0 || bandY < 0 || bandW < 1 || bandH < 1 || bandX + bandW > src.width || bandY + bandH > src.height)
        return;
    const int64_t n = std::min(src.bytesPerPixel(), dst.bytesPerPixel());
    const bool opaqueAlpha = dst.bytesPerPixel() > src.bytesPerPixel();
    std::vector<int64_t> columns(static_cast<size_t>(dst.width));
    for (int64_t c = 0; c < dst.width; ++c)
        columns[static_cast<size_t>(c)] = stretchIndex(c, dst.width, src.width, bandX, bandW);
    for (int64_t r = 0; r < dst.height; ++r) {
        const int64_t sr = stretchIndex(r, dst.height, src.height, bandY, bandH);
        if (sr < 0 || sr >= src.height)
            continue;
        for (int64_t c = 0; c < dst.width; ++c) {
            const int64_t sc = columns[static_cast<size_t>(c)];
            if (sc < 0 || sc >= src.width)
                continue;
            uint8_t* out = dst.pixel(c, r);
            std::memcpy(out, src.pixel(sc, sr), static_cast<size_t>(n));
            if (opaqueAlpha)
                out[dst.bytesPerPixel() - 1] = 255;
        }
    }
}

void YBitmapCanvas::compositeBitmap(YBitmap* source, int64_t x, int64_t y, bool premultipliedSource) {
    Surface src(source);
    Surface dst(m_bitmap);
    if (!src.valid() || !dst.valid())
        return;
    const int64_t n = std::min(src.bytesPerPixel(), dst.bytesPerPixel());
    forEachPixel(dst, x, y, src.width, src.height, [&](uint8_t* t, int64_t j, int64_t i) {
        const uint8_t* s = src.pixel(i, j);
        const float alpha = static_cast<float>(s[n - 1]) / 255.0f;
        for (int64_t k = 0; k < n; ++k) {
            const float over = premultipliedSource ? static_cast<float>(s[k]) : static_cast<float>(s[k]) * alpha;
            const float v = static_cast<float>(t[k]) * (1.0f - alpha) + over;
            // A premultiplied source whose colour exceeds its alpha would overflow the byte.
            t[k] = static_cast<uint8_t>(std::min(static_cast<int>(v), 255));
        }
    });
}

void YBitmapCanvas::drawAttributedString(YAttributedString* string, float x, float y) {
    if (!m_drawing || !string)
        return;
    YSmartPtr<YString> text = string->string();
    YSmartPtr<YString> fontKey = YString::constantString("NSFont");
    YSmartPtr<YString> foregroundKey = YString::constantString("CTForegroundColor");
    YSmartPtr<YString> backgroundKey = YString::constantString("CTBackgroundColor");
    for (uint64_t i = 0; i < string->runCount(); ++i) {
        const YRange run = string->runAtIndex(i);
        YSmartPtr<YDictionary> attributes = string->attributesAtPosition(run.location, nullptr);
        if (!attributes)
            continue;
        YSmartPtr<YObject> fontObject = attributes->objectForKey(fontKey.get());
        YFont* font = yQuery<YFont>(fontObject.get());
        if (!font)
            continue;
        YSmartPtr<YObject> foregroundObject = attributes->objectForKey(foregroundKey.get());
        YSmartPtr<YObject> backgroundObject = attributes->objectForKey(backgroundKey.get());
        YColor* foreground = yQuery<YColor>(foregroundObject.get());
        YColor* background = yQuery<YColor>(backgroundObject.get());
        YSmartPtr<YString> runText = text->substringWithRange(run.location, run.length);
        const float lineHeight = std::ceil(font->capHeight());
        double width = 0;
        double boxHeight = 0;
        if (font->monospace()) {
            width = static_cast<double>(run.length) * font->monospaceAdvance();
            boxHeight = std::round(font->monospaceLineHeight());
        } else {
            std::vector<double> advances;
            m_drawing->advancesForText(runText.get(), font, &advances, lineHeight);
            for (double advance : advances)
                width += advance;
            boxHeight = std::round(font->capHeight() + 2 * font->descent());
        }
        if (background) {
            m_drawing->setFillColor(background);
            m_drawing->fillRect(YRect{std::round(x), std::round(y - lineHeight), std::ceil(width), boxHeight});
        }
        if (foreground) {
            m_drawing->setTextColor(foreground);
            m_drawing->drawTextAtPoint(runText.get(), font, x, y);
        }
        x += static_cast<float>(width);
    }
}
