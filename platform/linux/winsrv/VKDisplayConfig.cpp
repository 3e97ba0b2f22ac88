/*
 * Holds a set of displays with their combined bounds, and converts points between physical and
 * logical coordinates. The Linux variant fills it from a window-server connection: it reads each
 * monitor, thins out its modes and passes the result to addDisplay, which also widens the bounds.
 * Lookups by id go through displayWithID, and the conversions that name a display build on it.
 */
#include "platform/linux/winsrv/VKDisplayConfig.h"

#include <string>

#include "foundation/YLocker.h"
#include "foundation/YString.h"

bool VKDisplayConfig::isEqual(YObject* other) {
    VKDisplayConfig* config = yQuery<VKDisplayConfig>(other);
    if (!config)
        return false;
    if (config == this)
        return true;
    // Besides being a quick way out, equal counts keep the index loop below within both arrays.
    if (config->m_displays->count() != m_displays->count())
        return false;
    for (uint64_t i = 0; i < m_displays->count(); ++i)
        if (config->m_displays->objectAtIndexNoRetain(i) != m_displays->objectAtIndexNoRetain(i))
            return false;
    return config->m_boundsPhysical == m_boundsPhysical && config->m_boundsLogical == m_boundsLogical &&
           config->m_mainDisplayId == m_mainDisplayId;
}

YSmartPtr<YString> VKDisplayConfig::description() {
    auto text = std::string(YString::stringWithUTF8Format(
                                "<VKDisplayConfig main %x phys %lld:%lld %lldx%lld log %lld:%lld %lldx%lld\n",
                                m_mainDisplayId, static_cast<long long>(m_boundsPhysical.x),
                                static_cast<long long>(m_boundsPhysical.y),
                                static_cast<long long>(m_boundsPhysical.width),
                                static_cast<long long>(m_boundsPhysical.height),
                                static_cast<long long>(m_boundsLogical.x), static_cast<long long>(m_boundsLogical.y),
                                static_cast<long long>(m_boundsLogical.width),
                                static_cast<long long>(m_boundsLogical.height))
                                ->UTF8String());
    for (uint64_t i = 0; i < m_displays->count(); ++i)
        text += m_displays->objectAtIndexNoRetain(i)->description()->UTF8String();
    text += ">";
    return YString::stringWithUTF8String(text.c_str());
}

YIntRect VKDisplayConfig::screenBoundsPhysical() {
    return m_boundsPhysical;
}

YIntRect VKDisplayConfig::screenBoundsLogical() {
    return m_boundsLogical;
}

int32_t VKDisplayConfig::mainDisplayID() {
    return m_mainDisplayId;
}

YSmartPtr<YMutableArray> VKDisplayConfig::displays() {
    // Callers get a new array, so adding or removing entries there leaves this configuration and
    // its bounds alone. The display objects themselves are shared.
    return YMutableArray::arrayWithArray(m_displays.get());
}

YSmartPtr<VKDisplayInfo> VKDisplayConfig::displayWithID(int32_t displayId) {
    for (uint64_t i = 0; i < m_displays->count(); ++i) {
        VKDisplayInfo* display = yQuery<VKDisplayInfo>(m_displays->objectAtIndexNoRetain(i));
        if (display && static_cast<int32_t>(display->displayId) == displayId)
            return YSmartPtr<VKDisplayInfo>(display);
    }
    return nullptr;
}

YSmartPtr<VKDisplayMode> VKDisplayConfig::modeOfDisplay(int32_t displayId, int32_t modeId) {
    YSmartPtr<VKDisplayInfo> display = displayWithID(displayId);
    return display ? display->modeWithID(static_cast<uint32_t>(modeId)) : nullptr;
}

// The first display that contains the point decides. The offset within it is halved on a
// double-scaled display, then moved to the logical origin: with physical x origin 3840 and logical
// x origin 1920, x 4001 gives offset 161, then 80 by integer division, then 2000. If no display
// contains the point, out is left untouched.
YResult VKDisplayConfig::logicalPointForPhysicalPoint(int64_t x, int64_t y, YIntPoint* out) {
    for (uint64_t i = 0; i < m_displays->count(); ++i) {
        VKDisplayInfo* display = yQuery<VKDisplayInfo>(m_displays->objectAtIndexNoRetain(i));
        if (!display || !YIntRect::containsPoint(x, y, display->physicalRect))
            continue;
        int64_t px = x - display->physicalRect.x;
        int64_t py = y - display->physicalRect.y;
        if (display->isDoubleScaled()) {
            px /= 2;
            py /= 2;
        }
        *out = {px + display->logicalRect.x, py + display->logicalRect.y};
        return kYResultOK;
    }
    return -1;
}

