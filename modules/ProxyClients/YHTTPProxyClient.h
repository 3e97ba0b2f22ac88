#pragma once

#include <cstdint>

#include "foundation/YData.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"
#include "modules/ProxyClients/YProxyClient.h"
#include "modules/ProxyClients/YProxyResults.h"

class YHostEndpoint;
class YHTTPMessage;
class YInputStreamAsyncReader;
class YRunLoop;

// HTTP proxy client. Type "https": opens a tunnel with
//   CONNECT host:port HTTP/1.1 CRLF
//   Host: host:port CRLF
//   CRLF
// and only the status 200 opens it (407 and every other status: -700). Type "http": no handshake
// at all (requests then go to the proxy in absolute form). The user name and the password are not
// sent.
//
// Trust boundary: the proxy's answer is parsed by YHTTPMessage with its line, field-count and head
// limits (-602 for a line over 16384 bytes, -1 for too many fields or head bytes), and it is read
// one byte at a time on both paths, so nothing behind the head (the target's first bytes) is
// consumed. A target host with control characters or spaces is refused (-1) before anything is
// written: it would change the request.
//
// Threads: connectThroughProxy blocks its caller with the lock released around the write and the
// head read. The asynchronous handshake runs on the given run loop's thread; its completion is
// performed once without the lock held, and nothing of the client is touched after it.
//
// Ownership: the caller keeps the client alive while an asynchronous handshake is pending and calls
// cancelConnectAsync before it lets go of an unfinished one.
Y_STATICS(YHTTPProxyClient);

class YHTTPProxyClient : public YInherits<YProxyClient, YHTTPProxyClient_statics::typeNameVal> {
public:
    YHTTPProxyClient();
    ~YHTTPProxyClient() override;

    bool canHandleProxy(YProxyInfo* proxy) override;
    [[nodiscard]] YResult connectThroughProxy(YString* type,
                                              YInputStream* input,
                                              YOutputStream* output,
                                              YHostEndpoint* target,
                                              YString* userName,
                                              YString* password) override;
    [[nodiscard]] YResult connectThroughProxyAsync(YRunLoop* runLoop,
                                                   YString* type,
                                                   YInputStream* input,
                                                   YOutputStream* output,
                                                   YHostEndpoint* target,
                                                   YString* userName,
                                                   YString* password,
                                                   YProxyClientCompletion* completion) override;
    void cancelConnectAsync() override;

    // The tunnel request's bytes for the target, or null for a host that would break the request
    // line (empty, or holding a control character, a space or DEL).
    static YSmartPtr<YData> connectRequestData(YHostEndpoint* target);
    // The outcome of a complete response head: 0 for status 200, else -700.
    static YResult resultForResponse(YHTTPMessage* response);

private:
    void didWriteConnectRequest(YSmartPtr<YOutputStream> stream, YResult result);
    void didReadConnectResponse(YResult result);
    // Lock held: asks the reader for the next head byte.
    void readNextByte();
    // Takes the completion out and performs it with `result` (lock not held).
    void finish(YResult result);

    // Guarded by m_lock (from YProxyClient).
    YSmartPtr<YRunLoop> m_runLoop;
    YSmartPtr<YInputStreamAsyncReader> m_reader;
    YSmartPtr<YHTTPMessage> m_response;
    YSmartPtr<YProxyClientCompletion> m_completion;
    bool m_writePending = false;
    uint8_t m_byte = 0;
    uint64_t m_readCount = 0;
};
