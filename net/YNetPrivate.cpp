/*
 * Forwards formatted log lines, with their variable arguments as a va_list, to the framework's
 * logger.
 */
#include "net/YNetPrivate.h"

#include <cstdarg>

#include "foundation/YLogger.h"
#include "foundation/YString.h"

void yNetLog(const char* tag, int32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logMessageWithArguments(tag, nullptr, level, format, args);
    va_end(args);
}
