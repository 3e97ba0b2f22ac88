/*
 * Keeps an ordered list of proxy descriptions and answers a scheme by scanning it, preferring an
 * exact type match over a catch-all entry.
 */
#include "modules/ProxyClients/YProxySettingsCustom.h"

namespace {

bool proxySettingsCustomTypeIs(YProxyInfo* proxy, const char* text) {
    YSmartPtr<YString> type = proxy->type();
    return type && YString::isEqualStrings(type.get(), YString::constantString(text).get());
}

}  // namespace

YProxySettingsCustom::YProxySettingsCustom() : m_proxies(YMutableArray::array()) {}

YProxySettingsCustom::~YProxySettingsCustom() = default;

YSmartPtr<YProxySettingsCustom> YProxySettingsCustom::settings() {
    return YSmartPtr<YProxySettingsCustom>(new YProxySettingsCustom());
}

void YProxySettingsCustom::addProxy(YProxyInfo* proxy) {
    if (proxy)
        m_proxies->addObject(proxy);
}

YSmartPtr<YProxyInfo> YProxySettingsCustom::proxyForScheme(YString* scheme) {
    const uint64_t count = m_proxies->count();
    if (count == 1)
        return yQueryPtr<YProxyInfo>(m_proxies->objectAtIndex(0).get());

    YSmartPtr<YProxyInfo> fallback;
    for (uint64_t i = 0; i < count; ++i) {
        YSmartPtr<YProxyInfo> proxy = yQueryPtr<YProxyInfo>(m_proxies->objectAtIndex(i).get());
        // The list can be reached through proxies(), so an element that is no proxy description is
        // skipped.
        if (!proxy)
            continue;
        YSmartPtr<YString> type = proxy->type();
        if (scheme && type && YString::isEqualStrings(type.get(), scheme))
            return proxy;
        // Each later catch-all replaces the earlier one: with types socks, http and *, scheme
        // https gets the * entry, while http returns at the second element.
        if (proxySettingsCustomTypeIs(proxy.get(), "*") || proxySettingsCustomTypeIs(proxy.get(), "socks"))
            fallback = proxy;
    }
    return fallback;
}
