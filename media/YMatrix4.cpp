/*
 * Builds, combines, inverts and takes apart 4 x 4 float matrices stored column after column:
 * element (row, column) is m[4 * column + row], and a translation sits in m[12] to m[14]. Builders
 * that write only some elements take the others from the default constructor, while the
 * projections and inverse3x3 start from zeros(). The full inverse runs through one of two kernels
 * picked at build time, which keep the same order of operations so that their results agree.
 * Members answer by value, except lookAt, operator*=, multiplyBy and normalizeColumns, which
 * change the matrix in place.
 */
#include "media/YMatrix4.h"

#include <cmath>
#include <cstring>

#include "foundation/YDebugConsole.h"
#include "media/YCurve.h"
#include "media/YMatrix4Private.h"

#if YMEDIA_HAVE_X86_KERNELS
#include <immintrin.h>
#endif

namespace {

// The projections need zero in the elements they don't set. In perspective and frustum that
// includes m[15], so that the resulting w is -z alone.
YMatrix4 zeros() {
    YMatrix4 z;
    std::memset(z.m, 0, sizeof z.m);
    return z;
}

}  // namespace

// The values are taken in storage order, the first column first; a matrix written out row by row
// has to go through transposeOf as well.
YMatrix4 YMatrix4::fromValues(const float values[16]) {
    YMatrix4 r;
    std::memcpy(r.m, values, sizeof r.m);
    return r;
}

YMatrix4 YMatrix4::transposeOf(const YMatrix4& other) {
    YMatrix4 r;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            r.m[4 * column + row] = other.m[4 * row + column];
    return r;
}

YMatrix4 YMatrix4::translation(float tx, float ty, float tz) {
    YMatrix4 r;
    r.m[12] = tx;
    r.m[13] = ty;
    r.m[14] = tz;
    return r;
}

YMatrix4 YMatrix4::scale(float sx, float sy, float sz) {
    return scaleTranslation(sx, sy, sz, 0, 0, 0);
}

// Scales first and translates afterwards, so the translation itself is not scaled: with sx = 2 and
// tx = 10, x = 1 goes to 12.
YMatrix4 YMatrix4::scaleTranslation(float sx, float sy, float sz, float tx, float ty, float tz) {
    YMatrix4 r = translation(tx, ty, tz);
    r.m[0] = sx;
    r.m[5] = sy;
    r.m[10] = sz;
    return r;
}

// The angle is in radians and the axis must have unit length, since nothing here normalises it.
// The signs of the s terms set the sense of the turn, shared with rotationX, rotationY, rotationZ
// and fromQuaternion: a quarter turn about z gives m[1] = -1, taking the x axis to -y. Flipping
// them in one place would break the agreement, and toQuaternion with it.
YMatrix4 YMatrix4::rotation(float angle, float x, float y, float z) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float k = 1.0f - c;
    YMatrix4 r;
    r.m[0] = x * x * k + c;
    r.m[1] = x * y * k - s * z;
    r.m[2] = x * z * k + s * y;
    r.m[4] = x * y * k + s * z;
    r.m[5] = y * y * k + c;
    r.m[6] = y * z * k - s * x;
    r.m[8] = x * z * k - s * y;
    r.m[9] = y * z * k + s * x;
    r.m[10] = z * z * k + c;
    return r;
}

YMatrix4 YMatrix4::rotationX(float angle) {
    YMatrix4 r;
    r.m[5] = r.m[10] = std::cos(angle);
    r.m[6] = -std::sin(angle);
    r.m[9] = std::sin(angle);
    return r;
}

YMatrix4 YMatrix4::rotationY(float angle) {
    YMatrix4 r;
    r.m[0] = r.m[10] = std::cos(angle);
    r.m[2] = std::sin(angle);
    r.m[8] = -std::sin(angle);
    return r;
}

YMatrix4 YMatrix4::rotationZ(float angle) {
    YMatrix4 r;
    r.m[0] = r.m[5] = std::cos(angle);
    r.m[1] = -std::sin(angle);
    r.m[4] = std::sin(angle);
    return r;
}

