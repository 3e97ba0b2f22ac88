#include "foundation/YOutputStream.h"

#include "foundation/YStreamPrivate.h"

YOutputStream::YOutputStream() {}

YOutputStream::~YOutputStream() {}

void YOutputStream::cancel() {
    YStreamLockHolder holder(&m_streamLock);
    m_cancelled = true;
}

void YOutputStream::setTimeout(double seconds) {
    YStreamLockHolder holder(&m_streamLock);
    m_timeout = seconds;
}

uint64_t YOutputStream::bytesWritten() {
    YStreamLockHolder holder(&m_streamLock);
    return m_bytesWritten;
}

bool YOutputStream::isCancelled() {
    YStreamLockHolder holder(&m_streamLock);
    return m_cancelled;
}

double YOutputStream::timeout() {
    YStreamLockHolder holder(&m_streamLock);
    return m_timeout;
}

void YOutputStream::addBytesWritten(uint64_t n) {
    YStreamLockHolder holder(&m_streamLock);
    m_bytesWritten += n;
}
