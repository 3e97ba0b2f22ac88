/*
 * Opens a TCP connection to a host, directly or through a proxy client, and keeps the resulting
 * socket and its two streams. The blocking connectToHost resolves the name, tries the addresses
 * one after another and then lets the proxy client do its handshake; abortConnect stops it from
 * another thread. connectToHostAsync does the same in callbacks: resolveDidFinish starts an
 * attempt for each address, attemptDidFinish takes the first that succeeds, and proxyDidFinish
 * ends a proxied connect. The shared state is guarded by m_lock, which is released around blocking
 * calls and completions.
 */
#include "net/YSocketConnector.h"

#include "foundation/YLocker.h"
#include "foundation/YRunLoop.h"
#include "modules/ProxyClients/YProxyClient.h"
#include "net/YNetPrivate.h"
#include "net/YSocketAddressResolverPosix.h"
#include "net/YSocketInputStream.h"
#include "net/YSocketOutputStream.h"

// The proxy client interface is header-only (modules/ProxyClients/YProxyClient.h): the connector
// finds its implementations through the class registry and never links that library.

namespace {

constexpr const char kSocketConnectorTag[] = "YSocketConnector";
constexpr const char kSourceName[] = "YSocketConnector";

// Answered when a name yields no address. In the blocking connect this holds for the target's name
// only; a proxy that cannot be resolved or reached gives the next code.
constexpr YResult kYResultHostNotResolvable = -1500;
constexpr YResult kYResultProxyInvalidResponse = -700;

using Lock = YLocker;

}  // namespace

YSocketConnector::YSocketConnector() : m_pending(YMutableArray::array()) {}

YSocketConnector::~YSocketConnector() {
    // Attempts still registered with their run loop would call back into a connector that is gone:
    // withdraw them (they are not cancelled, so their descriptors simply close with them).
    for (uint64_t i = 0; i < m_pending->count(); ++i) {
        // Each entry is kept alive by a local reference during its withdrawal.
        if (YSmartPtr<YSocket> attempt = yQueryPtr<YSocket>(m_pending->objectAtIndex(i).get()))
            attempt->cancelConnectAsync();
    }
    if (m_proxyPending && m_proxyClient)
        m_proxyClient->cancelConnectAsync();
}

YSmartPtr<YSocketConnector> YSocketConnector::connector() {
    return YSmartPtr<YSocketConnector>(new YSocketConnector());
}

void* YSocketConnector::queryClass(const char* typeName) {
    // Compares the pointers, not the characters, so the caller has to pass
    // MCancellable::typeNameVal itself. The answer is the member m_cancellable, as the connector
    // does not hand itself out under that type.
    if (typeName == MCancellable::typeNameVal)
        return static_cast<MCancellable*>(&m_cancellable);
    return YInherits::queryClass(typeName);
}

void YSocketConnector::setProxy(YProxyInfo* proxy) {
    Lock lock(m_lock);
    m_proxy = proxy;
}

YSmartPtr<YSocket> YSocketConnector::socket() {
    Lock lock(m_lock);
    return m_socket;
}

YSmartPtr<YInputStream> YSocketConnector::inputStream() {
    Lock lock(m_lock);
    return m_input;
}

YSmartPtr<YOutputStream> YSocketConnector::outputStream() {
    Lock lock(m_lock);
    return m_output;
}

// Called with the lock held at the beginning of a connect to a host. Later steps test
// m_proxyClient, not m_proxy, to choose between the proxy's host and port and the target's.
void YSocketConnector::chooseProxyClient() {
    m_proxyClient = nullptr;
    if (!m_proxy)
        return;
    m_proxyClient = YProxyClient::proxyClientForProxy(m_proxy.get());
    if (!m_proxyClient) {
        yNetLog(kSocketConnectorTag, kYNetLogDebug, "no proxy client for proxy %N", m_proxy.get());
        return;
    }
    yNetLog(kSocketConnectorTag, kYNetLogDebug, "using proxy %N", m_proxy.get());
}

// The factory's answer is passed on as it is and may be null; both connect loops count a null
// socket as a failed address and go on to the next.
YSmartPtr<YSocket> YSocketConnector::makeSocket(YSocketConnectorSocketFactory* factory, int32_t family) {
    if (factory)
        return factory->socketForFamily(family);
    return YSocket::tcpSocket(family);
}

