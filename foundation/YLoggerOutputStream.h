#pragma once

#include <cstdarg>
#include <cstdint>

#include "foundation/MTextOutput.h"
#include "foundation/YLoggerOutput.h"
#include "foundation/YOutputStream.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"

class YLoggerLineBuffer;

// The outputs that write lines: to an output stream (YLoggerOutputStream, and the standard-error
// and standard-output outputs over descriptors 2 and 1), or to a text sink (YLoggerOutputDebug,
// the console output every logger starts with, over the debug console's standard output).
//
// A record whose level is above the maximum is not written. Otherwise the whole line and its
// newline are laid out into a line buffer of the output first and then handed over at once: one
// stream write (or one appendBytes of the sink) per record. So a line never reaches a stream in
// pieces: a rotating file sees every record whole and cannot rotate in the middle of one, and
// lines of several processes on one terminal do not mix within a line. A failing write loses the
// line silently; the next record is tried again.
//
// The line buffer is a text sink of the output's own that keeps the line's UTF-8 bytes in one block:
// the same bytes a YTextToStream over a data stream would collect, UTF-16 converted in the same
// steps and with the same answer for text that has no UTF-8 form, without a stream between the
// formatter and the block.
//
// Locking: the line buffer is guarded by the output's own mutex, taken inside the logger mutex
// (the logger calls write with it held) and never the other way round.
Y_STATICS(YLoggerOutputStream);

class YLoggerOutputStream : public YInherits<YLoggerOutput, YLoggerOutputStream_statics::typeNameVal> {
public:
    // A new output at level over stream (retained) with the default columns; null without a
    // stream.
    static YSmartPtr<YLoggerOutputStream> outputWithStream(int32_t level, YOutputStream* stream);

    // Slot 11: level test, then the line and one newline in one write of the stream; answers the
    // stream's result (0 for a record above the level).
    [[nodiscard]] YResult write(const YLogRecord* record, const char* format, va_list args) override;

    // The stream written to (null for the debug output).
    YSmartPtr<YOutputStream> stream() const { return m_stream; }

protected:
    YLoggerOutputStream(int32_t level, YSmartPtr<YOutputStream> stream);
    ~YLoggerOutputStream() override;

    // With the line lock held: lays out the record and its newline into the line buffer (UTF-8).
    YLoggerLineBuffer* formatLine(const YLogRecord* record, const char* format, va_list args);

    YRecursiveMutex m_lineLock;

private:
    YSmartPtr<YOutputStream> m_stream;
    // The line buffer (made by the first record).
    YSmartPtr<YLoggerLineBuffer> m_line;
};

// Standard error (descriptor 2, never closed by the output), default columns.
Y_STATICS(YLoggerOutputStdErr);

class YLoggerOutputStdErr final
    : public YInherits<YLoggerOutputStream, YLoggerOutputStdErr_statics::typeNameVal> {
public:
    explicit YLoggerOutputStdErr(int32_t level);
    static YSmartPtr<YLoggerOutputStdErr> output(int32_t level);
};

// Standard output (descriptor 1, never closed by the output), default columns.
Y_STATICS(YLoggerOutputStdOut);

class YLoggerOutputStdOut final
    : public YInherits<YLoggerOutputStream, YLoggerOutputStdOut_statics::typeNameVal> {
public:
    explicit YLoggerOutputStdOut(int32_t level);
    static YSmartPtr<YLoggerOutputStdOut> output(int32_t level);
};

// Lines into a text sink (retained) instead of a stream; the inherited stream stays null.
Y_STATICS(YLoggerOutputDebug);

class YLoggerOutputDebug final
    : public YInherits<YLoggerOutputStream, YLoggerOutputDebug_statics::typeNameVal> {
public:
    // The thread and tag columns as given, the others default.
    YLoggerOutputDebug(MTextOutput* textOutput, int32_t level, bool showThread, bool showTag);
    static YSmartPtr<YLoggerOutputDebug> output(MTextOutput* textOutput,
                                                int32_t level,
                                                bool showThread,
                                                bool showTag);

    // Slot 11: level test, then the line and one newline in one appendBytes of the sink.
    [[nodiscard]] YResult write(const YLogRecord* record, const char* format, va_list args) override;

    YSmartPtr<MTextOutput> textOutput() const { return m_textOutput; }

private:
    YSmartPtr<MTextOutput> m_textOutput;
};
