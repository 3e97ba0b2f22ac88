#pragma once

#include <cstdint>
#include <cstring>

// An interpolation curve: a type and 4 bytes of parameters, read as one float p or as two
// unsigned 16-bit fractions r (first) and o (each / 65535). value(a, b, t) runs from a at t = 0
// towards b at t = 1, component by component:
//
// | type | value                                                                               |
// |------|-------------------------------------------------------------------------------------|
// | 0    | a + (b - a) t                                                                       |
// | 1    | a + (b - a) t^p                                                                     |
// | 2    | (1 - t)^2 a + 2t(1 - t) p + t^2 b   (p the middle control value)                    |
// | 3    | a + (b - a) e,  e = t^3 + 3t^2(1 - t) 1.09 + 3t(1 - t)^2 0.058                      |
// | 4    | t < r: b + (t / r)(a - b);  r <= t < o: a;  t >= o: a + (b - a)(t - o) / (1 - o)    |
// | else | 0                                                                                   |
//
// A plain value; any thread.
struct YCurve {
    enum : int32_t { kLinear = 0, kPower = 1, kQuadratic = 2, kEase = 3, kHold = 4 };

    int32_t type = kLinear;
    uint8_t parameters[4] = {};

    static YCurve linear() { return YCurve{}; }
    static YCurve withFloat(int32_t type, float p);
    // Type 4 from two fractions in 0 ... 1 (stored as 16-bit fractions).
    static YCurve hold(float r, float o);

    float p() const {
        float value = 0;
        std::memcpy(&value, parameters, sizeof value);
        return value;
    }
    float r() const { return fraction(0); }
    float o() const { return fraction(2); }

    float value(float a, float b, float t) const;

private:
    float fraction(int offset) const {
        uint16_t value = 0;
        std::memcpy(&value, parameters + offset, sizeof value);
        return static_cast<float>(value) / 65535.0f;
    }
};
