#pragma once

#include <cstdint>

#include "foundation/YResult.h"

// The devices YRandom::readSystemRandom reads, in the order tried.
extern const char* const kYSystemRandomDevices[2];

// YRandom::readSystemRandom over the given devices: the first that opens is read; short reads wait
// `shortReadWait` seconds before the next read. For the tests, which read files of their own.
[[nodiscard]] YResult yReadRandomDevice(void* buffer,
                                        uint64_t length,
                                        const char* const* devices,
                                        int deviceCount,
                                        double shortReadWait);
