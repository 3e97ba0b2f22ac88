/*
 * Carries log records from the framework's free functions to a list of outputs. An entry point
 * finds the shared logger, made on first use and released at exit, and hands format and arguments
 * to log(). There a packed threshold refuses, without the mutex, what no output would write; other
 * records are offered to each output in turn with the mutex held, unless their tag is muted.
 * Changes to the output list take the same mutex and recompute the threshold. A per-thread depth
 * counter drops records logged from within an output.
 */
#include "foundation/YLogger.h"

#include <cstdlib>
#include <string>

#include "foundation/MTextOutput.h"
#include "foundation/YArray.h"
#include "foundation/YDate.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YFileHandle.h"
#include "foundation/YFileOutputStream.h"
#include "foundation/YLocker.h"
#include "foundation/YLoggerOutput.h"
#include "foundation/YLoggerOutputMemory.h"
#include "foundation/YLoggerOutputStream.h"
#include "foundation/YLoggerPrivate.h"
#include "foundation/YOutputStream.h"
#include "foundation/YSet.h"
#include "foundation/YString.h"
#include "foundation/YThread.h"

int32_t consoleLogLevel = 2;

namespace {

// Guards the creation of the shared logger (recursive: the constructor may log).
constinit YRecursiveMutex gCreationMutex;
// The shared logger, one reference; read without the mutex on the fast path.
std::atomic<YLogger*> gLoggerShared{nullptr};
// Under gCreationMutex: the shared logger is being built (records logged meanwhile are dropped),
// and the exit handler has run (no new shared logger is made: static destructors that log after
// it lose their records).
bool gCreating = false;
bool gExited = false;

thread_local int tReentryDepth = 0;

// Logged at debug level, so under an info console alone these lines are refused early in log().
void reportFailure(const char* file, int line, YResult code, const char* name) {
    logMessage(nullptr, nullptr, kYLogLevelDebug, "Fail %s:%d with %d (%s)", file, line, code, name);
}

void releaseAtExit() {
    {
        YLocker locker(&gCreationMutex);
        // Set under the mutex and before the release: a creation already under way finishes first
        // and its logger is released below, while a later attempt sees the flag and makes none.
        gExited = true;
    }
    YLogger::releaseSharedLogger();
}

// The static initialiser of the logger: failure lines of the whole framework go through it, and
// the shared logger is released when the process exits.
struct LoggerInstaller {
    LoggerInstaller() {
        ySetFailureReporter(reportFailure);
        // Registered during static initialisation, so the handler runs after the destructors of
        // statics constructed later and before those of statics constructed earlier.
        atexit(releaseAtExit);
    }
} gLoggerInstaller;

// Generation and level share one word so that a single atomic load gives a matching pair:
// generation 3 with level 2 is 0x0000000300000002. The level passes through uint32_t first, or a
// negative one would sign-extend over the generation.
constexpr uint64_t packAdmit(uint32_t generation, int32_t level) {
    return (static_cast<uint64_t>(generation) << 32) | static_cast<uint32_t>(level);
}

// One row of the debug console's hex dump: offset ("%4.4X"), two spaces, the bytes in hexadecimal
// in groups of four separated by a space, a space (two after a full group), the bytes as text.
void formatHexRow(char* line, const uint8_t* data, int32_t count, int32_t offset) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    char digits[8];
    int digitCount = 0;
    uint32_t value = static_cast<uint32_t>(offset);
    // Digits come out lowest first and are reversed below: 0x1A0 is collected as 0, A, 1, padded
    // with 0 and written as "01A0". Eight places hold any 32-bit value.
    do {
        digits[digitCount++] = kHexDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (digitCount < 4)
        digits[digitCount++] = '0';
    size_t at = 0;
    while (digitCount > 0)
        line[at++] = digits[--digitCount];
    line[at++] = ' ';
    line[at++] = ' ';
    for (int32_t i = 0; i < count; ++i) {
        if (i > 0 && i % 4 == 0)
            line[at++] = ' ';
        line[at++] = kHexDigits[data[i] >> 4];
        line[at++] = kHexDigits[data[i] & 0xF];
    }
    line[at++] = ' ';
    // Five bytes give "41424344 45" and one space, sixteen give four groups and two spaces. Short
    // rows are not padded, so their text starts further left than in full rows.
    if (count % 4 == 0)
        line[at++] = ' ';
    for (int32_t i = 0; i < count; ++i)
        line[at++] = data[i] >= 0x20 && data[i] <= 0x7E ? static_cast<char>(data[i]) : '.';
    line[at] = 0;
}

}  // namespace

// --- Re-entry scope ------------------------------------------------------------------------------

