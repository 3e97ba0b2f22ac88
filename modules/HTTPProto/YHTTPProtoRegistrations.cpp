// The class registrations of the modules_HTTPProto library, in their fixed order: one row per
// implementation or module, run top to bottom by one initialiser (see net/YNetRegistrations.cpp for
// why).
// Every binary that links the library links this file as an object (cmake/YkLibrary.cmake).

#include "foundation/YClassFactory.h"
#include "modules/HTTPProto/YHTTPConnectionGeneric.h"
#include "modules/HTTPProto/YHTTPConnectionManager.h"
#include "modules/HTTPProto/YHTTPCookieManager.h"
#include "modules/HTTPProto/YWebSocketClientGeneric.h"

namespace {

constexpr YClassRegistration kRegistrations[] = {
    {YHTTPCookieManager_statics::typeNameVal, nullptr, yClassCreator<YHTTPCookieManager>},
    {YHTTPConnectionManager_statics::typeNameVal, nullptr, yClassCreator<YHTTPConnectionManager>},
    {YHTTPConnectionGeneric_statics::typeNameVal, YHTTPConnection_statics::typeNameVal,
     yClassCreator<YHTTPConnectionGeneric>},
    {YWebSocketClientGeneric_statics::typeNameVal, YWebSocketClient_statics::typeNameVal,
     YWebSocketClientGeneric::create},
};

[[maybe_unused]] const bool gRegistered = yRegisterClasses(kRegistrations);

}  // namespace
