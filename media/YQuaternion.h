#pragma once

#include "media/YVector4.h"

// A quaternion of four 32-bit floats: vector part x, y, z and scalar part w; identity (0, 0, 0, 1).
// Nothing normalises unless asked. A plain value; any thread.
struct YQuaternion {
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 1;

    constexpr YQuaternion() = default;
    constexpr YQuaternion(float x, float y, float z, float w) : x(x), y(y), z(z), w(w) {}
    constexpr YQuaternion(const YVector4& v, float w) : x(v.x), y(v.y), z(v.z), w(w) {}
    static constexpr YQuaternion identity() { return YQuaternion(); }

    // The rotation taking direction a to direction b (x, y, z of each), not normalised:
    // (a x b, a.b + |a| |b|). Opposite directions (cosine + 1 below 1e-5) have no such axis: a
    // half-turn about an axis perpendicular to a, (0, 0, 1, 0) when a has no z.
    static YQuaternion rotationBetween(const YVector4& a, const YVector4& b);

    float normSquared() const { return x * x + y * y + z * z + w * w; }
    float norm() const;
    // A zero quaternion stays as it is.
    void normalize();
    YQuaternion conjugate() const { return YQuaternion(-x, -y, -z, w); }
    float dot(const YQuaternion& other) const { return x * other.x + y * other.y + z * other.z + w * other.w; }
    // Conjugate divided by the squared norm.
    YQuaternion inverse() const;

    YQuaternion operator+(const YQuaternion& o) const { return YQuaternion(x + o.x, y + o.y, z + o.z, w + o.w); }
    YQuaternion operator-(const YQuaternion& o) const { return YQuaternion(x - o.x, y - o.y, z - o.z, w - o.w); }
    YQuaternion& operator+=(const YQuaternion& other);
    YQuaternion& operator-=(const YQuaternion& other);
    // The Hamilton product: vector a.w b.v + b.w a.v + a.v x b.v, scalar a.w b.w - a.v . b.v.
    YQuaternion operator*(const YQuaternion& other) const;
    YQuaternion& operator*=(const YQuaternion& other);
    YQuaternion operator*(float s) const { return YQuaternion(x * s, y * s, z * s, w * s); }
    YQuaternion operator/(float s) const { return YQuaternion(x / s, y / s, z / s, w / s); }
    bool operator==(const YQuaternion& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    bool operator!=(const YQuaternion& o) const { return !(*this == o); }

    // a (1 - t) + b t, not normalised.
    static YQuaternion lerp(const YQuaternion& a, const YQuaternion& b, float t);

    // "{ %f, %f, %f, %f }" on the debug console, after `prefix` when given.
    void print(const char* prefix = nullptr) const;
};
