#pragma once

#include <cstdint>

#include "foundation/YArray.h"
#include "foundation/YGeometry.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"

// One pen sample of a graphics tablet, as the viewer sends it: time, position (global desktop
// pixels), then the device values in the order they travel.
struct YTabletPoint {
    double time = 0;
    double x = 0;
    double y = 0;
    uint64_t device4 = 0;
    uint32_t mask = 0;
    uint16_t device6 = 0;
    uint8_t device7 = 0;
    uint16_t device8 = 0;
    double value9 = 0;
    double value10 = 0;
    double value11 = 0;
    int16_t value12 = 0;
    double value13 = 0;
    int32_t value14 = 0;
    int32_t value15 = 0;
    int32_t value16 = 0;
    int16_t value17 = 0;
    int16_t value18 = 0;
    int16_t value19 = 0;
};

// A pen entering or leaving the tablet's range.
struct YTabletProximity {
    double time = 0;
    bool entering = false;
    uint64_t device3 = 0;
    uint32_t mask = 0;
    uint16_t device5 = 0;
    double x = 0;
    double y = 0;
    int32_t value8 = 0;
    int32_t value9 = 0;
    double value10 = 0;
    double value11 = 0;
    uint16_t value12to16[5] = {};
    uint32_t value17 = 0;
    uint64_t value18 = 0;
};

// Injects the viewer's input into the desktop. Implementations serialise all calls (several input
// channels may share one injector) and may be called from any thread; calls may block on the
// display server.
class MSystemEventInjection : public MObject {
public:
    Y_INTERFACE(MSystemEventInjection, MObject);
    // Slot 6: the buttons held after the event (bit 0 left, 1 middle, 2 right, 3 and 4 back and
    // forward) at (x, y) in global desktop pixels.
    virtual YResult mouseEvent(uint32_t buttons,
                               int32_t flag,
                               double x,
                               double y,
                               double value6,
                               double value7,
                               double time) = 0;
    // Slot 7: wheel deltas, 36 units to one wheel step.
    virtual YResult scroll(int32_t flag, double x, double y, double deltaX, double deltaY) = 0;
    // Slot 8: an X keysym pressed or released.
    virtual YResult keyEvent(uint32_t modifiers, uint32_t keysym, bool down) = 0;
    // Slot 9: types the first character of the string.
    virtual YResult typeUnicodeChar(YString* character) = 0;
    // Slot 10: the last position moved to.
    virtual YPoint pointerPosition() = 0;
    // Slot 11: releases the modifier keys held down.
    virtual void releaseAll() = 0;
    virtual YResult tabletPointEvent(const YTabletPoint* point) = 0;              // slot 12
    virtual YResult tabletProximityEvent(const YTabletProximity* proximity) = 0;  // slot 13
};

// Named desktop shortcuts an injector can perform (none does on Linux).
class MSystemEventShortcuts : public MObject {
public:
    Y_INTERFACE(MSystemEventShortcuts, MObject);
    // Slot 6: YString names.
    virtual YSmartPtr<YArray> supportedShortcuts() = 0;
    virtual YResult performShortcut(YString* name) = 0;  // slot 7
};

// Base of the platform injectors; the class registry holds them under "YSystemEventInjection".
Y_STATICS(YSystemEventInjection);

class YSystemEventInjection : public YInheritsImplements1<YObject,
                                                          MSystemEventInjection,
                                                          YSystemEventInjection_statics::typeNameVal> {
protected:
    YSystemEventInjection() = default;
};
