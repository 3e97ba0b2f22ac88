#pragma once

#include <cstdint>

#include "foundation/YClassFactory.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

// The placeholder that collections and serialisations store where a value is absent (collections
// never hold null). One instance per process, the shared instance of the registry module "YNull";
// immutable, so it may be used from any thread.
Y_STATICS(YNull);

class YNull final : public YInherits<YObject, YNull_statics::typeNameVal> {
public:
    // The shared YNull; null once the registry has shut down.
    static YSmartPtr<YNull> null();

    // Equal only to itself; hash 0; description "YNull"; copy and mutableCopy null (the defaults).
    uint64_t hash() override { return 0; }

private:
    // Made only by the registry, through the module's creator.
    friend YObject* yClassCreator<YNull>();
    YNull() = default;
};
