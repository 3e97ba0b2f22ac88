#pragma once

#include <cstdint>
#include <functional>

#include "foundation/YResultPosix.h"

// The microsecond clock of one connection's transport: acknowledgements, round trips, rates and
// the last receive time all read it. Monotonic by default; tests install a clock they drive. Set
// before the transport starts; the function is called with the object's lock held and must not
// call back into it.
using VKPClock = std::function<int64_t()>;

inline VKPClock vkpMonotonicClock() {
    return [] { return monotonicMicroseconds(); };
}
