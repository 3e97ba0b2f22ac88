// The class registrations of the modules_ProxyClients library, in their fixed order: one row per
// implementation or module, run top to bottom by one initialiser (see net/YNetRegistrations.cpp for
// why).
// Every binary that links the library links this file as an object (cmake/YkLibrary.cmake).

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
