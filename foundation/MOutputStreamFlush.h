#pragma once

#include "foundation/YInherits.h"
#include "foundation/YResult.h"

// An output stream that buffers: flush pushes the buffered bytes on towards their destination.
// Implemented by YFileOutputStream and YDestStreamingBuffer; transports query an output stream for
// it. A flush may block until the bytes have left (how long is the implementation's to say).
//
// Interface slots after MObject's six: 6 flush.
class MOutputStreamFlush : public MObject {
public:
    Y_INTERFACE(MOutputStreamFlush, MObject);

    // Slot 6.
    [[nodiscard]] virtual YResult flush() = 0;

protected:
    MOutputStreamFlush() = default;
    ~MOutputStreamFlush() override = default;
};
