/*
 * Chooses a connection class from a registry by whether it follows the system proxy, then
 * configures the new object from the caller's flags. The proxy preference is worked out first,
 * from the flags and the current settings, and then compared with what the candidates answer. Null
 * comes back without a factory or a fitting class.
 */
#include "modules/HTTPProto/YHTTPConnection.h"

#include "foundation/YClassFactory.h"
#include "modules/ProxyClients/YProxySettings.h"
#include "modules/ProxyClients/YProxySettingsCustom.h"

YSmartPtr<YHTTPConnection> YHTTPConnection::connectionWithRequest(YHTTPRequest* request, uint32_t flags) {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    return connectionWithRequestFromFactory(request, flags, factory);
}

YSmartPtr<YHTTPConnection> YHTTPConnection::connectionWithRequestFromFactory(YHTTPRequest* request,
                                                                             uint32_t flags,
                                                                             YClassFactory* factory) {
    if (!factory)
        return nullptr;
    bool wantSystemProxy = false;
    if (!(flags & kNoProxy)) {
        YSmartPtr<YProxySettings> settings = YProxySettings::currentSettings();
        // Missing settings count as wanting the system proxy; custom ones rule it out before
        // isSystemProxy is asked.
        if (!settings)
            wantSystemProxy = true;
        else if (yQuery<YProxySettingsCustom>(settings.get()))
            wantSystemProxy = false;
        else
            wantSystemProxy = settings->isSystemProxy();
    }

    const char* abstractName = YHTTPConnection_statics::typeNameVal;
    const int64_t count = factory->countImplementations(false, abstractName);
    YSmartPtr<YHTTPConnection> connection;
    // A sole implementation is taken whatever usesSystemProxy says. The preference only decides
    // between several, where the first match wins.
    if (count == 1) {
        YSmartPtr<YObject> object = factory->createInstance(false, abstractName, 0);
        connection = yQuery<YHTTPConnection>(object.get());
    } else {
        for (int64_t i = 0; i < count && !connection; ++i) {
            YSmartPtr<YObject> object = factory->createInstance(false, abstractName, i);
            YHTTPConnection* candidate = yQuery<YHTTPConnection>(object.get());
            if (candidate && candidate->usesSystemProxy() == wantSystemProxy)
                connection = candidate;
        }
    }
    if (!connection)
        return nullptr;

    // The flags switch things off, hence the negations: flags 3 (1 + 2) gives keep-alive false,
    // proxy settings false and certificate check true.
    connection->setRequest(request);
    connection->setKeepAlive(!(flags & kNoPersistentConnection));
    connection->setUsesProxySettings(!(flags & kNoProxy));
    connection->setVerifiesCertificate(!(flags & kNoCertificateCheck));
    return connection;
}
