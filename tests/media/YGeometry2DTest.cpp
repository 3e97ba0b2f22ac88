/*
 * Tests plane geometry: hulls, point tests, cubic roots, line and segment meetings and the
 * Gaussian kernel. Three tests write their input as text, feed it to a Python script through
 * runPython and compare the printed lines with the results in the same order. They assert the
 * number of lines first, because each line is then matched to its case by index. Random cases come
 * from fixed seeds, so a failure can be repeated.
 */
#include "media/YGeometry2D.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/YTestChildProcess.h"

// Hulls and point-in-polygon against Shapely, the cubic's roots against numpy (as sets: the order
// of numpy's roots is its own), the rest on small fixtures that show each rule.

namespace {

// A failed run is only recorded here, since gtest's fatal ASSERT macros need a function that
// returns void. The caller gets whatever lines came out, and its own check on their number stops
// the test before a missing line is indexed.
std::vector<std::string> runPython(const char* script, const std::string& input) {
    const ytest::ProcessResult peer = ytest::runProcess({"/usr/bin/python3", "-c", script}, input);
    EXPECT_TRUE(peer.ran && peer.status == 0) << peer.err;
    return ytest::outputLines(peer.out);
}

YVector4 pt(float x, float y) {
    return YVector4(x, y, 0, 1);
}

// Per input line "x y x y ...": the hull's vertices as "x y" pairs (any order, no repeat).
constexpr const char* kHullScript = R"(
import sys
from shapely.geometry import MultiPoint
for line in sys.stdin:
    v = [float(x) for x in line.split()]
    hull = MultiPoint(list(zip(v[0::2], v[1::2]))).convex_hull
    coords = list(hull.exterior.coords)[:-1]
    print(' '.join('%r %r' % c for c in coords))
)";

TEST(YGeometry2D, ConvexHullMatchesShapely) {
    std::mt19937 random(37);
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    std::vector<std::vector<YVector4>> sets;
    for (int n : {4, 5, 8, 20, 100, 500}) {
        std::vector<YVector4> points;
        // Whole coordinates from -100 to 100 print exactly with the stream's default six digits,
        // so Shapely sees the same points and the comparison below can be exact.
        for (int i = 0; i < n; ++i)
            points.push_back(pt(std::round(value(random)), std::round(value(random))));
        sets.push_back(points);
    }
    // Collinear points on the hull's edges and a repeated lowest y.
    sets.push_back({pt(0, 0), pt(2, 0), pt(4, 0), pt(4, 4), pt(2, 2), pt(0, 4), pt(4, 2)});
    std::ostringstream input;
    for (const auto& points : sets) {
        for (const YVector4& p : points)
            input << p.x << ' ' << p.y << ' ';
        input << '\n';
    }
    const std::vector<std::string> lines = runPython(kHullScript, input.str());
    ASSERT_EQ(lines.size(), sets.size());
    for (size_t k = 0; k < sets.size(); ++k) {
        SCOPED_TRACE(k);
        // The two hulls may start at different vertices or run in different directions, so they
        // are compared as sets. A set hides a repeated vertex, which is why its size is compared
        // with the hull's as well.
        std::set<std::pair<float, float>> expected;
        std::istringstream in(lines[k]);
        double x, y;
        while (in >> x >> y)
            expected.insert({static_cast<float>(x), static_cast<float>(y)});
        const std::vector<int32_t> hull = YGeometry2D::convexHull(sets[k]);
        std::set<std::pair<float, float>> actual;
        for (int32_t index : hull)
            actual.insert({sets[k][static_cast<size_t>(index)].x, sets[k][static_cast<size_t>(index)].y});
        EXPECT_EQ(actual.size(), hull.size()) << "a vertex listed twice";
        EXPECT_EQ(actual, expected);
        // Counter-clockwise: every turn of the hull is to the left.
        for (size_t i = 0; i < hull.size(); ++i) {
            const YVector4& a = sets[k][static_cast<size_t>(hull[i])];
            const YVector4& b = sets[k][static_cast<size_t>(hull[(i + 1) % hull.size()])];
            const YVector4& c = sets[k][static_cast<size_t>(hull[(i + 2) % hull.size()])];
            // The strict comparison also refuses a vertex in the middle of an edge. In the last
            // set, (0, 0), (2, 0), (4, 0) would give 0, so (2, 0) must not be in the hull.
            EXPECT_GT(YGeometry2D::sideOfLine(c, a, b), 0);
        }
    }
    // Three points or fewer come back as they are.
    EXPECT_EQ(YGeometry2D::convexHull({pt(0, 0), pt(5, 5), pt(1, 0)}), std::vector<int32_t>({0, 1, 2}));
    EXPECT_TRUE(YGeometry2D::convexHull({}).empty());
}

