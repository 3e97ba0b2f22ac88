/*
 * Pins the defaults of a new VKPServerParams, one offered method of value 0 with both intents
 * allowed, and shows that spare data is stored apart from the caller's buffer.
 */
#include "Engine/VKP/Server/VKPServerParams.h"

#include <gtest/gtest.h>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YNumber.h"

namespace {

TEST(VKPServerParams, AFreshObjectOffersNoAuthenticationAndAllowsBothIntents) {
    YSmartPtr<VKPServerParams> params(new VKPServerParams);
    // The two asserts stop the test before index 0 is read from a missing or empty list; the
    // checks after them are independent of each other.
    ASSERT_TRUE(params->authMethods);
    ASSERT_EQ(params->authMethods->count(), 1u);
    EXPECT_EQ(params->authMethods->objectAtIndexAs<YNumber>(0)->intValue(), 0);
    EXPECT_TRUE(params->remoteControlAllowed);
    EXPECT_TRUE(params->fileTransferAllowed);
    EXPECT_FALSE(params->authenticationRequired);
    EXPECT_FALSE(params->remoteControlAuthenticationRequired);
    EXPECT_FALSE(params->immediateMultichannel());
    EXPECT_TRUE(params->usesDisplayManager());
    EXPECT_FALSE(params->serverInfoPlatform());
}

TEST(VKPServerParams, SpareDataIsACopy) {
    YSmartPtr<VKPServerParams> params(new VKPServerParams);
    YSmartPtr<YMutableData> data = YMutableData::dataWithBytes("abc", 3);
    params->setSpareData(data.get());
    // Changes the caller's buffer after the setter has returned: an object that shared it would
    // now read 'x'.
    data->mutableBytes()[0] = 'x';
    ASSERT_TRUE(params->spareData());
    EXPECT_EQ(static_cast<const char*>(params->spareData()->bytes())[0], 'a');
}

}  // namespace
