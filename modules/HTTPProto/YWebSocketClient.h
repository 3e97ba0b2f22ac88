#pragma once

#include <cstdint>

#include "foundation/MCancellable.h"
#include "foundation/YDictionary.h"
#include "foundation/YInherits.h"
#include "foundation/YNumber.h"  // YURL.h uses YNumber without including it
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YURL.h"
#include "modules/HTTPProto/YWebSocketInputStream.h"
#include "modules/HTTPProto/YWebSocketOutputStream.h"
#include "net/YProxyInfo.h"

class YRunLoop;
class YWebSocketClient;

// Completion of connectAsync: (the client, 0 when the frame streams are ready or the failing
// step's negative code). Performed once on the run loop given to connectAsync, unless stop comes
// first.
using YWebSocketClientCompletion = YSelectorOf<void(YSmartPtr<YWebSocketClient>, YResult)>;

// Opens a WebSocket connection (version 13) to a "ws" or "wss" URL and hands out the frame streams
// that sit directly on the connection: a YWebSocketInputStream and a masking
// YWebSocketOutputStream.
//
// Callers never name an implementation: they create one from the class registry by the abstract
// name "YWebSocketClient" (createInstanceAs<YWebSocketClient>).
//
// A client is reusable: each connect uses a new connection and replaces the streams of the last
// successful one; the Sec-WebSocket-Key stays the same for the object's life. Releasing the client
// releases what it holds without cancelling anything.
//
// Threads: connect blocks its caller (not a run-loop thread); cancel may come from any other
// thread. connectAsync, its steps, its completion and stop run on the run loop given to
// connectAsync.
//
// Slots from 11: connect, cancel (also the MCancellable operation), connectAsync, stop, setProxy,
// setExtraHeaders, setTLSOptions, url, inputStream, outputStream.
Y_STATICS(YWebSocketClient);

class YWebSocketClient
    : public YInheritsImplements1<YObject, MCancellable, YWebSocketClient_statics::typeNameVal> {
public:
    // Flags handed to the TLS client open when none are set: TLS 1.0 off, TLS 1.1 off, servers
    // without secure renegotiation refused (see YSSLStream).
    static constexpr uint64_t kDefaultTLSOptions = 0xE00;

    YWebSocketClient(const YWebSocketClient&) = delete;
    YWebSocketClient& operator=(const YWebSocketClient&) = delete;

    // Slot 11: blocking connect, `timeoutSeconds` for the TCP connect (per address). 0 once the
    // upgrade succeeded and the frame streams are ready; -1 for a URL without a port or an answer
    // that is no valid upgrade; the connector's, TLS or stream code otherwise (after cancel, the
    // code of the step it interrupted: -3 for a socket wait, the TLS failure for a handshake).
    [[nodiscard]] virtual YResult connect(YURL* url, double timeoutSeconds) = 0;
    // Slot 12 and MCancellable: aborts a blocking connect in progress (resolution, proxy, socket).
    // Any thread; nothing happens without a connect.
    void cancel() override = 0;
    // Slot 13: starts an asynchronous connect on `runLoop` and returns at once: the connector's
    // start result (0, and then the completion, retained, follows), or -1 when the URL has no port
    // (nothing started, no completion).
    [[nodiscard]] virtual YResult connectAsync(YRunLoop* runLoop,
                                               YURL* url,
                                               YWebSocketClientCompletion* completion) = 0;
    // Slot 14: stops an asynchronous connect at whatever step it is, and pending asynchronous
    // frame reads and writes; the completion is not performed. Run-loop thread.
    virtual void stop() = 0;
    // Slots 15 to 17: used by the next connect. proxy: null connects directly. extraHeaders:
    // string keys and their values are sent as further request fields, replacing standard fields
    // of the same name (null: none). tlsOptions: YSSLStream client flags for "wss".
    virtual void setProxy(YProxyInfo* proxy) = 0;
    virtual void setExtraHeaders(YDictionary* extraHeaders) = 0;
    virtual void setTLSOptions(uint64_t tlsOptions) = 0;
    // Slots 18 to 20, retained: the URL of the current or last connect, the frame streams of the
    // last successful one (null before).
    virtual YSmartPtr<YURL> url() = 0;
    virtual YSmartPtr<YWebSocketInputStream> inputStream() = 0;
    virtual YSmartPtr<YWebSocketOutputStream> outputStream() = 0;

protected:
    YWebSocketClient() = default;
    ~YWebSocketClient() override = default;
};
