/*
 * Gets the shared screen locker from the class factory by type name.
 */
#include "foundation/YScreenLocker.h"

#include "foundation/YClassFactory.h"

YSmartPtr<YScreenLocker> YScreenLocker::sharedLocker() {
    return YClassFactory::shared()->sharedInstanceAs<YScreenLocker>(YScreenLocker_statics::typeNameVal);
}
