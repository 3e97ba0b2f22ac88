#pragma once

#include "media/YLibVADisplay.h"

// The display choice of the VA-API encoders: the Wayland display when the session is Wayland
// (WAYLAND_DISPLAY, tested first), the X11 one for an X11 session (DISPLAY), none headless or when
// the library or its window-system library is not loaded. Any thread; keeps no state.
Y_STATICS(YLibVADisplayFactoryLinux);

class YLibVADisplayFactoryLinux final
    : public YInherits<YLibVADisplayFactory, YLibVADisplayFactoryLinux_statics::typeNameVal> {
public:
    YSmartPtr<YLibVA1Display> createDisplay(YSmartPtr<YLibVA1> library) override;
    YSmartPtr<YLibVA2Display> createDisplay(YSmartPtr<YLibVA2> library) override;
};
