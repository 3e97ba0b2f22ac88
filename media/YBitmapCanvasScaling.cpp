// Scaled drawing, stretchable fills, alpha blending and attributed text of YBitmapCanvas.

#include <cmath>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/YAttributedString.h"
#include "foundation/YDictionary.h"
#include "foundation/YString.h"
#include "media/YBitmap.h"
#include "media/YBitmapCanvas.h"
#include "media/YBitmapCanvasPrivate.h"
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

// Bytes 0 and 2 (or 1 and 3) of a 32-bit pixel side by side in the two halves of a 64-bit word,
// so that one multiplication weighs two channels: each product stays below 2^24.
inline uint64_t spread(uint32_t w) {
    return (w & 0xffu) | static_cast<uint64_t>(w >> 16 & 0xffu) << 32;
}
inline uint32_t lerp32(uint32_t a, uint32_t b, uint32_t w) {
    const uint64_t iw = 65536 - w;
    const uint64_t even = (spread(a) * iw + spread(b) * w) >> 16;
    const uint64_t odd = (spread(a >> 8) * iw + spread(b >> 8) * w) >> 16;
    return static_cast<uint32_t>((even & 0xff) | (odd & 0xff) << 8 | (even >> 32 & 0xff) << 16 | (odd >> 32 & 0xff) << 24);
}

// The scaling of one pixel type: H weighs two neighbours of a row, V two rows; both truncate.
struct Pixels32 {
    using T = uint32_t;
    static constexpr int64_t kBytes = 4;
    // Weight 0 between two rows gives the top row unchanged, so the blend can be skipped.
    static constexpr bool kSkipZeroVertical = true;
    static T load(const uint8_t* p) { return load32(p); }
    static void store(uint8_t* p, T v) { store32(p, v); }
    static T weigh(T a, T b, uint32_t w) { return lerp32(a, b, w); }
};

template <class F>
struct Pixels16 {
    using T = uint16_t;
    static constexpr int64_t kBytes = 2;
    // Blending repacks the pixel (bit 15 of RGB555 cleared), also at weight 0.
    static constexpr bool kSkipZeroVertical = false;
    static T load(const uint8_t* p) { return load16(p); }
    static void store(uint8_t* p, T v) { store16(p, v); }
    static T weigh(T a, T b, uint32_t w) {
        return F::pack(lerp(F::r(a), F::r(b), w), lerp(F::g(a), F::g(b), w), lerp(F::b(a), F::b(b), w));
    }
};

// The destination columns [i0, i1) of the scaled rows that land inside the target, with their
// source columns (counted from A.x) and weights.
struct Columns {
    int64_t i0 = 0, i1 = 0;
    int64_t last = -1;  // index k of the row's last pixel, copied unweighted; -1 when clipped away
    std::vector<uint32_t> p;
    std::vector<uint32_t> fx;
    std::vector<uint32_t> w;  // fx as the 16-bit pair (fx & 1, fx >> 1) of the SSE2 row scaler
};

bool columnsFor(int64_t sourceWidth, int64_t dx, int64_t dw, int64_t targetWidth, Columns* c) {
    if (!clipSpan(dx, dw, targetWidth, &c->i0, &c->i1))
        return false;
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
    c->w.resize(n);
    for (size_t k = 0; k < n; ++k)
        c->w[k] = (c->fx[k] >> 1) << 16 | (c->fx[k] & 1);
    return true;
}

// One source row scaled horizontally, one value per clipped column. A weight of 0 weighs the pixel
// with itself, so a one-column source never reads past its column.
template <class P>
void scaleRow(const uint8_t* src, const Columns& c, typename P::T* out) {
    const int64_t n = static_cast<int64_t>(c.p.size());
    for (int64_t k = 0; k < n; ++k) {
        const uint8_t* s = src + P::kBytes * c.p[static_cast<size_t>(k)];
        const typename P::T a = P::load(s);
        const uint32_t w = c.fx[static_cast<size_t>(k)];
        out[k] = k == c.last ? a : P::weigh(a, w ? P::load(s + P::kBytes) : a, w);
    }
}