// First line "x y ..." the polygon, then one point "x y" a line: 1 inside, 0 outside.
constexpr const char* kPolygonScript = R"(
import sys
from shapely.geometry import Point, Polygon
lines = sys.stdin.read().splitlines()
v = [float(x) for x in lines[0].split()]
polygon = Polygon(list(zip(v[0::2], v[1::2])))
for line in lines[1:]:
    x, y = (float(t) for t in line.split())
    print(1 if polygon.contains(Point(x, y)) else 0)
)";

TEST(YGeometry2D, PointInPolygonMatchesShapely) {
    // A concave star.
    std::vector<YVector4> star;
    for (int i = 0; i < 10; ++i) {
        // Radii alternate between 10 and 3 while the angle grows by a tenth of a turn, which gives
        // five tips with notches between them.
        const float radius = i % 2 ? 3.0f : 10.0f;
        const float angle = static_cast<float>(i) * 0.6283185f + 0.1f;
        star.push_back(pt(radius * std::cos(angle), radius * std::sin(angle)));
    }
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-11.0f, 11.0f);
    std::vector<YVector4> points;
    for (int i = 0; i < 400; ++i)
        points.push_back(pt(value(random), value(random)));
    std::ostringstream input;
    // Nine significant digits bring a float back unchanged from text. With the default six, a
    // point near an edge could land on its other side for Shapely.
    input.precision(9);
    for (const YVector4& p : star)
        input << p.x << ' ' << p.y << ' ';
    input << '\n';
    for (const YVector4& p : points)
        input << p.x << ' ' << p.y << '\n';
    const std::vector<std::string> lines = runPython(kPolygonScript, input.str());
    ASSERT_EQ(lines.size(), points.size());
    std::vector<int32_t> indexes(star.size());
    // Filling through reverse iterators gives 9, 8, ..., 0 for the ten vertices.
    // reversed[indexes[0]] is reversed[9], which is star[0], so the index form walks the star in
    // its first order although the array is backwards.
    std::iota(indexes.rbegin(), indexes.rend(), 0);
    std::vector<YVector4> reversed(star.rbegin(), star.rend());
    int inside = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(i);
        const bool expected = lines[i] == "1";
        inside += expected;
        EXPECT_EQ(YGeometry2D::pointInPolygon(points[i], star), expected);
        // The index form over the same polygon (given backwards).
        EXPECT_EQ(YGeometry2D::pointInPolygon(points[i], reversed, indexes), expected);
    }
    // If hardly any point fell inside, a function that always answers false could pass; this keeps
    // the comparison meaningful.
    EXPECT_GT(inside, 20);
}

TEST(YGeometry2D, PointInPolygonEdgeCases) {
    const std::vector<YVector4> diamond = {pt(0, 1), pt(1, 0), pt(2, 1), pt(1, 2)};
    struct Row {
        const char* name;
        std::vector<YVector4> polygon;
        YVector4 p;
        bool inside;
    };
    // In the notch row, the line y = 3 crosses the slanted edges at about x = 0.67 and 3.33 and
    // the right side at x = 4. Two of these lie to the right of the point at x = 2, and an even
    // number means outside.
    const std::vector<Row> rows = {
        // The ray along +x passes through the vertex (2, 1): one crossing, not two.
        {"ray through a vertex, inside", diamond, pt(1, 1), true},
        {"ray through two vertices, outside", diamond, pt(-1, 1), false},
        {"ray along a horizontal edge", {pt(0, 0), pt(4, 0), pt(4, 4), pt(0, 4)}, pt(-1, 4), false},
        {"two points contain nothing", {pt(0, 0), pt(4, 4)}, pt(2, 2), false},
        {"concave notch", {pt(0, 0), pt(4, 0), pt(4, 4), pt(2, 1), pt(0, 4)}, pt(2, 3), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(YGeometry2D::pointInPolygon(row.p, row.polygon), row.inside);
    }
    // Index 9 names no vertex of the four-point diamond, and the expected answer is false.
    EXPECT_FALSE(YGeometry2D::pointInPolygon(pt(1, 1), diamond, {0, 1, 9}));
}

// Per line "a b c d": numpy's real roots of the cubic (imaginary part below 1e-7), or "-".
constexpr const char* kRootsScript = R"(
import sys, numpy as np
for line in sys.stdin:
    coefficients = [float(x) for x in line.split()]
    while coefficients and coefficients[0] == 0:
        coefficients.pop(0)
    roots = np.roots(coefficients) if len(coefficients) > 1 else []
    real = sorted(set(round(float(r.real), 6) for r in roots if abs(r.imag) < 1e-7))
    print(' '.join(repr(r) for r in real) or '-')
)";

