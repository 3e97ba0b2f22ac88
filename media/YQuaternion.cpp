/*
 * Builds and combines rotations held as quaternions. Nothing here normalises a result on the
 * caller's behalf: rotationBetween, the products and lerp return whatever length the arithmetic
 * gives, so call normalize() before relying on unit length. The compound operators go through the
 * binary ones.
 */
#include "media/YQuaternion.h"

#include <cmath>

#include "foundation/YDebugConsole.h"

namespace {

constexpr float kOppositeTolerance = 1e-5f;

}  // namespace

YQuaternion YQuaternion::rotationBetween(const YVector4& a, const YVector4& b) {
    const float lengths = a.length() * b.length();
    const float d = a.dot(b);
    if (d / lengths + 1.0f < kOppositeTolerance) {
        if (a.z == 0)
            return YQuaternion(0, 0, 1, 0);
        // Any axis perpendicular to a: a x (1, 0, 0), or a x (0, 1, 0) when a lies along x.
        YVector4 axis = a.cross(YVector4(1, 0, 0, 0));
        if (axis.lengthSquared() == 0)
            axis = a.cross(YVector4(0, 1, 0, 0));
        axis.normalize();
        return YQuaternion(axis, 0);
    }
    // The sum of lengths and dot product gives the half angle without trigonometry. For a = (1, 0,
    // 0) and b = (0, 1, 0) this is (0, 0, 1, 1), which normalises to a quarter turn about z.
    return YQuaternion(a.cross(b), d + lengths);
}

float YQuaternion::norm() const {
    return std::sqrt(normSquared());
}

void YQuaternion::normalize() {
    const float n = norm();
    if (n == 0)
        return;
    x /= n;
    y /= n;
    z /= n;
    w /= n;
}

YQuaternion YQuaternion::inverse() const {
    return conjugate() / normSquared();
}

YQuaternion& YQuaternion::operator+=(const YQuaternion& other) {
    *this = *this + other;
    return *this;
}

YQuaternion& YQuaternion::operator-=(const YQuaternion& other) {
    *this = *this - other;
    return *this;
}

// Order matters: as a rotation, a * b applies b first, then a.
YQuaternion YQuaternion::operator*(const YQuaternion& b) const {
    return YQuaternion(w * b.x + b.w * x + (y * b.z - z * b.y), w * b.y + b.w * y + (z * b.x - x * b.z),
                       w * b.z + b.w * z + (x * b.y - y * b.x), w * b.w - (x * b.x + y * b.y + z * b.z));
}

YQuaternion& YQuaternion::operator*=(const YQuaternion& other) {
    *this = *this * other;
    return *this;
}

YQuaternion YQuaternion::lerp(const YQuaternion& a, const YQuaternion& b, float t) {
    return a * (1.0f - t) + b * t;
}

void YQuaternion::print(const char* prefix) const {
    if (prefix)
        debugPrint("%s{ %f, %f, %f, %f }", prefix, x, y, z, w);
    else
        debugPrint("{ %f, %f, %f, %f }", x, y, z, w);
}
