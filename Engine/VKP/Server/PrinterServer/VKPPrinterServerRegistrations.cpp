// The class registrations of the printer channel: the one static initialiser of this library.

#include "Engine/VKP/Server/PrinterServer/VKPPrinterServer.h"
#include "Engine/VKP/Server/PrinterServer/VKVirtualPrinterServer.h"
#include "foundation/YClassFactory.h"

namespace {

constexpr YClassRegistration kRegistrations[] = {
    {VKPPrinterServer_statics::typeNameVal, VKPServerModule_statics::typeNameVal, yClassCreator<VKPPrinterServer>},
    {VKVirtualPrinterServer_statics::typeNameVal, nullptr, yClassCreator<VKVirtualPrinterServer>},
};

[[maybe_unused]] const bool gRegistered = yRegisterClasses(kRegistrations);

}  // namespace
