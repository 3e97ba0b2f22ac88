// The class registrations of the modules_ProxyClients library, in their fixed order: one row per
// implementation or module, run top to bottom by one initialiser (see net/YNetRegistrations.cpp for
// why). The library must be linked whole into every executable and test binary.

#include "foundation/YClassFactory.h"
#include "modules/ProxyClients/YHTTPProxyClient.h"
#include "modules/ProxyClients/YSocksProxyClient.h"

namespace {

constexpr YClassRegistration kRegistrations[] = {
    {YSocksProxyClient_statics::typeNameVal, YProxyClient_statics::typeNameVal,
     yClassCreator<YSocksProxyClient>},
    {YHTTPProxyClient_statics::typeNameVal, YProxyClient_statics::typeNameVal,
     yClassCreator<YHTTPProxyClient>},
};

[[maybe_unused]] const bool gRegistered = yRegisterClasses(kRegistrations);

}  // namespace