// Replaces socket and streams together under the caller's lock, so the getters do not see a new
// socket beside old streams. With a proxy these are the raw streams for the handshake, replaced by
// the client's own afterwards.
void YSocketConnector::storeConnection(YSocket* socket) {
    m_socket = socket;
    m_input = YSocketInputStream::inputStreamWithSocket(socket);
    m_output = YSocketOutputStream::outputStreamWithSocket(socket);
}

// Hands the completion out at most once: the member is cleared before the caller performs it, so a
// later outcome finds null. Call with the lock held and perform the result after unlocking.
YSmartPtr<YSocketConnectorCompletion> YSocketConnector::takeCompletion() {
    YSmartPtr<YSocketConnectorCompletion> completion = m_completion;
    m_completion = nullptr;
    if (m_asyncCancelled)
        return nullptr;
    return completion;
}

// ---- blocking connect

YResult YSocketConnector::connectToHost(YHostEndpoint* target,
                                        YSocketConnectorSocketFactory* factory,
                                        double timeoutSeconds) {
    if (!target)
        return kYResultInvalidArguments;
    Lock lock(m_lock);
    if (m_cancelled)
        return kYResultCancelled;
    chooseProxyClient();
    // A local reference, because the lock is released several times below and m_proxyClient could
    // change meanwhile.
    YSmartPtr<YProxyClient> proxyClient = m_proxyClient;
    YSmartPtr<YString> host = proxyClient ? m_proxy->host() : target->host();
    const int32_t port = proxyClient ? m_proxy->port() : target->port();
    const YResult unreachable = proxyClient ? kYResultProxyInvalidResponse : kYResultHostNotResolvable;

    YSmartPtr<YSocketAddressResolver> resolver = YSocketAddressResolverPosix::create();
    // Stored in the same locked stretch that tested m_cancelled. An abortConnect therefore either
    // came earlier and was seen above, or comes later and finds this resolver to cancel.
    m_resolver = resolver;
    lock.unlock();
    YSmartPtr<YArray> addresses = resolver->resolveHostAndWait(host.get());
    lock.lock();
    // A cancelled resolver also answers null, so this test has to come before the one for missing
    // addresses, or a cancel would be reported as an unresolved host.
    if (m_cancelled)
        return kYResultCancelled;
    if (!addresses || addresses->count() == 0) {
        yNetLog(kSocketConnectorTag, kYNetLogDebug, "failed to connect");
        return unreachable;
    }

    YResult result = kYResultFail;
    YSmartPtr<YSocket> connected;
    for (uint64_t i = 0; i < addresses->count(); ++i) {
        YSmartPtr<YSocketAddress> address = yQueryPtr<YSocketAddress>(addresses->objectAtIndex(i).get());
        if (!address)
            continue;
        YSmartPtr<YSocket> socket = makeSocket(factory, address->family());
        if (!socket) {
            result = kYResultFail;
            continue;
        }
        // Published before the lock is released, so abortConnect can cancel the socket while
        // connectWithTimeout blocks. The timeout applies to each address separately: three silent
        // addresses at 10 seconds can take about 30.
        m_socket = socket;
        YSmartPtr<YSocketEndpoint> endpoint = YSocketEndpoint::endpointWithAddress(address.get(), port);
        lock.unlock();
        result = socket->connectWithTimeout(endpoint.get(), timeoutSeconds);
        lock.lock();
        // A cancel ends the whole connect, whereas any other failure moves on to the next address.
        if (m_cancelled || result == kYResultCancelled)
            return kYResultCancelled;
        if (result == kYResultOK) {
            connected = socket;
            break;
        }
    }
    if (!connected) {
        yNetLog(kSocketConnectorTag, kYNetLogDebug, "failed to connect");
        // Without a proxy the code of the last address tried is returned: if the first is refused
        // and the second times out, the caller sees the second result.
        return proxyClient ? kYResultProxyInvalidResponse : result;
    }
    storeConnection(connected.get());

    if (proxyClient) {
        yNetLog(kSocketConnectorTag, kYNetLogDebug, "using proxy client %s", proxyClient->className());
        // The handshake runs unlocked, so it works on local references that stay valid if setProxy
        // or another call replaces the members.
        YSmartPtr<YInputStream> input = m_input;
        YSmartPtr<YOutputStream> output = m_output;
        YSmartPtr<YProxyInfo> proxy = m_proxy;
        lock.unlock();
        const YResult handshake =
            proxyClient->connectThroughProxy(proxy->type().get(), input.get(), output.get(), target,
                                             proxy->userName().get(), proxy->password().get());
        lock.lock();
        if (m_cancelled)
            return kYResultCancelled;
        // Only negative codes are failures here. After success the client's streams take the place
        // of the raw ones, so later reads and writes go through the proxy client.
        if (handshake < 0)
            return handshake;
        m_input = proxyClient->inputStream();
        m_output = proxyClient->outputStream();
    }
    return kYResultOK;
}

