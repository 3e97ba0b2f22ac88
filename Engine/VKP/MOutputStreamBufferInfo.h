#pragma once

#include <cstdint>

#include "foundation/YInherits.h"

// How much an output stream holds that it has not sent yet, for producers that pace themselves
// (a stream that never refuses a write leaves the pacing to them).
//
// Interface slots after MObject's six: 6 bufferedBytes, 7 waitUntilBufferedBelow.
class MOutputStreamBufferInfo : public MObject {
public:
    Y_INTERFACE(MOutputStreamBufferInfo, MObject);

    // Bytes written and not yet sent.
    virtual uint64_t bufferedBytes() = 0;
    // While more than `threshold` bytes are held, waits once for the sender to take some, at most
    // `timeoutMicroseconds`. The caller checks bufferedBytes again.
    virtual void waitUntilBufferedBelow(uint64_t threshold, int64_t timeoutMicroseconds) = 0;

protected:
    MOutputStreamBufferInfo() = default;
    ~MOutputStreamBufferInfo() override = default;
};
