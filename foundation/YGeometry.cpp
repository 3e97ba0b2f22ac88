/*
 * Does the arithmetic of rectangles held as an origin and a size, in floating-point and integer
 * form. Right and bottom edges are computed as origin plus size and lie outside the rectangle, so
 * tests against them are strict. The functions keep no state and build their results as new
 * values.
 */
#include "foundation/YGeometry.h"

#include <algorithm>

YRect YRect::unionRect(const YRect& a, const YRect& b) {
    double x = std::min(a.x, b.x);
    double y = std::min(a.y, b.y);
    // The size is measured from the new origin to the farther edge: x 0 width 2 joined with x 5
    // width 1 gives x 0 width 6.
    return YRect{x, y, std::max(a.x + a.width, b.x + b.width) - x, std::max(a.y + a.height, b.y + b.height) - y};
}

bool YRect::containsPoint(const YPoint& p, const YRect& rect) {
    return rect.x <= p.x && p.x < rect.x + rect.width && rect.y <= p.y && p.y < rect.y + rect.height;
}

bool YRect::intersectsRect(const YRect& a, const YRect& b) {
    // Touching edges count as apart: x 0 width 10 does not meet a rectangle that starts at x 10.
    if (b.x >= a.x + a.width || a.x >= b.x + b.width)
        return false;
    return a.y < b.y + b.height && b.y < a.y + a.height;
}

bool YRect::isEqualRects(const YRect& a, const YRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

YIntPoint YIntPoint::fromPoint(const YPoint& p) {
    return YIntPoint{static_cast<int64_t>(p.x), static_cast<int64_t>(p.y)};
}

YIntRect YIntRect::rectWithCorners(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    return YIntRect{x1, y1, x2 - x1, y2 - y1};
}

YIntRect YIntRect::unionRect(const YIntRect& a, const YIntRect& b) {
    int64_t x = std::min(a.x, b.x);
    int64_t y = std::min(a.y, b.y);
    return YIntRect{x, y, std::max(a.x + a.width, b.x + b.width) - x, std::max(a.y + a.height, b.y + b.height) - y};
}

YIntRect YIntRect::intersection(const YIntRect& a, const YIntRect& b) {
    int64_t x = std::max(a.x, b.x);
    int64_t y = std::max(a.y, b.y);
    int64_t right = std::min(a.x + a.width, b.x + b.width);
    int64_t bottom = std::min(a.y + a.height, b.y + b.height);
    if (x < right && y < bottom)
        return YIntRect{x, y, right - x, bottom - y};
    return YIntRect{0, 0, 0, 0};
}

bool YIntRect::containsPoint(int64_t px, int64_t py, const YIntRect& rect) {
    return rect.x <= px && px < rect.x + rect.width && rect.y <= py && py < rect.y + rect.height;
}

bool YIntRect::intersectsRect(const YIntRect& a, const YIntRect& b) {
    if (b.x >= a.x + a.width || a.x >= b.x + b.width)
        return false;
    return a.y < b.y + b.height && b.y < a.y + a.height;
}

namespace {

// (scaled ± half) / extent with truncating division: rounds to the closest integer, halves away
// from zero.
int64_t roundedQuotient(int64_t scaled, int64_t extent) {
    // With extent 2, 7 becomes (7 + 1) / 2 = 4 and -7 becomes (-7 - 1) / 2 = -4.
    int64_t half = extent / 2;
    return scaled >= 0 ? (scaled + half) / extent : (scaled - half) / extent;
}

}  // namespace

YIntPoint YIntRect::mapPoint(int64_t px, int64_t py, const YIntRect& d, const YIntRect& s) {
    if (s.width == 0 || s.height == 0)
        return YIntPoint{d.x, d.y};
    // Multiplying before dividing keeps the fraction for the rounding. Offset 3 in width 4 mapped
    // to width 2 gives 6, then (6 + 2) / 4 = 2. The products must fit in 64 bits.
    int64_t dx = (px - s.x) * d.width;
    int64_t dy = (py - s.y) * d.height;
    return YIntPoint{roundedQuotient(dx, s.width) + d.x, roundedQuotient(dy, s.height) + d.y};
}