// Equals rotationX(-a) * rotationY(-b) * rotationZ(-c), so the c turn acts on a point first. With
// b = c = 0, m[6] is +sin(a), where rotationX(a) has -sin(a). anglesFromRotation reads the angles
// back from these very elements, so the two must change together.
YMatrix4 YMatrix4::rotationFromAngles(float a, float b, float c) {
    const float sA = std::sin(a), cA = std::cos(a);
    const float sB = std::sin(b), cB = std::cos(b);
    const float sC = std::sin(c), cC = std::cos(c);
    YMatrix4 r;
    r.m[0] = cB * cC;
    r.m[1] = sA * sB * cC + cA * sC;
    r.m[2] = sA * sC - cA * sB * cC;
    r.m[4] = -cB * sC;
    r.m[5] = cA * cC - sA * sB * sC;
    r.m[6] = cA * sB * sC + sA * cC;
    r.m[8] = sB;
    r.m[9] = -sA * cB;
    r.m[10] = cA * cB;
    return r;
}

// The field of view is the vertical one, in radians; g is the cotangent of its half. Depth maps
// -near to -1 and -far to 1 after the division by w: near 1 and far 3 give m[10] = -2 and m[14] =
// -3, so z = -1 yields -1 / 1 and z = -3 yields 3 / 3. Equal clip distances or a zero aspect
// divide by zero.
YMatrix4 YMatrix4::perspective(float fieldOfView, float aspect, float nearClip, float farClip) {
    const float g = std::cos(fieldOfView / 2) / std::sin(fieldOfView / 2);
    YMatrix4 r = zeros();
    r.m[0] = g / aspect;
    r.m[5] = g;
    r.m[10] = (farClip + nearClip) / (nearClip - farClip);
    r.m[11] = -1;
    r.m[14] = 2 * farClip * nearClip / (nearClip - farClip);
    return r;
}

// Unlike perspective, the window on the near plane may be off centre; m[8] and m[9] carry that
// offset and vanish when l = -r and b = -t.
YMatrix4 YMatrix4::frustum(float l, float r, float b, float t, float n, float f) {
    YMatrix4 out = zeros();
    out.m[0] = 2 * n / (r - l);
    out.m[5] = 2 * n / (t - b);
    out.m[8] = (r + l) / (r - l);
    out.m[9] = (t + b) / (t - b);
    out.m[10] = -(f + n) / (f - n);
    out.m[11] = -1;
    out.m[14] = -2 * f * n / (f - n);
    return out;
}

// Maps the box linearly to -1 ... 1 on each axis: l = 0 and r = 100 give m[0] = 0.02 and m[12] =
// -1, so x = 100 lands on 1. m[15] must be set because zeros() cleared it, and w stays 1 with no
// perspective.
YMatrix4 YMatrix4::orthographic(float l, float r, float b, float t, float n, float f) {
    YMatrix4 out = zeros();
    out.m[0] = 2 / (r - l);
    out.m[5] = 2 / (t - b);
    out.m[10] = -2 / (f - n);
    out.m[12] = -(r + l) / (r - l);
    out.m[13] = -(t + b) / (t - b);
    out.m[14] = -(f + n) / (f - n);
    out.m[15] = 1;
    return out;
}

YMatrix4 YMatrix4::fromQuaternion(const YQuaternion& q) {
    // Dividing by the squared norm makes the quaternion's length irrelevant, so the unscaled
    // components that toQuaternion works out can be used directly. A zero quaternion has no
    // rotation and yields NaN.
    const float s = 2.0f / q.normSquared();
    YMatrix4 r;
    r.m[0] = 1 - s * (q.y * q.y + q.z * q.z);
    r.m[1] = s * (q.x * q.y - q.z * q.w);
    r.m[2] = s * (q.x * q.z + q.y * q.w);
    r.m[4] = s * (q.x * q.y + q.z * q.w);
    r.m[5] = 1 - s * (q.x * q.x + q.z * q.z);
    r.m[6] = s * (q.y * q.z - q.x * q.w);
    r.m[8] = s * (q.x * q.z - q.y * q.w);
    r.m[9] = s * (q.y * q.z + q.x * q.w);
    r.m[10] = 1 - s * (q.x * q.x + q.y * q.y);
    return r;
}

