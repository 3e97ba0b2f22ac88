// The Linux media library's one static initialiser: the screen-capture source is the "YVideoIn";
// the VA displays are modules under their own names.
#include "foundation/YClassFactory.h"
#include "media/linux/YLibVADisplayWayland.h"
#include "media/linux/YLibVADisplayX11.h"
#include "media/linux/YVideoInLinux.h"

namespace {

const YClassRegistration kRegistrations[] = {
    {YVideoInLinux_statics::typeNameVal, YVideoIn_statics::typeNameVal, yClassCreator<YVideoInLinux>},
    // The VA displays of both VA-API generations, made by the encoders' display choice.
    {YLibVA1DisplayX11_statics::typeNameVal, nullptr, yClassCreator<YLibVA1DisplayX11>},
    {YLibVA2DisplayX11_statics::typeNameVal, nullptr, yClassCreator<YLibVA2DisplayX11>},
    {YLibVA1DisplayWayland_statics::typeNameVal, nullptr, yClassCreator<YLibVA1DisplayWayland>},
    {YLibVA2DisplayWayland_statics::typeNameVal, nullptr, yClassCreator<YLibVA2DisplayWayland>},
};
[[maybe_unused]] const bool gRegistered = yRegisterClasses(kRegistrations);

}  // namespace
