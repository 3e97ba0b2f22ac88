/*
 * Writes diagnostic text to one shared standard-output sink, which is created on first use. The
 * formatted prints put a local-time prefix, the text and a newline on the sink as separate
 * appends, with no lock held across them, so another thread's output can land in the middle of a
 * line. The hex dump instead assembles a whole row in a local array before handing it on.
 * Assertions and the stopwatch build on the formatted prints, while consoleLogLevel gates the hex
 * dump and the stopwatch report.
 */
#include "foundation/YDebugConsole.h"

#include <ctime>

#include "foundation/MTextOutput.h"
#include "foundation/YDate.h"
#include "foundation/YFileOutputStream.h"
#include "foundation/YObject.h"
#include "foundation/YString.h"
#include "foundation/YTextToStream.h"

// consoleLogLevel is defined with the logger (foundation/YLogger.cpp).

// --- Shared output -------------------------------------------------------------------------------

YSmartPtr<MTextOutput> debugConsoleOutput() {
    // Created once, thread-safely (a function-local static), and deliberately never released: prints
    // from other objects' static destructors at exit must still find it. Its handle never closes
    // descriptor 1 anyway.
    static MTextOutput* const shared = [] {
        YSmartPtr<YTextToStream> output =
            YTextToStream::textToStream(YFileOutputStream::outputStreamToStandardOutput());
        MTextOutput* sink = output.get();
        // The smart pointer above drops its reference when the lambda returns; without this extra
        // one the static would be left pointing at a destroyed sink.
        sink->retain();  // the process-wide reference
        return sink;
    }();
    return YSmartPtr<MTextOutput>(shared);
}

// --- Prints --------------------------------------------------------------------------------------

