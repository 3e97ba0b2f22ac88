#pragma once

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class YClassFactory;

// A DNS-SD publisher, found in the class registry under its abstract name. Implementations register
// under "YBonjourPublisher"; a process without one publishes nothing.
//
// Slots from 11: isAvailable.
Y_STATICS(YBonjourPublisher);

class YBonjourPublisher : public YInherits<YObject, YBonjourPublisher_statics::typeNameVal> {
public:
    // Slot 11: whether this publisher can work on this machine now.
    virtual bool isAvailable() = 0;

    // The first implementation registered in the process's registry whose isAvailable answers
    // true, created one by one in chain order; null when none is (no implementation is registered
    // in this system).
    static YSmartPtr<YBonjourPublisher> availablePublisher();
    // The same walk over the given registry.
    static YSmartPtr<YBonjourPublisher> availablePublisherIn(YClassFactory* registry);
};
