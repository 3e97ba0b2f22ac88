// The Linux media library's one static initialiser: the screen-capture source is the "YVideoIn",
// the PulseAudio source the "YAudioIn" ("YPulse" is the shared module of the loaded libraries), the
// VA display choice the "YLibVADisplayFactory".
#include "foundation/YClassFactory.h"
#include "media/linux/YLibVADisplayFactoryLinux.h"
#include "media/linux/YPulse.h"
#include "media/linux/YPulseAudioIn.h"
#include "media/linux/YVideoInLinux.h"

namespace {

const YClassRegistration kRegistrations[] = {
    {YVideoInLinux_statics::typeNameVal, YVideoIn_statics::typeNameVal, yClassCreator<YVideoInLinux>},
    {YPulse_statics::typeNameVal, nullptr, yClassCreator<YPulse>},
    {YPulseAudioIn_statics::typeNameVal, YAudioIn_statics::typeNameVal, yClassCreator<YPulseAudioIn>},
    // The VA-API encoders' display choice.
    {YLibVADisplayFactoryLinux_statics::typeNameVal, YLibVADisplayFactory_statics::typeNameVal,
     yClassCreator<YLibVADisplayFactoryLinux>},
};
[[maybe_unused]] const bool gRegistered = yRegisterClasses(kRegistrations);

}  // namespace