// Multiplies the view onto the current matrix from the right, so a point is first moved by -eye,
// then turned into the camera's axes, then put through what the matrix held before. The camera
// looks down -z: with the eye at (0, 0, 5), the target at the origin and up along y, the turn is
// the identity and the target ends at z = -5. Up must not be parallel to the viewing direction,
// since the cross product is then zero and gives no side.
void YMatrix4::lookAt(const YVector4& eye, const YVector4& target, const YVector4& up) {
    YVector4 f = target - eye;
    f.normalize();
    YVector4 u0 = up;
    u0.normalize();
    // Side is normalised: when up is not perpendicular to the view, f x up is shorter than 1 and
    // would scale the view.
    YVector4 side = f.cross(u0);
    side.normalize();
    const YVector4 u = side.cross(f);
    YMatrix4 view;
    const YVector4 rows[3] = {side, u, YVector4(-f.x, -f.y, -f.z, 0)};
    for (int row = 0; row < 3; ++row) {
        view.m[row] = rows[row].x;
        view.m[4 + row] = rows[row].y;
        view.m[8 + row] = rows[row].z;
    }
    *this *= view;
    *this *= translation(-eye.x, -eye.y, -eye.z);
}

namespace {

// The twelve 2 x 2 minors of the upper and lower two rows that the determinant and the adjugate
// are built from (Laplace expansion along rows 0-1). The storage is read as the rows of the
// transpose: its adjugate and determinant, transposed back, are the matrix's own.
struct Minors {
    // Both arrays use the same order of column pairs: (0, 1), (0, 2), (0, 3), (1, 2), (1, 3), (2,
    // 3). Complementary pairs therefore have indices that add up to 5, which is how the
    // determinant matches s[0] with c[5] and s[1] with c[4].
    float s[6];
    float c[6];
    float determinant;
};

Minors minorsOf(const float* m) {
    auto a = [m](int i, int j) { return m[4 * i + j]; };
    Minors r;
    r.s[0] = a(0, 0) * a(1, 1) - a(1, 0) * a(0, 1);
    r.s[1] = a(0, 0) * a(1, 2) - a(1, 0) * a(0, 2);
    r.s[2] = a(0, 0) * a(1, 3) - a(1, 0) * a(0, 3);
    r.s[3] = a(0, 1) * a(1, 2) - a(1, 1) * a(0, 2);
    r.s[4] = a(0, 1) * a(1, 3) - a(1, 1) * a(0, 3);
    r.s[5] = a(0, 2) * a(1, 3) - a(1, 2) * a(0, 3);
    r.c[5] = a(2, 2) * a(3, 3) - a(3, 2) * a(2, 3);
    r.c[4] = a(2, 1) * a(3, 3) - a(3, 1) * a(2, 3);
    r.c[3] = a(2, 1) * a(3, 2) - a(3, 1) * a(2, 2);
    r.c[2] = a(2, 0) * a(3, 3) - a(3, 0) * a(2, 3);
    r.c[1] = a(2, 0) * a(3, 2) - a(3, 0) * a(2, 2);
    r.c[0] = a(2, 0) * a(3, 1) - a(3, 0) * a(2, 1);
    // Summed in the SSE2 kernel's order: the complementary pairs first.
    const float e = r.s[0] * r.c[5] + r.s[5] * r.c[0];
    const float f = r.s[1] * r.c[4] + r.s[4] * r.c[1];
    const float g = r.s[2] * r.c[3] + r.s[3] * r.c[2];
    // Keep the grouping: float addition is not associative, and another order could make this
    // differ from the SSE2 kernel in the last bits.
    r.determinant = (e + g) - f;
    return r;
}

#if YMEDIA_HAVE_X86_KERNELS

// Lanes a, b of x and c, d of y.
template <int a, int b, int c, int d>
inline __m128 pick(__m128 x, __m128 y) {
    return _mm_shuffle_ps(x, y, _MM_SHUFFLE(d, c, b, a));
}

// The plain kernel four elements at a time, in the same order: the four elements inversePlain
// writes to out[4j ... 4j + 3] come out of one vector u[j]. Its lane 0 takes column 1 of the
// storage with the lower minors c, lane 1 column 0 negated with c, lane 2 column 3 with the upper
// minors s and lane 3 column 2 negated with s, so each lane's sum is the plain kernel's term by
// term (a - (-b) is a + b and (-a) b is -(a b), zero signs included).
inline void inverseSSE2Inline(const float* m, float* out) {
    const __m128 col0 = _mm_loadu_ps(m), col1 = _mm_loadu_ps(m + 4);
    const __m128 col2 = _mm_loadu_ps(m + 8), col3 = _mm_loadu_ps(m + 12);
    // The minors (s0, s1, s2, s3) of columns 0, 1 and (c0, c1, c2, c3) of columns 2, 3: element
    // pairs (0, 1), (0, 2), (0, 3), (1, 2).
    const __m128 s = _mm_sub_ps(_mm_mul_ps(pick<0, 0, 0, 1>(col0, col0), pick<1, 2, 3, 2>(col1, col1)),
                                _mm_mul_ps(pick<0, 0, 0, 1>(col1, col1), pick<1, 2, 3, 2>(col0, col0)));
    const __m128 c = _mm_sub_ps(_mm_mul_ps(pick<0, 0, 0, 1>(col2, col2), pick<1, 2, 3, 2>(col3, col3)),
                                _mm_mul_ps(pick<0, 0, 0, 1>(col3, col3), pick<1, 2, 3, 2>(col2, col2)));
    // (s4, s5, c4, c5): pairs (1, 3), (2, 3).
    const __m128 t = _mm_sub_ps(_mm_mul_ps(pick<1, 2, 1, 2>(col0, col2), pick<3, 3, 3, 3>(col1, col3)),
                                _mm_mul_ps(pick<1, 2, 1, 2>(col1, col3), pick<3, 3, 3, 3>(col0, col2)));

    // (s0 c5, s1 c4, s2 c3, s3 c2) plus (s5 c0, s4 c1, s3 c2, s2 c3): lanes 0, 1, 2 are the
    // plain determinant's e, f, g.
    const __m128 p = _mm_mul_ps(s, pick<3, 2, 3, 2>(t, c));
    const __m128 q = _mm_mul_ps(t, pick<1, 0, 1, 0>(c, s));
    // Lane 3 repeats lane 2's two products and is not used.
    const __m128 z = _mm_add_ps(p, pick<1, 0, 3, 2>(q, p));
    const __m128 det =
        _mm_sub_ps(_mm_add_ps(pick<0, 0, 0, 0>(z, z), pick<2, 2, 2, 2>(z, z)), pick<1, 1, 1, 1>(z, z));
    const __m128 d = _mm_div_ps(_mm_set1_ps(1), det);

    // k[i] = (ci, ci, si, si).
    const __m128 k0 = pick<0, 0, 0, 0>(c, s), k1 = pick<1, 1, 1, 1>(c, s);
    const __m128 k2 = pick<2, 2, 2, 2>(c, s), k3 = pick<3, 3, 3, 3>(c, s);
    const __m128 k4 = pick<2, 2, 0, 0>(t, t), k5 = pick<3, 3, 1, 1>(t, t);
    // x[i] = element i of storage column 1, of column 0 negated, of column 3 and of column 2 negated.
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 neg0 = _mm_xor_ps(col0, sign), neg2 = _mm_xor_ps(col2, sign);
    const __m128 lo10 = _mm_unpacklo_ps(col1, neg0), lo32 = _mm_unpacklo_ps(col3, neg2);
    const __m128 hi10 = _mm_unpackhi_ps(col1, neg0), hi32 = _mm_unpackhi_ps(col3, neg2);
    // _mm_movehl_ps puts the high half of its second operand into the low lanes, hence the swapped
    // arguments for x1 and x3.
    const __m128 x0 = _mm_movelh_ps(lo10, lo32), x1 = _mm_movehl_ps(lo32, lo10);
    const __m128 x2 = _mm_movelh_ps(hi10, hi32), x3 = _mm_movehl_ps(hi32, hi10);

    auto mul = [](__m128 a, __m128 b) { return _mm_mul_ps(a, b); };
    const __m128 u0 = _mm_add_ps(_mm_sub_ps(mul(x1, k5), mul(x2, k4)), mul(x3, k3));
    const __m128 u1 = _mm_sub_ps(_mm_sub_ps(mul(x2, k2), mul(x0, k5)), mul(x3, k1));
    const __m128 u2 = _mm_add_ps(_mm_sub_ps(mul(x0, k4), mul(x1, k2)), mul(x3, k0));
    const __m128 u3 = _mm_sub_ps(_mm_sub_ps(mul(x1, k1), mul(x0, k3)), mul(x2, k0));
    _mm_storeu_ps(out, _mm_mul_ps(u0, d));
    _mm_storeu_ps(out + 4, _mm_mul_ps(u1, d));
    _mm_storeu_ps(out + 8, _mm_mul_ps(u2, d));
    _mm_storeu_ps(out + 12, _mm_mul_ps(u3, d));
}

#endif

}  // namespace

