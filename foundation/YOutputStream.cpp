/*
 * Gives output streams their common base: a gather write built on the subclass's own write, and a
 * cancelled flag, time-out and byte counter read and changed under one lock. Cancelling here only
 * sets the flag, which a write loop sees when it next tests isCancelled.
 */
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

YResult YOutputStream::writeGather(const YWritePiece* pieces, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        if (pieces[i].length == 0)
            continue;
        // A failure ends the gather at this piece; earlier pieces stay accepted, and the result
        // does not tell how many.
        const YResult result = write(pieces[i].bytes, pieces[i].length);
        if (result < 0)
            return result;
    }
    return kYResultOK;
}

YResult YOutputStream::writeWithoutWaiting(const YWritePiece*, uint64_t, uint64_t* accepted) {
    *accepted = 0;
    return kYResultNotImplemented;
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
