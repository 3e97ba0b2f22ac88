/*
 * Refuses data in both write paths and passes each kind of cancel to the same destination, held
 * through two separate references.
 */
#include "modules/HTTPProto/YHTTPChunkedOutputStream.h"

YHTTPChunkedOutputStream::YHTTPChunkedOutputStream(YOutputStream* destination) : m_destination(destination) {
    // Without a destination, or with one that lacks asynchronous writing, m_asyncDestination stays
    // null and cancelAsyncWrite does nothing.
    if (destination)
        m_asyncDestination = yQuery<MOutputStreamAsyncWrite>(destination);
}

YResult YHTTPChunkedOutputStream::write(const void*, uint64_t) {
    return kYResultFail;
}

void YHTTPChunkedOutputStream::cancel() {
    YOutputStream::cancel();
    if (m_destination)
        m_destination->cancel();
}

YResult YHTTPChunkedOutputStream::asyncWrite(YRunLoop*,
                                             const void*,
                                             uint64_t,
                                             YOutputStreamWriteCompletion*) {
    return kYResultNotImplemented;
}

void YHTTPChunkedOutputStream::cancelAsyncWrite() {
    if (m_asyncDestination)
        m_asyncDestination->cancelAsyncWrite();
}
