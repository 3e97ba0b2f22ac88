#pragma once

#include <cstdint>

#include "foundation/MCancellable.h"
#include "foundation/YArray.h"
#include "foundation/YInherits.h"
#include "foundation/YInputStream.h"
#include "foundation/YLocker.h"
#include "foundation/YOutputStream.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"
#include "net/YProxyInfo.h"
#include "net/YSocket.h"
#include "net/YSocketAddress.h"

class YProxyClient;
class YRunLoop;
class YSocketAddressResolver;
class YSocketConnector;

// Makes the sockets a connector connects with, instead of plain TCP sockets
// (YSocket::tcpSocket). Nothing in the system passes one; tests do.
Y_STATICS(YSocketConnectorSocketFactory);

class YSocketConnectorSocketFactory
    : public YInherits<YObject, YSocketConnectorSocketFactory_statics::typeNameVal> {
public:
    // Slot 11: a new unconnected socket for the address family (YSocketAddressFamily), or null.
    virtual YSmartPtr<YSocket> socketForFamily(int32_t family) = 0;

protected:
    YSocketConnectorSocketFactory() = default;
};

// Completion of an asynchronous connect: (the connector, 0 connected or a negative code).
using YSocketConnectorCompletion = YSelectorOf<void(YSmartPtr<YSocketConnector>, YResult)>;

// Turns a host name and port into a connected byte-stream pair: resolves the host, connects a
// socket to its addresses, optionally runs a proxy client's handshake over that connection, and
// keeps the socket and its two streams for the caller (socket, inputStream, outputStream).
//
// Modes:
// - connectToHost: blocking, on the caller's thread; the addresses are tried one after another,
//   each with the whole time-out. abortConnect from another thread makes it answer -3 at once.
// - connectToHostAsync: on a run loop; every address is tried at once and the first success wins.
//   The completion is performed once on the loop's thread (from the proxy client's callback when
//   a proxy is used), unless cancel comes first.
// - connectToEndpointAsync: one known endpoint, asynchronously.
//
// Proxies: with a proxy description set (setProxy), the client registered under "YProxyClient"
// that speaks its type connects to the proxy's host and port instead and then runs the handshake
// towards the target; without such a client the connection goes directly to the target.
//
// Results: -1500 host not resolvable (-700 in the blocking mode when it is the proxy's name), the
// last attempt's code when every address failed (-700 in the blocking mode through a proxy), the
// proxy client's code when the handshake failed, -3 after abortConnect.
//
// Ownership: the connector does not keep itself alive: the owner holds it while a connect is
// pending (the run loop holds it during an asynchronous resolution only). The completion selector
// is retained until it is performed or dropped; its target is not.
//
// Threads: one recursive mutex guards every field; it is released around the resolution, every
// blocking connect, the proxy handshake and every performed completion, so abortConnect may come
// from any thread at any of those points and a completion may release the connector.
//
// Slots: 11 abortConnect (also the MCancellable operation: cancelling the connector through that
// interface aborts a blocking connect; cancel below is not that operation).
Y_STATICS(YSocketConnector);

class YSocketConnector final : public YInherits<YObject, YSocketConnector_statics::typeNameVal> {
public:
    // A new idle connector.
    static YSmartPtr<YSocketConnector> connector();
    ~YSocketConnector() override;

    // Also answers MCancellable (whose cancel is abortConnect).
    void* queryClass(const char* typeName) override;

    // Slot 11: aborts a blocking connectToHost from another thread: cancels the resolution, the
    // proxy client and the socket being connected, and marks the connector cancelled. Any thread.
    virtual void abortConnect();

    // The proxy to go through (retained), or null for a direct connection. Before a connect.
    void setProxy(YProxyInfo* proxy);

