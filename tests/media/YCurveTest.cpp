/*
 * Checks the value a YCurve gives between a and b at position t, with one table row per curve type
 * or edge case, then reads back the two parameters of the hold curve.
 */
#include "media/YCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>


namespace {

TEST(YCurve, ValuesAlongEachType) {
    struct Row {
        const char* name;
        YCurve curve;
        float a, b, t, expected;
    };
    const YCurve hold = YCurve::hold(0.25f, 0.75f);
    // The expected ease value is a cubic Bezier polynomial with control values 0, 0.058, 1.09 and
    // 1, written out for t = 0.5: 0.125 + 0.40875 + 0.02175 = 0.5555.
    const float e = 0.125f + 3 * 0.25f * 0.5f * 1.09f + 3 * 0.5f * 0.25f * 0.058f;
    const std::vector<Row> rows = {
        {"linear", YCurve::linear(), 2, 6, 0.25f, 3},
        {"power 2", YCurve::withFloat(YCurve::kPower, 2), 2, 6, 0.5f, 3},
        {"quadratic, middle value 10", YCurve::withFloat(YCurve::kQuadratic, 10), 2, 6, 0.5f, 0.25f * 2 + 0.5f * 10 + 0.25f * 6},
        {"ease at 1/2", YCurve::withFloat(YCurve::kEase, 0), 0, 1, 0.5f, e},
        {"ease ends at b", YCurve::withFloat(YCurve::kEase, 0), 2, 6, 1, 6},
        {"hold starts at b", hold, 2, 6, 0, 6},
        {"hold reaches a at r", hold, 2, 6, 0.25f, 2},
        {"hold keeps a", hold, 2, 6, 0.5f, 2},
        {"hold leaves a at o", hold, 2, 6, 0.75f, 2},
        {"hold ends at b", hold, 2, 6, 1, 6},
        {"hold with o = 1 ends at b", YCurve::hold(0.5f, 1), 2, 6, 1, 6},
        {"unknown type", YCurve::withFloat(9, 1), 2, 6, 0.5f, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NEAR(row.curve.value(row.a, row.b, row.t), row.expected, 1e-4f);
    }
    EXPECT_NEAR(hold.r(), 0.25f, 1e-4f);
    EXPECT_NEAR(hold.o(), 0.75f, 1e-4f);
}

}  // namespace
