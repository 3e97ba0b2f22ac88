// The class registrations of the Linux platform library: the one static initialiser of this library.

#include "foundation/YClassFactory.h"
#include "platform/linux/YLinuxDistro.h"
#include "platform/linux/YProcEnvHelper.h"
#include "platform/linux/winsrv/VKDisplayManager.h"
#include "platform/linux/winsrv/YMouseEventsMonitorLinux.h"
#include "platform/linux/winsrv/YScreenshotCaptureLinux.h"
#include "platform/linux/winsrv/YSystemEventInjectionLinux.h"
#include "platform/linux/winsrv/YWaylandConnection.h"
#include "platform/linux/winsrv/YWinSrvConnection.h"

namespace {

// Each row gives a class's own name, then null or the name of a second type, such as
// VKDisplayManager for VKDisplayManagerLinux, then its creator. YLinuxDistro and YProcEnvHelper
// are requested by that first name in their shared accessors, so the names must agree. Being
// constexpr, the table is ready before dynamic initialisers run.
constexpr YClassRegistration kRegistrations[] = {
    {YProcEnvHelper_statics::typeNameVal, nullptr, yClassCreator<YProcEnvHelper>},
    {YLinuxDistro_statics::typeNameVal, nullptr, yClassCreator<YLinuxDistro>},
    {YWinSrvConnectionHolder_statics::typeNameVal, nullptr, yClassCreator<YWinSrvConnectionHolder>},
    {YWaylandConnection_statics::typeNameVal, nullptr, yClassCreator<YWaylandConnection>},
    {YMouseEventsMonitorLinux_statics::typeNameVal, MMouseEventsMonitor::typeNameVal,
     yClassCreator<YMouseEventsMonitorLinux>},
    {YBeepEventsMonitorLinux_statics::typeNameVal, MBeepEventsMonitor::typeNameVal,
     yClassCreator<YBeepEventsMonitorLinux>},
    {VKDisplayManagerLinux_statics::typeNameVal, VKDisplayManager_statics::typeNameVal,
     yClassCreator<VKDisplayManagerLinux>},
    {YScreenshotCaptureLinux_statics::typeNameVal, YScreenshotCapture_statics::typeNameVal,
     yClassCreator<YScreenshotCaptureLinux>},
    {YSystemEventInjectionLinux_statics::typeNameVal, YSystemEventInjection_statics::typeNameVal,
     yClassCreator<YSystemEventInjectionLinux>},
};

// The flag exists so that the call runs during static initialisation. The order across source
// files is not fixed, so initialisers elsewhere must not rely on these classes being registered.
[[maybe_unused]] const bool gRegistered = yRegisterClasses(kRegistrations);

}  // namespace
