// The class registrations of the input module library: the one static initialiser of this library.

#include "Engine/VKP/Server/InputServer/VKPInputServer.h"
#include "foundation/YClassFactory.h"

namespace {

constexpr YClassRegistration kRegistrations[] = {
    {VKPInputServer_statics::typeNameVal, VKPServerModule_statics::typeNameVal,
     yClassCreator<VKPInputServer>},
};

[[maybe_unused]] const bool gRegistered = yRegisterClasses(kRegistrations);

}  // namespace
