// The Linux media library's one static initialiser: the screen-capture source is the "YVideoIn".
#include "foundation/YClassFactory.h"
#include "media/linux/YVideoInLinux.h"

namespace {

const YClassRegistration kRegistrations[] = {
    {YVideoInLinux_statics::typeNameVal, YVideoIn_statics::typeNameVal, yClassCreator<YVideoInLinux>},
};
[[maybe_unused]] const bool gRegistered = yRegisterClasses(kRegistrations);

}  // namespace
