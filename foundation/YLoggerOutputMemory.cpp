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
    setWritesEveryLevel();
    yInitRecursiveMutex(&m_lock);
}

YLoggerOutputMemory::~YLoggerOutputMemory() {
    pthread_mutex_destroy(&m_lock);
}

YSmartPtr<YLoggerOutputMemory> YLoggerOutputMemory::output(int32_t level, int64_t maximumLines) {
    return YSmartPtr<YLoggerOutputMemory>(new YLoggerOutputMemory(level, maximumLines));
}

YResult YLoggerOutputMemory::write(const YLogRecord* record, const char* format, va_list args) {
    pthread_mutex_lock(&m_lock);
    formatRecord(m_textOutput.get(), record, format, args);
    m_lines->addObject(m_textOutput->string());
    while (m_maximumLines > 0 && m_lines->count() > static_cast<uint64_t>(m_maximumLines))
        m_lines->removeFirstObject();
    m_textOutput->setString(YMutableString::string());
    pthread_mutex_unlock(&m_lock);
    return kYResultOK;
}

YSmartPtr<YArray> YLoggerOutputMemory::lines() {
    pthread_mutex_lock(&m_lock);
    YSmartPtr<YArray> snapshot = YArray::arrayWithArray(m_lines);
    pthread_mutex_unlock(&m_lock);
    return snapshot;
}
