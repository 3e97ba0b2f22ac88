/*
 * Checks that the class factory knows the Linux platform classes under the names used to ask for
 * them. One test creates an object for each abstract name and compares its class name with the
 * expected implementation; the other runs the beep monitor through its interface.
 */
#include <gtest/gtest.h>

#include "foundation/YClassFactory.h"
#include "platform/linux/YLinuxDistro.h"
#include "platform/linux/YProcEnvHelper.h"
#include "platform/linux/winsrv/VKDisplayManager.h"
#include "platform/linux/winsrv/YMouseEventsMonitorLinux.h"
#include "platform/linux/winsrv/YScreenshotCaptureLinux.h"
#include "platform/linux/winsrv/YSystemEventInjectionLinux.h"
#include "platform/linux/winsrv/YWinSrvConnection.h"

namespace {

// Every name the agent asks the registry for in this library has its implementation behind it.
TEST(YPlatformLinuxRegistrationsTest, EveryNameHasItsImplementation) {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    struct Row {
        const char* name;
        const char* implementation;
    } rows[] = {
        {VKDisplayManager_statics::typeNameVal, VKDisplayManagerLinux_statics::typeNameVal},
        {MMouseEventsMonitor::typeNameVal, YMouseEventsMonitorLinux_statics::typeNameVal},
        {MBeepEventsMonitor::typeNameVal, YBeepEventsMonitorLinux_statics::typeNameVal},
        {YScreenshotCapture_statics::typeNameVal, YScreenshotCaptureLinux_statics::typeNameVal},
        {YSystemEventInjection_statics::typeNameVal, YSystemEventInjectionLinux_statics::typeNameVal},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Exactly 1 rules out both a missing registration and a second implementation competing
        // for the name.
        EXPECT_EQ(factory->countImplementations(true, row.name), 1);
        YSmartPtr<YObject> object = factory->createInstance(true, row.name, 0);
        // Ends the test on a null object, which the className() call below could not survive.
        ASSERT_TRUE(object);
        EXPECT_STREQ(object->className(), row.implementation);
    }
    // These classes are looked up by their own names, and it is enough that the factory has an
    // index for them; no instance is created.
    for (const char* module : {YWinSrvConnectionHolder_statics::typeNameVal, YProcEnvHelper_statics::typeNameVal,
                               YLinuxDistro_statics::typeNameVal})
        EXPECT_NE(factory->indexOfClassName(true, module), kYClassNotFound) << module;
}

TEST(YPlatformLinuxRegistrationsTest, TheBeepMonitorNeverBeeps) {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    YSmartPtr<YObject> object = factory->createInstance(true, MBeepEventsMonitor::typeNameVal, 0);
    // `object` has to stay in scope while this raw pointer is in use, as it keeps the monitor
    // alive.
    MBeepEventsMonitor* monitor = yQuery<MBeepEventsMonitor>(object.get());
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->start(), 0);
    monitor->stop();
}

}  // namespace
