#pragma once

#include <cstdint>

#include "foundation/MCancellable.h"
#include "foundation/YData.h"
#include "foundation/YDelegateList.h"
#include "foundation/YError.h"
#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "modules/HTTPProto/YHTTPRequest.h"
#include "modules/HTTPProto/YHTTPResponse.h"

class YHTTPBufferedInputStream;
class YHTTPConnectionEntry;
class YHTTPConnectionManager;
class YHTTPCookieManager;
class YHTTPMessage;
class YHostEndpoint;
class YInputStream;
class YSocket;
class YSocketConnector;
class YThread;
class YString;
class YURL;

// One HTTP/1.1 request-response exchange over one TCP or TLS connection: takes an idle connection
// for the URL's host and port from the shared pool (YHTTPConnectionManager) or opens one (directly,
// to an "http" proxy addressed directly with the absolute URI, or through a proxy client's tunnel),
// writes the request with "Host", "Accept-Encoding", "Connection" and "Cookie", reads the response
// head, removes the chunked transfer coding and the gzip or deflate content coding, hands the body
// out in new data objects of 1 to 8192 bytes, and stores every "Set-Cookie" field in the cookie
// manager.
//
// Body framing, first match: "Transfer-Encoding" "chunked"; else "Content-Length" bytes; else
// until the connection ends. No body for a HEAD request or a 1xx, 204 or 304 answer. A gzip or
// deflate coding is decoded on top of that framing. A body cut short (the connection ends before
// the length or the last chunk) fails; only a body framed by the end of the connection ends there.
//
// Reuse: with keep-alive the connection goes back to the pool after an exchange that ended well,
// whose body framing ended exactly (chunked or length, not the end of the connection), without
// "Connection: close" or an HTTP/1.0 status line, that was not cancelled, and after which no byte
// had arrived (the response is read in blocks; since requests are never pipelined, a byte past the
// response's framing is the server's fault, and the connection is dropped). When a pooled
// connection fails before the response head, a GET or HEAD is written once more on a new
// connection; any other method is not sent twice and the failure is reported.
//
// Events, in the order they can occur (the lists are public; the owner appends its selectors
// before start; selectors do not retain their targets):
//   socketListeners    (connection, socket behind the stream or null)  the response head was read
//   responseListeners  (connection, response)                          the body streams are set up
//   dataListeners      (connection, next body bytes)                   every body read
//   finishListeners    (connection)                                    the exchange ended well
//   failureListeners   (connection, error whose code is the YResult)   it failed (not after cancel)
//
// Threads: the exchange runs on the thread "YHTTPSimpleConnection" (start) or on the caller's
// (runSynchronously). One recursive mutex guards every field; the exchange holds it except around
// the connect, the request write, the head read and each wait for and read of body bytes. Listeners
// are performed on the exchange's thread with the mutex held, so a listener may call back into the
// connection and a cancel from another thread waits until the listener returns.
//
// Slots from 11: setUsesProxySettings, setVerifiesCertificate, start, cancel (also MCancellable's).
Y_STATICS(YHTTPSimpleConnection);

