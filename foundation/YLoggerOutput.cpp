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
    // The stamp's text up to the milliseconds for the last second this thread logged in: records
    // come many a second, and the conversion goes through the process-wide date lock (a UTC
    // conversion on another thread briefly empties TZ), which every logging thread would otherwise
    // queue on.
    struct SecondCache {
        time_t second = 0;
        bool valid = false;
        bool withDate = false;
        uint8_t length = 0;
        char text[32] = {};
    };
    thread_local SecondCache cache;
    const time_t second = static_cast<time_t>(whole) + kYReferenceDateOffset;
    const bool withDate = showDate();
    if (!cache.valid || cache.second != second || cache.withDate != withDate) {
        struct tm local = {};
        // A failed conversion prints zeros and is tried again by the next record.
        const bool converted = yLocalTime(second, &local);
        if (!converted)
            local = {};
        // "%04d-%02d-%02d " then "%02d:%02d:%02d.", written by hand.
        char* end = cache.text;
        if (withDate) {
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
        cache.length = static_cast<uint8_t>(end - cache.text);
        cache.second = second;
        cache.withDate = withDate;
        cache.valid = converted;
    }
    char text[sizeof cache.text + 3];
    memcpy(text, cache.text, cache.length);
    char* end = putDecimal(text + cache.length, milliseconds, 3);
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
    if (record->object && showObject()) {
        // "[%p] ": the address in lower-case hexadecimal without leading zeros, as the formatter
        // writes it, laid out here since every record of the rotating log file has one.
        static constexpr char kHexDigits[] = "0123456789abcdef";
        char text[2 + 16 + 2];
        char* end = text + sizeof text;
        *--end = ' ';
        *--end = ']';
        auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record->object));
        do {
            *--end = kHexDigits[address & 0xF];
            address >>= 4;
        } while (address != 0);
        *--end = '[';
        (void)output->appendBytes(end, static_cast<uint64_t>(text + sizeof text - end));
    }
    if (format)
        (void)output->appendUTF8Formatv(format, args);
}
