#pragma once

#include <cstdint>

#include "foundation/YInherits.h"

// An output stream that holds written bytes in a buffer of fixed size until they reach their
// destination. Writers that must not block ask it for room before they write.
//
// Interface slots after MObject's six: 6 capacity, 7 freeSpace.
class MDestStreamBuffer : public MObject {
public:
    Y_INTERFACE(MDestStreamBuffer, MObject);

    // Slot 6: the buffer's size in bytes.
    virtual uint64_t capacity() = 0;
    // Slot 7: the bytes that can be written now without blocking.
    virtual uint64_t freeSpace() = 0;

protected:
    MDestStreamBuffer() = default;
    ~MDestStreamBuffer() override = default;
};
