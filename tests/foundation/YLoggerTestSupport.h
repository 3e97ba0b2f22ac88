#pragma once

// For tests that read log lines on standard output: the console level and the level of the shared
// logger's console output, set together (as main keeps them equal).

#include <cstdint>

#include "foundation/YLogger.h"
#include "foundation/YLoggerOutput.h"
#include "foundation/YSmartPtr.h"

// Sets both to level.
inline void ySetTestConsoleLevel(int32_t level) {
    consoleLogLevel = level;
    if (YSmartPtr<YLogger> logger = YLogger::sharedLogger()) {
        if (YSmartPtr<YLoggerOutput> console = logger->consoleOutput())
            console->setMaxLevel(level);
    }
}
