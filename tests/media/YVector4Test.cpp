/*
 * Compares vector arithmetic and interpolation with results worked out by hand.
 */
#include "media/YVector4.h"

#include <gtest/gtest.h>

#include <cmath>

#include "media/YCurve.h"

namespace {

TEST(YVector4, ArithmeticAndInterpolation) {
    const YVector4 a(0, 10, -4, 7);
    const YVector4 b(4, 20, 4, 9);
    // A quarter of the way: x = 0 + 4 / 4 = 1, y = 10 + 10 / 4 = 12.5, z = -4 + 8 / 4 = -2. The
    // result's w is 1, no blend of 7 and 9.
    EXPECT_EQ(YVector4::lerp(a, b, 0.25f), YVector4(1, 12.5f, -2, 1));
    EXPECT_EQ(YVector4::interpolate(a, b, 0.5f, YCurve::withFloat(YCurve::kPower, 2)), YVector4(1, 12.5f, -2, 1));
    // Sums are points, scaling keeps w, in-place forms leave w alone.
    EXPECT_EQ(a + b, YVector4(4, 30, 0, 1));
    EXPECT_EQ(a * 2, YVector4(0, 20, -8, 7));
    YVector4 c = a;
    c -= b;
    EXPECT_EQ(c, YVector4(-4, -10, -8, 7));
    EXPECT_EQ(YVector4(1, 0, 0, 0).cross(YVector4(0, 1, 0, 0)), YVector4(0, 0, 1, 1));
    EXPECT_NEAR(YVector4(1, 0, 0, 0).angleTo(YVector4(1, 1, 0, 0)), std::acos(std::sqrt(0.5f)), 1e-6f);
    YVector4 zero(0, 0, 0, 1);
    zero.normalize();
    EXPECT_EQ(zero, YVector4::zeroPoint());
}

}  // namespace
