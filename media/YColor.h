#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class YString;

Y_STATICS(YColor);

// An RGBA colour: one packed value with red in bits 0-7, green 8-15, blue 16-23 and alpha 24-31,
// which is also the layout of an RGBA32 pixel. Not locked: a colour belongs to one thread at a time.
class YColor final : public YInherits<YObject, YColor_statics::typeNameVal> {
public:
    YColor() = default;
    explicit YColor(uint32_t rgbaValue) : m_value(rgbaValue) {}

    static YSmartPtr<YColor> colorWithRGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
    // Each component x 255, integer part, low 8 bits kept.
    static YSmartPtr<YColor> colorWithFloats(float r, float g, float b, float a);
    static YSmartPtr<YColor> colorWithRGBAValue(uint32_t value);
    static YSmartPtr<YColor> blackColor();
    static YSmartPtr<YColor> whiteColor();
    static YSmartPtr<YColor> clearColor();
    // "#rrggbb" or "#rrggbbaa" (the "#" optional); reading stops at the first character that is not a
    // hexadecimal digit, and at most six digits give an opaque colour. Empty or "#" gives opaque black.
    static YSmartPtr<YColor> colorWithHexString(YString* text);

    uint32_t rgbaValue() const { return m_value; }
    // Components as byte / 255.
    void getRGBA(float* r, float* g, float* b, float* a) const;
    void getPremultipliedRGBA(float* r, float* g, float* b, float* a) const;
    // Hue in degrees [0, 360), saturation and value in [0, 1]; alpha as byte / 255.
    void getHSV(float* hue, float* saturation, float* value, float* alpha) const;
    void setHSV(float hue, float saturation, float value, float alpha);
    // "#%02x%02x%02x%02x" of red, green, blue, alpha.
    YSmartPtr<YString> hexString() const;

    // "<YColor: r g b a:a>".
    YSmartPtr<YString> description() override;
    bool isEqual(YObject* other) override;
    uint64_t hash() override { return m_value; }
    YSmartPtr<YObject> copy() override;

private:
    uint32_t m_value = 0;
};