TEST(YGeometry2D, CubicRootsMatchNumpyAsSets) {
    struct Row {
        const char* name;
        double a, b, c, d;
    };
    // Only distinct real roots count. The double root row is (x - 1)^2 (x - 2), so the two values
    // 1 and 2 are expected, and the triple root row is (x - 1)^3 with the single value 1. Leading
    // zeros lower the degree, down to a constant without roots.
    const std::vector<Row> rows = {
        {"three roots", 1, -6, 11, -6},
        {"three roots, scaled", -2, 3, 11, -6},
        {"one real root", 1, 0, 1, 10},
        {"double root", 1, -4, 5, -2},
        {"triple root", 1, -3, 3, -1},
        {"quadratic", 0, 1, 0, -1},
        {"quadratic without roots", 0, 1, 0, 1},
        {"quadratic double root", 0, 1, -2, 1},
        {"linear", 0, 0, 2, -3},
        {"constant", 0, 0, 0, 5},
    };
    std::ostringstream input;
    for (const Row& row : rows)
        input << row.a << ' ' << row.b << ' ' << row.c << ' ' << row.d << '\n';
    const std::vector<std::string> lines = runPython(kRootsScript, input.str());
    ASSERT_EQ(lines.size(), rows.size());
    for (size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE(rows[k].name);
        std::vector<double> expected;
        std::istringstream in(lines[k]);
        double r;
        // For no real roots the script prints "-", which does not parse as a number, so the loop
        // ends at once and expected stays empty.
        while (in >> r)
            expected.push_back(r);
        double roots[3] = {};
        const int32_t count = YGeometry2D::cubicRoots(rows[k].a, rows[k].b, rows[k].c, rows[k].d, roots);
        ASSERT_GE(count, 0);
        ASSERT_LE(count, 3);
        std::vector<double> actual(roots, roots + count);
        std::sort(actual.begin(), actual.end());
        ASSERT_EQ(actual.size(), expected.size()) << lines[k];
        for (size_t i = 0; i < actual.size(); ++i)
            EXPECT_NEAR(actual[i], expected[i], 1e-4);
    }
    // The trigonometric form writes 3, 1, 2; the quadratic +1 before -1.
    double roots[3] = {};
    ASSERT_EQ(YGeometry2D::cubicRoots(1, -6, 11, -6, roots), 3);
    EXPECT_NEAR(roots[0], 3, 1e-9);
    EXPECT_NEAR(roots[1], 1, 1e-9);
    EXPECT_NEAR(roots[2], 2, 1e-9);
    ASSERT_EQ(YGeometry2D::cubicRoots(0, 1, 0, -1, roots), 2);
    EXPECT_EQ(roots[0], 1);
    EXPECT_EQ(roots[1], -1);
}

