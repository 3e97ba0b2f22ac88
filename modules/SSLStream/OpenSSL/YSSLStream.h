#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"

class YData;
class YInputStream;
class YOutputStream;
class YRunLoop;
class YSSLCertificate;
class YString;

// Completion of asyncHandshake: (0, or a negative code).
using YSSLStreamHandshakeCompletion = YSelectorOf<void(YResult)>;

// A TLS stream pair over a stream pair that carries one byte connection, as client or server.
// Made through the class registry by the abstract name "YSSLStream"; then openClient or openServer,
// then the two streams. No byte is exchanged until the first read, write, wait or handshake.
//
// Client flags (bits): 0x1 anonymous DH cipher list (a server without certificate is accepted),
// 0x2 TLS compression off, 0x8 no empty fragments, 0x10 the server is NOT verified after the
// handshake, 0x20 cipher list "ALL", 0x200 TLS 1.0 off, 0x400 TLS 1.1 off, 0x800 servers without
// secure renegotiation refused. Callers pass 0 unless they have a reason; 0x10 and 0x1 switch the
// server check off.
//
// Slots from 11: openClient, openServer, handshake, asyncHandshake, cancelAsync, inputStream,
// outputStream, peerCertificate.
Y_STATICS(YSSLStream);

class YSSLStream : public YInherits<YObject, YSSLStream_statics::typeNameVal> {
public:
    // hostName (may be null) is sent as the server name and is the name the server's certificate
    // must carry. 0, or the context's code (-12000) with nothing made.
    [[nodiscard]] virtual YResult openClient(YInputStream* input,
                                             YOutputStream* output,
                                             YString* hostName,
                                             uint32_t flags) = 0;
    // PEM certificate chain and PEM RSA private key. 0, or -1 when either is unusable.
    [[nodiscard]] virtual YResult openServer(YInputStream* input,
                                             YOutputStream* output,
                                             YData* certificateChain,
                                             YData* privateKey) = 0;
    // The blocking handshake (see YSSL::handshake).
    [[nodiscard]] virtual YResult handshake() = 0;
    // The handshake on the run loop; the completion is performed there with its result.
    virtual void asyncHandshake(YRunLoop* runLoop, YSSLStreamHandshakeCompletion* completion) = 0;
    virtual void cancelAsync() = 0;
    // The TLS streams (null before a successful open).
    virtual YSmartPtr<YInputStream> inputStream() = 0;
    virtual YSmartPtr<YOutputStream> outputStream() = 0;
    // The peer's certificate after the handshake, or null.
    virtual YSmartPtr<YSSLCertificate> peerCertificate() = 0;

protected:
    YSSLStream() = default;
};
