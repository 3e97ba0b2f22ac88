#pragma once

#include "foundation/YInherits.h"

// Something that a long wait or loop can be told to give up: threads, streams, the host resolver.
// Cancelling only sets a flag (and wakes a waiter where there is one); the work notices it and
// stops. It may be called from any thread, more than once, and must not block on the work it
// cancels.
//
// Interface slots after MObject's six: 6 cancel.
class MCancellable : public MObject {
public:
    Y_INTERFACE(MCancellable, MObject);

    // Slot 6.
    virtual void cancel() = 0;

protected:
    MCancellable() = default;
    ~MCancellable() override = default;
};