namespace ymatrix4 {

// out must not overlap m: elements of m are still read after the first results are written. A zero
// determinant is not caught, and the division then fills the result with infinities or NaNs.
void inversePlain(const float* m, float* out) {
    const Minors k = minorsOf(m);
    const float* s = k.s;
    const float* c = k.c;
    auto a = [m](int i, int j) { return m[4 * i + j]; };
    const float d = 1.0f / k.determinant;
    float* b = out;
    b[0] = (a(1, 1) * c[5] - a(1, 2) * c[4] + a(1, 3) * c[3]) * d;
    b[1] = (-a(0, 1) * c[5] + a(0, 2) * c[4] - a(0, 3) * c[3]) * d;
    b[2] = (a(3, 1) * s[5] - a(3, 2) * s[4] + a(3, 3) * s[3]) * d;
    b[3] = (-a(2, 1) * s[5] + a(2, 2) * s[4] - a(2, 3) * s[3]) * d;
    b[4] = (-a(1, 0) * c[5] + a(1, 2) * c[2] - a(1, 3) * c[1]) * d;
    b[5] = (a(0, 0) * c[5] - a(0, 2) * c[2] + a(0, 3) * c[1]) * d;
    b[6] = (-a(3, 0) * s[5] + a(3, 2) * s[2] - a(3, 3) * s[1]) * d;
    b[7] = (a(2, 0) * s[5] - a(2, 2) * s[2] + a(2, 3) * s[1]) * d;
    b[8] = (a(1, 0) * c[4] - a(1, 1) * c[2] + a(1, 3) * c[0]) * d;
    b[9] = (-a(0, 0) * c[4] + a(0, 1) * c[2] - a(0, 3) * c[0]) * d;
    b[10] = (a(3, 0) * s[4] - a(3, 1) * s[2] + a(3, 3) * s[0]) * d;
    b[11] = (-a(2, 0) * s[4] + a(2, 1) * s[2] - a(2, 3) * s[0]) * d;
    b[12] = (-a(1, 0) * c[3] + a(1, 1) * c[1] - a(1, 2) * c[0]) * d;
    b[13] = (a(0, 0) * c[3] - a(0, 1) * c[1] + a(0, 2) * c[0]) * d;
    b[14] = (-a(3, 0) * s[3] + a(3, 1) * s[1] - a(3, 2) * s[0]) * d;
    b[15] = (a(2, 0) * s[3] - a(2, 1) * s[1] + a(2, 2) * s[0]) * d;
}

#if YMEDIA_HAVE_X86_KERNELS
// Gives the file-local kernel a name with external linkage beside inversePlain, while inverse()
// keeps calling the inline version.
void inverseSSE2(const float* m, float* out) {
    inverseSSE2Inline(m, out);
}
#endif

}  // namespace ymatrix4

