#pragma once

#include <cstdint>

#include "foundation/YInherits.h"

// The network figures of one connection, as measured where they were taken.
struct YNetworkRate {
    int64_t roundTripTime = 0;  // microseconds
    int64_t rate = 0;           // bytes per second received by the peer
    int64_t bufferedBytes = 0;  // written and not yet sent
    int64_t time = 0;           // monotonic microseconds at which the figures were taken
};

// Where a connection's figures come from: the multichannel writer's acknowledgements, a socket's
// own measurements, or the figures another process reported.
//
// Threads: any; implementations lock themselves.
//
// Interface slots after MObject's six: 6 networkRateInfo.
class MNetworkRateInfo : public MObject {
public:
    Y_INTERFACE(MNetworkRateInfo, MObject);

    virtual YNetworkRate networkRateInfo() = 0;

protected:
    MNetworkRateInfo() = default;
    ~MNetworkRateInfo() override = default;
};
