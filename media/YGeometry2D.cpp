/*
 * Answers point, ray, segment and hull questions in the plane, finds cubic roots and builds blur
 * weights. The functions keep no state, and most of the planar tests rest on the sign or size of a
 * cross product. Values near zero are compared with small absolute tolerances, so results depend
 * on the scale of the coordinates. Both polygon tests share one even-odd loop that is told how to
 * fetch a vertex.
 */
#include "media/YGeometry2D.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace YGeometry2D {

namespace {

constexpr float kTolerance = 1e-5f;
constexpr double kSegmentTolerance = 1e-5;
constexpr double kRootTolerance = 1e-6;

// Zero for parallel vectors, positive when b lies counter-clockwise of a.
float cross2(float ax, float ay, float bx, float by) {
    return ax * by - ay * bx;
}

// (b - o) x (c - o): positive for a counter-clockwise turn o, b, c.
float turn(const YVector4& o, const YVector4& b, const YVector4& c) {
    return cross2(b.x - o.x, b.y - o.y, c.x - o.x, c.y - o.y);
}

// Left squared because it only ranks distances, and the root would not change the order.
float distanceSquared(const YVector4& a, const YVector4& b) {
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}

// pointAt maps 0 ... count - 1 to a vertex, so plain and indexed polygons share the loop. In a
// unit square, the point (0.5, 0.5) meets edges at x = 0 and x = 1; only the second lies to its
// right, so the flag flips once and the point is inside.
template <class PointAt>
bool evenOdd(const YVector4& p, size_t count, PointAt pointAt) {
    if (count < 3)
        return false;
    bool inside = false;
    for (size_t i = 0; i < count; ++i) {
        // Edge i runs from the previous vertex, and edge 0 from the last one, which closes the
        // polygon.
        const YVector4& a = pointAt(i == 0 ? count - 1 : i - 1);
        const YVector4& b = pointAt(i);
        // This also skips horizontal edges, so the division below never has a zero divisor.
        if ((a.y > p.y) == (b.y > p.y))
            continue;
        const float x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
        if (x >= p.x)
            inside = !inside;
    }
    return inside;
}

}  // namespace

bool pointInTriangle(const YVector4& p, const YVector4& a, const YVector4& b, const YVector4& c) {
    const float v0x = c.x - a.x, v0y = c.y - a.y;
    const float v1x = b.x - a.x, v1y = b.y - a.y;
    const float v2x = p.x - a.x, v2y = p.y - a.y;
    const float d00 = v0x * v0x + v0y * v0y;
    const float d01 = v0x * v1x + v0y * v1y;
    const float d02 = v0x * v2x + v0y * v2y;
    const float d11 = v1x * v1x + v1y * v1y;
    const float d12 = v1x * v2x + v1y * v2y;
    // u weighs c and v weighs b. For a (0, 0), b (4, 0), c (0, 4) and p (1, 1) both are 64 / 256 =
    // 0.25, so p is inside. A determinant of exactly 0 makes u and v infinite or NaN, and the test
    // fails.
    const float inverse = 1.0f / (d00 * d11 - d01 * d01);
    const float u = (d11 * d02 - d01 * d12) * inverse;
    const float v = (d00 * d12 - d01 * d02) * inverse;
    return u >= 0 && v >= 0 && u + v < 1;
}

// Positive to the left of the direction from a to b: for a (0, 0), b (1, 0) and p (0, 1) it is 1.
float sideOfLine(const YVector4& p, const YVector4& a, const YVector4& b) {
    return (a.y - b.y) * p.x + (b.x - a.x) * p.y + (a.x * b.y - b.x * a.y);
}

