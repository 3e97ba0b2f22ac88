#include "media/YMatrix4.h"

#include <gtest/gtest.h>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/euler_angles.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "media/YCurve.h"
#include "media/YMatrix4Private.h"
#include "tests/support/YTestChildProcess.h"

// The matrix arithmetic against numpy (products, inverses, determinants, transforms) and the
// projections, views and rotations against GLM, which stores its matrices column by column as
// this class does. The axis rotations and the quaternion conversion turn the other way from GLM's
// (they are its transposes), so those rows compare with GLM at the negated angle.

namespace {

YMatrix4 fromGLM(const glm::mat4& g) {
    return YMatrix4::fromValues(glm::value_ptr(g));
}

void expectNear(const YMatrix4& actual, const YMatrix4& expected, float tolerance) {
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.m[i], expected.m[i], tolerance) << "m" << i;
}

void expectNear(const YVector4& actual, const YVector4& expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
    EXPECT_NEAR(actual.w, expected.w, tolerance);
}

// numpy reads "A", "B" (16 values each, storage order) and "v" (4 values) per case and prints,
// per case, A B, inv(A), det(A), A v and the inverse of A's upper-left block, in storage order.
constexpr const char* kNumpyScript = R"(
import sys, numpy as np
vals = [float(x) for x in sys.stdin.read().split()]
out = []
for k in range(0, len(vals), 36):
    A = np.array(vals[k:k+16], dtype=np.float64).reshape(4, 4, order='F')
    B = np.array(vals[k+16:k+32], dtype=np.float64).reshape(4, 4, order='F')
    v = np.array(vals[k+32:k+36], dtype=np.float64)
    rows = [(A @ B).flatten(order='F'), np.linalg.inv(A).flatten(order='F'), [np.linalg.det(A)], A @ v,
            np.linalg.inv(A[:3, :3]).flatten(order='F')]
    out.append(' '.join(repr(float(x)) for r in rows for x in r))
print('\n'.join(out))
)";

TEST(YMatrix4, ArithmeticMatchesNumpy) {
    std::mt19937 random(37);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    struct Case {
        YMatrix4 a, b;
        YVector4 v;
    };
    std::vector<Case> cases(64);
    std::ostringstream input;
    input.precision(9);
    for (Case& c : cases) {
        for (int i = 0; i < 16; ++i) {
            c.a.m[i] = value(random);
            c.b.m[i] = value(random);
        }
        // A strong diagonal keeps the inverses well conditioned.
        for (int i = 0; i < 4; ++i)
            c.a.m[5 * i] += 5.0f;
        c.v = YVector4(value(random), value(random), value(random), value(random));
        for (float x : c.a.m)
            input << x << ' ';
        for (float x : c.b.m)
            input << x << ' ';
        input << c.v.x << ' ' << c.v.y << ' ' << c.v.z << ' ' << c.v.w << '\n';
    }
    const ytest::ProcessResult peer = ytest::runProcess({"/usr/bin/python3", "-c", kNumpyScript}, input.str());
    ASSERT_TRUE(peer.ran && peer.status == 0) << peer.err;
    const std::vector<std::string> lines = ytest::outputLines(peer.out);
    ASSERT_EQ(lines.size(), cases.size());
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k);
        std::istringstream in(lines[k]);
        double expected[16 + 16 + 1 + 4 + 9];
        for (double& x : expected)
            in >> x;
        ASSERT_FALSE(in.fail());
        const Case& c = cases[k];
        const YMatrix4 product = c.a * c.b;
        const YMatrix4 inverse = c.a.inverse();
        const YVector4 t = c.a.transform(c.v);
        const YMatrix4 inverse3 = c.a.inverse3x3();
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(product.m[i], expected[i], 1e-4) << "product m" << i;
            EXPECT_NEAR(inverse.m[i], expected[16 + i], 1e-5) << "inverse m" << i;
        }
        EXPECT_NEAR(c.a.determinant(), expected[32], std::fabs(expected[32]) * 1e-5);
        expectNear(t, YVector4(static_cast<float>(expected[33]), static_cast<float>(expected[34]),
                               static_cast<float>(expected[35]), static_cast<float>(expected[36])),
                   1e-4f);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(inverse3.m[i], expected[37 + i], 1e-5) << "inverse3x3 m" << i;
        for (int i = 9; i < 15; ++i)
            EXPECT_EQ(inverse3.m[i], 0.0f);
        EXPECT_EQ(inverse3.m[15], 1.0f);
        // In place equals the product.
        YMatrix4 inPlace = c.a;
        inPlace *= c.b;
        EXPECT_EQ(inPlace, product);
    }
}

