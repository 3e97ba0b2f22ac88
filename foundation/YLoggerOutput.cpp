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

// "[" + tag fitted to the column + "] " at out (at most kTagWidth + 3 bytes); answers the end.
char* putTagColumn(char* out, const char* tag) {
    *out++ = '[';
    size_t length = 0;
    while (length < YLoggerOutput::kTagWidth && tag[length] != 0)
        ++length;
    if (length > 0) {
        size_t end = length;
        // Cut inside a character: drop its leading bytes too (they would not decode).
        if (length == YLoggerOutput::kTagWidth && isContinuationByte(tag[length])) {
            while (end > 0 && isContinuationByte(tag[end]))
                --end;
        }
        memcpy(out, tag, end);
        memset(out + end, ' ', YLoggerOutput::kTagWidth - end);
        out += YLoggerOutput::kTagWidth;
    }
    *out++ = ']';
    *out++ = ' ';
    return out;
}

std::atomic<uint32_t> gLevelGeneration{0};

constexpr char kLowerHexDigits[] = "0123456789abcdef";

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

char* YLoggerOutput::putTimestamp(char* out, double time) {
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
    memcpy(out, cache.text, cache.length);
    return putDecimal(out + cache.length, milliseconds, 3);
}

void YLoggerOutput::formatTimestamp(MTextOutput* output, double time) {
    if (!showTime())
        return;
    char text[kTimestampRoom];
    char* end = putTimestamp(text, time);
    (void)output->appendBytes(text, static_cast<uint64_t>(end - text));
}

void YLoggerOutput::formatRecord(MTextOutput* output,
                                 const YLogRecord* record,
                                 const char* format,
                                 va_list args) {
    // The columns before the message go to the output in one append.
    char prefix[kTimestampRoom + 3 + 9 + kTagWidth + 3 + 20];
    char* at = prefix;
    const bool tagColumn = showTag();
    if (showDate() || showTime()) {
        if (!tagColumn)
            *at++ = '[';
        if (showTime())
            at = putTimestamp(at, record->time);
        if (!tagColumn)
            *at++ = ']';
        *at++ = ' ';
    }
    if (showThread()) {
        // "%08x ": the low 32 bits, eight lower-case digits.
        const auto id = static_cast<uint32_t>(record->threadId);
        for (int i = 0; i < 8; ++i)
            *at++ = kLowerHexDigits[(id >> (28 - 4 * i)) & 0xF];
        *at++ = ' ';
    }
    if (record->tag && tagColumn)
        at = putTagColumn(at, record->tag);
    if (record->object && showObject()) {
        // "[%p] ": the address in lower-case hexadecimal without leading zeros, as the formatter
        // writes it, laid out here since every record of the rotating log file has one.
        char digits[16];
        char* first = digits + sizeof digits;
        auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record->object));
        do {
            *--first = kLowerHexDigits[address & 0xF];
            address >>= 4;
        } while (address != 0);
        *at++ = '[';
        const size_t count = static_cast<size_t>(digits + sizeof digits - first);
        memcpy(at, first, count);
        at += count;
        *at++ = ']';
        *at++ = ' ';
    }
    if (at != prefix)
        (void)output->appendBytes(prefix, static_cast<uint64_t>(at - prefix));
    if (format)
        (void)output->appendUTF8Formatv(format, args);
}
