#include "foundation/YFilesLogPrivate.h"

#include <cstdarg>

#include "foundation/YDebugConsole.h"

void yFilesLog(const char* tag, int32_t level, const char* format, ...) {
    // The tag goes to the logger once it exists; the console line carries the message alone.
    (void)tag;
    if (level > consoleLogLevel)
        return;
    va_list args;
    va_start(args, format);
    debugPrintWithArguments(format, args);
    va_end(args);
}
