#pragma once

// Pixel conversions and the clipped pixel walk shared by the canvas's source files.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "media/YBitmap.h"

namespace ycanvas {

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void store32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}
inline uint16_t load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void store16(uint8_t* p, uint16_t v) {
    std::memcpy(p, &v, 2);
}

// Swaps bytes 0 and 2 of a 32-bit word: RGBA32 to BGRA32 and back.
inline uint32_t swapRedBlue(uint32_t w) {
    return (w & 0xff00ff00u) | (w & 0xffu) << 16 | (w >> 16 & 0xffu);
}
// From an RGBA32 word (red in bits 0-7).
inline uint16_t rgbaTo555(uint32_t w) {
    return static_cast<uint16_t>(((w & 0xff) >> 3) << 10 | ((w >> 8 & 0xff) >> 3) << 5 | (w >> 16 & 0xff) >> 3);
}
inline uint16_t rgbaTo565(uint32_t w) {
    return static_cast<uint16_t>(((w & 0xff) >> 3) << 11 | ((w >> 8 & 0xff) >> 2) << 5 | (w >> 16 & 0xff) >> 3);
}
inline uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}
inline uint32_t rgb555ToRGBA(uint16_t v) {
    return rgba((v >> 10 & 31) << 3, (v >> 5 & 31) << 3, (v & 31) << 3, 255);
}
inline uint32_t rgb565ToRGBA(uint16_t v) {
    const uint32_t r = v >> 11 & 31, g = v >> 5 & 63, b = v & 31;
    return rgba(r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2, 255);
}
inline uint32_t rgb332ToRGBA(uint8_t v) {
    return rgba((v & 7u) << 5, (v >> 3 & 7u) << 5, (v >> 6 & 3u) << 6, 255);
}
inline uint32_t gray4ToRGBA(uint32_t n) {
    return rgba(n << 4, n << 4, n << 4, 255);
}

inline bool isValidFormat(int32_t format) {
    return format >= YBitmapFormatRGBA32 && format <= YBitmapFormatRGB565;
}
inline bool is32Bit(int32_t format) {
    return format == YBitmapFormatRGBA32 || format == YBitmapFormatBGRA32;
}

// An RGBA32 word stored as one pixel of the format.
inline void storeRGBA(uint8_t* p, int32_t format, uint32_t w) {
    switch (format) {
        case YBitmapFormatRGBA32: store32(p, w); break;
        case YBitmapFormatBGRA32: store32(p, swapRedBlue(w)); break;
        case YBitmapFormatRGB555: store16(p, rgbaTo555(w)); break;
        default: store16(p, rgbaTo565(w)); break;
    }
}
// One pixel of the format as an RGBA32 word.
inline uint32_t loadRGBA(const uint8_t* p, int32_t format) {
    switch (format) {
        case YBitmapFormatRGBA32: return load32(p);
        case YBitmapFormatBGRA32: return swapRedBlue(load32(p));
        case YBitmapFormatRGB555: return rgb555ToRGBA(load16(p));
        default: return rgb565ToRGBA(load16(p));
    }
}

// The half-open span [*start, *end) of [origin, origin + length) inside [0, limit); false when empty.
inline bool clipSpan(int64_t origin, int64_t length, int64_t limit, int64_t* start, int64_t* end) {
    if (length <= 0)
        return false;
    int64_t last = 0;
    if (__builtin_add_overflow(origin, length, &last))
        last = INT64_MAX;
    *start = std::max<int64_t>(origin, 0);
    *end = std::min(last, limit);
    return *start < *end;
}

// The pixels of a bitmap for one operation. A bitmap without pixels, with a format outside 0-3,
// or whose rows are shorter than its width is not valid and is left alone.
//
// With honourReadOnly, an RGBA32 bitmap that implements MBitmapReadOnly is worked on in a scratch
// copy that is handed back through setPixels when the surface goes.
class Surface {
public:
    explicit Surface(YBitmap* bitmap, bool honourReadOnly = false);
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    bool valid() const { return m_base != nullptr; }
    uint8_t* row(int64_t y) const { return m_base + y * m_bytesPerRow; }
    uint8_t* pixel(int64_t x, int64_t y) const { return row(y) + x * m_bytesPerPixel; }

    int64_t width = 0;
    int64_t height = 0;
    int32_t format = YBitmapFormatNone;

    int64_t bytesPerRow() const { return m_bytesPerRow; }
    int64_t bytesPerPixel() const { return m_bytesPerPixel; }

private:
    YBitmap* m_bitmap = nullptr;
    uint8_t* m_base = nullptr;
    uint8_t* m_scratch = nullptr;  // yMalloc'd, owned
    int64_t m_bytesPerRow = 0;
    int64_t m_bytesPerPixel = 0;
};

// Calls put(pixel, j, i) for every pixel (x + i, y + j) of the w x h area that lies inside the
// surface, row by row.
template <class Put>
void forEachPixel(const Surface& s, int64_t x, int64_t y, int64_t w, int64_t h, Put put) {
    int64_t x0, x1, y0, y1;
    if (!s.valid() || !clipSpan(x, w, s.width, &x0, &x1) || !clipSpan(y, h, s.height, &y0, &y1))
        return;
    const int64_t bpp = s.bytesPerPixel();
    for (int64_t row = y0; row < y1; ++row) {
        uint8_t* d = s.pixel(x0, row);
        for (int64_t col = x0; col < x1; ++col, d += bpp)
            put(d, row - y, col - x);
    }
}

}  // namespace ycanvas
