/*
 * Checks that asking for the abstract YDeviceInfo yields the Linux implementation, and that a
 * directly built instance reports fixed Linux identity values and a consistent CPU count.
 */
#include "Agent/Sources/YDeviceInfo_Linux.h"

#include <gtest/gtest.h>

#include "foundation/YClassFactory.h"
#include "foundation/YString.h"

namespace {

TEST(YDeviceInfo_Linux, TheRegistryAnswersTheLinuxDeviceForTheAbstractName) {
    YSmartPtr<YClassFactory> registry = YClassFactory::shared();
    ASSERT_TRUE(registry);
    EXPECT_GE(registry->countImplementations(true, YDeviceInfo_statics::typeNameVal), 1);
    YSmartPtr<YDeviceInfo> device = YDeviceInfo::sharedInstance();
    ASSERT_TRUE(device);
    EXPECT_STREQ(device->className(), "YDeviceInfo_Linux");
    // Compares addresses: both calls must return the same object, not two equal ones.
    EXPECT_EQ(device.get(), YDeviceInfo::sharedInstance().get());
}

TEST(YDeviceInfo_Linux, PlatformAndVersionAreLinuxAndZeros) {
    YSmartPtr<YDeviceInfo> device(new YDeviceInfo_Linux);
    EXPECT_EQ(device->osType(), kYDeviceOSLinux);
    EXPECT_STREQ(device->osTag()->UTF8String(), "linux");
    EXPECT_STREQ(device->osVersionString()->UTF8String(), "0.0.0");
    EXPECT_STREQ(device->osDescription()->UTF8String(), "Linux");
    EXPECT_FALSE(device->isMacOS10_6OrLater());
    // The count depends on the machine running the test, so only a lower bound is checked.
    EXPECT_GE(device->cpuCount(), 1);
    EXPECT_EQ(device->cpuLogicalCores(), device->cpuCount());
}

}  // namespace
