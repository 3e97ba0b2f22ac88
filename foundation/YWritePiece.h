#pragma once

#include <cstdint>

// One buffer of a gather write (YOutputStream::writeGather, YSocket::sendGather): `length` bytes
// at `bytes`, owned by the caller and valid for the call.
struct YWritePiece {
    const void* bytes;
    uint64_t length;
};