void YSocketConnector::abortConnect() {
    YSmartPtr<YSocketAddressResolver> resolver;
    YSmartPtr<YProxyClient> proxyClient;
    YSmartPtr<YSocket> socket;
    {
        Lock lock(m_lock);
        // Set first: whatever the woken connect sees next, the flag is already there.
        m_cancelled = true;
        resolver = m_resolver;
        proxyClient = m_proxyClient;
        socket = m_socket;
    }
    // None of these blocks; they are called without the connector's lock so that their own locks
    // never nest inside it.
    if (resolver)
        resolver->cancel();
    if (proxyClient) {
        // Clients that do not answer the MCancellable query are skipped; for them the socket's
        // cancel below is what remains.
        if (MCancellable* cancellable = yQuery<MCancellable>(proxyClient.get()))
            cancellable->cancel();
    }
    if (socket)
        socket->cancel();
}

// ---- asynchronous connect

YResult YSocketConnector::connectToHostAsync(YRunLoop* runLoop,
                                             YString* host,
                                             int32_t port,
                                             YSocketConnectorCompletion* completion,
                                             YSocketConnectorSocketFactory* factory) {
    if (!runLoop)
        return kYResultInvalidArguments;
    Lock lock(m_lock);
    // m_runLoop doubles as the mark that a request was accepted. It is not reset here, so a
    // connector takes one connect to a host, and a second call answers kYResultFail.
    if (m_runLoop)
        return kYResultFail;
    m_runLoop = runLoop;
    m_completion = completion;
    m_factory = factory;
    chooseProxyClient();
    m_targetHost = host;
    m_targetPort = port;
    YString* resolveHost = m_proxyClient ? m_proxy->host().get() : host;
    // Started with the lock held: its completion, on the loop's thread, waits for the request
    // number to be stored.
    m_requestId = runLoop->resolveHostAsync(
        resolveHost, ySelector(this, &YSocketConnector::resolveDidFinish).get(), kSourceName);
    // The caller learns of this failure from the return value, so the completion is dropped
    // without being performed.
    if (m_requestId < 0) {
        m_completion = nullptr;
        return kYResultFail;
    }
    return kYResultOK;
}

YResult YSocketConnector::connectToEndpointAsync(YRunLoop* runLoop,
                                                 YSocketEndpoint* endpoint,
                                                 YSocketConnectorCompletion* completion) {
    if (!runLoop || !endpoint || !endpoint->address())
        return kYResultInvalidArguments;
    Lock lock(m_lock);
    if (m_runLoop)
        return kYResultFail;
    YSmartPtr<YSocket> socket = YSocket::socketWithFamily(endpoint->address()->family(), kYSocketKindTCP);
    if (!socket)
        return kYResultFail;
    m_completion = completion;
    const YResult result = socket->connectAsync(
        runLoop, endpoint, ySelector(this, &YSocketConnector::attemptDidFinish).get(), kSourceName);
    // An attempt that is decided at once is reported by the return value alone and the completion
    // is dropped. Only kYResultWouldBlockWrite keeps it, for attemptDidFinish to perform later.
    if (result >= 0) {
        storeConnection(socket.get());
        m_completion = nullptr;
    } else if (result == kYResultWouldBlockWrite) {
        // Added while the lock is still held, so attemptDidFinish on the loop's thread cannot look
        // for the socket before it is in the list.
        m_pending->addObject(socket.get());
    } else {
        m_completion = nullptr;
    }
    return result;
}

