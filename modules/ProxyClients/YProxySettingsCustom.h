#pragma once

#include "foundation/YArray.h"
#include "modules/ProxyClients/YProxySettings.h"

// Proxy settings from an explicit list of descriptions (the agent's own proxy configuration).
//
// Choice for a scheme: a list of exactly one description answers it for every scheme, whatever its
// type; otherwise the first description whose type equals the scheme (exactly, case-sensitive)
// wins, and failing that the last description of type "*" or "socks"; null when there is neither.
//
// Filled with addProxy before it is made current, then read-only: no lock.
Y_STATICS(YProxySettingsCustom);

class YProxySettingsCustom final
    : public YInherits<YProxySettings, YProxySettingsCustom_statics::typeNameVal> {
public:
    // An empty list.
    static YSmartPtr<YProxySettingsCustom> settings();
    ~YProxySettingsCustom() override;

    YSmartPtr<YProxyInfo> proxyForScheme(YString* scheme) override;
    bool isSystemProxy() override { return false; }

    // Appends the description (retained); null is ignored.
    void addProxy(YProxyInfo* proxy);
    // The list, in the order added; the array itself, not a copy.
    YMutableArray* proxies() const { return m_proxies.get(); }

private:
    YProxySettingsCustom();

    YSmartPtr<YMutableArray> m_proxies;
};