float YMatrix4::determinant() const {
    return minorsOf(m).determinant;
}

YMatrix4 YMatrix4::inverse() const {
    YMatrix4 r;
#if YMEDIA_HAVE_X86_KERNELS
    inverseSSE2Inline(m, r.m);
#else
    ymatrix4::inversePlain(m, r.m);
#endif
    return r;
}

// The result is packed as a 3 x 3 matrix with a stride of 3, not 4, so it can't be multiplied as a
// YMatrix4. For scale(2, 4, 8) the diagonal 0.5, 0.25, 0.125 lands in m[0], m[4] and m[8].
// Translation is ignored. A determinant of exactly zero returns zeros with only m[15] = 1.
YMatrix4 YMatrix4::inverse3x3() const {
    // a(r, c) of the upper-left block.
    auto a = [this](int row, int column) { return m[4 * column + row]; };
    const float c00 = a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1);
    const float c01 = a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2);
    const float c02 = a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0);
    const float det = a(0, 0) * c00 + a(0, 1) * c01 + a(0, 2) * c02;
    YMatrix4 r = zeros();
    r.m[15] = 1;
    if (det == 0)
        return r;
    const float s = 1.0f / det;
    // inverse(r, c) = cofactor(c, r) / det, stored column by column in m0 ... m8.
    const float inv[3][3] = {
        {c00 * s, (a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2)) * s, (a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1)) * s},
        {c01 * s, (a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0)) * s, (a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2)) * s},
        {c02 * s, (a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1)) * s, (a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0)) * s},
    };
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            r.m[3 * column + row] = inv[row][column];
    return r;
}

