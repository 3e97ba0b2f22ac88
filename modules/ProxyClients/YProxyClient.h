#pragma once

#include <cstdint>

#include "foundation/MCancellable.h"
#include "foundation/YClassFactory.h"
#include "foundation/YInherits.h"
#include "foundation/YInputStream.h"
#include "foundation/YLocker.h"
#include "foundation/YOutputStream.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"
#include "net/YProxyInfo.h"

class YHostEndpoint;
class YRunLoop;

// A proxy handshake over a byte-stream pair that is already connected to the proxy server: once it
// succeeds, the same pair (or the pair that inputStream and outputStream answer) leads to the
// target host and port.
//
// Implementations (the SOCKS and the HTTP CONNECT clients) live in modules/ProxyClients and are
// registered in the class registry under "YProxyClient"; nothing names them directly. The socket
// connector (net) finds them with proxyClientForProxy, so this header is abstract and inline only:
// net includes it without linking this library.
//
// Threads: connectThroughProxy blocks its caller on the streams' own time-outs, with the client's
// lock released around every blocking stream call, so that cancel from another thread makes it
// answer -3. The completion of connectThroughProxyAsync is performed from the client's callbacks,
// normally on the given run loop's thread.
//
// Results: -700 the proxy refused or answered outside its protocol, -701 it refused the
// credentials, -702 it accepted none of the offered methods, -3 after cancel; stream failures pass
// through unchanged.
class YProxyClient;

// Completion of an asynchronous handshake: performed once with 0 or a negative code.
using YProxyClientCompletion = YSelectorOf<void(YResult)>;

Y_STATICS(YProxyClient);

class YProxyClient : public YInheritsImplements1<YObject, MCancellable, YProxyClient_statics::typeNameVal> {
public:
    // Slot 11: whether this client speaks the description's type (exact, case-sensitive).
    virtual bool canHandleProxy(YProxyInfo* proxy) = 0;
    // Slot 12: stores the streams (retained), then runs the whole handshake on them. `type` picks
    // the protocol variant; the user name and password may be null. 0 when the streams now reach
    // the target.
    [[nodiscard]] virtual YResult connectThroughProxy(YString* type,
                                                      YInputStream* input,
                                                      YOutputStream* output,
                                                      YHostEndpoint* target,
                                                      YString* userName,
                                                      YString* password) = 0;
    // Slot 13: the same started on the run loop with asynchronous reads and writes. 0 once started,
    // and then the completion (retained) is performed exactly once; a negative code when it could
    // not start, and then the completion is never performed.
    [[nodiscard]] virtual YResult connectThroughProxyAsync(YRunLoop* runLoop,
                                                           YString* type,
                                                           YInputStream* input,
                                                           YOutputStream* output,
                                                           YHostEndpoint* target,
                                                           YString* userName,
                                                           YString* password,
                                                           YProxyClientCompletion* completion) = 0;
    // Slot 14: stops a pending asynchronous handshake; no further reply is read.
    virtual void cancelConnectAsync() = 0;
    // Slots 15 and 16: the streams to use after a successful handshake, retained (null before one
    // started).
    virtual YSmartPtr<YInputStream> inputStream() {
        YLocker guard(m_lock);
        return m_input;
    }
    virtual YSmartPtr<YOutputStream> outputStream() {
        YLocker guard(m_lock);
        return m_output;
    }
    // Slot 17 and MCancellable: cancels both stored streams, so that a blocked read or write of a
    // concurrent connectThroughProxy answers -3. Any thread. The streams are cancelled outside the
    // lock: a stream's cancel may wait for its own reader's lock.
    void cancel() override {
        YSmartPtr<YInputStream> input;
        YSmartPtr<YOutputStream> output;
        {
            YLocker guard(m_lock);
            input = m_input;
            output = m_output;
        }
        if (input)
            input->cancel();
        if (output)
            output->cancel();
    }

    // The first implementation registered under "YProxyClient", in registry order, whose
    // canHandleProxy accepts the description; the others made on the way are released. Null when
    // none does (or none is registered, or the description is null).
    static YSmartPtr<YProxyClient> proxyClientForProxy(YProxyInfo* proxy) {
        if (!proxy)
            return nullptr;
        YSmartPtr<YClassFactory> factory = YClassFactory::shared();
        const int64_t count = factory->countImplementations(true, YProxyClient_statics::typeNameVal);
        for (int64_t i = 0; i < count; ++i) {
            YSmartPtr<YProxyClient> client =
                factory->createInstanceAs<YProxyClient>(YProxyClient_statics::typeNameVal, i);
            if (client && client->canHandleProxy(proxy))
                return client;
        }
        return nullptr;
    }

protected:
    YProxyClient() = default;
    ~YProxyClient() override = default;

    // For implementations: stores the handshake's streams (retained) under the lock.
    void setStreams(YInputStream* input, YOutputStream* output) {
        YLocker guard(m_lock);
        m_input = input;
        m_output = output;
    }

    // Guards the streams here and the implementation's handshake state; never held across a
    // blocking stream call or while a completion is performed.
    YRecursiveMutex m_lock;

private:
    YSmartPtr<YInputStream> m_input;
    YSmartPtr<YOutputStream> m_output;
};
