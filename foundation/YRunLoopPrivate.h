#pragma once

#include <cstdint>

class YString;

// The run loop's log lines, through the shared logger with their tag and level (3 is debug, so
// the loop's lines stay off the default console). Any thread; the loop calls it with its lock
// held.
void yRunLoopLog(const char* tag, int32_t level, const char* format, ...);

// For tests: when set, every line (whatever its level) is also handed to the observer, formatted,
// on the thread that logs it. Null removes it.
using YRunLoopLogObserver = void (*)(const char* tag, int32_t level, YString* text, void* context);
void yRunLoopSetLogObserver(YRunLoopLogObserver observer, void* context);
