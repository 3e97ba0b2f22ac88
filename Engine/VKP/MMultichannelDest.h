#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YOutputStream;

// A destination that carries several channels over one connection: the multichannel writer over a
// plain stream, or a socket that multiplexes channels itself.
//
// Threads: any; implementations lock themselves.
//
// Interface slots after MObject's six: 6 streamForChannel, 7 sendTimedMessage.
class MMultichannelDest : public MObject {
public:
    Y_INTERFACE(MMultichannelDest, MObject);

    // The channel's output stream (retained), created on first use; the same stream afterwards.
    virtual YSmartPtr<YOutputStream> streamForChannel(int64_t channel) = 0;
    // One message that may be dropped once `timeoutSeconds` have passed unsent; -1 where the
    // destination cannot drop messages.
    [[nodiscard]] virtual YResult sendTimedMessage(int64_t channel,
                                                   const void* bytes,
                                                   uint64_t length,
                                                   double timeoutSeconds) = 0;

protected:
    MMultichannelDest() = default;
    ~MMultichannelDest() override = default;
};
