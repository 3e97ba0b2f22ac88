#include "foundation/YLoggerOutputStream.h"

#include "foundation/MTextOutput.h"
#include "foundation/YData.h"
#include "foundation/YDataOutputStream.h"
#include "foundation/YFileOutputStream.h"
#include "foundation/YLocker.h"
#include "foundation/YOutputStream.h"
#include "foundation/YTextToStream.h"

namespace {

// The line buffer keeps its storage between records; after a record longer than this it starts
// again small, so one huge record does not pin its size for the output's life.
constexpr uint64_t kKeptLineCapacity = 64 * 1024;

}  // namespace

// --- Stream output -------------------------------------------------------------------------------

YLoggerOutputStream::YLoggerOutputStream(int32_t level, YSmartPtr<YOutputStream> stream)
    : YInherits(level), m_stream(stream) {}

YLoggerOutputStream::~YLoggerOutputStream() {}

YSmartPtr<YLoggerOutputStream> YLoggerOutputStream::outputWithStream(int32_t level, YOutputStream* stream) {
    if (!stream)
        return nullptr;
    return YSmartPtr<YLoggerOutputStream>(new YLoggerOutputStream(level, stream));
}

YMutableData* YLoggerOutputStream::formatLine(const YLogRecord* record, const char* format, va_list args) {
    if (!m_line || m_line->capacity() > kKeptLineCapacity) {
        m_line = YMutableData::data();
        m_line->setKeepCapacity();
        m_lineOutput = YTextToStream::textToStream(YDataOutputStream::outputStreamToData(m_line));
    }
    m_line->setLength(0);
    formatRecord(m_lineOutput.get(), record, format, args);
    m_line->appendByte('\n');
    return m_line.get();
}

YResult YLoggerOutputStream::write(const YLogRecord* record, const char* format, va_list args) {
    if (record->level > maxLevel() || !m_stream)
        return kYResultOK;
    YLocker locker(&m_lineLock);
    YMutableData* line = formatLine(record, format, args);
    return m_stream->write(line->bytes(), line->length());
}

// --- Standard error and standard output ----------------------------------------------------------

YLoggerOutputStdErr::YLoggerOutputStdErr(int32_t level)
    : YInherits(level, YFileOutputStream::outputStreamToStandardError()) {}

YSmartPtr<YLoggerOutputStdErr> YLoggerOutputStdErr::output(int32_t level) {
    return YSmartPtr<YLoggerOutputStdErr>(new YLoggerOutputStdErr(level));
}

YLoggerOutputStdOut::YLoggerOutputStdOut(int32_t level)
    : YInherits(level, YFileOutputStream::outputStreamToStandardOutput()) {}

YSmartPtr<YLoggerOutputStdOut> YLoggerOutputStdOut::output(int32_t level) {
    return YSmartPtr<YLoggerOutputStdOut>(new YLoggerOutputStdOut(level));
}

// --- Debug output --------------------------------------------------------------------------------

YLoggerOutputDebug::YLoggerOutputDebug(MTextOutput* textOutput, int32_t level, bool showThread, bool showTag)
    : YInherits(level, nullptr), m_textOutput(textOutput) {
    setShowThread(showThread);
    setShowTag(showTag);
}

YSmartPtr<YLoggerOutputDebug> YLoggerOutputDebug::output(MTextOutput* textOutput,
                                                         int32_t level,
                                                         bool showThread,
                                                         bool showTag) {
    return YSmartPtr<YLoggerOutputDebug>(new YLoggerOutputDebug(textOutput, level, showThread, showTag));
}

YResult YLoggerOutputDebug::write(const YLogRecord* record, const char* format, va_list args) {
    if (record->level > maxLevel() || !m_textOutput)
        return kYResultOK;
    YLocker locker(&m_lineLock);
    YMutableData* line = formatLine(record, format, args);
    return m_textOutput->appendBytes(static_cast<const char*>(line->bytes()), line->length());
}
