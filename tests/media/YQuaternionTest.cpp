/*
 * Checks quaternion products, inverses, lengths and interpolation component by component against
 * GLM. The rotation between two vectors is checked by its effect instead: the quaternion turns the
 * first vector, and the result must point along the second.
 */
#include "media/YQuaternion.h"

#include <gtest/gtest.h>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <string>
#include <vector>

// Quaternion arithmetic against GLM's quaternions (w first in GLM's constructor).

namespace {

glm::quat toGLM(const YQuaternion& q) {
    return glm::quat(q.w, q.x, q.y, q.z);
}

// Compares components, not rotations, so q and -q count as different. A tolerance of 0 demands
// equal values, which suits the conjugate because it only flips signs.
void expectNear(const YQuaternion& actual, const glm::quat& expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
    EXPECT_NEAR(actual.w, expected.w, tolerance);
}

// a turned by the rotation of q (normalised), with GLM's standard rotation.
glm::vec3 rotated(const YQuaternion& q, const YVector4& a) {
    return glm::normalize(toGLM(q)) * glm::vec3(a.x, a.y, a.z);
}

TEST(YQuaternion, ArithmeticMatchesGLM) {
    const YQuaternion a(0.3f, -0.2f, 0.9f, 0.4f);
    const YQuaternion b(-0.5f, 0.7f, 0.1f, 0.6f);
    expectNear(a * b, toGLM(a) * toGLM(b), 1e-6f);
    YQuaternion inPlace = a;
    inPlace *= b;
    EXPECT_EQ(inPlace, a * b);
    expectNear(a.conjugate(), glm::conjugate(toGLM(a)), 0);
    // a is deliberately not of unit length: its squares sum to 0.09 + 0.04 + 0.81 + 0.16 = 1.1, so
    // returning the plain conjugate would fail here.
    expectNear(a.inverse(), glm::inverse(toGLM(a)), 1e-6f);
    expectNear(a * a.inverse(), glm::quat(1, 0, 0, 0), 1e-6f);
    EXPECT_NEAR(a.dot(b), glm::dot(toGLM(a), toGLM(b)), 1e-6f);
    EXPECT_NEAR(a.norm(), glm::length(toGLM(a)), 1e-6f);
    YQuaternion unit = a;
    unit.normalize();
    expectNear(unit, glm::normalize(toGLM(a)), 1e-6f);
    // Straight-line interpolation, not normalised.
    expectNear(YQuaternion::lerp(a, b, 0.25f), toGLM(a) * 0.75f + toGLM(b) * 0.25f, 1e-6f);
    // Dividing by the zero length would give NaN, which compares unequal even to itself; a zero
    // quaternion has to stay as it is.
    YQuaternion zero(0, 0, 0, 0);
    zero.normalize();
    EXPECT_EQ(zero, YQuaternion(0, 0, 0, 0));
}

TEST(YQuaternion, RotationBetweenTakesAOntoB) {
    struct Row {
        const char* name;
        YVector4 a, b;
    };
    // Opposite vectors have a zero cross product, so the axis must come from elsewhere. A half
    // turn about z serves only when z is 0: it would leave (0, 0, 2) where it is.
    const std::vector<Row> rows = {
        {"general", YVector4(1, 2, 3, 0), YVector4(-2, 0.5f, 1, 0)},
        {"different lengths", YVector4(0, 0, 5, 0), YVector4(0.2f, 0, 0, 0)},
        {"nearly equal", YVector4(1, 0, 0, 0), YVector4(1, 1e-3f, 0, 0)},
        {"opposite, no z", YVector4(3, -1, 0, 0), YVector4(-6, 2, 0, 0)},
        {"opposite along z", YVector4(0, 0, 2, 0), YVector4(0, 0, -1, 0)},
        {"opposite, general", YVector4(1, 2, 3, 0), YVector4(-1, -2, -3, 0)},
        {"opposite along x with z 0", YVector4(1, 0, 0, 0), YVector4(-1, 0, 0, 0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const YQuaternion q = YQuaternion::rotationBetween(row.a, row.b);
        const glm::vec3 turned = rotated(q, row.a);
        YVector4 direction = row.b;
        direction.normalize();
        // A rotation keeps the length, so b gives only the direction. For (0, 0, 5) and (0.2, 0,
        // 0) the expected result is (5, 0, 0).
        const float length = row.a.length();
        EXPECT_NEAR(turned.x, direction.x * length, 1e-4f);
        EXPECT_NEAR(turned.y, direction.y * length, 1e-4f);
        EXPECT_NEAR(turned.z, direction.z * length, 1e-4f);
    }
    // The fixed answer where it is right.
    EXPECT_EQ(YQuaternion::rotationBetween(YVector4(1, 0, 0, 0), YVector4(-1, 0, 0, 0)), YQuaternion(0, 0, 1, 0));
}

}  // namespace
