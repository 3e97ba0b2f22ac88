#pragma once

#include <cstdint>
#include <vector>

#include "Engine/VKP/Protocol/Video/VKDisplayInfo.h"
#include "foundation/YArray.h"
#include "foundation/YGeometry.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"
#include "platform/linux/winsrv/YWinSrvConnection.h"

// One display configuration of the desktop: its displays, the bounds that hold them all (and the
// origin), and the main display. Built once and never changed, so it may be kept and shared
// between threads; a change of the desktop makes a new one.
Y_STATICS(VKDisplayConfig);

class VKDisplayConfig : public YInherits<YObject, VKDisplayConfig_statics::typeNameVal> {
public:
    // Displays in order and equal element by element (by identity), equal bounds and main display.
    bool isEqual(YObject* other) override;
    YSmartPtr<YString> description() override;

    virtual YIntRect screenBoundsPhysical();                        // slot 11
    virtual YIntRect screenBoundsLogical();                         // slot 12
    virtual YIntRect logicalRectOfDisplay(int32_t displayId) = 0;  // slot 13; all zero when unknown
    virtual int32_t mainDisplayID();                                // slot 14
    virtual YSmartPtr<YMutableArray> displays();                    // slot 15; a new mutable copy
    virtual YSmartPtr<VKDisplayInfo> displayWithID(int32_t displayId);                  // slot 16
    virtual YSmartPtr<VKDisplayMode> modeOfDisplay(int32_t displayId, int32_t modeId);  // slot 17
    // Slot 18: the point of the first display whose physical rectangle holds it (right and bottom
    // edges excluded), in logical pixels; -1 when none holds it.
    virtual YResult logicalPointForPhysicalPoint(int64_t x, int64_t y, YIntPoint* out);
    // Slot 19: the point on that display in logical pixels; -1 for an unknown display.
    virtual YResult logicalPointOnDisplay(YPoint* out, int32_t displayId, double x, double y);
    // Slot 20: the point on that display in the global logical space; -1 for an unknown display.
    virtual YResult globalPoint(YPoint* out, int32_t displayId, double x, double y);

    // Appends a display and grows both bounds by its rectangles. For builders only, before the
    // configuration is handed out.
    void addDisplay(VKDisplayInfo* display);

protected:
    VKDisplayConfig() : m_displays(YMutableArray::array()) {}

    YSmartPtr<YMutableArray> m_displays;  // VKDisplayInfo
    YIntRect m_boundsPhysical{};
    YIntRect m_boundsLogical{};
    int32_t m_mainDisplayId = 0;
};

// The configuration of a Linux desktop: one display per monitor of the window-server connection,
// the monitor's index as its identifier, the index into the monitor's mode list as a mode's.
Y_STATICS(VKDisplayConfigLinux);

class VKDisplayConfigLinux final : public YInherits<VKDisplayConfig, VKDisplayConfigLinux_statics::typeNameVal> {
public:
    VKDisplayConfigLinux() = default;

    // Reads the connection's monitors and modes (its lock taken per call); an empty configuration
    // without a connection. A monitor whose modes cannot be read gets no display.
    static YSmartPtr<VKDisplayConfigLinux> configWithConnection(YWinSrvConnection* connection);
    // The modes a display offers for a monitor's list: per size the fastest, the current mode always
    // standing for its own size; in list order, the list index as identifier.
    static YSmartPtr<YMutableArray> displayModes(const std::vector<YMonitorMode>& modes, int32_t current);

    YIntRect logicalRectOfDisplay(int32_t displayId) override;
};