bool rayMeetsSegment(const YVector4& origin, const YVector4& direction, const YVector4& a, const YVector4& b) {
    const float sx = b.x - a.x, sy = b.y - a.y;
    const float ox = a.x - origin.x, oy = a.y - origin.y;
    if (sx * sx + sy * sy < kTolerance) {
        // The segment is the point a: on the ray's line, and not behind its origin.
        const float directionLength = std::sqrt(direction.x * direction.x + direction.y * direction.y);
        // Without a direction the ray is just its origin, which must then coincide with a.
        if (directionLength == 0)
            return ox * ox + oy * oy < kTolerance * kTolerance;
        const float distance = std::fabs(cross2(direction.x, direction.y, ox, oy)) / directionLength;
        return distance < kTolerance && ox * direction.x + oy * direction.y >= 0;
    }
    const float denominator = cross2(direction.x, direction.y, sx, sy);
    if (std::fabs(denominator) < kTolerance)
        return false;
    // e is the distance along the ray in units of direction, d the fraction of the way from a to
    // b. From (0, 0) along (1, 0), the segment (2, -1) to (2, 1) gives e = 2 and d = 0.5.
    const float e = cross2(ox, oy, sx, sy) / denominator;
    const float d = cross2(ox, oy, direction.x, direction.y) / denominator;
    return e >= 0 && d >= 0 && d <= 1;
}

bool pointInPolygon(const YVector4& p, const std::vector<YVector4>& polygon) {
    return evenOdd(p, polygon.size(), [&](size_t i) -> const YVector4& { return polygon[i]; });
}

bool pointInPolygon(const YVector4& p, const std::vector<YVector4>& points, const std::vector<int32_t>& indexes) {
    // An index outside the array makes no polygon.
    for (int32_t index : indexes) {
        // The sign is tested first, since a negative index cast to size_t would become a huge
        // number.
        if (index < 0 || static_cast<size_t>(index) >= points.size())
            return false;
    }
    return evenOdd(p, indexes.size(), [&](size_t i) -> const YVector4& { return points[static_cast<size_t>(indexes[i])]; });
}