    // Blocking connect to the target within `timeoutSeconds` per address. 0 with socket and
    // streams set, or a negative code (see above). Not on a run-loop thread.
    [[nodiscard]] YResult connectToHost(YHostEndpoint* target,
                                        YSocketConnectorSocketFactory* factory,
                                        double timeoutSeconds);
    // Starts the asynchronous connect on the run loop: 0 once the resolution has started (the
    // completion follows), -1 when this connector already started one (or no resolver exists).
    [[nodiscard]] YResult connectToHostAsync(YRunLoop* runLoop,
                                             YString* host,
                                             int32_t port,
                                             YSocketConnectorCompletion* completion,
                                             YSocketConnectorSocketFactory* factory);
    // Connects a TCP socket of the endpoint's family asynchronously. 0 or more: connected at once
    // (socket and streams set, no completion follows); -101: in progress (the completion follows);
    // another code: failed, no completion. -1 after connectToHostAsync.
    [[nodiscard]] YResult connectToEndpointAsync(YRunLoop* runLoop,
                                                 YSocketEndpoint* endpoint,
                                                 YSocketConnectorCompletion* completion);
    // Stops an asynchronous host connect (resolution, attempts, proxy handshake); its completion is
    // never performed. Does nothing unless connectToHostAsync was called. Any thread.
    void cancel();

    // The connected socket (during a blocking connect: the one being tried), retained, or null.
    YSmartPtr<YSocket> socket();
    // The streams of the established connection, retained, or null.
    YSmartPtr<YInputStream> inputStream();
    YSmartPtr<YOutputStream> outputStream();

private:
    // The MCancellable face of the connector: a member whose cancel is abortConnect. Its reference
    // operations and type queries are the connector's.
    class AbortCancellable final : public MCancellable {
    public:
        explicit AbortCancellable(YSocketConnector* owner) : m_owner(owner) {}
        const char* className() const override { return m_owner->className(); }
        YObject* object() override { return m_owner; }
        void* queryClass(const char* typeName) override { return m_owner->queryClass(typeName); }
        void deleteThis() override {}  // never called: the connector carries the count
        void cancel() override { m_owner->abortConnect(); }

    private:
        YSocketConnector* m_owner;
    };

    YSocketConnector();

    // Looks up the proxy client for m_proxy (lock held); logs the choice.
    void chooseProxyClient();
    // A new socket for the family: the factory's, else TCP.
    YSmartPtr<YSocket> makeSocket(YSocketConnectorSocketFactory* factory, int32_t family);
    // Stores the socket and a new stream pair over it (lock held).
    void storeConnection(YSocket* socket);
    // Takes the completion out unless the connect was cancelled (lock held).
    YSmartPtr<YSocketConnectorCompletion> takeCompletion();

    // Run-loop callbacks.
    void resolveDidFinish(int32_t requestId, YSmartPtr<YString> host, YSmartPtr<YArray> addresses);
    void attemptDidFinish(YSmartPtr<YSocket> socket, YResult result);
    void proxyDidFinish(YResult result);
    // The end of an asynchronous connect that found no connection (lock held by `lock`).
    void failAsync(YLocker& lock, YResult result) Y_NO_THREAD_SAFETY_ANALYSIS;
    // The successful attempt of an asynchronous connect (lock held by `lock`).
    void attemptSucceeded(YLocker& lock, YSocket* socket) Y_NO_THREAD_SAFETY_ANALYSIS;

    YRecursiveMutex m_lock;
    AbortCancellable m_cancellable{this};
    YSmartPtr<YSocket> m_socket;
    YSmartPtr<YSocketConnectorCompletion> m_completion;
    YSmartPtr<YRunLoop> m_runLoop;  // set once, by the asynchronous host connect
    YSmartPtr<YSocketAddressResolver> m_resolver;
    int64_t m_requestId = -1;
    YSmartPtr<YString> m_targetHost;
    int32_t m_targetPort = 0;
    YSmartPtr<YMutableArray> m_pending;  // sockets whose asynchronous connect is in progress
    YSmartPtr<YSocketConnectorSocketFactory> m_factory;
    YSmartPtr<YProxyInfo> m_proxy;
    YSmartPtr<YProxyClient> m_proxyClient;
    YSmartPtr<YInputStream> m_input;
    YSmartPtr<YOutputStream> m_output;
    bool m_cancelled = false;       // abortConnect
    bool m_asyncCancelled = false;  // cancel
    bool m_proxyPending = false;    // an asynchronous handshake has started and not finished
    bool m_attemptsDone = false;    // an asynchronous connect succeeded or reported its failure
};
