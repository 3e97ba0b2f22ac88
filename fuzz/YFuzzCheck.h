#pragma once

#include <cstdlib>

// A property of a fuzz target that must hold: a crash libFuzzer reports (and the seed replay
// fails on) when it does not.
inline void yFuzzCheck(bool condition) {
    if (!condition)
        std::abort();
}