// The right-hand matrix acts on a point first: translation(10, 0, 0) * scale(2, 2, 2) takes x = 1
// to 12, while the reverse order gives 22.
YMatrix4 YMatrix4::operator*(const YMatrix4& b) const {
    YMatrix4 r;
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            r.m[4 * column + row] = m[row] * b.m[4 * column] + m[4 + row] * b.m[4 * column + 1] +
                                    m[8 + row] * b.m[4 * column + 2] + m[12 + row] * b.m[4 * column + 3];
        }
    }
    return r;
}

// The product is finished in a temporary before the assignment, because every result column reads
// the whole of the old matrix; this also makes m *= m work.
YMatrix4& YMatrix4::operator*=(const YMatrix4& other) {
    *this = *this * other;
    return *this;
}

// Row 3 is left alone, so x, y and z of a transformed point grow while w does not. Scaling all
// sixteen elements would cancel out in the division by w. The translation is scaled too.
void YMatrix4::multiplyBy(float scalar) {
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 3; ++row)
            m[4 * column + row] *= scalar;
}

// Divides by w and maps -1 ... 1 to the window and to a depth of 0 ... 1, passing w through. In a
// 640 x 480 window a transformed (2, 0, 0, 4) becomes (480, 240, 0.5, 4). Y is not flipped, and w
// = 0 divides by zero.
YVector4 YMatrix4::project(const YVector4& point, float width, float height) const {
    const YVector4 t = transform(point);
    return YVector4((t.x / t.w + 1) * width / 2, (t.y / t.w + 1) * height / 2, (t.z / t.w + 1) / 2, t.w);
}

// Applies the matrix as it stands, so it has to be the inverse of the projecting one already. The
// result is not divided by its w.
YVector4 YMatrix4::unproject(const YVector4& point, float width, float height) const {
    return transform(YVector4(2 * point.x / width - 1, 2 * point.y / height - 1, 2 * point.z - 1, point.w));
}

