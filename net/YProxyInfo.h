#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"

// One proxy server as the settings describe it: the proxy type ("socks", "socks4", "socks5",
// "http", "https", or "*" in custom settings, which matches any scheme), the host and port of the
// proxy itself, and the optional credentials it asks for.
//
// Immutable once made, so any thread may read it. The password is a secret: description names only
// whether credentials are present, never their text.
Y_STATICS(YProxyInfo);

class YProxyInfo final : public YInherits<YObject, YProxyInfo_statics::typeNameVal> {
public:
    // Every string is retained; the user name and password may be null.
    static YSmartPtr<YProxyInfo> proxyWithType(YString* type,
                                               YString* host,
                                               int32_t port,
                                               YString* userName,
                                               YString* password);
    ~YProxyInfo() override;

    // "<YProxyInfo: type host port has user has pass>" and a line feed; "(null)" stands for absent
    // credentials.
    YSmartPtr<YString> description() override;

    YSmartPtr<YString> type() const { return m_type; }
    YSmartPtr<YString> host() const { return m_host; }
    int32_t port() const { return m_port; }
    YSmartPtr<YString> userName() const { return m_userName; }
    YSmartPtr<YString> password() const { return m_password; }

private:
    YProxyInfo(YString* type, YString* host, int32_t port, YString* userName, YString* password);

    YSmartPtr<YString> m_type;
    YSmartPtr<YString> m_host;
    int32_t m_port;
    YSmartPtr<YString> m_userName;  // may be null
    YSmartPtr<YString> m_password;  // may be null
};
