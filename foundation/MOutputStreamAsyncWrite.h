#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"

class YOutputStream;
class YRunLoop;

// Completion of an asynchronous write: performed on the run loop given to asyncWrite with (the
// stream, the write's result: 0 when every queued byte was sent, -103 when the peer hung up, -1 on
// an error event, or the failure code of the layer below).
using YOutputStreamWriteCompletion = YSelectorOf<void(YSmartPtr<YOutputStream>, YResult)>;

// The asynchronous write of an output stream: bytes are queued at once and drained on a run loop
// as the transport accepts them, so the caller's thread never waits for the peer. Implemented by
// the socket output stream and the streams built over it (TLS, record encryption, WebSocket).
//
// Ownership: the stream copies the bytes; it retains the completion until it is performed or
// dropped. Threads: asyncWrite and cancelAsyncWrite may be called from any thread, the completion
// from inside included (it is performed without the stream's locks held).
//
// Interface slots after MObject's six: 6 asyncWrite, 7 cancelAsyncWrite.
class MOutputStreamAsyncWrite : public MObject {
public:
    Y_INTERFACE(MOutputStreamAsyncWrite, MObject);

    // Slot 6: queues `length` bytes behind any still pending and answers 0, or a negative code at
    // once (then nothing is queued and the completion is never performed). Later the completion
    // (replacing the one of an earlier call, which is released without being performed) is
    // performed once on `runLoop`'s thread with the result of the write.
    [[nodiscard]] virtual YResult asyncWrite(YRunLoop* runLoop,
                                             const void* bytes,
                                             uint64_t length,
                                             YOutputStreamWriteCompletion* completion) = 0;
    // Slot 7: stops draining and drops the completion without performing it. Bytes still pending
    // stay queued and go out first with the next asyncWrite.
    virtual void cancelAsyncWrite() = 0;

protected:
    MOutputStreamAsyncWrite() = default;
    ~MOutputStreamAsyncWrite() override = default;
};