// Every inverse kernel gives the plain kernel's bits (any NaN for a NaN). The wide matrices spread
// their magnitudes over 2^-20 ... 2^20, where any step taken in another order rounds differently;
// the singular ones have a determinant of exactly 0 (or -0), whose inverse is not tested for and
// holds only infinities and NaNs; the last row has an infinite element.
TEST(YMatrix4, InverseKernelsGiveThePlainKernelsBits) {
    struct Kernel {
        const char* name;
        void (*inverse)(const float* m, float* out);
    };
    const std::vector<Kernel> kernels = {
#if YMEDIA_HAVE_X86_KERNELS
        {"SSE2", ymatrix4::inverseSSE2},
#endif
        {"YMatrix4::inverse", [](const float* m, float* out) {
             const YMatrix4 r = YMatrix4::fromValues(m).inverse();
             std::copy(r.m, r.m + 16, out);
         }},
    };
    struct Row {
        std::string name;
        std::vector<float> m;
        bool singular;
    };
    std::vector<Row> rows = {
        {"zero", std::vector<float>(16, 0.0f), true},
        {"columns 0 and 2 alike", {1, 2, 3, 4, 0, 1, 0, 5, 1, 2, 3, 4, 7, -1, 2, 1}, true},
        {"rank 2", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, true},
        {"-0 on the diagonal", {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, -0.0f, 0, 1, 2, 3, 1}, true},
        {"infinite element", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, INFINITY, 0, 0, 1}, false},
        {"translation and scale", {2, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, -4, 0, 3, -7, 11, 1}, false},
    };
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    std::uniform_int_distribution<int> exponent(-20, 20);
    for (int k = 0; k < 200; ++k) {
        Row row{"random " + std::to_string(k), std::vector<float>(16), false};
        for (float& x : row.m)
            x = value(random);
        if (k % 2)
            for (float& x : row.m)
                x = std::ldexp(x, exponent(random));
        else
            for (int i = 0; i < 4; ++i)
                row.m[5 * i] += 5.0f;
        rows.push_back(row);
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        float plain[16];
        ymatrix4::inversePlain(row.m.data(), plain);
        if (row.singular) {
            for (int i = 0; i < 16; ++i)
                EXPECT_FALSE(std::isfinite(plain[i])) << "m" << i;
        }
        for (const Kernel& kernel : kernels) {
            SCOPED_TRACE(kernel.name);
            float out[16];
            kernel.inverse(row.m.data(), out);
            for (int i = 0; i < 16; ++i) {
                if (std::isnan(plain[i]))
                    EXPECT_TRUE(std::isnan(out[i])) << "m" << i << " = " << out[i];
                else
                    EXPECT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(plain[i]))
                        << "m" << i << ": " << out[i] << ", plain " << plain[i];
            }
        }
    }
}

