#include "modules/ProxyClients/YProxySettings.h"

#include "foundation/YClassFactory.h"
#include "foundation/YLocker.h"

namespace {

// The current settings: a plain retained pointer, so that no destructor runs at process exit while
// another thread may still read it.
YRecursiveMutex gCurrentLock;
YProxySettings* gCurrent = nullptr;

}  // namespace

YSmartPtr<YProxySettings> YProxySettings::currentSettings() {
    YLocker guard(gCurrentLock);
    return YSmartPtr<YProxySettings>(gCurrent);
}

void YProxySettings::setCurrentSettings(YProxySettings* settings) {
    YProxySettings* old = nullptr;
    {
        YLocker guard(gCurrentLock);
        if (settings)
            settings->retain();
        old = gCurrent;
        gCurrent = settings;
    }
    // Released outside the lock: the last release runs a destructor.
    if (old)
        old->release();
}

YSmartPtr<YProxySettings> YProxySettings::systemSettings() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    return factory->createInstanceAs<YProxySettings>(YProxySettings_statics::typeNameVal, 0);
}
