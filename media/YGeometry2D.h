#pragma once

#include <cstdint>
#include <vector>

#include "foundation/YGeometry.h"
#include "media/YVector4.h"

// 2D geometry helpers. Points of the polygon helpers are YVector4 of which x and y are used;
// polygons are point arrays, or index arrays into one. Segment intersection and the cubic's roots
// work in 64-bit floats. Free functions; any thread.
namespace YGeometry2D {

// Barycentric test in 32-bit floats: inside when u >= 0, v >= 0 and u + v < 1.
bool pointInTriangle(const YVector4& p, const YVector4& a, const YVector4& b, const YVector4& c);

// (a.y - b.y) p.x + (b.x - a.x) p.y + (a.x b.y - b.x a.y): the sign tells the side of the line
// through a and b, 0 on it.
float sideOfLine(const YVector4& p, const YVector4& a, const YVector4& b);

// Whether the ray origin + e direction (e >= 0) meets the segment from a to b (ends included).
// A ray parallel to the segment (cross term below 1e-5) misses it; a segment shorter than
// sqrt(1e-5) is the point a, which must lie within 1e-5 of the ray.
bool rayMeetsSegment(const YVector4& origin, const YVector4& direction, const YVector4& a, const YVector4& b);

// Even-odd test with a ray from the point along +x. Each edge is half-open in y (it counts when
// exactly one of its ends lies above the ray), so a ray through a vertex counts it once. Fewer than
// 3 points contain nothing.
bool pointInPolygon(const YVector4& p, const std::vector<YVector4>& polygon);
bool pointInPolygon(const YVector4& p, const std::vector<YVector4>& points, const std::vector<int32_t>& indexes);

// Graham scan from the point with the smallest y (the first on ties): the hull's indexes, counter-
// clockwise from that point; points on a hull edge are left out. 3 or fewer points give 0 ... n - 1.
std::vector<int32_t> convexHull(const std::vector<YVector4>& points);

// Where segments a1-a2 and b1-b2 cross: false when they are parallel (denominator below 1e-5) or
// the crossing lies outside either; `crossing` may be null.
bool segmentsIntersect(const YPoint& a1, const YPoint& a2, const YPoint& b1, const YPoint& b2, YPoint* crossing);

// Real roots of a x^3 + b x^2 + c x + d: their count (0 to 3), written to roots[0 ... count - 1].
// |a| <= 1e-6 is a quadratic, and |b| <= 1e-6 then linear (no root when |c| <= 1e-6).
int32_t cubicRoots(double a, double b, double c, double d, double roots[3]);

// (2 radius + 1)^2 weights row by row, exp(-1/2 ((i - R) / (R/2))^2) exp(-1/2 ((j - R) / (R/2))^2);
// divided by their sum when `normalize`. Radius 0 gives the single weight 1; a negative radius
// gives none.
std::vector<float> gaussianKernel(int32_t radius, bool normalize);

}  // namespace YGeometry2D