class YHTTPSimpleConnection final
    : public YInheritsImplements1<YObject, MCancellable, YHTTPSimpleConnection_statics::typeNameVal> {
public:
    using SocketListeners = YDelegateList<YSmartPtr<YHTTPSimpleConnection>, YSmartPtr<YSocket>>;
    using ResponseListeners = YDelegateList<YSmartPtr<YHTTPSimpleConnection>, YSmartPtr<YHTTPResponse>>;
    using DataListeners = YDelegateList<YSmartPtr<YHTTPSimpleConnection>, YSmartPtr<YMutableData>>;
    using FinishListeners = YDelegateList<YSmartPtr<YHTTPSimpleConnection>>;
    using FailureListeners = YDelegateList<YSmartPtr<YHTTPSimpleConnection>, YSmartPtr<YError>>;

    static constexpr double kDefaultTimeout = 30.0;
    // Largest data object handed to dataListeners.
    static constexpr uint64_t kBodyPieceSize = 8192;

    // Retains the request (never changed); time-out kDefaultTimeout; proxy settings used and
    // certificates verified; no cookie manager.
    YHTTPSimpleConnection(YHTTPRequest* request, bool keepAlive);
    ~YHTTPSimpleConnection() override;
    YHTTPSimpleConnection(const YHTTPSimpleConnection&) = delete;
    YHTTPSimpleConnection& operator=(const YHTTPSimpleConnection&) = delete;

    static YSmartPtr<YHTTPSimpleConnection> connectionWithRequest(YHTTPRequest* request, bool keepAlive);

    // Slot 11: ask the process-wide proxy settings for a proxy (before start).
    virtual void setUsesProxySettings(bool usesProxySettings);
    // Slot 12: false makes TLS skip the server-certificate verification (before start).
    virtual void setVerifiesCertificate(bool verifiesCertificate);
    // Slot 13: the first call starts the worker thread, which retains the connection while it
    // runs; later calls do nothing.
    virtual void start();
    // Slot 14 and MCancellable: marks the connection cancelled and cancels its connect and streams;
    // no listener is performed afterwards. Any thread; final.
    void cancel() override;

    // Seconds for the connect, the streams' own time-outs and each wait for body bytes.
    void setTimeout(double seconds);
    // Where cookies are looked up and stored (retained); null: no cookie handling.
    void setCookieManager(YHTTPCookieManager* cookieManager);

    // The whole exchange on the calling thread, listeners included; always 0 (the outcome reaches
    // the caller through the listeners).
    [[nodiscard]] YResult runSynchronously();

    YSmartPtr<YHTTPRequest> request() const { return m_request; }
    bool isCancelled();

    SocketListeners socketListeners;
    ResponseListeners responseListeners;
    DataListeners dataListeners;
    FinishListeners finishListeners;
    FailureListeners failureListeners;

private:
    class Unlocked;
    struct BodyChoice;

    // The worker's body: perform, then finish or failure unless cancelled.
    void run();
    // The exchange (lock held). 0 or the failing code; -3 once cancelled.
    [[nodiscard]] YResult perform();
    // Sends the request and reads the response head into m_responseMessage, on a pooled
    // connection when one is there (written again on a new one when an idempotent request fails
    // there), else on a new one (lock held). *input is the stream the body follows in.
    [[nodiscard]] YResult exchangeHead(YURL* url,
                                       int32_t port,
                                       bool idempotent,
                                       YHTTPConnectionManager* pool,
                                       YSmartPtr<YHTTPBufferedInputStream>* input);
    // The streams the body of `message` is read through, from what its head says (lock held):
    // 0, or the code of a bad length field or a stream that cannot be set up.
    [[nodiscard]] YResult chooseBody(YHTTPMessage* message,
                                     YInputStream* raw,
                                     bool isHead,
                                     BodyChoice* choice);
    // After the whole body: whether m_entry may go back to `pool` (lock held).
    bool isReusable(const BodyChoice& choice,
                    bool closeAfter,
                    YHTTPConnectionManager* pool,
                    YHTTPBufferedInputStream* input);
    // Opens a new connection into m_entry (lock held).
    [[nodiscard]] YResult openEntry(YURL* url, int32_t port);
    // Writes the request on m_entry (lock held).
    [[nodiscard]] YResult sendRequest(YURL* url, int32_t port);
    // Reads the body from body and hands it out (lock held). 0 when it ended as its framing says.
    [[nodiscard]] YResult readBody(YInputStream* body);
    // After the body: reads what is left of the framing stream up to its end, so that the
    // connection is positioned at the next response. True when the framing ended exactly.
    bool drainFraming(YInputStream* framing);
    void reportFailure(YResult code);

    YRecursiveMutex m_lock;
    double m_timeout = kDefaultTimeout;
    YSmartPtr<YHTTPRequest> m_request;
    bool m_keepAlive;
    YSmartPtr<YHostEndpoint> m_key;
    YSmartPtr<YHTTPConnectionEntry> m_entry;
    YSmartPtr<YSocketConnector> m_connector;
    YSmartPtr<YHTTPMessage> m_responseMessage;
    YSmartPtr<YHTTPCookieManager> m_cookieManager;
    bool m_started = false;
    bool m_cancelled = false;
    bool m_verifiesCertificate = true;
    bool m_usesProxySettings = true;
    YSmartPtr<YThread> m_thread;
};
