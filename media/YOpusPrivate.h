#pragma once

#include <cstdint>

// The sample rates libopus codes natively.
inline bool yIsOpusRate(int64_t rate) {
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}
