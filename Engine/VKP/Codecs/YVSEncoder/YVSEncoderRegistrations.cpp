// The screen codec library's one static initialiser: the YVS encoder under "YVideoEncoder".
#include "Engine/VKP/Codecs/YVSEncoder/VKPYVSEncoder.h"
#include "foundation/YClassFactory.h"

namespace {

const YClassRegistration kRegistrations[] = {
    {VKPYVSEncoder_statics::typeNameVal, YVideoEncoder_statics::typeNameVal, yClassCreator<VKPYVSEncoder>},
};
[[maybe_unused]] const bool gRegistered = yRegisterClasses(kRegistrations);

}  // namespace
