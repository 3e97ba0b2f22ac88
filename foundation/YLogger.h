#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YLoggerOutput.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YArray;
class YLoggerOutputMemory;
class YLoggerOutputStream;
class YMutableArray;
class YMutableSet;
class YOutputStream;
class YString;

// The process-wide console level (2 in every mode). main sets it, after the logging options, to
// the maximum level of the shared logger's console output. The debug console's dumps and the
// verbose protocol and data dumps compare with it; log records do not (each output has its own
// level).
extern int32_t consoleLogLevel;

// The one entry point of log records: tag (a short literal, usually the class name; may be null),
// the object the record is about (only its address is printed; may be null), the level (0 none,
// 1 warn, 2 info, 3 debug) and a format of the framework's formatter ("%N" prints an object's
// description). Goes to the shared logger. Any thread.
void logMessage(const char* tag, const void* object, int32_t level, const char* format, ...);
// The same with an argument list (not consumed), for a file's own log function.
void logMessageWithArguments(const char* tag,
                             const void* object,
                             int32_t level,
                             const char* format,
                             va_list args);
// logMessage with the format "%N" and value.
void logObject(const char* tag, const void* object, int32_t level, YObject* value);
// The shared logger at level 2, no tag, no object, the format prefixed with "action: ".
void logAction(const char* format, ...);
// One record per 16-byte row of bytes in the debug console's hex-dump layout, each logged with the
// format "%s". Nothing for a null buffer or a length of 0 or less.
void logHexDump(const char* tag, const void* object, int32_t level, const void* bytes, int32_t length);

// The logger: stamps each record once (time, thread id), drops it when its tag is muted, and hands
// it to every output in installation order; each output decides by its own level and columns what
// it writes.
//
// Locking: the logger mutex (recursive) is held across the whole dispatch and by every operation
// that changes the logger, so records from all threads come out whole and in one order on every
// output. Outputs take their own locks inside it, never the other way round. A record logged on a
// thread that is already inside the logger (an output, or the stream under it, reporting a
// failure of its own) is dropped: the logger does not report on itself, and the output's line in
// progress is not disturbed.
//
// A record that no installed output would write (its level is above every output's maximum, and no
// memory output is installed) is dropped before the mutex is taken; nothing about it is observable.
Y_STATICS(YLogger);

class YLogger final : public YInherits<YObject, YLogger_statics::typeNameVal> {
public:
    ~YLogger() override;

    // The shared logger, retained; created on first use with the console output at level 2.
    static YSmartPtr<YLogger> sharedLogger();
    // A second, unshared logger, set up as the shared one is.
    static YSmartPtr<YLogger> newLogger();
    // Drops the process's reference to the shared logger (the next sharedLogger makes a new one).
    // When others still hold it and consoleLogLevel is above 2, first prints "[YLogger] warn clean
    // with retain count > 1" on the debug console. Only while no other thread is logging: it runs
    // from the exit handler.
    static void releaseSharedLogger();

    // The dispatch. args is not consumed: every output gets its own copy.
    void log(int32_t level, const char* tag, const void* object, const char* format, va_list args);
    // log on this logger at level 2, or at the given level.
    void logInfo(const char* tag, const void* object, const char* format, ...);
    void logWithLevel(int32_t level, const char* tag, const void* object, const char* format, ...);

    // Appends the output to the list; 0 (-5 for a null output).
    [[nodiscard]] YResult addOutput(YLoggerOutput* output);
    // A new stream output at level over stream with the default columns (null without a stream).
    // The logger is not changed.
    YSmartPtr<YLoggerOutputStream> createStreamOutput(int32_t level, YOutputStream* stream);
    // A new stream output with the default columns over the file at path, opened for appending, or
    // created (or truncated, 0644) when that fails; null when neither open succeeds. The logger is
    // not changed.
    YSmartPtr<YLoggerOutputStream> createFileOutput(int32_t level, YString* path);

    // Each replaces the output of its field: the old one leaves the list and is released; a
    // non-null new one is stored and appended at the end of the list.
    void setConsoleOutput(YLoggerOutput* output);
    void setStdErrOutput(YLoggerOutput* output);
    void setStdOutOutput(YLoggerOutput* output);
    YSmartPtr<YLoggerOutput> consoleOutput();
    YSmartPtr<YLoggerOutput> stdErrOutput();
    YSmartPtr<YLoggerOutput> stdOutOutput();

    // Removes any memory output; for a count above 0 installs a new one keeping that many lines, at
    // level 3 with all five columns on, at the end of the list.
    void setMemoryLineCount(int32_t count);
    // The memory output's lines, oldest first, as a snapshot; null without a memory output.
    YSmartPtr<YArray> memoryLines();

    // Records with this tag (exact, case-sensitive text) are dropped for every output.
    void muteTag(YString* tag);

    // A snapshot of the output list, in order.
    YSmartPtr<YArray> outputs();

private:
    YLogger();

    // With the mutex held.
    void replaceOutput(YSmartPtr<YLoggerOutput>* field, YLoggerOutput* output);
    void removeFromList(YLoggerOutput* output);
    void updateAdmitLevel();
    bool isMuted(const char* tag);

    YRecursiveMutex m_mutex;
    YSmartPtr<YLoggerOutput> m_consoleOutput;
    YSmartPtr<YLoggerOutput> m_stdErrOutput;
    YSmartPtr<YLoggerOutput> m_stdOutOutput;
    YSmartPtr<YLoggerOutput> m_memoryOutput;
    YSmartPtr<YMutableArray> m_outputs;
    YSmartPtr<YMutableSet> m_mutedTags;
    // The highest level any output writes (low 32 bits) and the level generation it was computed
    // at (high 32 bits); see YLoggerOutput::levelGeneration.
    std::atomic<uint64_t> m_admit{0};
};