TEST(YGeometry2D, LinesSegmentsAndTriangles) {
    struct RayRow {
        const char* name;
        YVector4 origin, direction, a, b;
        bool meets;
    };
    // The ray starts at its origin and has no end in front. The segment of the parallel row lies
    // on the ray itself, from x = 1 to x = 3, and still gives false. A segment shrunk to a point
    // meets the ray only if the point is on it and not behind the origin.
    const std::vector<RayRow> rays = {
        {"crosses", pt(0, 0), pt(1, 0), pt(2, -1), pt(2, 1), true},
        {"behind the origin", pt(0, 0), pt(1, 0), pt(-2, -1), pt(-2, 1), false},
        {"touches an end", pt(0, 0), pt(1, 0), pt(2, 0), pt(2, 1), true},
        {"passes beyond the end", pt(0, 0), pt(1, 0), pt(2, 0.5f), pt(2, 1), false},
        {"parallel", pt(0, 0), pt(1, 0), pt(1, 0), pt(3, 0), false},
        {"point segment on the ray", pt(0, 0), pt(1, 1), pt(2, 2), pt(2, 2), true},
        {"point segment off the ray", pt(0, 0), pt(1, 1), pt(2, 2.1f), pt(2, 2.1f), false},
        {"point segment behind", pt(0, 0), pt(1, 1), pt(-2, -2), pt(-2, -2), false},
    };
    for (const RayRow& row : rays) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(YGeometry2D::rayMeetsSegment(row.origin, row.direction, row.a, row.b), row.meets);
    }
    YPoint crossing{};
    ASSERT_TRUE(YGeometry2D::segmentsIntersect({0, 0}, {4, 4}, {0, 4}, {4, 0}, &crossing));
    EXPECT_DOUBLE_EQ(crossing.x, 2);
    EXPECT_DOUBLE_EQ(crossing.y, 2);
    // The lines y = x and y = 4 - x cross at (2, 2), past the first segment's end at (1, 1). The
    // output pointer may be null when only the answer is wanted.
    EXPECT_FALSE(YGeometry2D::segmentsIntersect({0, 0}, {1, 1}, {0, 4}, {4, 0}, nullptr));
    EXPECT_FALSE(YGeometry2D::segmentsIntersect({0, 0}, {4, 0}, {0, 1}, {4, 1}, &crossing));
    EXPECT_TRUE(YGeometry2D::segmentsIntersect({0, 0}, {4, 0}, {4, 0}, {4, 3}, nullptr));

    // Positive means left of the line from the second argument to the third, the sign that the
    // hull test relies on.
    EXPECT_GT(YGeometry2D::sideOfLine(pt(0, 1), pt(0, 0), pt(1, 0)), 0);
    EXPECT_LT(YGeometry2D::sideOfLine(pt(0, -1), pt(0, 0), pt(1, 0)), 0);
    EXPECT_EQ(YGeometry2D::sideOfLine(pt(5, 0), pt(0, 0), pt(1, 0)), 0);

    const YVector4 a = pt(0, 0), b = pt(4, 0), c = pt(0, 4);
    EXPECT_TRUE(YGeometry2D::pointInTriangle(pt(1, 1), a, b, c));
    // Corner a has u = v = 0 and counts as inside, while (2, 2) below has u = v = 0.5, whose sum
    // is exactly 1.
    EXPECT_TRUE(YGeometry2D::pointInTriangle(a, a, b, c));
    EXPECT_FALSE(YGeometry2D::pointInTriangle(pt(3, 3), a, b, c));
    // u + v < 1: the far edge is outside.
    EXPECT_FALSE(YGeometry2D::pointInTriangle(pt(2, 2), a, b, c));
}

TEST(YGeometry2D, GaussianKernel) {
    EXPECT_EQ(YGeometry2D::gaussianKernel(0, false), std::vector<float>({1.0f}));
    EXPECT_EQ(YGeometry2D::gaussianKernel(0, true), std::vector<float>({1.0f}));
    EXPECT_TRUE(YGeometry2D::gaussianKernel(-1, true).empty());
    const std::vector<float> raw = YGeometry2D::gaussianKernel(2, false);
    // Radius n gives (2n + 1) squared weights, so radius 2 gives 25, with the centre at index 12.
    ASSERT_EQ(raw.size(), 25u);
    EXPECT_EQ(raw[12], 1.0f);
    // (i, j) = (0, 2): two sigmas away in one direction.
    EXPECT_NEAR(raw[2], std::exp(-2.0f), 1e-7f);
    // Sigma is 1 for radius 2, so the corner, two away in both directions, weighs exp(-(4 + 4) /
    // 2) = exp(-4).
    EXPECT_NEAR(raw[0], std::exp(-4.0f), 1e-7f);
    const std::vector<float> normalized = YGeometry2D::gaussianKernel(3, true);
    ASSERT_EQ(normalized.size(), 49u);
    EXPECT_NEAR(std::accumulate(normalized.begin(), normalized.end(), 0.0f), 1.0f, 1e-6f);
    for (size_t i = 0; i < normalized.size(); ++i)
        EXPECT_EQ(normalized[i], normalized[normalized.size() - 1 - i]);
}

}  // namespace