void YSocketConnector::cancel() {
    YSmartPtr<YRunLoop> runLoop;
    int64_t requestId = -1;
    YSmartPtr<YArray> attempts;
    YSmartPtr<YSocket> socket;
    YSmartPtr<YProxyClient> proxyClient;
    YSmartPtr<YSocketConnectorCompletion> dropped;
    {
        Lock lock(m_lock);
        if (!m_runLoop)
            return;
        m_asyncCancelled = true;
        runLoop = m_runLoop;
        requestId = m_requestId;
        // Reset so that a repeated cancel does not withdraw the same request again.
        m_requestId = -1;
        // A copy, because attemptDidFinish may remove entries from m_pending once the lock is
        // released.
        attempts = YMutableArray::arrayWithArray(m_pending.get());
        socket = m_socket;
        proxyClient = m_proxyClient;
        // Makes proxyDidFinish return early if the client's completion is already on its way.
        m_proxyPending = false;
        dropped = m_completion;  // released below, outside the lock, never performed
        m_completion = nullptr;
    }
    if (requestId >= 0)
        runLoop->cancelResolve(requestId);
    for (uint64_t i = 0; i < attempts->count(); ++i) {
        if (YSmartPtr<YSocket> attempt = yQueryPtr<YSocket>(attempts->objectAtIndex(i).get()))
            attempt->cancelConnectAsync();
    }
    if (socket)
        socket->cancelConnectAsync();
    if (proxyClient)
        proxyClient->cancelConnectAsync();
}

// On the run loop's thread; the run loop holds the connector while the resolution is pending.
void YSocketConnector::resolveDidFinish(int32_t /*requestId*/,
                                        YSmartPtr<YString> host,
                                        YSmartPtr<YArray> addresses) {
    // Declared before the lock, so it is destroyed after it: the mutex is a member and has to
    // outlive the unlock.
    YSmartPtr<YSocketConnector> self(this);  // a completion may release the connector
    Lock lock(m_lock);
    if (m_asyncCancelled)
        return;
    m_requestId = -1;
    if (!addresses || addresses->count() == 0) {
        yNetLog(kSocketConnectorTag, kYNetLogDebug, "address resolve error for host %N", host.get());
        failAsync(lock, kYResultHostNotResolvable);
        return;
    }

    const int32_t port = m_proxyClient ? m_proxy->port() : m_targetPort;
    YResult lastCode = kYResultFail;
    // The attempts run side by side, not in turn. With three addresses, say the first would block,
    // the second fails and the third connects at once: the first goes into m_pending, the second
    // sets lastCode, and the third withdraws the first and wins.
    for (uint64_t i = 0; i < addresses->count(); ++i) {
        YSmartPtr<YSocketAddress> address = yQueryPtr<YSocketAddress>(addresses->objectAtIndex(i).get());
        if (!address)
            continue;
        YSmartPtr<YSocketEndpoint> endpoint = YSocketEndpoint::endpointWithAddress(address.get(), port);
        YSmartPtr<YSocket> socket = makeSocket(m_factory.get(), address->family());
        const YResult result =
            socket ? socket->connectAsync(m_runLoop.get(), endpoint.get(),
                                          ySelector(this, &YSocketConnector::attemptDidFinish).get(),
                                          kSourceName)
                   : kYResultFail;
        if (result == kYResultWouldBlockWrite) {
            m_pending->addObject(socket.get());
        } else if (result == kYResultOK) {
            for (uint64_t j = 0; j < m_pending->count(); ++j) {
                if (YSmartPtr<YSocket> attempt = yQueryPtr<YSocket>(m_pending->objectAtIndex(j).get()))
                    attempt->cancelConnectAsync();
            }
            // Emptied first, so attemptSucceeded does not withdraw the same attempts again.
            m_pending->removeAllObjects();
            attemptSucceeded(lock, socket.get());
            return;
        } else {
            lastCode = result;
            yNetLog(kSocketConnectorTag, kYNetLogDebug, "address %N immediately failed", endpoint.get());
        }
    }
    // With attempts still pending nothing is reported yet and lastCode is dropped;
    // attemptDidFinish decides. If no entry held an address, lastCode is still kYResultFail.
    if (m_pending->count() == 0) {
        yNetLog(kSocketConnectorTag, kYNetLogDebug, "failed to connect to any of the socket addresses");
        failAsync(lock, lastCode);
    }
}

// On the run loop's thread, performed by the attempt's socket (which holds itself for the call).
void YSocketConnector::attemptDidFinish(YSmartPtr<YSocket> socket, YResult result) {
    YSmartPtr<YSocketConnector> self(this);
    Lock lock(m_lock);
    bool wasPending = false;
    for (uint64_t i = 0; i < m_pending->count(); ++i) {
        // Finds the attempt by identity; the cast compares both sides as YObject pointers.
        if (m_pending->objectAtIndex(i).get() == static_cast<YObject*>(socket.get())) {
            m_pending->removeObjectAtIndex(i);
            wasPending = true;
            break;
        }
    }
    // An attempt the connector no longer waits for (withdrawn after another one won, or after
    // cancel) has nothing to report.
    if (!wasPending || m_asyncCancelled || m_attemptsDone)
        return;
    if (result != kYResultOK) {
        // A failure counts only when it is the last one. Of two pending attempts, the first to
        // fail leaves a count of 1 and stays silent; the second leaves 0 and its code goes to the
        // completion.
        if (m_pending->count() == 0) {
            yNetLog(kSocketConnectorTag, kYNetLogDebug, "failed to connect to any of the socket addresses");
            failAsync(lock, result);
        }
        return;
    }
    attemptSucceeded(lock, socket.get());
}

