// The class registrations of the clipboard module and its desktop bridge: the one static
// initialiser of this library.

#include "Engine/VKP/Server/Clipboard/VKAgentUserPBHelperLinux.h"
#include "Engine/VKP/Server/Clipboard/VKPClipboardServer.h"
#include "foundation/YClassFactory.h"

namespace {

constexpr YClassRegistration kRegistrations[] = {
    {VKPClipboardServer_statics::typeNameVal, VKPServerModule_statics::typeNameVal, yClassCreator<VKPClipboardServer>},
    {VKAgentUserPBHelperLinux_statics::typeNameVal, VKAgentUserPBHelper_statics::typeNameVal,
     yClassCreator<VKAgentUserPBHelperLinux>},
};

[[maybe_unused]] const bool gRegistered = yRegisterClasses(kRegistrations);

}  // namespace
