#pragma once

#include "modules/SSLStream/OpenSSL/YSSLStream.h"

class YOpenSSLContext;
class YOpenSSLInputStream;
class YOpenSSLOutputStream;
class YSSL;

// The OpenSSL implementation of the TLS stream pair, registered under "YSSLStream".
//
// Ownership: the pair, the session and both TLS streams hold each other's parts retained; the
// session lives until this object and both streams have released it. Threads: open on one thread;
// the streams then follow YSSL's rules.
Y_STATICS(YOpenSSLStream);

class YOpenSSLStream final : public YInherits<YSSLStream, YOpenSSLStream_statics::typeNameVal> {
public:
    YOpenSSLStream();
    ~YOpenSSLStream() override;
    YOpenSSLStream(const YOpenSSLStream&) = delete;
    YOpenSSLStream& operator=(const YOpenSSLStream&) = delete;

    [[nodiscard]] YResult openClient(YInputStream* input,
                                     YOutputStream* output,
                                     YString* hostName,
                                     uint32_t flags) override;
    [[nodiscard]] YResult openServer(YInputStream* input,
                                     YOutputStream* output,
                                     YData* certificateChain,
                                     YData* privateKey) override;
    [[nodiscard]] YResult handshake() override;
    void asyncHandshake(YRunLoop* runLoop, YSSLStreamHandshakeCompletion* completion) override;
    void cancelAsync() override;
    YSmartPtr<YInputStream> inputStream() override;
    YSmartPtr<YOutputStream> outputStream() override;
    YSmartPtr<YSSLCertificate> peerCertificate() override;

    // The session (null before a successful open).
    YSSL* session() const { return m_session.get(); }

private:
    [[nodiscard]] YResult open(YInputStream* input,
                               YOutputStream* output,
                               YOpenSSLContext* context,
                               bool isClient,
                               uint32_t flags,
                               YString* hostName);

    YSmartPtr<YOpenSSLInputStream> m_input;
    YSmartPtr<YOpenSSLOutputStream> m_output;
    YSmartPtr<YSSL> m_session;
};
