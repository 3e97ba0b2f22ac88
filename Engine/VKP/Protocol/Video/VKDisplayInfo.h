#pragma once

#include <cstdint>

#include "foundation/YArray.h"
#include "foundation/YGeometry.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

// The display model's records as the video channel carries them. The display manager builds them
// and never changes them afterwards, so a built display or mode may be shared between threads; the
// DisplayInfo message writes and rebuilds their fields.
Y_STATICS(VKDisplayMode);
Y_STATICS(VKDisplayInfo);

class VKDisplayMode final : public YInherits<YObject, VKDisplayMode_statics::typeNameVal> {
public:
    VKDisplayMode() = default;
    // The same identifier, sizes, rate, bits per pixel and interlacing, and scales less than 1e-7 apart.
    bool isEqual(YObject* other) override;
    // "{%x: logical %dx%d, physical %dx%d, %0.2f Hz, %u bpp, scale %0.4f i %d}\n"
    YSmartPtr<YString> description() override;

    uint32_t modeId = 0;
    int64_t physicalWidth = 0;
    int64_t physicalHeight = 0;
    int64_t logicalWidth = 0;
    int64_t logicalHeight = 0;
    double refreshRate = 0;  // Hz
    uint32_t bitsPerPixel = 0;
    double scale = 0;
    bool interlaced = false;
};

class VKDisplayInfo final : public YInherits<YObject, VKDisplayInfo_statics::typeNameVal> {
public:
    VKDisplayInfo() : m_modes(YMutableArray::array()) {}
    // Keeps a mutable copy of the mode list (VKDisplayMode elements; empty when null).
    VKDisplayInfo(uint32_t displayId, uint32_t currentModeId, YArray* modes, YIntRect physical, YIntRect logical)
        : displayId(displayId),
          currentModeId(currentModeId),
          physicalRect(physical),
          logicalRect(logical),
          m_modes(modes ? YMutableArray::arrayWithArray(modes) : YMutableArray::array()) {}

    YMutableArray* modes() const { return m_modes.get(); }
    // The mode whose identifier is currentModeId, or null.
    YSmartPtr<VKDisplayMode> currentMode() const { return modeWithID(currentModeId); }
    YSmartPtr<VKDisplayMode> modeWithID(uint32_t modeId) const;
    // Halve, respectively double, every field when the current mode's scale is exactly 2.
    YIntRect logicalRectForPhysical(YIntRect rect) const;
    YIntRect physicalRectForLogical(YIntRect rect) const;
    // True when the current mode's scale is exactly 2.
    bool isDoubleScaled() const;

    // "<YDisplayInfo %x: cm %x phys %dx%d:%dx%d log %dx%d:%dx%d\n", the modes, ">". No equality of
    // its own: two displays are equal only when they are one object.
    YSmartPtr<YString> description() override;

    uint32_t displayId = 0;
    uint32_t currentModeId = 0;
    YIntRect physicalRect{};
    YIntRect logicalRect{};

private:
    YSmartPtr<YMutableArray> m_modes;
};
