/*
 * Collects formatted log records as strings in a bounded list: write fills a reusable text sink
 * and moves its string into the list, and lines copies that list under the same lock.
 */
#include "foundation/YLoggerOutputMemory.h"

#include "foundation/YArray.h"
#include "foundation/YLocker.h"
#include "foundation/YMutableString.h"
#include "foundation/YTextToString.h"

YLoggerOutputMemory::YLoggerOutputMemory(int32_t level, int64_t maximumLines)
    : YInherits(level),
      m_maximumLines(maximumLines),
      m_lines(YMutableArray::array()),
      m_textOutput(YTextToString::textToString(YMutableString::string())) {
    // Without this flag the logger could drop records above every output's maximum level before
    // write sees them.
    setWritesEveryLevel();
}

YLoggerOutputMemory::~YLoggerOutputMemory() {}

YSmartPtr<YLoggerOutputMemory> YLoggerOutputMemory::output(int32_t level, int64_t maximumLines) {
    return YSmartPtr<YLoggerOutputMemory>(new YLoggerOutputMemory(level, maximumLines));
}

YResult YLoggerOutputMemory::write(const YLogRecord* record, const char* format, va_list args) {
    m_lock.lock();
    formatRecord(m_textOutput.get(), record, format, args);
    m_lines->addObject(m_textOutput->string());
    // With a maximum of 3, the fourth line makes the count 4, so one removal restores 3.
    while (m_maximumLines > 0 && m_lines->count() > static_cast<uint64_t>(m_maximumLines))
        m_lines->removeFirstObject();
    // Without a fresh string the next record's text would run on from this one.
    m_textOutput->setString(YMutableString::string());
    m_lock.unlock();
    return kYResultOK;
}

YSmartPtr<YArray> YLoggerOutputMemory::lines() {
    m_lock.lock();
    YSmartPtr<YArray> snapshot = YArray::arrayWithArray(m_lines);
    m_lock.unlock();
    return snapshot;
}
