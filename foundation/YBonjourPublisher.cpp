/*
 * Picks a usable DNS-SD publisher by asking the class registry for each registered implementation
 * in turn.
 */
#include "foundation/YBonjourPublisher.h"

#include "foundation/YClassFactory.h"

YSmartPtr<YBonjourPublisher> YBonjourPublisher::availablePublisher() {
    YSmartPtr<YClassFactory> registry = YClassFactory::shared();
    return availablePublisherIn(registry.get());
}

YSmartPtr<YBonjourPublisher> YBonjourPublisher::availablePublisherIn(YClassFactory* registry) {
    if (!registry)
        return nullptr;
    const int64_t count = registry->countImplementations(true, YBonjourPublisher_statics::typeNameVal);
    for (int64_t position = 0; position < count; ++position) {
        YSmartPtr<YBonjourPublisher> publisher =
            registry->createInstanceAs<YBonjourPublisher>(YBonjourPublisher_statics::typeNameVal, position);
        // A position that yields no instance is passed over like an unavailable publisher; a
        // rejected one is released before the next is created.
        if (publisher && publisher->isAvailable())
            return publisher;
    }
    return nullptr;
}
