#pragma once

#include <cstdint>

// Plain geometry records and ranges, copied by value. A rectangle covers x up to but not including
// x + width, and likewise vertically.

// Location of "not found" in a YRange and the not-found index of arrays.
constexpr uint64_t kYNotFound = 0x7FFFFFFFFFFFFFFFull;

struct YRange {
    uint64_t location;
    uint64_t length;
};

inline YRange YMakeRange(uint64_t location, uint64_t length) {
    return YRange{location, length};
}

struct YPoint {
    double x;
    double y;
};

struct YSize {
    double width;
    double height;
};

struct YRect {
    double x;
    double y;
    double width;
    double height;

    static YRect unionRect(const YRect& a, const YRect& b);
    static bool containsPoint(const YPoint& p, const YRect& rect);
    static bool intersectsRect(const YRect& a, const YRect& b);
    static bool isEqualRects(const YRect& a, const YRect& b);
};

struct YIntPoint {
    int64_t x;
    int64_t y;

    // Truncates toward zero.
    static YIntPoint fromPoint(const YPoint& p);
};

struct YIntSize {
    int64_t width;
    int64_t height;
};

struct YIntRect {
    int64_t x;
    int64_t y;
    int64_t width;
    int64_t height;

    // {x1, y1, x2 - x1, y2 - y1}; the corners are not reordered.
    static YIntRect rectWithCorners(int64_t x1, int64_t y1, int64_t x2, int64_t y2);
    // No special case for empty rectangles: an empty one still pulls the origin.
    static YIntRect unionRect(const YIntRect& a, const YIntRect& b);
    // The overlap, or {0, 0, 0, 0} when there is none (touching edges do not overlap).
    static YIntRect intersection(const YIntRect& a, const YIntRect& b);
    static bool containsPoint(int64_t px, int64_t py, const YIntRect& rect);
    static bool intersectsRect(const YIntRect& a, const YIntRect& b);
    // Moves a point from the source rectangle onto the destination rectangle, rounding to the
    // closest integer with halves away from zero. A source of width or height 0 gives d's origin.
    static YIntPoint mapPoint(int64_t px, int64_t py, const YIntRect& destination, const YIntRect& source);

    bool operator==(const YIntRect&) const = default;
};

// Type encodings of the records when boxed in a YValue (compared by text).
constexpr const char kYRangeEncoding[] = "{YRange=LL}";
constexpr const char kYPointEncoding[] = "{YPoint=ff}";
constexpr const char kYSizeEncoding[] = "{YSize=ff}";
constexpr const char kYRectEncoding[] = "{YRect=ffff}";
constexpr const char kYIntPointEncoding[] = "{YIntPoint=LL}";
constexpr const char kYIntSizeEncoding[] = "{YIntSize=LL}";
constexpr const char kYIntRectEncoding[] = "{YIntRect=LLLL}";
constexpr const char kYPointerEncoding[] = "^v";
