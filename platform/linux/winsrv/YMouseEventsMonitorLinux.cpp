#include "platform/linux/winsrv/YMouseEventsMonitorLinux.h"

#include "foundation/YLogger.h"
#include "media/YBitmap.h"

namespace {

constexpr const char* kTag = "YWinSrvConnection";
constexpr int32_t kDebug = 3;

}  // namespace

YMouseEventsMonitorLinux::YMouseEventsMonitorLinux() {
    logMessage(kTag, this, kDebug, "Mouse events monitor created");
}

YResult YMouseEventsMonitorLinux::start() {
    YSmartPtr<YWinSrvConnection> connection = YWinSrvConnection::sharedConnection();
    if (!connection)
        return -1;
    connection->addMonitor(this);
    logMessage(kTag, this, kDebug, "Mouse events monitor started");
    return kYResultOK;
}

void YMouseEventsMonitorLinux::stop() {
    YSmartPtr<YWinSrvConnection> connection = YWinSrvConnection::sharedConnection();
    if (!connection)
        return;
    connection->removeMonitor(this);
    logMessage(kTag, this, kDebug, "Mouse events monitor stopped");
}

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