YResult VKDisplayConfig::logicalPointOnDisplay(YPoint* out, int32_t displayId, double x, double y) {
    YSmartPtr<VKDisplayInfo> display = displayWithID(displayId);
    if (!display)
        return -1;
    *out = display->isDoubleScaled() ? YPoint{x / 2, y / 2} : YPoint{x, y};
    return kYResultOK;
}

// Expects a point already in logical units, as logicalPointOnDisplay yields. On a double-scaled
// display with logical origin (1920, 0), a physical offset of (300, 200) first becomes (150, 100)
// and here (2070, 100).
YResult VKDisplayConfig::globalPoint(YPoint* out, int32_t displayId, double x, double y) {
    YSmartPtr<VKDisplayInfo> display = displayWithID(displayId);
    if (!display)
        return -1;
    *out = {x + static_cast<double>(display->logicalRect.x), y + static_cast<double>(display->logicalRect.y)};
    return kYResultOK;
}

// Adding the display and widening both bounds belong together; an entry put into the array by
// another route would be missing from the bounds. The display must not be null.
void VKDisplayConfig::addDisplay(VKDisplayInfo* display) {
    m_displays->addObject(display);
    m_boundsPhysical = YIntRect::unionRect(m_boundsPhysical, display->physicalRect);
    m_boundsLogical = YIntRect::unionRect(m_boundsLogical, display->logicalRect);
}

YSmartPtr<YMutableArray> VKDisplayConfigLinux::displayModes(const std::vector<YMonitorMode>& modes, int32_t current) {
    YSmartPtr<YMutableArray> kept = YMutableArray::array();
    for (size_t k = 0; k < modes.size(); ++k) {
        const YMonitorMode& mode = modes[k];
        bool keep = true;
        // The current mode is kept whatever its rate. Another mode is dropped if one of the same
        // size is faster or is the current one; equal rates do not drop each other. With current 1
        // and modes 1920x1080 at 60 and 50, then 1280x720 at 60 and 75, indexes 1 and 3 remain.
        if (static_cast<int32_t>(k) != current) {
            for (size_t j = 0; j < modes.size() && keep; ++j) {
                if (j == k || modes[j].width != mode.width || modes[j].height != mode.height)
                    continue;
                if (modes[j].refreshRate > mode.refreshRate || static_cast<int32_t>(j) == current)
                    keep = false;
            }
        }
        if (!keep)
            continue;
        YSmartPtr<VKDisplayMode> displayMode(new VKDisplayMode());
        // The id is the index in the full list, not in the thinned one, so it stays comparable
        // with the current index and may have gaps.
        displayMode->modeId = static_cast<uint32_t>(k);
        displayMode->physicalWidth = displayMode->logicalWidth = mode.width;
        displayMode->physicalHeight = displayMode->logicalHeight = mode.height;
        displayMode->refreshRate = mode.refreshRate;
        displayMode->bitsPerPixel = 0;
        displayMode->scale = 1.0;
        displayMode->interlaced = false;
        kept->addObject(displayMode.get());
    }
    return kept;
}

YSmartPtr<VKDisplayConfigLinux> VKDisplayConfigLinux::configWithConnection(YWinSrvConnection* connection) {
    YSmartPtr<VKDisplayConfigLinux> config(new VKDisplayConfigLinux());
    // Without a connection the caller still gets a configuration, just one with no displays.
    if (!connection)
        return config;
    // One consistent reading: the loop cannot change the monitors between the calls.
    YLocker locker(connection->lock());
    const int32_t count = connection->monitorCount();
    for (int32_t i = 0; i < count; ++i) {
        const YIntRect rect = connection->monitorRect(i);
        std::vector<YMonitorMode> modes;
        int32_t current = -1;
        // A monitor whose modes cannot be read is left out, but the others keep their index as id:
        // if monitor 1 of 3 fails, the ids are 0 and 2.
        if (connection->monitorModes(i, &modes, &current) < 0)
            continue;
        YSmartPtr<YMutableArray> kept = displayModes(modes, current);
        // The same rectangle serves as physical and logical area, so both bounds grow alike.
        YSmartPtr<VKDisplayInfo> display(new VKDisplayInfo(static_cast<uint32_t>(i), static_cast<uint32_t>(current),
                                                           kept.get(), rect, rect));
        config->addDisplay(display.get());
    }
    return config;
}

YIntRect VKDisplayConfigLinux::logicalRectOfDisplay(int32_t displayId) {
    YSmartPtr<VKDisplayInfo> display = displayWithID(displayId);
    // An unknown id yields a default rectangle, not an error.
    return display ? display->logicalRect : YIntRect{};
}
