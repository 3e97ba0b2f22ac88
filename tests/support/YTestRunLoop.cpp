/*
 * Alternates between asking the condition and 10 ms loop turns; asking first means a condition
 * already true succeeds even with zero seconds.
 */
#include "tests/support/YTestRunLoop.h"

#include "foundation/YDate.h"
#include "foundation/YRunLoop.h"

namespace ytest {

bool runUntil(YRunLoop* loop, const std::function<bool()>& done, double seconds) {
    const double deadline = referenceTimeNow() + seconds;
    while (!done()) {
        if (referenceTimeNow() > deadline)
            return false;
        (void)loop->runWithTimeout(0.01);
    }
    return true;
}

}  // namespace ytest