TEST(YMatrix4, ProjectionsViewsAndRotationsMatchGLM) {
    const float angle = 0.7f;
    YMatrix4 lookedAt;
    lookedAt.lookAt(YVector4(0, 5, 10, 1), YVector4(0, 0, 0, 1), YVector4(0, 1, 0, 0));
    YMatrix4 obliqueLook;
    obliqueLook.lookAt(YVector4(3, -2, 7, 1), YVector4(1, 4, -1, 1), YVector4(0.3f, 1, 0.2f, 0));
    // Multiplied into what the matrix already holds.
    YMatrix4 scaledLook = YMatrix4::scale(2, 3, 4);
    scaledLook.lookAt(YVector4(1, 2, 3, 1), YVector4(0, 0, 0, 1), YVector4(0, 0, 1, 0));
    YMatrix4 composed = YMatrix4::translation(1, 2, 3);
    composed.rotateY(angle);
    composed.scaleBy(2, 2, 2);
    struct Row {
        const char* name;
        YMatrix4 actual;
        glm::mat4 expected;
    };
    const glm::mat4 I(1.0f);
    const std::vector<Row> rows = {
        {"perspective", YMatrix4::perspective(1.1f, 16.0f / 9.0f, 0.5f, 200.0f),
         glm::perspective(1.1f, 16.0f / 9.0f, 0.5f, 200.0f)},
        {"frustum", YMatrix4::frustum(-1, 2, -0.5f, 1.5f, 1, 50), glm::frustum(-1.0f, 2.0f, -0.5f, 1.5f, 1.0f, 50.0f)},
        {"orthographic", YMatrix4::orthographic(-4, 2, -1, 3, 0.1f, 20),
         glm::ortho(-4.0f, 2.0f, -1.0f, 3.0f, 0.1f, 20.0f)},
        // Up is not perpendicular to the view here: the side vector must still be unit length.
        {"look-at, up not perpendicular", lookedAt, glm::lookAt(glm::vec3(0, 5, 10), glm::vec3(0), glm::vec3(0, 1, 0))},
        {"look-at, oblique", obliqueLook,
         glm::lookAt(glm::vec3(3, -2, 7), glm::vec3(1, 4, -1), glm::vec3(0.3f, 1, 0.2f))},
        {"look-at into a scale", scaledLook,
         glm::scale(I, glm::vec3(2, 3, 4)) * glm::lookAt(glm::vec3(1, 2, 3), glm::vec3(0), glm::vec3(0, 0, 1))},
        {"translation, Y rotation, scale in place", composed,
         glm::scale(glm::rotate(glm::translate(I, glm::vec3(1, 2, 3)), -angle, glm::vec3(0, 1, 0)), glm::vec3(2))},
        {"axis rotation", YMatrix4::rotation(angle, 0.48f, 0.6f, 0.64f), glm::rotate(I, -angle, glm::vec3(0.48f, 0.6f, 0.64f))},
        {"X rotation", YMatrix4::rotationX(angle), glm::rotate(I, -angle, glm::vec3(1, 0, 0))},
        {"Y rotation", YMatrix4::rotationY(angle), glm::rotate(I, -angle, glm::vec3(0, 1, 0))},
        {"Z rotation", YMatrix4::rotationZ(angle), glm::rotate(I, -angle, glm::vec3(0, 0, 1))},
        {"three angles", YMatrix4::rotationFromAngles(0.3f, -0.8f, 1.9f), glm::eulerAngleXYZ(0.3f, -0.8f, 1.9f)},
        {"from quaternion", YMatrix4::fromQuaternion(YQuaternion(0.2f, -0.4f, 0.5f, 0.7f)),
         glm::transpose(glm::mat4_cast(glm::quat(0.7f, 0.2f, -0.4f, 0.5f) / glm::length(glm::quat(0.7f, 0.2f, -0.4f, 0.5f))))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        expectNear(row.actual, fromGLM(row.expected), 2e-5f);
    }
    // The unnormalised side would have scaled the first row to 0.894.
    EXPECT_NEAR(YVector4(lookedAt.m[0], lookedAt.m[4], lookedAt.m[8], 0).length(), 1.0f, 1e-6f);
}

TEST(YMatrix4, RoundTrips) {
    // Three angles back from their rotation, including both gimbal-locked ends.
    struct AngleRow {
        const char* name;
        float a, b, c;
        YVector4 expected;
    };
    const float half = std::numbers::pi_v<float> / 2;
    const std::vector<AngleRow> angleRows = {
        {"general", 0.3f, -0.8f, 1.9f, YVector4(0.3f, -0.8f, 1.9f, 1)},
        {"b = pi/2 folds c into a", 0.4f, half, 0.0f, YVector4(0.4f, 1.5707964f, 0, 1)},
        {"b = -pi/2", 0.4f, -half, 0.0f, YVector4(0.4f, -1.5707964f, 0, 1)},
    };
    for (const AngleRow& row : angleRows) {
        SCOPED_TRACE(row.name);
        YMatrix4 r = YMatrix4::rotationFromAngles(row.a, row.b, row.c);
        // Exactly +-1 selects the locked branch.
        if (std::fabs(row.b) == half)
            r.m[8] = row.b > 0 ? 1.0f : -1.0f;
        expectNear(r.anglesFromRotation(), row.expected, 1e-5f);
    }
    // Quaternion to matrix and back, once for every branch of the conversion (up to scale and sign).
    const std::vector<YQuaternion> quaternions = {
        YQuaternion(0.1f, 0.2f, 0.3f, 0.9f), YQuaternion(0.9f, 0.2f, 0.1f, 0.1f),
        YQuaternion(0.1f, 0.9f, 0.3f, 0.05f), YQuaternion(0.2f, 0.1f, 0.9f, 0.05f)};
    for (const YQuaternion& q : quaternions) {
        YQuaternion unit = q;
        unit.normalize();
        YQuaternion back = YMatrix4::fromQuaternion(q).toQuaternion();
        back.normalize();
        if (back.dot(unit) < 0)
            back = back * -1.0f;
        EXPECT_NEAR(back.x, unit.x, 1e-5f);
        EXPECT_NEAR(back.y, unit.y, 1e-5f);
        EXPECT_NEAR(back.z, unit.z, 1e-5f);
        EXPECT_NEAR(back.w, unit.w, 1e-5f);
    }
    // Window coordinates: the origin through the identity lands in the viewport's middle.
    expectNear(YMatrix4().project(YVector4::zeroPoint(), 1920, 1080), YVector4(960, 540, 0.5f, 1), 0);
    const YMatrix4 mvp = YMatrix4::perspective(1.0f, 1.5f, 1, 100) * YMatrix4::translation(0.5f, -1, -10);
    const YVector4 point(1, 2, -3, 1);
    const YVector4 window = mvp.project(point, 1200, 800);
    const glm::vec3 glmWindow = glm::project(glm::vec3(1, 2, -3), glm::translate(glm::mat4(1.0f), glm::vec3(0.5f, -1, -10)),
                                             glm::perspective(1.0f, 1.5f, 1.0f, 100.0f), glm::vec4(0, 0, 1200, 800));
    expectNear(YVector4(window.x, window.y, window.z, 0), YVector4(glmWindow.x, glmWindow.y, glmWindow.z, 0), 1e-3f);
    // Unproject hands back homogeneous coordinates: divided by w they are the point again.
    YVector4 back = mvp.inverse().unproject(YVector4(window.x, window.y, window.z, 1), 1200, 800);
    expectNear(YVector4(back.x / back.w, back.y / back.w, back.z / back.w, 1), point, 1e-3f);
    // Transpose twice.
    EXPECT_EQ(YMatrix4::transposeOf(YMatrix4::transposeOf(mvp)), mvp);
}

TEST(YMatrix4, ElementOperations) {
    float values[16];
    for (int i = 0; i < 16; ++i)
        values[i] = static_cast<float>(i + 1);
    const YMatrix4 a = YMatrix4::fromValues(values);
    // Rows 0 to 2 only.
    YMatrix4 scaled = a;
    scaled.multiplyBy(2);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(scaled.m[i], i % 4 == 3 ? values[i] : 2 * values[i]) << "m" << i;
    const YMatrix4 b = YMatrix4::scaleTranslation(2, 3, 4, 5, 6, 7);
    EXPECT_EQ(b.columnLengths(), YVector4(2, 3, 4, 1));
    EXPECT_EQ(b.translationPart(), YVector4(5, 6, 7, 1));
    YMatrix4 columns = b;
    columns.normalizeColumns();
    EXPECT_EQ(columns.m[0], 1.0f);
    EXPECT_NEAR(columns.m[12], 5.0f / std::sqrt(111.0f), 1e-6f);
    // Interpolation element by element: linear halfway, and a curve that holds a mid-way.
    const YMatrix4 mid = YMatrix4::lerp(YMatrix4(), b, 0.5f);
    EXPECT_EQ(mid.m[0], 1.5f);
    EXPECT_EQ(mid.m[13], 3.0f);
    const YMatrix4 held = YMatrix4::interpolate(YMatrix4(), b, 0.5f, YCurve::hold(0.25f, 0.75f));
    EXPECT_EQ(held, YMatrix4());
    EXPECT_NE(held, b);
}

}  // namespace
