#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

// Desktop session types of a process.
enum YSessionType : int32_t {
    YSessionTypeUnknown = 0,  // never answered here; callers still handle it
    YSessionTypeX11 = 1,
    YSessionTypeWayland = 2,
    YSessionTypeHeadless = 3,
};

// What the process knows about the desktop session it runs in, read from its environment on every
// call (a test or a re-exec may change it). Any thread.
Y_STATICS(YProcEnvHelper);

class YProcEnvHelper : public YInherits<YObject, YProcEnvHelper_statics::typeNameVal> {
public:
    YProcEnvHelper() = default;

    // The process's helper, a module of the class registry; null once the registry has shut down.
    static YSmartPtr<YProcEnvHelper> sharedHelper();

    // Wayland when WAYLAND_DISPLAY is set (tested first), X11 when DISPLAY is set, else headless.
    // An empty variable counts as unset.
    virtual YSessionType currentSessionType();
};
