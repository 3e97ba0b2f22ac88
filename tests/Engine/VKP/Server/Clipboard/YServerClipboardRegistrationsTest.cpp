#include <gtest/gtest.h>

#include <string>

#include "Agent/Sources/VKAgentAppInfo.h"
#include "Engine/VKP/Server/Clipboard/VKAgentUserPBHelperLinux.h"
#include "Engine/VKP/Server/Clipboard/VKPClipboardServer.h"
#include "foundation/YClassFactory.h"

namespace {

// The clipboard module is in the module chain, the bridge and the process identity behind their
// names. (The bridge is not made here: it would take the process's window-server connection.)
TEST(YServerClipboardRegistrationsTest, TheModuleTheBridgeAndTheIdentityAreRegistered) {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    bool found = false;
    const int64_t modules = factory->countImplementations(true, VKPServerModule_statics::typeNameVal);
    for (int64_t i = 0; i < modules; ++i) {
        YSmartPtr<YObject> module = factory->createInstance(true, VKPServerModule_statics::typeNameVal, i);
        found = found || (module && std::string(module->className()) == VKPClipboardServer_statics::typeNameVal);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(factory->countImplementations(true, VKAgentUserPBHelper_statics::typeNameVal), 1);
    YSmartPtr<VKAgentAppInfo> info = VKAgentAppInfo::sharedInstance();
    ASSERT_TRUE(info);
    info->setMode(1);
    EXPECT_STREQ(info->displayName()->UTF8String(), "Corvane Talvio Agent Service");
    info->setMode(0);
    EXPECT_STREQ(info->displayName()->UTF8String(), "Corvane Talvio Tarrow");
    info->setMode(9);  // no names change
    EXPECT_EQ(info->mode(), 9);
    EXPECT_STREQ(info->displayName()->UTF8String(), "Corvane Talvio Tarrow");
    EXPECT_STREQ(VKAgentAppInfo::agentDisplayName()->UTF8String(), "Corvane Talvio Agent");
}

}  // namespace
