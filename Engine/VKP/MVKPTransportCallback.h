#pragma once

#include <cstdint>

#include "foundation/YInherits.h"

// The receiver of one channel's bytes from the transport reader.
//
// Threads: called on the reader's thread with the reader's mutex released; the receiver may call
// back into the reader (add or remove handlers, pause it).
//
// Interface slots after MObject's six: 6 dataReceived, 7 channelClosed.
class MVKPTransportCallback : public MObject {
public:
    Y_INTERFACE(MVKPTransportCallback, MObject);

    // A run of the channel's bytes in stream order; valid only during the call.
    virtual void dataReceived(int64_t channel, const uint8_t* bytes, uint64_t length) = 0;
    // Never called by the reader; receivers do nothing here.
    virtual void channelClosed() {}

protected:
    MVKPTransportCallback() = default;
    ~MVKPTransportCallback() override = default;
};