void YSocketConnector::attemptSucceeded(Lock& lock, YSocket* socket) {
    // From here on attemptDidFinish ignores the remaining attempts, even one that connects before
    // its withdrawal takes effect.
    m_attemptsDone = true;
    yNetLog(kSocketConnectorTag, kYNetLogDebug, "connected to %N", socket->peerEndpoint().get());
    for (uint64_t i = 0; i < m_pending->count(); ++i) {
        if (YSmartPtr<YSocket> attempt = yQueryPtr<YSocket>(m_pending->objectAtIndex(i).get()))
            attempt->cancelConnectAsync();
    }
    storeConnection(socket);

    if (m_proxyClient && m_runLoop) {
        yNetLog(kSocketConnectorTag, kYNetLogDebug, "using proxy client %s", m_proxyClient->className());
        YSmartPtr<YHostEndpoint> target = YHostEndpoint::endpointWithHost(m_targetHost.get(), m_targetPort);
        // Set before the start, because proxyDidFinish discards a result that arrives while the
        // flag is clear.
        m_proxyPending = true;
        const YResult started = m_proxyClient->connectThroughProxyAsync(
            m_runLoop.get(), m_proxy->type().get(), m_input.get(), m_output.get(), target.get(),
            m_proxy->userName().get(), m_proxy->password().get(),
            ySelector(this, &YSocketConnector::proxyDidFinish).get());
        // The completion gets kYResultFail rather than the client's own code. With the flag
        // cleared, a late proxyDidFinish does nothing and the destructor does not cancel the
        // client.
        if (started < 0) {
            m_proxyPending = false;
            yNetLog(kSocketConnectorTag, kYNetLogDebug, "proxy connect failed");
            YSmartPtr<YSocketConnectorCompletion> completion = takeCompletion();
            lock.unlock();
            if (completion)
                completion->perform(YSmartPtr<YSocketConnector>(this), kYResultFail);
            lock.lock();
        }
        return;
    }

    YSmartPtr<YSocketConnectorCompletion> completion = takeCompletion();
    // Released so the completion can call the connector's getters or cancel, then taken again
    // because the caller's lock is expected to be held on return. The caller's self reference
    // keeps the connector alive in between.
    lock.unlock();
    if (completion)
        completion->perform(YSmartPtr<YSocketConnector>(this), kYResultOK);
    lock.lock();
}

void YSocketConnector::failAsync(Lock& lock, YResult result) {
    // Closes the race for good: attempts that finish later are ignored, so the failure is the one
    // outcome reported.
    m_attemptsDone = true;
    YSmartPtr<YSocketConnectorCompletion> completion = takeCompletion();
    lock.unlock();
    if (completion)
        completion->perform(YSmartPtr<YSocketConnector>(this), result);
    lock.lock();
}

// On whatever thread the proxy client performs its completion.
void YSocketConnector::proxyDidFinish(YResult result) {
    YSmartPtr<YSocketConnector> self(this);
    Lock lock(m_lock);
    // cancel and a failed start clear the flag, and the first result clears it too, so a second
    // one is ignored.
    if (!m_proxyPending)
        return;
    m_proxyPending = false;
    YSmartPtr<YSocketConnectorCompletion> completion = takeCompletion();
    if (result < 0) {
        yNetLog(kSocketConnectorTag, kYNetLogDebug, "proxy connection failed with %d", result);
    } else if (m_proxyClient) {
        m_input = m_proxyClient->inputStream();
        m_output = m_proxyClient->outputStream();
        // Let go once its streams are taken, so a later cancel no longer reaches the client of an
        // established connection.
        m_proxyClient = nullptr;
    }
    // Performed unlocked, with the client's code passed on unchanged, so a non-negative code other
    // than kYResultOK also reaches the completion.
    lock.unlock();
    if (completion)
        completion->perform(YSmartPtr<YSocketConnector>(this), result);
}
