/*
 * Packs curve parameters into the 4 raw bytes and evaluates the curve for one component; the type
 * alone decides how those bytes are read.
 */
#include "media/YCurve.h"

#include <algorithm>
#include <cmath>

namespace {

// Clamping first keeps the product within 16 bits. 0.5 gives 32767.5, rounded to 32768, so it
// reads back as slightly more than 0.5.
uint16_t toFraction(float value) {
    const float clamped = std::clamp(value, 0.0f, 1.0f);
    return static_cast<uint16_t>(std::lround(clamped * 65535.0f));
}

}  // namespace

YCurve YCurve::withFloat(int32_t type, float p) {
    YCurve curve;
    curve.type = type;
    std::memcpy(curve.parameters, &p, sizeof p);
    return curve;
}

YCurve YCurve::hold(float r, float o) {
    YCurve curve;
    curve.type = kHold;
    const uint16_t fractions[2] = {toFraction(r), toFraction(o)};
    std::memcpy(curve.parameters, fractions, sizeof fractions);
    return curve;
}

float YCurve::value(float a, float b, float t) const {
    switch (type) {
        case kLinear:
            return a + (b - a) * t;
        case kPower:
            return a + (b - a) * std::pow(t, p());
        case kQuadratic: {
            const float u = 1.0f - t;
            return u * u * a + 2.0f * t * u * p() + t * t * b;
        }
        case kEase: {
            const float u = 1.0f - t;
            const float e = t * t * t + 3.0f * t * t * u * 1.09f + 3.0f * t * u * u * 0.058f;
            return a + (b - a) * e;
        }
        case kHold: {
            // This type starts at b, reaches a at t = r, stays there until o and then returns to
            // b. With r = 0 the first test fails for t >= 0, so t / rise never divides by zero.
            const float rise = r();
            const float fall = o();
            if (t < rise)
                return b + (t / rise) * (a - b);
            if (t < fall)
                return a;
            // o = 1 leaves no time for the way back: the curve ends at b.
            if (fall >= 1.0f)
                return b;
            return a + (b - a) * (t - fall) / (1.0f - fall);
        }
        default:
            return 0.0f;
    }
}
