#include "foundation/YScreenLocker.h"

#include <gtest/gtest.h>

#include "foundation/YClassFactory.h"

namespace {

Y_STATICS(YScreenLockerTestLocker);

class YScreenLockerTestLocker
    : public YInherits<YScreenLocker, YScreenLockerTestLocker_statics::typeNameVal> {};

Y_STATICS(YScreenLockerTestImpostor);

// Registered under the locker's name but not a locker: the type query must refuse it.
class YScreenLockerTestImpostor : public YInherits<YObject, YScreenLockerTestImpostor_statics::typeNameVal> {
};

TEST(YScreenLockerTest, NothingIsRegisteredSoTheLockerIsNull) {
    EXPECT_FALSE(YScreenLocker::sharedLocker());
}

TEST(YScreenLockerDeathTest, AModuleRegisteredUnderTheNameIsAnsweredOnlyWhenItIsALocker) {
    // Each registration runs in a child process so the shared registry of the other tests stays
    // clean.
    EXPECT_EXIT(
        {
            YClassFactory::shared()->registerModule(YScreenLocker_statics::typeNameVal,
                                                    yClassCreator<YScreenLockerTestLocker>);
            YSmartPtr<YScreenLocker> locker = YScreenLocker::sharedLocker();
            exit(locker && locker == YScreenLocker::sharedLocker() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            YClassFactory::shared()->registerModule(YScreenLocker_statics::typeNameVal,
                                                    yClassCreator<YScreenLockerTestImpostor>);
            exit(YScreenLocker::sharedLocker() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
