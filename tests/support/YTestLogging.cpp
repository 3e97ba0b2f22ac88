/*
 * Changes the global console level together with the shared logger's console output, and hooks a
 * memory output into the logger so that tests can count its lines.
 */
#include "tests/support/YTestLogging.h"

#include <string>

#include "foundation/YArray.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YLogger.h"
#include "foundation/YLoggerOutput.h"
#include "foundation/YString.h"

namespace ytest {

void setConsoleLevel(int32_t level) {
    consoleLogLevel = level;
    if (YSmartPtr<YLogger> logger = YLogger::sharedLogger()) {
        if (YSmartPtr<YLoggerOutput> console = logger->consoleOutput())
            console->setMaxLevel(level);
    }
}

// The member is initialised before the body runs, so it holds the level found, and nested scopes
// unwind in order.
ConsoleLevel::ConsoleLevel(int32_t level) : m_saved(consoleLogLevel) {
    setConsoleLevel(level);
}

ConsoleLevel::~ConsoleLevel() {
    setConsoleLevel(m_saved);
}

LogCapture::LogCapture() : m_output(YLoggerOutputMemory::output(kYLogLevelDebug, 0)) {
    YLogger::sharedLogger()->setStdOutOutput(m_output);
}

// Clears the slot rather than restoring an earlier output, so captures must not be nested.
LogCapture::~LogCapture() {
    YLogger::sharedLogger()->setStdOutOutput(nullptr);
}

int LogCapture::count(const char* text) {
    YSmartPtr<YArray> lines = m_output->lines();
    int found = 0;
    for (uint64_t i = 0; lines && i < lines->count(); ++i) {
        YString* line = yQuery<YString>(lines->objectAtIndexNoRetain(i));
        if (line && std::string(line->UTF8String()).find(text) != std::string::npos)
            ++found;
    }
    return found;
}

}  // namespace ytest
