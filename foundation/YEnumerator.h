#pragma once

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

// Base of every enumerator over a collection. nextObject answers the next object, or null once
// the enumeration is exhausted; the base class is exhausted from the start.
Y_STATICS(YEnumerator);

class YEnumerator : public YInherits<YObject, YEnumerator_statics::typeNameVal> {
public:
    virtual YSmartPtr<YObject> nextObject() { return nullptr; }
};
