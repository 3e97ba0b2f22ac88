#pragma once

#include <cstdint>
#include <limits>

#include "foundation/YResult.h"

// a - b, saturated at the int64 range (timestamps of a played file are outside input).
inline int64_t vkpClockDifference(int64_t a, int64_t b) {
    int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference))
        return difference;
    return a < b ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

// The clock of a recording, in microseconds: the writer stamps records with it and the reader
// paces playback by it. `now` is the caller's monotonic time in microseconds. Not locked: each
// owner keeps it under its own mutex.
//
// Value: the frozen value while frozen; before the clock has started, its base (no time has run);
// otherwise (now - start) * numerator / denominator + base, the product taken in 128 bits so a long
// run at a large rate cannot overflow (the result saturates at the int64 range).
struct VKPRecordingClock {
    int64_t base = 0;
    int64_t startTime = 0;
    int32_t numerator = 1;
    int32_t denominator = 1;
    bool started = false;
    bool frozen = false;
    int64_t frozenValue = 0;

    int64_t value(int64_t now) const {
        if (frozen)
            return frozenValue;
        if (!started)
            return base;
        const __int128 scaled = static_cast<__int128>(now - startTime) * numerator / denominator + base;
        if (scaled > std::numeric_limits<int64_t>::max())
            return std::numeric_limits<int64_t>::max();
        if (scaled < std::numeric_limits<int64_t>::min())
            return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(scaled);
    }

    // Starts (or restarts) counting from `from` at `now`.
    void restart(int64_t from, int64_t now) {
        base = from;
        startTime = now;
        started = true;
    }

    // Freezes at the current value. A clock that has not started has nothing to freeze: it starts
    // with its first record (or packet) as usual.
    void freeze(int64_t now) {
        if (frozen || !started)
            return;
        frozenValue = value(now);
        frozen = true;
    }

    void unfreeze(int64_t now) {
        if (!frozen)
            return;
        restart(frozenValue, now);
        frozen = false;
    }

    // A new rate from `now` on, without a jump: the time run at the old rate goes into the base.
    // A zero denominator answers -5 and changes nothing.
    [[nodiscard]] YResult setRate(int32_t newNumerator, int32_t newDenominator, int64_t now) {
        if (newDenominator == 0)
            return kYResultInvalidArguments;
        if (started && !frozen)
            restart(value(now), now);
        numerator = newNumerator;
        denominator = newDenominator;
        return kYResultOK;
    }
};
