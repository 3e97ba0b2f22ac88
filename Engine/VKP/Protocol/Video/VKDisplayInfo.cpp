/*
 * Compares and prints the display and mode records, finds a display's current mode, and converts
 * rectangles between physical and logical coordinates. The conversions ask isDoubleScaled, which
 * looks currentModeId up in the mode list on each call, so they follow the public fields as they
 * stand and cache nothing.
 */
#include "Engine/VKP/Protocol/Video/VKDisplayInfo.h"

#include <cmath>
#include <string>

#include "foundation/YString.h"

// The refresh rate must match exactly, while the scale has a tolerance: 2.0 and 2.00000005 count
// as equal. A NaN scale makes a mode unequal even to itself.
bool VKDisplayMode::isEqual(YObject* other) {
    VKDisplayMode* mode = yQuery<VKDisplayMode>(other);
    if (!mode)
        return false;
    return mode->modeId == modeId && mode->physicalWidth == physicalWidth && mode->physicalHeight == physicalHeight &&
           mode->logicalWidth == logicalWidth && mode->logicalHeight == logicalHeight &&
           mode->refreshRate == refreshRate && mode->bitsPerPixel == bitsPerPixel && mode->interlaced == interlaced &&
           std::fabs(mode->scale - scale) < 1e-7;
}

YSmartPtr<YString> VKDisplayMode::description() {
    return YString::stringWithUTF8Format("{%x: logical %lldx%lld, physical %lldx%lld, %0.2f Hz, %u bpp, scale %0.4f i %d}\n",
                                         modeId, static_cast<long long>(logicalWidth),
                                         static_cast<long long>(logicalHeight), static_cast<long long>(physicalWidth),
                                         static_cast<long long>(physicalHeight), refreshRate, bitsPerPixel, scale,
                                         interlaced ? 1 : 0);
}

// Linear search that passes over elements of another class. With duplicate identifiers the first
// in list order wins.
YSmartPtr<VKDisplayMode> VKDisplayInfo::modeWithID(uint32_t id) const {
    for (uint64_t i = 0; i < m_modes->count(); ++i) {
        VKDisplayMode* mode = yQuery<VKDisplayMode>(m_modes->objectAtIndexNoRetain(i));
        if (mode && mode->modeId == id)
            return YSmartPtr<VKDisplayMode>(mode);
    }
    return nullptr;
}

// A currentModeId that is not in the list gives false, so the conversions then return their input
// unchanged.
bool VKDisplayInfo::isDoubleScaled() const {
    YSmartPtr<VKDisplayMode> mode = currentMode();
    return mode && mode->scale == 2.0;
}

// Integer division drops the odd unit: x 101 becomes 50, and physicalRectForLogical turns that
// into 100, so a round trip need not restore the input.
YIntRect VKDisplayInfo::logicalRectForPhysical(YIntRect rect) const {
    if (!isDoubleScaled())
        return rect;
    return {rect.x / 2, rect.y / 2, rect.width / 2, rect.height / 2};
}

YIntRect VKDisplayInfo::physicalRectForLogical(YIntRect rect) const {
    if (!isDoubleScaled())
        return rect;
    return {rect.x * 2, rect.y * 2, rect.width * 2, rect.height * 2};
}

// The head and the modes' own texts end in a newline, so two modes give four lines, the last being
// ">".
YSmartPtr<YString> VKDisplayInfo::description() {
    std::string text;
    YSmartPtr<YString> head = YString::stringWithUTF8Format(
        "<YDisplayInfo %x: cm %x phys %lldx%lld:%lldx%lld log %lldx%lld:%lldx%lld\n", displayId, currentModeId,
        static_cast<long long>(physicalRect.x), static_cast<long long>(physicalRect.y),
        static_cast<long long>(physicalRect.width), static_cast<long long>(physicalRect.height),
        static_cast<long long>(logicalRect.x), static_cast<long long>(logicalRect.y),
        static_cast<long long>(logicalRect.width), static_cast<long long>(logicalRect.height));
    text += head->UTF8String();
    for (uint64_t i = 0; i < m_modes->count(); ++i) {
        YSmartPtr<YString> mode = m_modes->objectAtIndexNoRetain(i)->description();
        text += mode->UTF8String();
    }
    text += ">";
    return YString::stringWithUTF8String(text.c_str());
}
