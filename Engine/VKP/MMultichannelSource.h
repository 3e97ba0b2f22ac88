#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"

// The receiving side of a socket that multiplexes channels itself: it hands out received bytes a
// chunk at a time, each chunk of one channel. The transport reader takes it from the socket of its
// input stream and reads chunks instead of parsing packets.
//
// Threads: the reader's thread reads; implementations lock themselves.
//
// Interface slots after MObject's six: 6 readChannelData.
class MMultichannelSource : public MObject {
public:
    Y_INTERFACE(MMultichannelSource, MObject);

    // Up to `capacity` bytes of one channel into `buffer`, never waiting: 0 with the channel and
    // the count (0 bytes is allowed), -102 when nothing is there, or a negative failure (-103 at
    // the end of the connection).
    [[nodiscard]] virtual YResult readChannelData(int64_t* outChannel,
                                                  void* buffer,
                                                  uint64_t capacity,
                                                  uint64_t* outCount) = 0;

protected:
    MMultichannelSource() = default;
    ~MMultichannelSource() override = default;
};
