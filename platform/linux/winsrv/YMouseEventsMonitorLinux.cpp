/*
 * Registers an object as monitor of the shared window-server connection and reads the current
 * cursor from it. Each call looks the connection up anew and holds it only for its own duration,
 * so currentCursor does not depend on an earlier start.
 */
#include "platform/linux/winsrv/YMouseEventsMonitorLinux.h"

#include "foundation/YLogger.h"
#include "media/YBitmap.h"

namespace {

constexpr const char* kMouseEventsMonitorLinuxTag = "YWinSrvConnection";
constexpr int32_t kMouseEventsMonitorLinuxDebug = 3;

}  // namespace

YMouseEventsMonitorLinux::YMouseEventsMonitorLinux() {
    logMessage(kMouseEventsMonitorLinuxTag, this, kMouseEventsMonitorLinuxDebug,
               "Mouse events monitor created");
}

YResult YMouseEventsMonitorLinux::start() {
    YSmartPtr<YWinSrvConnection> connection = YWinSrvConnection::sharedConnection();
    if (!connection)
        return -1;
    connection->addMonitor(this);
    logMessage(kMouseEventsMonitorLinuxTag, this, kMouseEventsMonitorLinuxDebug,
               "Mouse events monitor started");
    return kYResultOK;
}

void YMouseEventsMonitorLinux::stop() {
    YSmartPtr<YWinSrvConnection> connection = YWinSrvConnection::sharedConnection();
    if (!connection)
        return;
    connection->removeMonitor(this);
    logMessage(kMouseEventsMonitorLinuxTag, this, kMouseEventsMonitorLinuxDebug,
               "Mouse events monitor stopped");
}

// Visibility is cleared first, so it is false on every failure; it becomes true only when the
// connection reports success and also delivered a bitmap. A success without a bitmap returns
// kYResultOK with visible false.
YResult YMouseEventsMonitorLinux::currentCursor(YSmartPtr<YBitmap>* bitmap, YIntPoint* hotspot, double* scale,
                                                bool* visible) {
    *visible = false;
    YSmartPtr<YWinSrvConnection> connection = YWinSrvConnection::sharedConnection();
    if (!connection)
        return -1;
    const YResult result = connection->cursorImage(bitmap, hotspot, scale);
    *visible = result == kYResultOK && *bitmap;
    return result;
}
