#pragma once

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"
#include "net/YProxyInfo.h"

// Which proxy to use for a URL scheme. One process-wide object, the current settings, answers for
// every outgoing connection; the agent core replaces it when its proxy configuration changes and
// null means that no proxy is configured.
//
// Threads: the current-settings reference is read and replaced under one process-wide mutex, and
// readers keep their own reference, so a replacement never frees an object in use. Settings
// objects are filled before they are made current and never changed afterwards, so they need no
// lock of their own.
Y_STATICS(YProxySettings);

class YProxySettings : public YInherits<YObject, YProxySettings_statics::typeNameVal> {
public:
    // Slot 11: the description for the scheme ("http", "https", "ws", ...), retained; null means a
    // direct connection. Never fails.
    virtual YSmartPtr<YProxyInfo> proxyForScheme(YString* scheme) = 0;
    // Slot 12: whether these are the operating system's own proxy settings.
    virtual bool isSystemProxy() = 0;

    // The current settings, retained, or null. Any thread.
    static YSmartPtr<YProxySettings> currentSettings();
    // Replaces the current settings (retained; null clears them). Any thread.
    static void setCurrentSettings(YProxySettings* settings);
    // The operating system's proxy settings: a new instance of the first implementation registered
    // under "YProxySettings", or null. No implementation is registered in this system.
    static YSmartPtr<YProxySettings> systemSettings();

protected:
    YProxySettings() = default;
};
