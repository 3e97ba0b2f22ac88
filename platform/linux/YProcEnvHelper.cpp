/*
 * Derives the session type from environment variables, with a shared instance from the class
 * registry.
 */
#include "platform/linux/YProcEnvHelper.h"

#include <cstdlib>

#include "foundation/YClassFactory.h"

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

YSmartPtr<YProcEnvHelper> YProcEnvHelper::sharedHelper() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    return factory->sharedInstanceAs<YProcEnvHelper>(YProcEnvHelper_statics::typeNameVal);
}

YSessionType YProcEnvHelper::currentSessionType() {
    // Wayland sessions running Xwayland usually set both variables, so testing DISPLAY first would
    // report X11.
    if (isSet("WAYLAND_DISPLAY"))
        return YSessionTypeWayland;
    if (isSet("DISPLAY"))
        return YSessionTypeX11;
    return YSessionTypeHeadless;
}
