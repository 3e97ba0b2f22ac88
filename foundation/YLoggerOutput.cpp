#include "foundation/YLoggerOutput.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include "foundation/MTextOutput.h"
#include "foundation/YDate.h"

namespace {

bool isContinuationByte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// "[" + tag fitted to the column + "] ".
void appendTagColumn(MTextOutput* output, const char* tag) {
    char column[YLoggerOutput::kTagWidth + 3];
    column[0] = '[';
    size_t length = 0;
    while (length < YLoggerOutput::kTagWidth && tag[length] != 0)
        ++length;
    size_t end = length;
    if (length > 0) {
        // Cut inside a character: drop its leading bytes too (they would not decode).
        if (length == YLoggerOutput::kTagWidth && isContinuationByte(tag[length])) {
            while (end > 0 && isContinuationByte(tag[end]))
                --end;
        }
        memcpy(column + 1, tag, end);
        memset(column + 1 + end, ' ', YLoggerOutput::kTagWidth - end);
        length = YLoggerOutput::kTagWidth;
    }
    column[1 + length] = ']';
    column[2 + length] = ' ';
    (void)output->appendBytes(column, length + 3);
}

std::atomic<uint32_t> gLevelGeneration{0};

// value (not negative) in decimal with at least width digits, zero-padded; answers the end.
char* putDecimal(char* out, int value, int width) {
    char digits[12];
    int count = 0;
    unsigned rest = value < 0 ? 0u : static_cast<unsigned>(value);
    do {
        digits[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    while (count < width)
        digits[count++] = '0';
    while (count > 0)
        *out++ = digits[--count];
    return out;
}

}  // namespace

void YLoggerOutput::setMaxLevel(int32_t level) {
    m_maxLevel.store(level, std::memory_order_relaxed);
    // After the store: a logger that sees the new generation sees the new level as well.
    gLevelGeneration.fetch_add(1, std::memory_order_release);
}

uint32_t YLoggerOutput::levelGeneration() {
    return gLevelGeneration.load(std::memory_order_acquire);
}

void YLoggerOutput::formatTimestamp(MTextOutput* output, double time) {
    if (!showTime())
        return;
    const double whole = std::floor(time);
    int milliseconds = static_cast<int>((time - whole) * 1000.0);
    if (milliseconds > 999)
        milliseconds = 999;
    // The broken-down time of the last second this thread logged in: records come many a second,
    // and the conversion goes through the process-wide date lock (a UTC conversion on another
    // thread briefly empties TZ), which every logging thread would otherwise queue on.
    struct SecondCache {
        time_t second = 0;
        bool valid = false;
        struct tm local = {};
    };
    thread_local SecondCache cache;
    const time_t second = static_cast<time_t>(whole) + kYReferenceDateOffset;
    if (!cache.valid || cache.second != second) {
        cache.valid = yLocalTime(second, &cache.local);
        if (!cache.valid)
            cache.local = {};
        cache.second = second;
    }
    const struct tm& local = cache.local;
    // "%04d-%02d-%02d " then "%02d:%02d:%02d.%03d", written by hand: this runs for every record.
    char text[64];
    char* end = text;
    if (showDate()) {
        end = putDecimal(end, local.tm_year + 1900, 4);
        *end++ = '-';
        end = putDecimal(end, local.tm_mon + 1, 2);
        *end++ = '-';
        end = putDecimal(end, local.tm_mday, 2);
        *end++ = ' ';
    }
    end = putDecimal(end, local.tm_hour, 2);
    *end++ = ':';
    end = putDecimal(end, local.tm_min, 2);
    *end++ = ':';
    end = putDecimal(end, local.tm_sec, 2);
    *end++ = '.';
    end = putDecimal(end, milliseconds, 3);
    (void)output->appendBytes(text, static_cast<uint64_t>(end - text));
}

void YLoggerOutput::formatRecord(MTextOutput* output,
                                 const YLogRecord* record,
                                 const char* format,
                                 va_list args) {
    const bool tagColumn = showTag();
    if (showDate() || showTime()) {
        if (!tagColumn)
            (void)output->appendBytes("[", 1);
        formatTimestamp(output, record->time);
        if (tagColumn)
            (void)output->appendBytes(" ", 1);
        else
            (void)output->appendBytes("] ", 2);
    }
    if (showThread()) {
        // "%08x ": the low 32 bits, eight lower-case digits.
        static constexpr char kHexDigits[] = "0123456789abcdef";
        const auto id = static_cast<uint32_t>(record->threadId);
        char text[9];
        for (int i = 0; i < 8; ++i)
            text[i] = kHexDigits[(id >> (28 - 4 * i)) & 0xF];
        text[8] = ' ';
        (void)output->appendBytes(text, sizeof text);
    }
    if (record->tag && tagColumn)
        appendTagColumn(output, record->tag);
    if (record->object && showObject())
        (void)output->appendUTF8Format("[%p] ", record->object);
    if (format)
        (void)output->appendUTF8Formatv(format, args);
}
