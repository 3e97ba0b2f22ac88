// The class registrations of the modules_SSLStream_OpenSSL library, in their fixed order: one row per
// implementation or module, run top to bottom by one initialiser (see net/YNetRegistrations.cpp for
// why).
// Every binary that links the library links this file as an object (cmake/YkLibrary.cmake).

#include "foundation/YClassFactory.h"
#include "modules/SSLStream/OpenSSL/YOpenSSLHelper.h"
#include "modules/SSLStream/OpenSSL/YOpenSSLStream.h"
#include "modules/SSLStream/OpenSSL/YSSLSystemTrustLinux.h"

namespace {

// Rows in the order of the system's registration list: implementations first, then the module.
constexpr YClassRegistration kRegistrations[] = {
    {YOpenSSLStream_statics::typeNameVal, YSSLStream_statics::typeNameVal, yClassCreator<YOpenSSLStream>},
    {YSSLSystemTrustLinux_statics::typeNameVal, YSSLSystemTrust_statics::typeNameVal,
     yClassCreator<YSSLSystemTrustLinux>},
    {YOpenSSLHelper_statics::typeNameVal, nullptr, YOpenSSLHelper::create},
};

[[maybe_unused]] const bool gRegistered = yRegisterClasses(kRegistrations);

}  // namespace
