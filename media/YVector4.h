#pragma once

struct YCurve;

// A 3D vector or point of four 32-bit floats; points have w = 1. Sums, differences, cross
// products and interpolations are points (w = 1); scaling keeps w; equality compares all four
// components exactly. Dot products, lengths and angles use x, y, z only. Angles in radians.
// A plain value; any thread.
struct YVector4 {
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 0;

    constexpr YVector4() = default;
    constexpr YVector4(float x, float y, float z, float w) : x(x), y(y), z(z), w(w) {}
    // (0, 0, 0, 1).
    static constexpr YVector4 zeroPoint() { return YVector4(0, 0, 0, 1); }

    YVector4 operator+(const YVector4& other) const { return YVector4(x + other.x, y + other.y, z + other.z, 1); }
    YVector4 operator-(const YVector4& other) const { return YVector4(x - other.x, y - other.y, z - other.z, 1); }
    // In place on x, y, z (w stays).
    YVector4& operator+=(const YVector4& other);
    YVector4& operator-=(const YVector4& other);
    YVector4 operator*(float scalar) const { return YVector4(x * scalar, y * scalar, z * scalar, w); }
    YVector4& operator*=(float scalar);
    bool operator==(const YVector4& other) const {
        return x == other.x && y == other.y && z == other.z && w == other.w;
    }
    bool operator!=(const YVector4& other) const { return !(*this == other); }

    float dot(const YVector4& other) const { return x * other.x + y * other.y + z * other.z; }
    YVector4 cross(const YVector4& other) const;
    float length() const;
    float lengthSquared() const { return dot(*this); }
    // A zero vector stays as it is (it has no direction).
    void normalize();
    // acos(a.b / (|a| |b|)).
    float angleTo(const YVector4& other) const;

    // a (1 - t) + b t over x, y, z; w = 1.
    static YVector4 lerp(const YVector4& a, const YVector4& b, float t);
    // Each of x, y, z along the curve; w = 1.
    static YVector4 interpolate(const YVector4& a, const YVector4& b, float t, const YCurve& curve);

    // "{ %f, %f, %f, %f }" on the debug console, after `prefix` when given.
    void print(const char* prefix = nullptr) const;
};
