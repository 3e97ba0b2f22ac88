/*
 * Builds a proxy record through a factory, since the constructor is private, and renders it as one
 * line without the credentials' text.
 */
#include "net/YProxyInfo.h"

YProxyInfo::YProxyInfo(YString* type, YString* host, int32_t port, YString* userName, YString* password)
    : m_type(type), m_host(host), m_port(port), m_userName(userName), m_password(password) {}

YProxyInfo::~YProxyInfo() = default;

YSmartPtr<YProxyInfo> YProxyInfo::proxyWithType(YString* type,
                                                YString* host,
                                                int32_t port,
                                                YString* userName,
                                                YString* password) {
    return YSmartPtr<YProxyInfo>(new YProxyInfo(type, host, port, userName, password));
}

YSmartPtr<YString> YProxyInfo::description() {
    // The credentials are tested for null alone, so an empty user name still prints "has user";
    // port 1080 with a user name and no password ends in "1080 has user (null)>".
    return YString::stringWithUTF8Format("<YProxyInfo: %N %N %d %s %s>\n", m_type.get(), m_host.get(), m_port,
                                         m_userName ? "has user" : "(null)",
                                         m_password ? "has pass" : "(null)");
}
