#include <gtest/gtest.h>

#include "foundation/YClassFactory.h"

namespace {

// Every abstract name this library registers an implementation under: a name whose chain is empty
// means the registration table was dropped by the linker or a row is missing.
const char* const kAbstractNames[] = {
    "YSSLStream",
    "YSSLSystemTrust",
};

TEST(YSSLStreamOpenSSLRegistrationsTest, EveryAbstractNameHasAnImplementation) {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    for (const char* name : kAbstractNames) {
        if (!name)
            continue;
        SCOPED_TRACE(name);
        EXPECT_GT(factory->countImplementations(false, name), 0);
    }
}

TEST(YSSLStreamOpenSSLRegistrationsTest, OpenSSLHelperIsASharedModule) {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    YSmartPtr<YObject> first = factory->sharedInstance(false, "YOpenSSLHelper");
    ASSERT_TRUE(first);
    EXPECT_STREQ(first->className(), "YOpenSSLHelper");
    EXPECT_EQ(factory->sharedInstance(false, "YOpenSSLHelper").get(), first.get());
    YSmartPtr<YObject> stream = factory->createInstance(false, "YSSLStream", 0);
    ASSERT_TRUE(stream);
    EXPECT_STREQ(stream->className(), "YOpenSSLStream");
}

}  // namespace