// Works out the quaternion times four times one of its own components, picking a component that is
// not near zero so that the signs of the others stay reliable. A quarter turn by rotationZ has t =
// 1 and gives (0, 0, 2, 2). Expects a pure rotation in the upper-left block; any scale distorts
// the result.
YQuaternion YMatrix4::toQuaternion() const {
    const float t = m[0] + m[5] + m[10];
    if (t > 0)
        return YQuaternion(m[9] - m[6], m[2] - m[8], m[4] - m[1], t + 1);
    if (m[0] > m[5] && m[0] > m[10])
        return YQuaternion(1 + m[0] - m[5] - m[10], m[4] + m[1], m[2] + m[8], m[9] - m[6]);
    if (m[5] > m[10])
        return YQuaternion(m[4] + m[1], 1 + m[5] - m[0] - m[10], m[6] + m[9], m[2] - m[8]);
    return YQuaternion(m[2] + m[8], m[6] + m[9], 1 + m[10] - m[0] - m[5], m[4] - m[1]);
}

// Undoes rotationFromAngles, with the middle angle within -90 to 90 degrees. When m[8] reaches -1
// or 1, the first and third turns share an axis and only their difference or sum can be recovered,
// so it all goes into the first angle and the third is 0. The range test also keeps asin from
// seeing a value pushed just past 1 by rounding.
YVector4 YMatrix4::anglesFromRotation() const {
    if (m[8] > -1 && m[8] < 1)
        return YVector4(std::atan2(-m[9], m[10]), std::asin(m[8]), std::atan2(-m[4], m[0]), 1);
    if (m[8] <= -1)
        return YVector4(-std::atan2(m[1], m[5]), -1.5707964f, 0, 1);
    return YVector4(std::atan2(m[1], m[5]), 1.5707964f, 0, 1);
}

// Gives the scale factors of a matrix made as rotation * scale, without their signs: a scale of -2
// reads as 2.
YVector4 YMatrix4::columnLengths() const {
    return YVector4(YVector4(m[0], m[1], m[2], 0).length(), YVector4(m[4], m[5], m[6], 0).length(),
                    YVector4(m[8], m[9], m[10], 0).length(), 1);
}

// Covers all four elements of all four columns, the translation column included: (2, 2, 0, 1) has
// length 3, so m[15] becomes 1/3. A zero column is skipped to avoid 0 / 0.
void YMatrix4::normalizeColumns() {
    for (int column = 0; column < 4; ++column) {
        float* c = m + 4 * column;
        const float length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3]);
        if (length == 0)
            continue;
        for (int i = 0; i < 4; ++i)
            c[i] /= length;
    }
}

// Exact comparison with no tolerance; a matrix holding a NaN is not even equal to itself.
bool YMatrix4::operator==(const YMatrix4& other) const {
    for (int i = 0; i < 16; ++i) {
        if (m[i] != other.m[i])
            return false;
    }
    return true;
}

// Blends element by element, so a mix of two rotations is generally no rotation: halfway between
// rotationZ(0) and a half turn, m[0] is 1 * 0.5 - 1 * 0.5 = 0. t is not clamped.
YMatrix4 YMatrix4::lerp(const YMatrix4& a, const YMatrix4& b, float t) {
    YMatrix4 r;
    for (int i = 0; i < 16; ++i)
        r.m[i] = a.m[i] * (1.0f - t) + b.m[i] * t;
    return r;
}

YMatrix4 YMatrix4::interpolate(const YMatrix4& a, const YMatrix4& b, float t, const YCurve& curve) {
    YMatrix4 r;
    for (int i = 0; i < 16; ++i)
        r.m[i] = curve.value(a.m[i], b.m[i], t);
    return r;
}

// Prints in storage order, so each inner brace is a column and the translation shows in the last
// one.
void YMatrix4::print(const char* prefix) const {
    debugPrint("%s{\n    { %f, %f, %f, %f }\n    { %f, %f, %f, %f }\n    { %f, %f, %f, %f }\n    { %f, %f, %f, %f }\n}",
               prefix ? prefix : "", m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11],
               m[12], m[13], m[14], m[15]);
}
