#pragma once

#include "foundation/MSubstreamInfo.h"
#include "foundation/YRecursiveMutex.h"
#include "modules/SSLStream/OpenSSL/YSSLInputStream.h"

class YOutputStream;
class YSSL;

// Plaintext from a TLS session. Reads never wait inside OpenSSL: a read that lacks a whole record
// answers -102 at once, and the caller waits with waitForData or a run loop (as a polled source,
// or natively on the socket answered by runLoopSource). The first read, or wait, runs the blocking
// handshake.
//
// Read results: 0 with the count; -102 nothing yet; -103 the peer sent its close alert; -106 the
// connection ended without one; the wrapped stream's code when it failed (a reset, say); -3 after
// cancel; -1 other TLS failures; or the handshake's failure.
//
// Socket details: MSubstreamInfo answers the wrapped input stream.
// Threads: any; reads are serialised by a mutex of the stream, held across the read.
Y_STATICS(YOpenSSLInputStream);

class YOpenSSLInputStream final
    : public YInheritsImplements1<YSSLInputStream, MSubstreamInfo, YOpenSSLInputStream_statics::typeNameVal> {
public:
    static YSmartPtr<YOpenSSLInputStream> streamWithSession(YSSL* session,
                                                            YInputStream* input,
                                                            YOutputStream* output);
    ~YOpenSSLInputStream() override;

    using YInputStream::waitForData;
    [[nodiscard]] YResult waitForData(double timeoutSeconds) override;
    [[nodiscard]] YResult read(void* destination, uint64_t maxLength, uint64_t* outCount) override;
    // Cancels both wrapped streams, then sets the flag.
    void cancel() override;
    YSmartPtr<MRunLoopSource> runLoopSource() override;
    YSmartPtr<YStream> substream() override;

private:
    YOpenSSLInputStream(YSSL* session, YInputStream* input, YOutputStream* output);

    YRecursiveMutex m_readMutex;
    YSmartPtr<YSSL> m_session;
    YSmartPtr<YInputStream> m_input;
    YSmartPtr<YOutputStream> m_output;
};
