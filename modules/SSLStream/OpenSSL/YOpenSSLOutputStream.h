#pragma once

#include "foundation/MOutputStreamAsyncWrite.h"
#include "foundation/MSubstreamInfo.h"
#include "foundation/YRecursiveMutex.h"
#include "modules/SSLStream/OpenSSL/YSSLOutputStream.h"

class YInputStream;
class YMutableData;
class YRunLoop;
class YSSL;

// Plaintext to a TLS session. write encrypts and writes every byte through the wrapped output
// (blocking), after running the blocking handshake if it has not run yet.
//
// asyncWrite (MOutputStreamAsyncWrite) encrypts at once and queues the records on the wrapped
// output's asynchronous write; the completion is performed on the given run loop with (this
// stream, result) once the wrapped stream has sent them. Before the handshake the bytes are held
// (one write at a time: the caller issues the next after this one's completion), the handshake
// runs on the run loop, and they follow it; a failed handshake completes the write with its code.
// An SSL_write that fails at once answers a negative code and the completion is not performed.
//
// Socket details: MSubstreamInfo answers the wrapped output stream.
// Threads: any. The stream's mutex guards the held write and is released while the session works
// or a completion runs. The owner keeps the stream alive while an asynchronous write is pending.
Y_STATICS(YOpenSSLOutputStream);

class YOpenSSLOutputStream final : public YInheritsImplements2<YSSLOutputStream,
                                                               MOutputStreamAsyncWrite,
                                                               MSubstreamInfo,
                                                               YOpenSSLOutputStream_statics::typeNameVal> {
public:
    static YSmartPtr<YOpenSSLOutputStream> streamWithSession(YSSL* session,
                                                             YInputStream* input,
                                                             YOutputStream* output);
    ~YOpenSSLOutputStream() override;

    [[nodiscard]] YResult write(const void* bytes, uint64_t length) override;
    // Cancels both wrapped streams, then sets the flag.
    void cancel() override;
    [[nodiscard]] YResult asyncWrite(YRunLoop* runLoop,
                                     const void* bytes,
                                     uint64_t length,
                                     YOutputStreamWriteCompletion* completion) override;
    void cancelAsyncWrite() override;
    YSmartPtr<YStream> substream() override;

private:
    YOpenSSLOutputStream(YSSL* session, YInputStream* input, YOutputStream* output);

    void didHandshake(YResult result);
    // The wrapped stream's completion of our records: hands the result to the caller's completion.
    void wrappedWriteDone(YSmartPtr<YOutputStream> stream, YResult result);
    // Encrypts and queues; 0 or a negative code (nothing queued, completion kept unperformed).
    [[nodiscard]] YResult startAsyncWrite(YRunLoop* runLoop, const void* bytes, uint64_t length);

    YRecursiveMutex m_mutex;
    YSmartPtr<YSSL> m_session;
    YSmartPtr<YInputStream> m_input;
    YSmartPtr<YOutputStream> m_output;
    // The write held until the handshake is done.
    YSmartPtr<YMutableData> m_pendingBytes;
    YSmartPtr<YRunLoop> m_pendingRunLoop;
    // The caller's completion of the write in flight (held or queued).
    YSmartPtr<YOutputStreamWriteCompletion> m_completion;
};