YLoggerReentryScope::YLoggerReentryScope() {
    // A count rather than a flag, so that leaving an inner scope does not end an outer one on the
    // same thread.
    ++tReentryDepth;
}

YLoggerReentryScope::~YLoggerReentryScope() {
    --tReentryDepth;
}

bool YLoggerReentryScope::isActive() {
    return tReentryDepth > 0;
}

// --- Entry points --------------------------------------------------------------------------------

namespace {

// The shared logger for one call: no reference is taken on the fast path (the shared logger is
// only released at exit, when no other thread logs).
template <class Body>
void withSharedLogger(Body&& body) {
    if (YLogger* logger = gLoggerShared.load(std::memory_order_acquire)) {
        body(logger);
        return;
    }
    // Slow path, for the first record or after the release. The pointer is null during
    // construction and after exit, and the record is then dropped.
    YSmartPtr<YLogger> logger = YLogger::sharedLogger();
    if (logger)
        body(logger.get());
}

}  // namespace

void logMessage(const char* tag, const void* object, int32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    withSharedLogger([&](YLogger* logger) { logger->log(level, tag, object, format, args); });
    va_end(args);
}

void logMessageWithArguments(const char* tag,
                             const void* object,
                             int32_t level,
                             const char* format,
                             va_list args) {
    withSharedLogger([&](YLogger* logger) { logger->log(level, tag, object, format, args); });
}

void logObject(const char* tag, const void* object, int32_t level, YObject* value) {
    logMessage(tag, object, level, "%N", value);
}

void logAction(const char* format, ...) {
    // The prefix holds no directives, so the arguments still match the format; a null format logs
    // the prefix alone. The string must live until log() returns, since the outputs are given its
    // characters.
    const std::string prefixed = std::string("action: ") + (format ? format : "");
    va_list args;
    va_start(args, format);
    withSharedLogger(
        [&](YLogger* logger) { logger->log(kYLogLevelInfo, nullptr, nullptr, prefixed.c_str(), args); });
    va_end(args);
}

void logHexDump(const char* tag, const void* object, int32_t level, const void* bytes, int32_t length) {
    if (!bytes || length <= 0)
        return;
    const auto* data = static_cast<const uint8_t*>(bytes);
    for (int32_t offset = 0; offset < length; offset += 16) {
        // For a length of 20 the rows start at 0 and 16 and hold 16 and 4 bytes.
        const int32_t count = length - offset < 16 ? length - offset : 16;
        // Offset (8 digits at most) + 2, 32 hex digits + 3 separators, 2, 16 characters, zero.
        char line[8 + 2 + 35 + 2 + 16 + 1];
        formatHexRow(line, data + offset, count, offset);
        // The row goes through "%s" because its text column may contain a percent sign.
        logMessage(tag, object, level, "%s", line);
    }
}

// --- Shared logger -------------------------------------------------------------------------------

YLogger::YLogger() : m_outputs(YMutableArray::array()) {
    YSmartPtr<MTextOutput> console = debugConsoleOutput();
    // Going through the setter also lists the console in m_outputs and computes the admit level,
    // which log() relies on.
    setConsoleOutput(YLoggerOutputDebug::output(console, kYLogLevelInfo, false, false));
}

YLogger::~YLogger() {
    m_consoleOutput = nullptr;
    m_stdErrOutput = nullptr;
    m_stdOutOutput = nullptr;
    m_memoryOutput = nullptr;
    m_outputs = nullptr;
    m_mutedTags = nullptr;
}

YSmartPtr<YLogger> YLogger::sharedLogger() {
    if (YLogger* logger = gLoggerShared.load(std::memory_order_acquire))
        return YSmartPtr<YLogger>(logger);
    YLocker locker(&gCreationMutex);
    // Looked up again under the mutex, as another thread may have created the logger since the
    // first load; the mutex supplies the ordering, so relaxed is enough.
    YLogger* logger = gLoggerShared.load(std::memory_order_relaxed);
    // Other threads wait at the mutex during a creation. The creating thread itself gets through,
    // the mutex being recursive, and gCreating then gives it null instead of a second logger.
    if (!logger && !gExited && !gCreating) {
        gCreating = true;
        logger = new YLogger();
        logger->retain();  // the process-wide reference
        // Published only once constructed; the release store pairs with the acquire loads of the
        // fast paths, so they see a finished object.
        gLoggerShared.store(logger, std::memory_order_release);
        gCreating = false;
    }
    return YSmartPtr<YLogger>(logger);
}

YSmartPtr<YLogger> YLogger::newLogger() {
    // Not stored in gLoggerShared, so the free functions do not write to it.
    return YSmartPtr<YLogger>(new YLogger());
}

