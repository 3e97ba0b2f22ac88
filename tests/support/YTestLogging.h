#pragma once

// For tests that read log lines: the console level and the level of the shared logger's console
// output, set together (as main keeps them equal), and a capture of the shared logger's records.

#include <cstdint>

#include "foundation/YDebugConsole.h"
#include "foundation/YLoggerOutputMemory.h"
#include "foundation/YSmartPtr.h"

namespace ytest {

// Sets both to level.
void setConsoleLevel(int32_t level);

// Sets both for one scope and restores the console level the scope found.
class ConsoleLevel {
public:
    explicit ConsoleLevel(int32_t level);
    ~ConsoleLevel();
    ConsoleLevel(const ConsoleLevel&) = delete;
    ConsoleLevel& operator=(const ConsoleLevel&) = delete;

private:
    int32_t m_saved;
};

// Collects the shared logger's records up to debug level while it lives (as the standard-output
// output of the logger, which tests do not otherwise use).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // How many lines contain the text.
    int count(const char* text);

private:
    YSmartPtr<YLoggerOutputMemory> m_output;
};

}  // namespace ytest

// The name the suites used before the helpers had one home.
inline void ySetTestConsoleLevel(int32_t level) {
    ytest::setConsoleLevel(level);
}
