#pragma once

// For tests that read log lines: the console level and the level of the shared logger's console
// output, set together (as main keeps them equal), and a capture of the shared logger's records.

#include <cstdint>
#include <string>

#include "foundation/YLogger.h"
#include "foundation/YArray.h"
#include "foundation/YLoggerOutput.h"
#include "foundation/YLoggerOutputMemory.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"

// Sets both to level.
inline void ySetTestConsoleLevel(int32_t level) {
    consoleLogLevel = level;
    if (YSmartPtr<YLogger> logger = YLogger::sharedLogger()) {
        if (YSmartPtr<YLoggerOutput> console = logger->consoleOutput())
            console->setMaxLevel(level);
    }
}

namespace ytest {

// Collects the shared logger's records up to debug level while it lives (as the standard-output
// output of the logger, which tests do not otherwise use).
class LogCapture {
public:
    LogCapture() : m_output(YLoggerOutputMemory::output(kYLogLevelDebug, 0)) {
        YLogger::sharedLogger()->setStdOutOutput(m_output);
    }
    ~LogCapture() { YLogger::sharedLogger()->setStdOutOutput(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // How many lines contain the text.
    int count(const char* text) {
        YSmartPtr<YArray> lines = m_output->lines();
        int found = 0;
        for (uint64_t i = 0; lines && i < lines->count(); ++i) {
            YString* line = yQuery<YString>(lines->objectAtIndexNoRetain(i));
            if (line && std::string(line->UTF8String()).find(text) != std::string::npos)
                ++found;
        }
        return found;
    }

private:
    YSmartPtr<YLoggerOutputMemory> m_output;
};

}  // namespace ytest
