#pragma once

#include <cstdint>

#include "foundation/MOutputStreamAsyncWrite.h"
#include "foundation/YOutputStream.h"
#include "foundation/YSmartPtr.h"

class YRunLoop;

// Placeholder output side of the chunked transfer coding: chunked bodies are only ever read in
// this system (YHTTPChunkedInputStream), so both writes refuse (write -1, asyncWrite -7) and send
// nothing. Cancelling reaches the destination.
//
// Threads: any; the fields are set once by the constructor.
//
// Slots: YOutputStream's, with write and cancel overridden; MOutputStreamAsyncWrite's asyncWrite
// and cancelAsyncWrite.
Y_STATICS(YHTTPChunkedOutputStream);

class YHTTPChunkedOutputStream final
    : public YInheritsImplements1<YOutputStream,
                                  MOutputStreamAsyncWrite,
                                  YHTTPChunkedOutputStream_statics::typeNameVal> {
public:
    // Retains the destination and its asynchronous write (null when it has none).
    explicit YHTTPChunkedOutputStream(YOutputStream* destination);
    YHTTPChunkedOutputStream(const YHTTPChunkedOutputStream&) = delete;
    YHTTPChunkedOutputStream& operator=(const YHTTPChunkedOutputStream&) = delete;

    // -1; nothing is written.
    [[nodiscard]] YResult write(const void* bytes, uint64_t length) override;
    // Sets this stream's flag, then cancels the destination.
    void cancel() override;
    // -7; nothing is queued and the completion is never performed.
    [[nodiscard]] YResult asyncWrite(YRunLoop* runLoop,
                                     const void* bytes,
                                     uint64_t length,
                                     YOutputStreamWriteCompletion* completion) override;
    // Forwarded to the destination's asynchronous write.
    void cancelAsyncWrite() override;

private:
    YSmartPtr<YOutputStream> m_destination;
    YSmartPtr<MOutputStreamAsyncWrite> m_asyncDestination;
};
