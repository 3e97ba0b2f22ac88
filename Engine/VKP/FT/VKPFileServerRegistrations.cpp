// The file-transfer module, offered for channels tagged "FILE".

#include "Engine/VKP/FT/VKPFileServer.h"
#include "foundation/YClassFactory.h"

namespace {

const YClassRegistration kRegistrations[] = {
    {VKPFileServer_statics::typeNameVal, VKPServerModule_statics::typeNameVal, yClassCreator<VKPFileServer>},
};
[[maybe_unused]] const bool gRegistered = yRegisterClasses(kRegistrations);

}  // namespace
