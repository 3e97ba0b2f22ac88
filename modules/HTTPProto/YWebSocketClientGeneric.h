#pragma once

#include <cstdint>

#include "foundation/MOutputStreamAsyncWrite.h"
#include "foundation/YInputStream.h"
#include "foundation/YLocker.h"
#include "foundation/YOutputStream.h"
#include "modules/HTTPProto/YHTTPMessageInputStream.h"
#include "modules/HTTPProto/YWebSocketClient.h"
#include "net/YSocketConnector.h"

class YData;
class YHTTPResponse;
class YSSLStream;

// The WebSocket client: TCP through the socket connector (optionally through a proxy), TLS for
// "wss", the upgrade request, the answer's check including the accept key, and then the frame
// streams directly on the connection's streams.
//
// Upgrade request sent (CRLF line ends, fields in this order unless extra fields replace them):
//   GET <path>[?<query>] HTTP/1.1
//   Host: <host>:<port>
//   Upgrade: websocket
//   Sec-WebSocket-Key: <Base64 of 16 random bytes, one per object>
//   Sec-WebSocket-Version: 13
//   Connection: Upgrade
//   <extra fields>
// Accepted answer: status 101; "Connection" exactly "upgrade" and "Upgrade" exactly "websocket"
// (both ignoring case); "Sec-WebSocket-Accept" the Base64 of SHA-1(key + fixed GUID).
//
// The answer comes from an untrusted server: it is only compared, never trusted for lengths. The
// head itself is bounded by YHTTPMessage's limits.
//
// Threads: one recursive mutex guards every field. The blocking connect releases it around the
// network connect, the request write (which also runs the TLS handshake: opening the TLS stream
// exchanges no bytes) and the response read, so that cancel from another thread can reach the
// connector. The asynchronous connect runs on its run loop; each step checks that it belongs to
// the connect in progress (stop, or a newer connect, makes older callbacks do nothing), and the
// completion is moved out before it is performed, with nothing of the client touched after it.
//
// Lifetime: the callbacks made for the connector, the request write and the response reader do
// not retain the client; its owner keeps it alive until the completion, or calls stop first.
Y_STATICS(YWebSocketClientGeneric);

class YWebSocketClientGeneric final
    : public YInherits<YWebSocketClient, YWebSocketClientGeneric_statics::typeNameVal> {
public:
    // Fixed GUID appended to the key for the accept value.
    static constexpr const char* kAcceptGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

    // Registry creator: a new client with its key.
    static YObject* create();

    YWebSocketClientGeneric();
    ~YWebSocketClientGeneric() override;

    [[nodiscard]] YResult connect(YURL* url, double timeoutSeconds) override;
    void cancel() override;
    [[nodiscard]] YResult connectAsync(YRunLoop* runLoop,
                                       YURL* url,
                                       YWebSocketClientCompletion* completion) override;
    void stop() override;
    void setProxy(YProxyInfo* proxy) override;
    void setExtraHeaders(YDictionary* extraHeaders) override;
    void setTLSOptions(uint64_t tlsOptions) override;
    YSmartPtr<YURL> url() override;
    YSmartPtr<YWebSocketInputStream> inputStream() override;
    YSmartPtr<YWebSocketOutputStream> outputStream() override;

    // The Sec-WebSocket-Key of every connect of this object.
    YSmartPtr<YString> key();
    // The upgrade request's bytes for `url` with the current key and extra fields.
    YSmartPtr<YData> buildUpgradeRequest(YURL* url);
    // 0 when the response accepts the upgrade for this object's key, else -1 (logged, except a
    // status other than 101).
    [[nodiscard]] YResult checkResponse(YHTTPResponse* response);

private:
    // Asynchronous steps, run-loop thread.
    void onConnected(YSmartPtr<YSocketConnector> connector, YResult result);
    void onRequestWritten(YSmartPtr<YOutputStream> stream, YResult result);
    void onResponseHead(YSmartPtr<YHTTPMessageInputStream> reader, YResult result);
    // Ends the asynchronous connect: takes the completion out (lock held by `locker`), releases
    // the lock and performs it with (this, result). Nothing of the client is touched afterwards.
    void completeAsync(YLocker& locker, YResult result) Y_NO_THREAD_SAFETY_ANALYSIS;
    // A TLS stream pair over the raw streams for the URL's host (lock held). 0 with the raw streams
    // replaced by the TLS ones; -1 when no TLS stream class is registered (outNoClass set); the
    // open's code otherwise.
    YResult openTLS(YSmartPtr<YInputStream>* input,
                    YSmartPtr<YOutputStream>* output,
                    YString* host,
                    uint64_t tlsOptions,
                    YSmartPtr<YSSLStream>* outStream,
                    bool* outNoClass);

    YRecursiveMutex m_lock;  // recursive
    YSmartPtr<YString> m_key;
    bool m_secureScheme = false;
    YSmartPtr<YWebSocketInputStream> m_inputStream;
    YSmartPtr<YWebSocketOutputStream> m_outputStream;
    YSmartPtr<YSocketConnector> m_connector;
    YSmartPtr<YProxyInfo> m_proxy;
    YSmartPtr<YDictionary> m_extraHeaders;
    uint64_t m_tlsOptions = kDefaultTLSOptions;
    YSmartPtr<YURL> m_url;
    YSmartPtr<YWebSocketClientCompletion> m_completion;
    YSmartPtr<YHTTPMessageInputStream> m_responseReader;
    YSmartPtr<YInputStream> m_rawInput;
    YSmartPtr<YOutputStream> m_rawOutput;
    YSmartPtr<MOutputStreamAsyncWrite> m_asyncOutput;
    YSmartPtr<YRunLoop> m_runLoop;
    YSmartPtr<YSSLStream> m_tlsStream;  // owner of the TLS streams of the current connection
};
