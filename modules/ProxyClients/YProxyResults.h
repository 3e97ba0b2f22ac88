#pragma once

#include <cstdint>

#include "foundation/YResult.h"

class YInputStream;

// Result codes of the proxy handshakes (both clients).
enum : YResult {
    kYResultProxyInvalidResponse = -700,   // refused, or answered outside the protocol
    kYResultProxyAuthFailed = -701,        // credentials refused, or an unsupported method picked
    kYResultProxyNoAcceptableAuth = -702,  // none of the offered methods accepted
};

// The asynchronous reader answers -103 as soon as the run loop reports the peer's hang-up, also
// when the peer's last bytes (a refusal, say) still wait unread in front of it. This reads those
// once, without waiting: 0 with the count when some came, else -103.
[[nodiscard]] YResult yProxyReadAfterHangUp(YInputStream* input,
                                            void* destination,
                                            uint64_t length,
                                            uint64_t* outCount);
