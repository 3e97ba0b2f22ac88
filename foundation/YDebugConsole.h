#pragma once

#include <cstdarg>
#include <cstdint>

#include "foundation/YSmartPtr.h"

class YObject;
class YString;
class MTextOutput;

// Free functions that print straight to standard output, outside the logger. Any thread may
// print; lines from different threads may interleave. Write errors are ignored.

// The process-wide console level (2 in every mode); gates debugHexDump and the verbose dumps.
// Defined with the logger, which documents who sets it (foundation/YLogger.h).
extern int32_t consoleLogLevel;

// The shared console output (standard output), created once on first use.
YSmartPtr<MTextOutput> debugConsoleOutput();

// Timestamp prefix "HH:MM:SS.mmm ", the formatted text and a newline.
void debugPrint(YString* format, ...);
void debugPrint(const char* format, ...);
void debugPrintWithArguments(YString* format, va_list args);
void debugPrintWithArguments(const char* format, va_list args);

// The text and a newline, no timestamp.
void debugPrintLine(const char* text);
// The string, no timestamp and no newline.
void debugPrintString(YString* string);
// The object's description, or "NULL"; no timestamp, no newline.
void debugPrintObject(YObject* object);

// Hex dump in rows of 16 bytes when consoleLogLevel >= level and the buffer is not empty.
void debugHexDump(const void* bytes, int32_t length, int32_t level);
void debugHexDumpInfo(const void* bytes, int32_t length);

// When condition is false: debugPrint of "ASSERTION FAILED at %s:%d". Prints only; never traps.
void debugAssert(bool condition, const char* file, int32_t line);
// The same with "ASSERTION FAILED at %s:%d:", then the formatted message on the next line without
// a timestamp.
void debugAssertWithFormat(bool condition, const char* file, int32_t line, const char* format, ...);

// Measures the time from start() to report(); report() prints "%s timeout %f" (name, elapsed
// seconds) through debugPrint when consoleLogLevel is above 2. The name is not copied: it must
// outlive the stopwatch (normally a literal). Elapsed time is taken from CLOCK_MONOTONIC.
class YDebugStopwatch {
public:
    explicit YDebugStopwatch(const char* name) : m_name(name) {}
    void start();
    void report();

private:
    const char* m_name;
    double m_start = 0.0;
};
