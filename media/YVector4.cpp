/*
 * Does the vector arithmetic that is not inline: normalize and angleTo build on length, which
 * takes the root of the inline dot product. interpolate leaves the shaping to the curve, one axis
 * at a time.
 */
#include "media/YVector4.h"

#include <cmath>

#include "foundation/YDebugConsole.h"
#include "media/YCurve.h"

YVector4& YVector4::operator+=(const YVector4& other) {
    x += other.x;
    y += other.y;
    z += other.z;
    return *this;
}

YVector4& YVector4::operator-=(const YVector4& other) {
    x -= other.x;
    y -= other.y;
    z -= other.z;
    return *this;
}

YVector4& YVector4::operator*=(float scalar) {
    x *= scalar;
    y *= scalar;
    z *= scalar;
    return *this;
}

YVector4 YVector4::cross(const YVector4& other) const {
    // Right-handed order: (1, 0, 0) cross (0, 1, 0) gives z = 1.
    return YVector4(y * other.z - z * other.y, z * other.x - x * other.z, x * other.y - y * other.x, 1);
}

float YVector4::length() const {
    return std::sqrt(lengthSquared());
}

void YVector4::normalize() {
    const float l = length();
    // Dividing by a zero length would give NaN. Otherwise (3, 4, 0) has length 5 and becomes (0.6,
    // 0.8, 0).
    if (l == 0)
        return;
    x /= l;
    y /= l;
    z /= l;
}

float YVector4::angleTo(const YVector4& other) const {
    return std::acos(dot(other) / (length() * other.length()));
}

YVector4 YVector4::lerp(const YVector4& a, const YVector4& b, float t) {
    // t is not clamped: from 0 to 10, t = 1.5 gives 15.
    const float u = 1.0f - t;
    return YVector4(a.x * u + b.x * t, a.y * u + b.y * t, a.z * u + b.z * t, 1);
}

YVector4 YVector4::interpolate(const YVector4& a, const YVector4& b, float t, const YCurve& curve) {
    return YVector4(curve.value(a.x, b.x, t), curve.value(a.y, b.y, t), curve.value(a.z, b.z, t), 1);
}

void YVector4::print(const char* prefix) const {
    if (prefix)
        debugPrint("%s{ %f, %f, %f, %f }", prefix, x, y, z, w);
    else
        debugPrint("{ %f, %f, %f, %f }", x, y, z, w);
}
