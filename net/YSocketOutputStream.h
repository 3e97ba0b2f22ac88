#pragma once

#include <cstdint>

#include "foundation/MOutputStreamAsyncWrite.h"
#include "foundation/MStreamSocketInfo.h"
#include "foundation/YOutputStream.h"
#include "foundation/YRecursiveMutex.h"
#include "net/YSocket.h"

class YMutableData;
class YRunLoop;

// A YSocket as the framework's output stream.
//
// write sends every byte or fails: when the socket's buffer is full it waits for writability
// (pollWriteWithTimeout) up to the stream's time-out per wait. Answers 0, -1 without a socket,
// -2 when a wait timed out, -3 when the stream was cancelled during a wait, or the socket's code
// (-120 once the socket was cancelled through the input stream of the pair). writeGather is the
// same over the socket's sendGather, so the pieces leave in as few system calls as the socket
// allows; the stream's mutex keeps them together against other writers of the stream.
//
// asyncWrite (MOutputStreamAsyncWrite) queues bytes and drains them on a run loop: the socket is
// registered for writability under the name "YSocketOutputStream" while bytes are pending, and the
// completion is performed on that loop's thread with (this stream, result): 0 when everything was
// sent, -103 on hang-up, -1 on an error event, or the send's failure code. Bytes of a failed or
// withdrawn asynchronous write stay queued and go out first with the next asyncWrite.
//
// Ownership: the socket is retained for the stream's life (cancel cancels it but keeps it). The
// pending bytes are copied. The run-loop registration does not retain the stream: the owner keeps
// the stream alive while a write is pending, and destroys it on the run loop's thread (destruction
// withdraws a pending registration).
//
// Threads: any; the stream's own recursive mutex is held during sends and released around each wait
// and each performed completion, so a completion may call asyncWrite again.
//
// Slots: YOutputStream's (write and cancel overridden), then socket, asyncWrite, cancelAsyncWrite
// (the interface operations of MStreamSocketInfo and MOutputStreamAsyncWrite).
Y_STATICS(YSocketOutputStream);

class YSocketOutputStream final : public YInheritsImplements2<YOutputStream,
                                                              MOutputStreamAsyncWrite,
                                                              MStreamSocketInfo,
                                                              YSocketOutputStream_statics::typeNameVal> {
public:
    // A new stream over the socket; null for a null socket.
    static YSmartPtr<YSocketOutputStream> outputStreamWithSocket(YSocket* socket);
    ~YSocketOutputStream() override;

    // The socket's description.
    YSmartPtr<YString> description() override;

    [[nodiscard]] YResult write(const void* bytes, uint64_t length) override;
    [[nodiscard]] YResult writeGather(const YWritePiece* pieces, uint64_t count) override;
    // One send of the socket, which does not block: 0 with the count sent, -101 when the socket's
    // buffer is full, -1 without a socket, -3 once cancelled, or the socket's code.
    [[nodiscard]] YResult writeWithoutWaiting(const YWritePiece* pieces,
                                              uint64_t count,
                                              uint64_t* accepted) override;
    // Nothing when already cancelled; else sets the flag and cancels the socket (waking a writer
    // blocked in a wait, which answers -3).
    void cancel() override;
    // The socket (retained). Also MStreamSocketInfo's operation.
    YSmartPtr<YSocket> socket() override;
    // See above; -1 without a socket, or the run loop's code when it refuses the registration.
    [[nodiscard]] YResult asyncWrite(YRunLoop* runLoop,
                                     const void* bytes,
                                     uint64_t length,
                                     YOutputStreamWriteCompletion* completion) override;
    // Withdraws the registration and drops the run loop and the completion (not performed).
    void cancelAsyncWrite() override;

    // Bytes queued by asyncWrite and not yet sent.
    uint64_t pendingAsyncByteCount();

private:
    explicit YSocketOutputStream(YSocket* socket);

    // The pump: run-loop thread, with the registration's event bits.
    void writeReady(YSmartPtr<MRunLoopSource> source, uint32_t events);
    // Ends the registration and hands out the completion (null when none); under m_lock.
    YSmartPtr<YOutputStreamWriteCompletion> finishAsyncWrite();

    YRecursiveMutex m_lock;  // recursive; guards everything below
    YSmartPtr<YSocket> m_socket;
    YSmartPtr<YMutableData> m_pending;  // made by the first asyncWrite
    YSmartPtr<YOutputStreamWriteCompletion> m_completion;
    YSmartPtr<YRunLoop> m_runLoop;  // set while registered
};
