// The class registrations of the agent sources: the one static initialiser of this library.

#include "Agent/Sources/VKAgentAppInfo.h"
#include "Agent/Sources/YDeviceInfo_Linux.h"
#include "foundation/YClassFactory.h"

namespace {

constexpr YClassRegistration kRegistrations[] = {
    {YDeviceInfo_Linux_statics::typeNameVal, YDeviceInfo_statics::typeNameVal, yClassCreator<YDeviceInfo_Linux>},
    {VKAgentAppInfo_statics::typeNameVal, nullptr, yClassCreator<VKAgentAppInfo>},
};

[[maybe_unused]] const bool gRegistered = yRegisterClasses(kRegistrations);

}  // namespace
