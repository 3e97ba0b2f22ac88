/*
 * Builds colours from bytes, floats or hexadecimal text and converts them back to floats, HSV and
 * text. The factories all end in one packed value, and every conversion out reads that value
 * alone, so there is no second state to keep in step. Float input is cut to bytes on the way in.
 * Only setHSV changes an existing colour.
 */
#include "media/YColor.h"

#include <cmath>

#include "foundation/YCharacter.h"
#include "foundation/YString.h"

namespace {

// The masks keep a component wider than 8 bits from spilling into its neighbours. Red 255 with
// alpha 255 packs to 0xff0000ff.
uint32_t pack(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return (r & 0xff) | (g & 0xff) << 8 | (b & 0xff) << 16 | (a & 0xff) << 24;
}

// Integer part of x * 255 kept to 8 bits (through a wide integer, so that an out-of-range component
// wraps; one beyond 64 bits, or not a number, gives 0).
uint32_t floatToByte(float x) {
    const float scaled = x * 255.0f;
    // Negated because a NaN fails every comparison and so lands here too; converting such values
    // to int64_t would be undefined.
    if (!(std::fabs(scaled) < 9.0e18f))
        return 0;
    // The fraction is dropped, not rounded: 0.5 gives 127. 2.0 becomes 510 and wraps to 254.
    return static_cast<uint32_t>(static_cast<int64_t>(scaled)) & 0xff;
}

}  // namespace

YSmartPtr<YColor> YColor::colorWithRGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return YSmartPtr<YColor>(new YColor(pack(r, g, b, a)));
}

YSmartPtr<YColor> YColor::colorWithFloats(float r, float g, float b, float a) {
    return YSmartPtr<YColor>(new YColor(pack(floatToByte(r), floatToByte(g), floatToByte(b), floatToByte(a))));
}

YSmartPtr<YColor> YColor::colorWithRGBAValue(uint32_t value) {
    return YSmartPtr<YColor>(new YColor(value));
}

YSmartPtr<YColor> YColor::blackColor() {
    return colorWithRGBA(0, 0, 0, 255);
}

YSmartPtr<YColor> YColor::whiteColor() {
    return colorWithRGBA(255, 255, 255, 255);
}

YSmartPtr<YColor> YColor::clearColor() {
    return colorWithRGBA(0, 0, 0, 0);
}

YSmartPtr<YColor> YColor::colorWithHexString(YString* text) {
    // A null text counts as empty, so units is never read.
    const uint64_t length = text ? text->length() : 0;
    const char16_t* units = length ? text->characters() : nullptr;
    uint64_t i = (length && units[0] == '#') ? 1 : 0;
    uint32_t value = 0;
    int digits = 0;
    for (; i < length; ++i) {
        if (!isHexDigitCharacter(units[i]))
            break;
        // The shift runs 4, 0, 12, 8, 20, 16, 28, 24 for the first eight digits. Later ones are
        // counted but not stored, as their shift would leave the 32 bits.
        const int32_t d = hexDigitValue(units[i]);
        // Pairs fill red, green, blue and alpha in turn, the first digit of a pair the high nibble.
        if (digits < 8)
            value |= static_cast<uint32_t>(d) << (4 + 8 * (digits / 2) - 4 * (digits % 2));
        ++digits;
    }
    // Up to six digits leave bits 24-31 clear, so the OR gives alpha 255. A seventh digit sets
    // only the high nibble: "#1122338" has alpha 0x80.
    if (digits <= 6)
        value |= 0xffu << 24;
    return colorWithRGBAValue(value);
}

void YColor::getRGBA(float* r, float* g, float* b, float* a) const {
    *r = static_cast<float>(m_value & 0xff) / 255.0f;
    *g = static_cast<float>(m_value >> 8 & 0xff) / 255.0f;
    *b = static_cast<float>(m_value >> 16 & 0xff) / 255.0f;
    *a = static_cast<float>(m_value >> 24) / 255.0f;
}

void YColor::getPremultipliedRGBA(float* r, float* g, float* b, float* a) const {
    // 65025 is 255 * 255, so one division scales both bytes: red 255 at alpha 128 gives about
    // 0.502.
    const float alpha = static_cast<float>(m_value >> 24);
    *r = static_cast<float>(m_value & 0xff) * alpha / 65025.0f;
    *g = static_cast<float>(m_value >> 8 & 0xff) * alpha / 65025.0f;
    *b = static_cast<float>(m_value >> 16 & 0xff) * alpha / 65025.0f;
    *a = alpha / 255.0f;
}

void YColor::getHSV(float* hue, float* saturation, float* value, float* alpha) const {
    float r = 0, g = 0, b = 0;
    getRGBA(&r, &g, &b, alpha);
    const float max = std::fmax(r, std::fmax(g, b));
    const float min = std::fmin(r, std::fmin(g, b));
    float h = 0;
    // A grey keeps hue 0, which also avoids dividing by a zero range.
    if (max != min) {
        const float range = max - min;
        if (max == r) {
            // Red 1, green 0, blue 0.5 gives -30, which wraps to 330.
            h = 60.0f * (g - b) / range;
            if (g < b)
                h += 360.0f;
        } else if (max == g) {
            h = 60.0f * (b - r) / range + 120.0f;
        } else {
            h = 60.0f * (r - g) / range + 240.0f;
        }
    }
    *hue = h;
    *saturation = max == 0 ? 0 : 1.0f - min / max;
    *value = max;
}

void YColor::setHSV(float hue, float saturation, float value, float alpha) {
    // Hue 30 with saturation and value 1 has sector 0.5, chroma 1, x 0.5 and m 0, which stores the
    // bytes 255, 127, 0.
    const float sector = hue / 60.0f;
    const float chroma = saturation * value;
    const float x = chroma * (1.0f - std::fabs(std::fmod(sector, 2.0f) - 1.0f));
    const float m = value - chroma;
    float r = m, g = m, b = m;
    if (sector < 0 || (sector >= 1 && sector < 2)) {
        r = x + m, g = chroma + m;
    } else if (sector < 1) {
        r = chroma + m, g = x + m;
    } else if (sector < 3) {
        g = chroma + m, b = x + m;
    } else if (sector < 4) {
        g = x + m, b = chroma + m;
    } else if (sector < 5) {
        r = x + m, b = chroma + m;
    } else if (sector < 6) {
        r = chroma + m, b = x + m;
    }
    m_value = pack(floatToByte(r), floatToByte(g), floatToByte(b), floatToByte(alpha));
}

// Alpha is always written, so colorWithHexString reads the same value back.
YSmartPtr<YString> YColor::hexString() const {
    return YString::stringWithUTF8Format("#%02x%02x%02x%02x", m_value & 0xff, m_value >> 8 & 0xff,
                                         m_value >> 16 & 0xff, m_value >> 24);
}

YSmartPtr<YString> YColor::description() {
    return YString::stringWithUTF8Format("<YColor: %d %d %d a:%d>", m_value & 0xff, m_value >> 8 & 0xff,
                                         m_value >> 16 & 0xff, m_value >> 24);
}

bool YColor::isEqual(YObject* other) {
    YColor* color = yQuery<YColor>(other);
    return color && color->m_value == m_value;
}

YSmartPtr<YObject> YColor::copy() {
    return YSmartPtr<YObject>(new YColor(m_value));
}
