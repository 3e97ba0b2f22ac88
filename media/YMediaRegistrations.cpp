// The media library's one static initialiser: the "YMediaType" module answers an empty media type.
#include "foundation/YClassFactory.h"
#include "media/YMediaType.h"

namespace {

const YClassRegistration kRegistrations[] = {
    {YMediaType_statics::typeNameVal, nullptr, yClassCreator<YMediaType>},
};
[[maybe_unused]] const bool gRegistered = yRegisterClasses(kRegistrations);

}  // namespace
