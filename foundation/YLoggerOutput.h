#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"

class MTextOutput;

// Levels of log records and outputs: a record of level L is written by an output whose maximum
// level is at least L.
constexpr int32_t kYLogLevelNone = 0;
constexpr int32_t kYLogLevelWarn = 1;
constexpr int32_t kYLogLevelInfo = 2;
constexpr int32_t kYLogLevelDebug = 3;

// One log call, built on the logger's stack and handed to every output. Nothing in it is owned:
// the tag is the caller's literal, the object is only printed as an address and never
// dereferenced.
struct YLogRecord {
    double time = 0.0;  // seconds since 2001-01-01 00:00:00 UTC, with microseconds
    int32_t level = 0;
    const char* tag = nullptr;  // NUL-terminated UTF-8, may be null
    const void* object = nullptr;
    uint64_t threadId = 0;  // the calling thread's pthread_t
};

// Abstract base of the logger's outputs: a maximum level and five columns.
//
// A line is laid out as, in this order and each only when its column is on:
//   time stamp   "YYYY-MM-DD hh:mm:ss.mmm" (date and time) or "hh:mm:ss.mmm" (time alone), local
//                time; followed by a space when the tag column is on, else in brackets and then a
//                space. The date column alone prints an empty stamp.
//   thread       the low 32 bits of the thread id, "%08x ".
//   tag          "[" + the tag cut or padded with spaces to 16 bytes + "] " ("[] " for an empty
//                tag; nothing for a null tag). A cut never splits a UTF-8 sequence: the bytes of a
//                character that does not fit whole become padding.
//   object       "[%p] " (nothing for a null object).
//   message      the format and its arguments through the formatter.
//
// The level and the columns may be changed from any thread (each is an atomic); a line being
// written meanwhile may see the old or the new value of each. write is called by the logger with
// the logger mutex held; an output's own lock is only ever taken inside it.
//
// Slot 11: write.
Y_STATICS(YLoggerOutput);

class YLoggerOutput : public YInherits<YObject, YLoggerOutput_statics::typeNameVal> {
public:
    // Tag column width in bytes.
    static constexpr int kTagWidth = 16;

    // Slot 11: writes the record when the output's rules admit it. args is this output's own copy
    // and is consumed.
    [[nodiscard]] virtual YResult write(const YLogRecord* record, const char* format, va_list args) = 0;

    int32_t maxLevel() const { return m_maxLevel.load(std::memory_order_relaxed); }
    void setMaxLevel(int32_t level);
    // Whether records above the maximum level are written too (the memory output writes all).
    bool writesEveryLevel() const { return m_writesEveryLevel; }
    // Counts the level changes of all outputs: a logger's cached "highest level any of my outputs
    // writes" holds only for the generation it was computed at.
    static uint32_t levelGeneration();
    bool showTime() const { return m_showTime.load(std::memory_order_relaxed); }
    void setShowTime(bool show) { m_showTime.store(show, std::memory_order_relaxed); }
    bool showDate() const { return m_showDate.load(std::memory_order_relaxed); }
    void setShowDate(bool show) { m_showDate.store(show, std::memory_order_relaxed); }
    bool showThread() const { return m_showThread.load(std::memory_order_relaxed); }
    void setShowThread(bool show) { m_showThread.store(show, std::memory_order_relaxed); }
    bool showTag() const { return m_showTag.load(std::memory_order_relaxed); }
    void setShowTag(bool show) { m_showTag.store(show, std::memory_order_relaxed); }
    bool showObject() const { return m_showObject.load(std::memory_order_relaxed); }
    void setShowObject(bool show) { m_showObject.store(show, std::memory_order_relaxed); }

    // The whole line without its newline, as laid out above. args is consumed.
    void formatRecord(MTextOutput* output, const YLogRecord* record, const char* format, va_list args);
    // The time-stamp text alone (no brackets, no space): empty unless the time column is on.
    void formatTimestamp(MTextOutput* output, double time);

protected:
    // Default columns: time and object on, date, thread and tag off.
    explicit YLoggerOutput(int32_t maxLevel) : m_maxLevel(maxLevel) {}
    ~YLoggerOutput() override = default;

    // For outputs without a level test; call from the constructor.
    void setWritesEveryLevel() { m_writesEveryLevel = true; }

private:
    // The most bytes putTimestamp writes.
    static constexpr int kTimestampRoom = 40;
    // The time stamp with the time column on (the date as the date column says) at out; answers
    // the end.
    char* putTimestamp(char* out, double time);

    bool m_writesEveryLevel = false;
    std::atomic<int32_t> m_maxLevel;
    std::atomic<bool> m_showTime{true};
    std::atomic<bool> m_showDate{false};
    std::atomic<bool> m_showThread{false};
    std::atomic<bool> m_showTag{false};
    std::atomic<bool> m_showObject{true};
};
