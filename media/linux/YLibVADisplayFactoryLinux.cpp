/*
 * Picks the VA display that fits the desktop session and hands it the loaded library. Both
 * createDisplay overloads go through choose(), which asks YProcEnvHelper for the session type and
 * makes a display only when the library reports both libVA and the matching window system. In
 * every other case the result is null, so callers have to test it. No display is opened here.
 */
#include "media/linux/YLibVADisplayFactoryLinux.h"

#include "foundation/YLogger.h"
#include "media/linux/YLibVADisplayWayland.h"
#include "media/linux/YLibVADisplayX11.h"
#include "platform/linux/YProcEnvHelper.h"

namespace {

constexpr const char* kLibVADisplayFactoryLinuxTag = "YLibVAH264Enc";
constexpr int32_t kLibVADisplayFactoryLinuxDebug = 3;

// Library is deduced from the argument, so a caller names just its two display classes.
template <class X11, class Wayland, class Library>
YSmartPtr<typename Library::Display> choose(YSmartPtr<Library> library) {
    YSmartPtr<YProcEnvHelper> helper = YProcEnvHelper::sharedHelper();
    // Without a helper the session counts as unknown, which ends in a null display.
    const int32_t session = helper ? helper->currentSessionType() : YSessionTypeUnknown;
    YSmartPtr<typename Library::Display> display;
    switch (session) {
    case YSessionTypeX11:
        logMessage(kLibVADisplayFactoryLinuxTag, nullptr, kLibVADisplayFactoryLinuxDebug,
                   "X11 session detected");
        if (library && library->hasLibVA() && library->hasX11())
            display = YSmartPtr<X11>(new X11());
        break;
    case YSessionTypeWayland:
        logMessage(kLibVADisplayFactoryLinuxTag, nullptr, kLibVADisplayFactoryLinuxDebug,
                   "Wayland session detected");
        if (library && library->hasLibVA() && library->hasWayland())
            display = YSmartPtr<Wayland>(new Wayland());
        break;
    case YSessionTypeUnknown:
        logMessage(kLibVADisplayFactoryLinuxTag, nullptr, kLibVADisplayFactoryLinuxDebug,
                   "Cannot detect desktop session, cannot initialize display");
        break;
    case YSessionTypeHeadless:
        logMessage(kLibVADisplayFactoryLinuxTag, nullptr, kLibVADisplayFactoryLinuxDebug,
                   "Headless session detected, cannot initialize display");
        break;
    default:
        break;
    }
    // A display exists here only if library was non-null, since both creating cases test it first.
    if (display)
        display->setLibrary(library);
    return display;
}

}  // namespace

YSmartPtr<YLibVA1Display> YLibVADisplayFactoryLinux::createDisplay(YSmartPtr<YLibVA1> library) {
    return choose<YLibVA1DisplayX11, YLibVA1DisplayWayland>(library);
}

YSmartPtr<YLibVA2Display> YLibVADisplayFactoryLinux::createDisplay(YSmartPtr<YLibVA2> library) {
    return choose<YLibVA2DisplayX11, YLibVA2DisplayWayland>(library);
}