void YLogger::releaseSharedLogger() {
    YLogger* logger = nullptr;
    {
        YLocker locker(&gCreationMutex);
        // The exchange hands the process-wide reference to one caller only; a second call finds
        // null and releases nothing.
        logger = gLoggerShared.exchange(nullptr, std::memory_order_acq_rel);
    }
    if (!logger)
        return;
    // A count above one means someone else still holds the logger, which then outlives this call.
    // The warning uses debugPrint because the shared pointer is already cleared.
    if (logger->retainCount() > 1 && consoleLogLevel > kYLogLevelInfo)
        debugPrint("[YLogger] warn clean with retain count > 1");
    logger->release();
}

// --- Dispatch ------------------------------------------------------------------------------------

void YLogger::log(int32_t level, const char* tag, const void* object, const char* format, va_list args) {
    // Fast refusal of a record no output writes (the common debug line under an info console).
    const uint64_t admit = m_admit.load(std::memory_order_acquire);
    // The low half is the highest level an output writes, cast back to signed because an empty
    // list gives INT32_MIN. A differing generation means some output's level has changed since, so
    // the threshold cannot be trusted and the record goes on.
    if (level > static_cast<int32_t>(static_cast<uint32_t>(admit)) &&
        static_cast<uint32_t>(admit >> 32) == YLoggerOutput::levelGeneration())
        return;
    // An output that logs while writing would otherwise come back here without end, as the
    // recursive mutex admits its own thread. The depth belongs to the thread, so this holds across
    // different loggers too.
    if (YLoggerReentryScope::isActive())
        return;
    YLoggerReentryScope inside;
    YLocker locker(&m_mutex);
    // Recomputed with the mutex held because it walks m_outputs. The record is not tested against
    // the new threshold; the outputs are offered it regardless.
    if (static_cast<uint32_t>(admit >> 32) != YLoggerOutput::levelGeneration())
        updateAdmitLevel();
    if (isMuted(tag))
        return;
    // Filled once, so that the outputs agree on time and thread. It lives on this stack frame and
    // is valid only during write().
    YLogRecord record;
    record.time = referenceTimeNow();
    record.level = level;
    record.tag = tag;
    record.object = object;
    record.threadId = static_cast<uint64_t>(YThread::currentThreadId());
    const uint64_t count = m_outputs->count();
    // The mutex keeps other threads from changing the list while its entries are used without a
    // reference. It does not hold back this thread, so an output's write must leave the list
    // alone.
    for (uint64_t i = 0; i < count; ++i) {
        auto* output = static_cast<YLoggerOutput*>(m_outputs->objectAtIndexNoRetain(i));
        va_list copy;
        // Formatting consumes a va_list, so each output needs its own copy; args itself stays
        // untouched for the next one.
        va_copy(copy, args);
        (void)output->write(&record, format, copy);
        va_end(copy);
    }
}

void YLogger::logInfo(const char* tag, const void* object, const char* format, ...) {
    va_list args;
    va_start(args, format);
    log(kYLogLevelInfo, tag, object, format, args);
    va_end(args);
}

void YLogger::logWithLevel(int32_t level, const char* tag, const void* object, const char* format, ...) {
    va_list args;
    va_start(args, format);
    log(level, tag, object, format, args);
    va_end(args);
}

// Called with m_mutex held, which guards the set. The lookup uses a newly made string, so it
// depends on strings comparing by content. A null tag cannot be muted.
bool YLogger::isMuted(const char* tag) {
    if (!tag || !m_mutedTags || m_mutedTags->count() == 0)
        return false;
    YSmartPtr<YString> text = YString::stringWithUTF8String(tag);
    return text && m_mutedTags->containsObject(text);
}

void YLogger::updateAdmitLevel() {
    // The generation first: a level changed after this read makes the result stale at once.
    const uint32_t generation = YLoggerOutput::levelGeneration();
    // With an info and a debug output the result is the debug level; one output that writes every
    // level gives INT32_MAX, so nothing is refused early. Callers hold m_mutex.
    int32_t highest = INT32_MIN;
    const uint64_t count = m_outputs->count();
    for (uint64_t i = 0; i < count; ++i) {
        auto* output = static_cast<YLoggerOutput*>(m_outputs->objectAtIndexNoRetain(i));
        const int32_t level = output->writesEveryLevel() ? INT32_MAX : output->maxLevel();
        if (level > highest)
            highest = level;
    }
    m_admit.store(packAdmit(generation, highest), std::memory_order_release);
}

// --- Outputs -------------------------------------------------------------------------------------

YResult YLogger::addOutput(YLoggerOutput* output) {
    if (!output)
        return kYResultInvalidArguments;
    YLocker locker(&m_mutex);
    // Duplicates are not checked for: an output added twice is offered each record twice.
    m_outputs->addObject(output);
    updateAdmitLevel();
    return kYResultOK;
}