namespace {

void printTimestamp(MTextOutput* output) {
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local = {};
    const time_t seconds = now.tv_sec;
    // Through the date lock: a UTC conversion on another thread briefly empties TZ.
    yLocalTime(seconds, &local);
    // Integer division truncates, so 999999999 ns gives 999 and the field never needs a fourth
    // digit.
    const int milliseconds = static_cast<int>(now.tv_nsec / 1000000);
    (void)output->appendUTF8Format("%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min, local.tm_sec,
                                   milliseconds);
}

// Only differences between two readings mean anything. Unlike the wall clock used for the prefix,
// this one does not jump when the system time is set.
double monotonicSeconds() {
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

void debugPrintWithArguments(YString* format, va_list args) {
    YSmartPtr<MTextOutput> output = debugConsoleOutput();
    printTimestamp(output);
    (void)output->appendFormatv(format, args);
    (void)output->appendCharacter(u'\n');
}

void debugPrintWithArguments(const char* format, va_list args) {
    YSmartPtr<MTextOutput> output = debugConsoleOutput();
    printTimestamp(output);
    (void)output->appendUTF8Formatv(format, args);
    (void)output->appendCharacter(u'\n');
}

// The argument list is opened and closed here; the va_list overload only consumes it and leaves
// va_end to its caller.
void debugPrint(YString* format, ...) {
    va_list args;
    va_start(args, format);
    debugPrintWithArguments(format, args);
    va_end(args);
}

void debugPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    debugPrintWithArguments(format, args);
    va_end(args);
}

// Null text still produces the newline, so the result is an empty line.
void debugPrintLine(const char* text) {
    YSmartPtr<MTextOutput> output = debugConsoleOutput();
    if (text)
        (void)output->appendUTF8(text);
    (void)output->appendCharacter(u'\n');
}

void debugPrintString(YString* string) {
    if (!string)
        return;
    (void)debugConsoleOutput()->appendString(string);
}

void debugPrintObject(YObject* object) {
    if (!object) {
        (void)debugConsoleOutput()->appendUTF8("NULL");
        return;
    }
    // An object whose description is null prints nothing, because debugPrintString ignores null;
    // "NULL" stands for a null object only.
    YSmartPtr<YString> description = object->description();
    debugPrintString(description);
}

// --- Hex dump ------------------------------------------------------------------------------------

namespace {

constexpr int32_t kBytesPerRow = 16;
constexpr char kDebugConsoleHexDigits[] = "0123456789ABCDEF";

// Printable in the POSIX locale: exactly the ASCII graphic characters and space.
bool isPrintableByte(uint8_t byte) {
    return byte >= 0x20 && byte <= 0x7E;
}

// Appends the hexadecimal digits of value, at least minDigits of them (the "%4.4X" of the offset).
size_t appendHex(char* out, uint32_t value, int minDigits) {
    // Eight digits hold any 32-bit value; minDigits must not exceed 8 either, or the padding would
    // overrun the array.
    char digits[8];
    int count = 0;
    // Digits come out lowest first and are reversed below: 0x1A0 with minDigits 4 collects 0, A,
    // 1, is padded with 0 and ends as "01A0". Testing at the end lets zero yield a digit.
    do {
        digits[count++] = kDebugConsoleHexDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (count < minDigits)
        digits[count++] = '0';
    size_t at = 0;
    while (count > 0)
        out[at++] = digits[--count];
    return at;
}

}  // namespace

void debugHexDump(const void* bytes, int32_t length, int32_t level) {
    if (consoleLogLevel < level || !bytes || length <= 0)
        return;
    const auto* data = static_cast<const uint8_t*>(bytes);
    for (int32_t offset = 0; offset < length; offset += kBytesPerRow) {
        // The last row may be short: a length of 20 gives rows of 16 and 4 bytes.
        const int32_t count = length - offset < kBytesPerRow ? length - offset : kBytesPerRow;
        // Offset (8 digits at most) + 2, 32 hex digits + 3 separators, 2, 16 characters, zero.
        char line[8 + 2 + 35 + 2 + 16 + 1];
        size_t at = appendHex(line, static_cast<uint32_t>(offset), 4);
        line[at++] = ' ';
        line[at++] = ' ';
        for (int32_t i = 0; i < count; ++i) {
            if (i > 0 && i % 4 == 0)
                line[at++] = ' ';
            const uint8_t byte = data[offset + i];
            line[at++] = kDebugConsoleHexDigits[byte >> 4];
            line[at++] = kDebugConsoleHexDigits[byte & 0xF];
        }
        line[at++] = ' ';
        // The loop puts a separator only before a following group, so a complete last group gets
        // its own here. A row of 16 or 4 bytes has two spaces before the text, a row of 5 has one.
        // Short rows are not padded, so their text starts further left.
        if (count % 4 == 0)
            line[at++] = ' ';
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t byte = data[offset + i];
            line[at++] = isPrintableByte(byte) ? static_cast<char>(byte) : '.';
        }
        line[at] = 0;
        debugPrintLine(line);
    }
}

void debugHexDumpInfo(const void* bytes, int32_t length) {
    debugHexDump(bytes, length, 2);
}

// --- Assertions and stopwatch --------------------------------------------------------------------

void debugAssert(bool condition, const char* file, int32_t line) {
    if (!condition)
        debugPrint("ASSERTION FAILED at %s:%d", file, line);
}

void debugAssertWithFormat(bool condition, const char* file, int32_t line, const char* format, ...) {
    if (condition)
        return;
    debugPrint("ASSERTION FAILED at %s:%d:", file, line);
    // Appending directly, rather than through debugPrint, keeps a second timestamp off the message
    // line.
    YSmartPtr<MTextOutput> output = debugConsoleOutput();
    va_list args;
    va_start(args, format);
    (void)output->appendUTF8Formatv(format, args);
    va_end(args);
    (void)output->appendCharacter(u'\n');
}

void YDebugStopwatch::start() {
    m_start = monotonicSeconds();
}

// Leaves the start time alone, so repeated reports all measure from the latest start().
void YDebugStopwatch::report() {
    if (consoleLogLevel > 2)
        debugPrint("%s timeout %f", m_name, monotonicSeconds() - m_start);
}
