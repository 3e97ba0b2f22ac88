/*
 * Fetches the one shared placeholder object from the class registry by type name.
 */
#include "foundation/YNull.h"

#include "foundation/YClassFactory.h"

YSmartPtr<YNull> YNull::null() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    return factory->sharedInstanceAs<YNull>(YNull_statics::typeNameVal);
}