YSmartPtr<YLoggerOutputStream> YLogger::createStreamOutput(int32_t level, YOutputStream* stream) {
    // Only makes the output; it receives nothing until passed to addOutput.
    return YLoggerOutputStream::outputWithStream(level, stream);
}

YSmartPtr<YLoggerOutputStream> YLogger::createFileOutput(int32_t level, YString* path) {
    YSmartPtr<YFileHandle> handle;
    // Appending comes first so that an existing log is continued; opening for writing is tried
    // only when that fails, and null is returned when both do.
    if (YFileHandle::createFileHandleForAppendingAtPath(path, &handle) < 0 &&
        YFileHandle::createFileHandleForWritingAtPath(path, &handle) < 0)
        return nullptr;
    YSmartPtr<YFileOutputStream> stream = YFileOutputStream::outputStreamWithFileHandle(handle);
    if (!stream)
        return nullptr;
    return YLoggerOutputStream::outputWithStream(level, stream);
}

void YLogger::removeFromList(YLoggerOutput* output) {
    if (!output)
        return;
    // Walks backwards because a removal shifts only entries already visited. Each occurrence of
    // the output goes, including one put there by addOutput.
    for (uint64_t i = m_outputs->count(); i > 0; --i) {
        if (m_outputs->objectAtIndexNoRetain(i - 1) == output)
            m_outputs->removeObjectAtIndex(i - 1);
    }
}

// Callers hold m_mutex. The old output leaves the list and the new one joins at its end, so it
// writes after the others; null just removes.
void YLogger::replaceOutput(YSmartPtr<YLoggerOutput>* field, YLoggerOutput* output) {
    YSmartPtr<YLoggerOutput> keep(output);  // the new one may be the old one
    removeFromList(field->get());
    *field = output;
    if (output)
        m_outputs->addObject(output);
    updateAdmitLevel();
}

void YLogger::setConsoleOutput(YLoggerOutput* output) {
    YLocker locker(&m_mutex);
    replaceOutput(&m_consoleOutput, output);
}

void YLogger::setStdErrOutput(YLoggerOutput* output) {
    YLocker locker(&m_mutex);
    replaceOutput(&m_stdErrOutput, output);
}

void YLogger::setStdOutOutput(YLoggerOutput* output) {
    YLocker locker(&m_mutex);
    replaceOutput(&m_stdOutOutput, output);
}

YSmartPtr<YLoggerOutput> YLogger::consoleOutput() {
    YLocker locker(&m_mutex);
    // The reference is taken under the mutex, so a setter on another thread cannot release the
    // output between the read and the retain.
    return m_consoleOutput;
}

YSmartPtr<YLoggerOutput> YLogger::stdErrOutput() {
    YLocker locker(&m_mutex);
    return m_stdErrOutput;
}

YSmartPtr<YLoggerOutput> YLogger::stdOutOutput() {
    YLocker locker(&m_mutex);
    return m_stdOutOutput;
}

void YLogger::setMemoryLineCount(int32_t count) {
    YLocker locker(&m_mutex);
    YSmartPtr<YLoggerOutput> memory;
    // A count of zero or less leaves memory null, which removes the current memory output.
    // Otherwise a new one replaces it, without taking over the lines held so far; being at debug
    // level, it also lets debug records past the early refusal.
    if (count > 0) {
        memory = YLoggerOutputMemory::output(kYLogLevelDebug, count);
        memory->setShowDate(true);
        memory->setShowTime(true);
        memory->setShowThread(true);
        memory->setShowTag(true);
        memory->setShowObject(true);
    }
    replaceOutput(&m_memoryOutput, memory);
}

YSmartPtr<YArray> YLogger::memoryLines() {
    YLocker locker(&m_mutex);
    auto* memory = yQuery<YLoggerOutputMemory>(m_memoryOutput.get());
    return memory ? memory->lines() : nullptr;
}

void YLogger::muteTag(YString* tag) {
    if (!tag)
        return;
    YLocker locker(&m_mutex);
    // Made at the first muting; until then isMuted answers without building a string.
    if (!m_mutedTags)
        m_mutedTags = YMutableSet::set();
    // A copy: a mutable string changed later must not change a member of the set.
    YSmartPtr<YObject> copy = tag->copy();
    m_mutedTags->addObject(copy);
}

YSmartPtr<YArray> YLogger::outputs() {
    YLocker locker(&m_mutex);
    // Callers get an array made from m_outputs, not m_outputs itself, which may be touched only
    // with the mutex held.
    return YArray::arrayWithArray(m_outputs);
}
