#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"

// Random access on a stream that has one: offsets are bytes from the start of the stream.
// Implemented by YFileInputStream and YDataInputStream. Each operation runs under the stream's own
// lock, so any thread may call it; a seek while another thread reads leaves that read's bytes
// undefined.
//
// Interface slots after MObject's six: 6 seek, 7 position, 8 seekToEnd.
class MStreamSeeking : public MObject {
public:
    Y_INTERFACE(MStreamSeeking, MObject);

    // Slot 6: moves to `offset`. 0, or a negative code (-5 beyond the end for streams that know
    // their end).
    [[nodiscard]] virtual YResult seek(uint64_t offset) = 0;
    // Slot 7: the current offset.
    virtual uint64_t position() = 0;
    // Slot 8: moves to the end and answers the new offset (so the stream's length).
    virtual uint64_t seekToEnd() = 0;

protected:
    MStreamSeeking() = default;
    ~MStreamSeeking() override = default;
};
