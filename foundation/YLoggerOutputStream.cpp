#include "foundation/YLoggerOutputStream.h"

#include <cstring>
#include <memory>

#include "foundation/MTextOutput.h"
#include "foundation/YFileOutputStream.h"
#include "foundation/YLocker.h"
#include "foundation/YOutputStream.h"
#include "foundation/YString.h"
#include "foundation/YTextToStream.h"
#include "foundation/YUnicode.h"

namespace {

// The line buffer keeps its storage between records; after a record longer than this it starts
// again small, so one huge record does not pin its size for the output's life.
constexpr uint64_t kKeptLineCapacity = 64 * 1024;
// What a new line buffer reserves: a whole line of the usual length in one allocation.
constexpr uint64_t kInitialLineCapacity = 256;

bool isASCII(const char16_t* units, uint64_t count) {
    char16_t any = 0;
    for (uint64_t i = 0; i < count; ++i)
        any |= units[i];
    return any < 0x80;
}

}  // namespace

// --- Line buffer ---------------------------------------------------------------------------------

// The text sink a line is laid out into (see the header): UTF-8 bytes in one block, answers as
// YTextToStream answers over a stream that never fails. Used under its output's line lock only.
Y_STATICS(YLoggerLineBuffer);

class YLoggerLineBuffer final
    : public YInheritsImplements1<YObject, MTextOutput, YLoggerLineBuffer_statics::typeNameVal> {
public:
    YLoggerLineBuffer()
        : m_bytes(std::make_unique_for_overwrite<char[]>(kInitialLineCapacity)), m_capacity(kInitialLineCapacity) {}
    YLoggerLineBuffer(const YLoggerLineBuffer&) = delete;
    YLoggerLineBuffer& operator=(const YLoggerLineBuffer&) = delete;

    const char* bytes() const { return m_bytes.get(); }
    uint64_t length() const { return m_length; }
    uint64_t capacity() const { return m_capacity; }
    void clear() { m_length = 0; }
    void appendByte(char byte) { *room(1) = byte; }

    using MTextOutput::appendString;

    YResult appendCString(const char* text, YStringEncoding encoding) override {
        if (encoding != YStringEncodingUTF8)
            return kYResultNotImplemented;
        if (!text)
            return kYResultInvalidArguments;
        return appendBytes(text, strlen(text));
    }
    YResult appendString(YString* string) override {
        if (!string)
            return kYResultInvalidArguments;
        return appendString(string, 0, string->length());
    }
    YResult appendString(YString* string, uint64_t start, uint64_t length) override {
        if (!string)
            return kYResultInvalidArguments;
        const uint64_t available = string->length();
        if (start > available || length > available - start)
            return kYResultInvalidArguments;
        return appendBuffer(string->characters() + start, length);
    }
    YResult appendBuffer(const char16_t* units, uint64_t count) override {
        if (count == 0)
            return kYResultOK;
        if (!units)
            return kYResultInvalidArguments;
        if (isASCII(units, count)) {
            char* out = room(count);
            for (uint64_t i = 0; i < count; ++i)
                out[i] = static_cast<char>(units[i]);
            return kYResultOK;
        }
        // YTextToStream's steps: a surrogate pair cut by a step goes whole into the next one, and a
        // lone surrogate ends the append with the steps before it kept.
        while (count > 0) {
            const uint64_t step = count < YTextToStream::kUnitsPerStep ? count : YTextToStream::kUnitsPerStep;
            char* out = room(YTextToStream::kStepBufferBytes);
            m_length -= YTextToStream::kStepBufferBytes;
            uint64_t consumed = 0;
            uint64_t produced = 0;
            const bool converted = utf16ToUTF8(out, units, step, &consumed, &produced, true);
            if (!converted && (consumed == 0 || produced == 0))
                return kYResultFail;
            m_length += produced;
            units += consumed;
            count -= consumed;
        }
        return kYResultOK;
    }
    YResult appendBytes(const char* bytes, uint64_t length) override {
        if (length == 0)
            return kYResultOK;
        if (!bytes)
            return kYResultInvalidArguments;
        memcpy(room(length), bytes, length);
        return kYResultOK;
    }
    // An ASCII character's run in one fill; others one at a time, as every text output appends them.
    YResult appendCharacterRepeated(char16_t character, uint64_t count) override {
        if (character >= 0x80)
            return MTextOutput::appendCharacterRepeated(character, count);
        memset(room(count), static_cast<char>(character), count);
        return kYResultOK;
    }

private:
    // Extends the line by count bytes and answers where they go.
    char* room(uint64_t count) {
        if (count > m_capacity - m_length)
            grow(count);
        char* at = m_bytes.get() + m_length;
        m_length += count;
        return at;
    }
    void grow(uint64_t count) {
        uint64_t capacity = m_capacity * 2;
        while (capacity - m_length < count)
            capacity *= 2;
        std::unique_ptr<char[]> bytes = std::make_unique_for_overwrite<char[]>(capacity);
        memcpy(bytes.get(), m_bytes.get(), m_length);
        m_bytes = std::move(bytes);
        m_capacity = capacity;
    }

    std::unique_ptr<char[]> m_bytes;
    uint64_t m_length = 0;
    uint64_t m_capacity = 0;
};

// --- Stream output -------------------------------------------------------------------------------

YLoggerOutputStream::YLoggerOutputStream(int32_t level, YSmartPtr<YOutputStream> stream)
    : YInherits(level), m_stream(stream) {}

YLoggerOutputStream::~YLoggerOutputStream() {}

YSmartPtr<YLoggerOutputStream> YLoggerOutputStream::outputWithStream(int32_t level, YOutputStream* stream) {
    if (!stream)
        return nullptr;
    return YSmartPtr<YLoggerOutputStream>(new YLoggerOutputStream(level, stream));
}

YLoggerLineBuffer* YLoggerOutputStream::formatLine(const YLogRecord* record, const char* format, va_list args) {
    if (!m_line || m_line->capacity() > kKeptLineCapacity)
        m_line = YSmartPtr<YLoggerLineBuffer>(new YLoggerLineBuffer());
    m_line->clear();
    formatRecord(m_line.get(), record, format, args);
    m_line->appendByte('\n');
    return m_line.get();
}

YResult YLoggerOutputStream::write(const YLogRecord* record, const char* format, va_list args) {
    if (record->level > maxLevel() || !m_stream)
        return kYResultOK;
    YLocker locker(&m_lineLock);
    YLoggerLineBuffer* line = formatLine(record, format, args);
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
    YLoggerLineBuffer* line = formatLine(record, format, args);
    return m_textOutput->appendBytes(line->bytes(), line->length());
}
