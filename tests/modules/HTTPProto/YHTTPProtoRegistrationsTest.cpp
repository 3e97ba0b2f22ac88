#include <gtest/gtest.h>

#include "foundation/YClassFactory.h"

namespace {

// Every abstract name this library registers an implementation under: a name whose chain is empty
// means the registration table was dropped by the linker or a row is missing.
const char* const kAbstractNames[] = {
    "YHTTPConnection",
    "YWebSocketClient",
};

TEST(YHTTPProtoRegistrationsTest, EveryAbstractNameHasAnImplementation) {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    for (const char* name : kAbstractNames) {
        if (!name)
            continue;
        SCOPED_TRACE(name);
        EXPECT_GT(factory->countImplementations(false, name), 0);
    }
}

}  // namespace
