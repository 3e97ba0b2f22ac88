#pragma once

#include "platform/linux/winsrv/YWinSrvConnection.h"

// Follows the pointer and the cursor of the shared window-server connection: while started it is
// an observer of the connection, whose event loop performs its listener lists (on the loop's
// thread, without the connection lock). Its owner calls stop before releasing it.
Y_STATICS(YMouseEventsMonitorLinux);

class YMouseEventsMonitorLinux final
    : public YInheritsImplements1<YObject, MMouseEventsMonitor, YMouseEventsMonitorLinux_statics::typeNameVal> {
public:
    YMouseEventsMonitorLinux();

    // Registers with the shared connection (once, however often called); -1 without one.
    YResult start() override;
    void stop() override;
    YResult currentCursor(YSmartPtr<YBitmap>* bitmap, YIntPoint* hotspot, double* scale, bool* visible) override;

    PointerListeners* pointerListeners() override { return &m_pointerListeners; }
    CursorListeners* cursorListeners() override { return &m_cursorListeners; }
    VisibilityListeners* cursorVisibilityListeners() override { return &m_visibilityListeners; }

private:
    PointerListeners m_pointerListeners;
    CursorListeners m_cursorListeners;
    VisibilityListeners m_visibilityListeners;
};

// The beep events interface: start and stop from interface slot 6.
class MBeepEventsMonitor : public MObject {
public:
    Y_INTERFACE(MBeepEventsMonitor, MObject);
    using BeepListeners = YDelegateList<>;
    virtual YResult start() = 0;
    virtual void stop() = 0;
};

// Linux has no beep to follow: the monitor exists so that callers work alike everywhere, and its
// listeners are never performed.
Y_STATICS(YBeepEventsMonitorLinux);

class YBeepEventsMonitorLinux final
    : public YInheritsImplements1<YObject, MBeepEventsMonitor, YBeepEventsMonitorLinux_statics::typeNameVal> {
public:
    YBeepEventsMonitorLinux() = default;

    YResult start() override { return kYResultOK; }
    void stop() override {}
    BeepListeners* beepListeners() { return &m_beepListeners; }

private:
    BeepListeners m_beepListeners;
};