#if defined(__SSE2__)
// The 32-bit row scaler two pixels at a time, with the same bytes as scaleRow: each channel is
// a + ((b - a) x fx >> 16) with an arithmetic shift, which equals (a (65536 - fx) + b fx) >> 16.
// The product comes from one madd of the pairs (d, 2d) and (fx & 1, fx >> 1), all within 16 bits.
// Pixels before the last always have a column p + 1 (a one-column source takes the plain path).
void scaleRow32SSE2(const uint8_t* src, const Columns& c, uint32_t* out) {
    const int64_t n = static_cast<int64_t>(c.p.size());
    const int64_t body = c.last >= 0 ? c.last : n;
    const __m128i zero = _mm_setzero_si128();
    // Two pixels at once: pixel k's a and b in the low half of lo and hi, pixel k + 1's in the
    // high half; weights (fx & 1, fx >> 1) as 16-bit pairs for pixel k in lanes 0-3 and pixel k + 1
    // in lanes 4-7.
    int64_t k = 0;
    for (; k + 1 < body; k += 2) {
        const __m128i p0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 4 * static_cast<size_t>(c.p[k])));
        const __m128i p1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 4 * static_cast<size_t>(c.p[k + 1])));
        const __m128i both = _mm_unpacklo_epi32(p0, p1);       // a0 a1 b0 b1 (bytes)
        const __m128i as = _mm_unpacklo_epi8(both, zero);     // a0 a1 as 16-bit
        const __m128i bs = _mm_unpackhi_epi8(both, zero);     // b0 b1 as 16-bit
        const __m128i d = _mm_sub_epi16(bs, as);
        const __m128i dd = _mm_add_epi16(d, d);
        const __m128i w0 = _mm_set1_epi32(static_cast<int>(c.w[k]));
        const __m128i w1 = _mm_set1_epi32(static_cast<int>(c.w[k + 1]));
        const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(d, dd), w0), 16);  // pixel k
        const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(d, dd), w1), 16);  // pixel k + 1
        const __m128i sum = _mm_add_epi16(as, _mm_packs_epi32(lo, hi));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(sum, zero));
    }
    for (; k < n; ++k) {
        const uint8_t* s = src + 4 * static_cast<size_t>(c.p[k]);
        const uint32_t w = c.fx[k];
        out[k] = k == c.last || !w ? load32(s) : lerp32(load32(s), load32(s + 4), w);
    }
}

// The vertical blend of two scaled 32-bit rows. The row weight is a multiple of 256, so each
// byte is (t (256 - w) + b w) >> 8 with w = wy / 256, which stays within 16 bits.
void blendRows32SSE2(const uint32_t* top, const uint32_t* bottom, size_t n, uint32_t wy, uint8_t* out) {
    const uint32_t w = wy >> 8;
    const __m128i wb = _mm_set1_epi16(static_cast<short>(w));
    const __m128i wt = _mm_set1_epi16(static_cast<short>(256 - w));
    const __m128i zero = _mm_setzero_si128();
    size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + k));
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(t, zero), wt),
                                                        _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), wb)), 8);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(t, zero), wt),
                                                        _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), wb)), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k), _mm_packus_epi16(lo, hi));
    }
    for (; k < n; ++k)
        store32(out + 4 * k, lerp32(top[k], bottom[k], wy));
}
#endif

template <class P>
void scale(const Surface& src, const Surface& dst, const YIntRect& a, const YIntRect& d) {
    using T = typename P::T;
    Columns c;
    int64_t j0, j1;
    if (!columnsFor(a.width, d.x, d.width, dst.width, &c) || !clipSpan(d.y, d.height, dst.height, &j0, &j1))
        return;
    j0 -= d.y;
    j1 -= d.y;
    const size_t n = c.p.size();
    std::vector<T> buffers(2 * n);
    T* top = buffers.data();
    T* bottom = top + n;
    int64_t topRow = -1, bottomRow = -1;
    const uint8_t* const origin = src.row(0) + a.x * P::kBytes;
    auto sourceRow = [&](int64_t r) { return origin + r * src.bytesPerRow(); };
    auto scaleInto = [&](int64_t r, T* out) {
#if defined(__SSE2__)
        if constexpr (std::is_same_v<P, Pixels32>) {
            if (a.width > 1)
                return scaleRow32SSE2(sourceRow(r), c, out);
        }
#endif
        scaleRow<P>(sourceRow(r), c, out);
    };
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
            scaleInto(r, top);
            topRow = r;
        }
        uint8_t* out = dst.pixel(d.x + c.i0, d.y + j);
        const bool twoRows = r + 1 < src.height && !(P::kSkipZeroVertical && wy == 0);
        if (!twoRows) {
            std::memcpy(out, top, n * sizeof(T));
            continue;
        }
        if (bottomRow != r + 1) {
            scaleInto(r + 1, bottom);
            bottomRow = r + 1;
        }
#if defined(__SSE2__)
        if constexpr (std::is_same_v<P, Pixels32>) {
            blendRows32SSE2(top, bottom, n, wy, out);
            continue;
        }
#endif
        for (size_t k = 0; k < n; ++k)
            P::store(out + k * P::kBytes, P::weigh(top[k], bottom[k], wy));
    }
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
    switch (src.format) {
        case YBitmapFormatRGBA32:
        case YBitmapFormatBGRA32: return scale<Pixels32>(src, dst, a, d);
        case YBitmapFormatRGB555: return scale<Pixels16<Format555>>(src, dst, a, d);
        case YBitmapFormatRGB565: return scale<Pixels16<Format565>>(src, dst, a, d);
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