std::vector<int32_t> convexHull(const std::vector<YVector4>& points) {
    std::vector<int32_t> order(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        order[i] = static_cast<int32_t>(i);
    // Returned in input order, so these may run clockwise.
    if (points.size() <= 3)
        return order;
    // No point lies below the pivot, so the angles around it stay within a half turn and a cross
    // product can order them.
    size_t pivot = 0;
    for (size_t i = 1; i < points.size(); ++i) {
        if (points[i].y < points[pivot].y)
            pivot = i;
    }
    std::swap(order[0], order[pivot]);
    const YVector4& o = points[pivot];
    // By angle around the pivot; points at one angle nearest first.
    std::stable_sort(order.begin() + 1, order.end(), [&](int32_t ia, int32_t ib) {
        const float t = turn(o, points[static_cast<size_t>(ia)], points[static_cast<size_t>(ib)]);
        if (std::fabs(t) > kTolerance)
            return t > 0;
        return distanceSquared(o, points[static_cast<size_t>(ia)]) < distanceSquared(o, points[static_cast<size_t>(ib)]);
    });
    std::vector<int32_t> hull;
    for (int32_t index : order) {
        // Drops the last point while it makes no left turn towards the new one. After (0, 0) and
        // (1, 0), the point (2, 0) gives a turn of 0, so (1, 0) goes.
        while (hull.size() >= 2 &&
               turn(points[static_cast<size_t>(hull[hull.size() - 2])], points[static_cast<size_t>(hull.back())],
                    points[static_cast<size_t>(index)]) <= kTolerance)
            hull.pop_back();
        hull.push_back(index);
    }
    return hull;
}

bool segmentsIntersect(const YPoint& a1, const YPoint& a2, const YPoint& b1, const YPoint& b2, YPoint* crossing) {
    const double rx = a2.x - a1.x, ry = a2.y - a1.y;
    const double sx = b2.x - b1.x, sy = b2.y - b1.y;
    const double denominator = rx * sy - ry * sx;
    if (std::fabs(denominator) < kSegmentTolerance)
        return false;
    const double qx = b1.x - a1.x, qy = b1.y - a1.y;
    // t and u are the fractions along a1-a2 and b1-b2. For (0, 0)-(2, 2) and (0, 2)-(2, 0) both
    // are 0.5, and the crossing is (1, 1).
    const double t = (qx * sy - qy * sx) / denominator;
    const double u = (qx * ry - qy * rx) / denominator;
    if (t < 0 || t > 1 || u < 0 || u > 1)
        return false;
    if (crossing)
        *crossing = YPoint{a1.x + t * rx, a1.y + t * ry};
    return true;
}

// The roots come in no sorted order, and entries past the returned count are left unwritten.
int32_t cubicRoots(double a, double b, double c, double d, double roots[3]) {
    if (std::fabs(a) <= kRootTolerance) {
        if (std::fabs(b) <= kRootTolerance) {
            if (std::fabs(c) <= kRootTolerance)
                return 0;
            roots[0] = -d / c;
            return 1;
        }
        const double discriminant = c * c - 4 * b * d;
        if (discriminant < -kRootTolerance)
            return 0;
        // A discriminant this close to zero, on either side, counts as one double root, so
        // rounding does not split or lose it.
        if (discriminant <= kRootTolerance) {
            roots[0] = -c / (2 * b);
            return 1;
        }
        const double root = std::sqrt(discriminant);
        roots[0] = (-c + root) / (2 * b);
        roots[1] = (-c - root) / (2 * b);
        return 2;
    }
    // The depressed cubic t^3 + p t + q with x = t - b / 3a.
    const double shift = b / (3 * a);
    const double p = (3 * a * c - b * b) / (3 * a * a);
    const double q = (2 * b * b * b - 9 * a * b * c + 27 * a * a * d) / (27 * a * a * a);
    // Its sign picks the case: positive for one real root, negative for three, near zero for a
    // repeated one.
    const double discriminant = q * q / 4 + p * p * p / 27;
    if (discriminant > kRootTolerance) {
        const double root = std::sqrt(discriminant);
        roots[0] = std::cbrt(-q / 2 + root) + std::cbrt(-q / 2 - root) - shift;
        return 1;
    }
    if (discriminant < -kRootTolerance) {
        // Three real roots (p < 0 here).
        const double r = 2 * std::sqrt(-p / 3);
        // Rounding can push the value just past 1, where acos would give NaN. For x^3 - 6x^2 + 11x
        // - 6 it is 0, and the roots come out as 3, 1, 2.
        const double cosine = std::clamp(3 * q / (2 * p) * std::sqrt(-3 / p), -1.0, 1.0);
        const double phi = std::acos(cosine) / 3;
        roots[0] = r * std::cos(phi) - shift;
        roots[1] = r * std::cos(phi + 2 * std::numbers::pi / 3) - shift;
        roots[2] = r * std::cos(phi + 4 * std::numbers::pi / 3) - shift;
        return 3;
    }
    // A double root (or a triple one when q is 0 as well).
    const double u = std::cbrt(-q / 2);
    // The simple root comes first and the double one second: x^3 - 3x + 2 has u = -1 and gives -2,
    // then 1.
    roots[0] = 2 * u - shift;
    if (u == 0)
        return 1;
    roots[1] = -u - shift;
    return 2;
}

std::vector<float> gaussianKernel(int32_t radius, bool normalize) {
    std::vector<float> weights;
    if (radius < 0)
        return weights;
    if (radius == 0) {
        weights.push_back(1.0f);
        return weights;
    }
    const int32_t size = 2 * radius + 1;
    // The window reaches two sigma each way. With radius 1 the unnormalised weights are 1 at the
    // centre, about 0.135 beside it and 0.018 at the corners.
    const float sigma = static_cast<float>(radius) / 2.0f;
    weights.reserve(static_cast<size_t>(size) * static_cast<size_t>(size));
    float sum = 0;
    for (int32_t i = 0; i < size; ++i) {
        const float di = static_cast<float>(i - radius) / sigma;
        for (int32_t j = 0; j < size; ++j) {
            const float dj = static_cast<float>(j - radius) / sigma;
            const float weight = std::exp(-0.5f * di * di) * std::exp(-0.5f * dj * dj);
            weights.push_back(weight);
            sum += weight;
        }
    }
    if (normalize) {
        // The centre weight is 1, so the sum cannot be zero.
        for (float& weight : weights)
            weight /= sum;
    }
    return weights;
}

}  // namespace YGeometry2D
