#pragma once

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

// The desktop's screen lock, as a registry module under "YScreenLocker". No implementation is
// registered on this system, so sharedLocker answers null and callers treat the desktop as not
// locked.
Y_STATICS(YScreenLocker);

class YScreenLocker : public YInherits<YObject, YScreenLocker_statics::typeNameVal> {
public:
    // The registry's shared "YScreenLocker" module after a type query for this class, retained, or
    // null. Any thread.
    static YSmartPtr<YScreenLocker> sharedLocker();

protected:
    YScreenLocker() = default;
    ~YScreenLocker() override = default;
};
