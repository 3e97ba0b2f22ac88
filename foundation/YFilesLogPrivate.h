#pragma once

#include <cstdint>

// Log lines of the POSIX file and system layer (errno mapping, file handles, directories, the file
// manager, system facts), through the shared logger with their tag ("YResultPosix",
// "FileManagerPosix", "YDirectoryEnumeratorPosix", "CPUInfoLinux"). Levels: 1 warn, 2 info,
// 3 debug. The format is the formatter's 8-bit one ("%s" takes UTF-8 text). Any thread.
void yFilesLog(const char* tag, int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));

constexpr int32_t kYFilesLogWarn = 1;
constexpr int32_t kYFilesLogInfo = 2;
constexpr int32_t kYFilesLogDebug = 3;
