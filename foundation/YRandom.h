#pragma once

#include <cstdint>

#include "foundation/YResult.h"

// Random numbers: pseudo-random integers from the C library's generator, and bytes from the
// kernel's random device for keys, nonces and identifiers. Any thread.
class YRandom {
public:
    YRandom() = delete;

    // 0 to 2^31 - 1 from random(). The first call in the process (unless setSeed came first) seeds
    // the generator from the time of day (seconds * 1,000,000 + microseconds, cut to 32 bits).
    static int32_t random();
    // Seeds the generator; random() then follows that seed.
    static void setSeed(uint32_t seed);
    // Fills length bytes from "/dev/urandom" (or "/dev/random" when that cannot be opened): 0, or
    // -1 when neither opens or the device stops giving bytes. A short read waits 1 second before the
    // next. 0 bytes answer 0 without opening anything. The device is opened anew for each call.
    [[nodiscard]] static YResult readSystemRandom(void* buffer, uint64_t length);
};
