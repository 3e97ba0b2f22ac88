#pragma once

#include <cstdint>

// Helpers shared by the net library's sources; not for use outside net/.

// Log levels of the net library's lines: 0 none, 1 warn, 2 info, 3 debug.
enum : int32_t {
    kYNetLogWarn = 1,
    kYNetLogInfo = 2,
    kYNetLogDebug = 3,
};

// The one path of net's log lines: to the shared logger with the tag and the level. The format is
// the framework's (%N prints an object's description). Any thread.
void yNetLog(const char* tag, int32_t level, const char* format, ...);
