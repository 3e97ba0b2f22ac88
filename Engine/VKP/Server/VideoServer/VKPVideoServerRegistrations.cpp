/*
 * Registers VKPVideoServer as an implementation of VKPServerModule, with its creator, during
 * static initialisation.
 */
#include "Engine/VKP/Server/VideoServer/VKPVideoServer.h"
#include "foundation/YClassFactory.h"

namespace {
const YClassRegistration kRegistrations[] = {
    {VKPVideoServer_statics::typeNameVal, VKPServerModule_statics::typeNameVal, yClassCreator<VKPVideoServer>},
};
[[maybe_unused]] const bool gRegistered = yRegisterClasses(kRegistrations);
}  // namespace
