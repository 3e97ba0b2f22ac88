#pragma once

#include "media/YQuaternion.h"
#include "media/YVector4.h"

struct YCurve;

// A 4 x 4 matrix of 32-bit floats stored column by column: the element in row r and column c is
// m[4c + r]; a translation lives in m12, m13, m14. Vectors are columns: transforming v gives M v,
// and products compose as A B; "multiply in place by N" is M = M N. Angles in radians.
//
// Rotation conventions: the axis-angle and X, Y, Z rotations and the quaternion conversions turn
// clockwise when looking down the axis (the transposes of the usual right-handed forms); the
// rotation from three angles turns counter-clockwise.
//
// A plain value; any thread.
struct YMatrix4 {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    constexpr YMatrix4() = default;
    static YMatrix4 identity() { return YMatrix4(); }
    // Sixteen values in storage order.
    static YMatrix4 fromValues(const float values[16]);
    static YMatrix4 transposeOf(const YMatrix4& other);

    static YMatrix4 translation(float tx, float ty, float tz);
    static YMatrix4 scale(float sx, float sy, float sz);
    static YMatrix4 scaleTranslation(float sx, float sy, float sz, float tx, float ty, float tz);
    // About the axis (x, y, z), used as given (not normalised).
    static YMatrix4 rotation(float angle, float x, float y, float z);
    static YMatrix4 rotationX(float angle);
    static YMatrix4 rotationY(float angle);
    static YMatrix4 rotationZ(float angle);
    static YMatrix4 rotationFromAngles(float a, float b, float c);
    // Vertical field of view, aspect ratio, near and far clip distances.
    static YMatrix4 perspective(float fieldOfView, float aspect, float nearClip, float farClip);
    static YMatrix4 frustum(float left, float right, float bottom, float top, float nearClip, float farClip);
    static YMatrix4 orthographic(float left, float right, float bottom, float top, float nearClip, float farClip);
    // The rotation of a quaternion (scaled by 2 / its squared norm).
    static YMatrix4 fromQuaternion(const YQuaternion& q);

    float& operator[](int index) { return m[index]; }
    float operator[](int index) const { return m[index]; }
    float at(int row, int column) const { return m[4 * column + row]; }

    // M = M view, M = M translation(-eye): the view from eye towards target, with up's part
    // perpendicular to the view direction as up.
    void lookAt(const YVector4& eye, const YVector4& target, const YVector4& up);

    float determinant() const;
    // The adjugate divided by the determinant; a singular matrix gives infinities or NaNs.
    YMatrix4 inverse() const;
    // The inverse of the upper-left 3 x 3 block, column by column in m0 ... m8, the rest 0 and
    // m15 = 1; a singular block gives zeros in m0 ... m8.
    YMatrix4 inverse3x3() const;

    YMatrix4 operator*(const YMatrix4& other) const;
    YMatrix4& operator*=(const YMatrix4& other);
    void translate(float tx, float ty, float tz) { *this *= translation(tx, ty, tz); }
    void scaleBy(float sx, float sy, float sz) { *this *= scale(sx, sy, sz); }
    void rotate(float angle, float x, float y, float z) { *this *= rotation(angle, x, y, z); }
    void rotateX(float angle) { *this *= rotationX(angle); }
    void rotateY(float angle) { *this *= rotationY(angle); }
    void rotateZ(float angle) { *this *= rotationZ(angle); }
    // Every element of rows 0 to 2 (all but m3, m7, m11, m15).
    void multiplyBy(float scalar);

    // M v over all four components. Inline: callers transform points in tight loops.
    YVector4 transform(const YVector4& v) const {
        return YVector4(m[0] * v.x + m[4] * v.y + m[8] * v.z + m[12] * v.w,
                        m[1] * v.x + m[5] * v.y + m[9] * v.z + m[13] * v.w,
                        m[2] * v.x + m[6] * v.y + m[10] * v.z + m[14] * v.w,
                        m[3] * v.x + m[7] * v.y + m[11] * v.z + m[15] * v.w);
    }
    // To window coordinates of a width x height viewport: x, y from 0 to the size, z from 0 to 1.
    YVector4 project(const YVector4& point, float width, float height) const;
    // From window coordinates back to -1 ... 1, then M v (M usually an inverse; no division by w).
    YVector4 unproject(const YVector4& point, float width, float height) const;

    // Not normalised.
    YQuaternion toQuaternion() const;
    // The angles a, b, c of rotationFromAngles that give this rotation (in x, y, z).
    YVector4 anglesFromRotation() const;
    // Lengths of columns 0, 1, 2 (x, y, z) and the translation (w = 1).
    YVector4 columnLengths() const;
    YVector4 translationPart() const { return YVector4(m[12], m[13], m[14], 1); }
    // Each column as a 4-vector scaled to length 1 (a zero column stays).
    void normalizeColumns();

    bool operator==(const YMatrix4& other) const;
    bool operator!=(const YMatrix4& other) const { return !(*this == other); }

    static YMatrix4 lerp(const YMatrix4& a, const YMatrix4& b, float t);
    static YMatrix4 interpolate(const YMatrix4& a, const YMatrix4& b, float t, const YCurve& curve);

    // The four columns in storage order, one "{ %f, %f, %f, %f }" line each, inside braces.
    void print(const char* prefix = nullptr) const;
};
