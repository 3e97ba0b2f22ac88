#pragma once

#include <cstdarg>
#include <cstdint>

#include "foundation/YLoggerOutput.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"

class YArray;
class YMutableArray;
class YTextToString;

// Keeps the last lines in memory for a crash report: every record (no level test) becomes one
// string of the lines array, without a newline; while the maximum is above 0 and more lines are
// held, the oldest go.
//
// Locking: the lines and the text sink are guarded by the output's own mutex, taken inside the
// logger mutex when the logger writes.
Y_STATICS(YLoggerOutputMemory);

class YLoggerOutputMemory final : public YInherits<YLoggerOutput, YLoggerOutputMemory_statics::typeNameVal> {
public:
    // Default columns; maximumLines of 0 or less keeps every line.
    YLoggerOutputMemory(int32_t level, int64_t maximumLines);
    ~YLoggerOutputMemory() override;

    static YSmartPtr<YLoggerOutputMemory> output(int32_t level, int64_t maximumLines);

    // Slot 11: the line into the sink's string, the string appended to the lines, the oldest
    // removed beyond the maximum, a new empty string for the next record. 0.
    [[nodiscard]] YResult write(const YLogRecord* record, const char* format, va_list args) override;

    // A snapshot of the lines, oldest first (taken under the output's lock).
    YSmartPtr<YArray> lines();
    int64_t maximumLines() const { return m_maximumLines; }

private:
    YRecursiveMutex m_lock;
    const int64_t m_maximumLines;
    YSmartPtr<YMutableArray> m_lines;
    YSmartPtr<YTextToString> m_textOutput;
};
