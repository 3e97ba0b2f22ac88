// The Linux media library's one static initialiser: the screen-capture source is the "YVideoIn";
// the VA display choice is the "YLibVADisplayFactory".
#include "foundation/YClassFactory.h"
#include "media/linux/YLibVADisplayFactoryLinux.h"
#include "media/linux/YVideoInLinux.h"

namespace {

const YClassRegistration kRegistrations[] = {
    {YVideoInLinux_statics::typeNameVal, YVideoIn_statics::typeNameVal, yClassCreator<YVideoInLinux>},
    // The VA-API encoders' display choice.
    {YLibVADisplayFactoryLinux_statics::typeNameVal, YLibVADisplayFactory_statics::typeNameVal,
     yClassCreator<YLibVADisplayFactoryLinux>},
};
[[maybe_unused]] const bool gRegistered = yRegisterClasses(kRegistrations);

}  // namespace
