/*
 * Serves its clients from one run-loop thread. onThread arms the accepts and runs the loop;
 * onAccept wraps a new socket in a client with its own message stream, enters it in the table
 * under the socket and asks for its first read. Later callbacks bring only the stream, by which
 * clientForStream finds the client again; a stream it does not find belongs to a dropped client
 * and is ignored. Sends and disconnects from other threads are queued on the loop. When the loop
 * ends, the thread cancels the accepts and closes the remaining streams.
 */
#include "net/YRPCServer.h"

#include <sys/socket.h>

#include "foundation/YArray.h"
#include "foundation/YDate.h"
#include "foundation/YDictionary.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YRunLoop.h"
#include "foundation/YThread.h"
#include "net/YIOPlistStream.h"
#include "net/YSocket.h"
#include "net/YSocketAddress.h"
#include "net/YSocketPeerCredentials.h"

namespace {

constexpr const char* kRPCServerTag = "YRPCServer";
constexpr int32_t kInfo = 2;
constexpr int32_t kRPCServerDebug = 3;

// Accept results after which the listening socket cannot accept again.
bool isTerminalAcceptFailure(YServerSocket* socket, YResult result) {
    // Three codes are terminal by themselves; any other failure is terminal only when the socket
    // has lost its descriptor, and onAccept retries the rest.
    return result == kYResultNotReady || result == -14 || result == kYResultCancelled ||
           socket->nativeHandle() < 0;
}

}  // namespace

YRPCServerClient::YRPCServerClient(YSocket* socket, YIOPlistStream* messageStream)
    : m_socket(socket), m_messageStream(messageStream), m_connectTime(referenceTimeNow()) {
    YSocketPeerCredentials credentials;
    // Without credentials the ids stay 0, which is also root's user id, so hasPeerCredentials has
    // to be checked before peerUid means anything.
    if (socket && ySocketPeerCredentials(socket->nativeHandle(), &credentials)) {
        m_hasPeerCredentials = true;
        m_peerPid = credentials.pid;
        m_peerUid = credentials.uid;
        m_peerGid = credentials.gid;
    }
}

YRPCServerClient::~YRPCServerClient() = default;

YRPCServer::YRPCServer(YServerSocket* serverSocket) {
    if (serverSocket) {
        m_sockets.push_back({serverSocket, false});
        (void)serverSocket->listen(kListenBacklog);
    }
    m_clientTable = YMutableDictionary::dictionary();
    makeSelectors();
}

YRPCServer::YRPCServer(YArray* serverSockets) {
    for (uint64_t i = 0; serverSockets && i < serverSockets->count(); ++i) {
        if (YServerSocket* socket = yQuery<YServerSocket>(serverSockets->objectAtIndexNoRetain(i)))
            m_sockets.push_back({socket, false});
    }
    m_clientTable = YMutableDictionary::dictionary();
    makeSelectors();
}

YRPCServer::~YRPCServer() {
    // A started server is held by its thread, so the thread is gone by now.
}

YSmartPtr<YRPCServer> YRPCServer::serverWithSocket(YServerSocket* serverSocket) {
    if (!serverSocket)
        return nullptr;
    YSmartPtr<YRPCServer> server(new YRPCServer(serverSocket));
    return server;
}

void YRPCServer::makeSelectors() {
    m_acceptSelector = ySelector(this, &YRPCServer::onAccept);
    m_messageSelector = ySelector(this, &YRPCServer::onMessage);
    m_writtenSelector = ySelector(this, &YRPCServer::onWritten);
}

void YRPCServer::start() {
    YLocker lock(&m_lock);
    // The table is made in the constructor and given up when the thread ends, so a missing table
    // marks a server that has run.
    if (m_thread || !m_clientTable)
        return;
    m_runLoop = YRunLoop::newRunLoop();
    if (!m_runLoop)
        return;
    m_thread = YThread::threadWithSelector(ySelector(this, &YRPCServer::onThread), "YRPCServer", true);
    if (m_thread)
        m_thread->start();
}

void YRPCServer::stop() {
    YSmartPtr<YThread> thread;
    {
        YLocker lock(&m_lock);
        if (m_thread) {
            m_runLoop->stop();
            m_thread->cancel();
            // Moving the thread out lets a second stop find nothing to join and makes clientCount
            // 0 at once. m_runLoop stays set, since onAccept and addClient read it without the
            // lock while the thread finishes.
            thread = std::move(m_thread);
        }
    }
    if (thread)
        thread->join();
    logMessage(kRPCServerTag, this, kRPCServerDebug, "stopped");
}

void YRPCServer::sendMessage(YObject* message, YRPCServerClient* client) {
    YSmartPtr<YRunLoop> loop;
    {
        YLocker lock(&m_lock);
        loop = m_runLoop;
    }
    if (!loop)
        return;
    YSmartPtr<YSelectorWithTarget> send =
        ySelector(this, &YRPCServer::onSendOnLoop)
            ->bindArguments(YSmartPtr<YRPCServerClient>(client), YSmartPtr<YObject>(message));
    loop->performSelector(send, false);
}

void YRPCServer::disconnectClient(YRPCServerClient* client) {
    YSmartPtr<YRunLoop> loop;
    {
        YLocker lock(&m_lock);
        loop = m_runLoop;
    }
    if (!loop)
        return;
    YSmartPtr<YSelectorWithTarget> disconnect =
        ySelector(this, &YRPCServer::onDisconnectOnLoop)->bindArguments(YSmartPtr<YRPCServerClient>(client));
    // The close takes its turn behind sends queued earlier, but does not wait for their onWritten.
    loop->performSelector(disconnect, false);
}

uint64_t YRPCServer::clientCount() {
    YLocker lock(&m_lock);
    return m_clientTable && m_thread ? m_clientTable->count() : 0;
}

void YRPCServer::onThread() {
    YSmartPtr<YRunLoop> loop;
    {
        YLocker lock(&m_lock);
        logMessage(kRPCServerTag, this, kInfo, "starting");
        loop = m_runLoop;
        armAccepts();
    }
    (void)loop->run();

    YSmartPtr<YMutableDictionary> table;
    {
        YLocker lock(&m_lock);
        for (ListeningSocket& listening : m_sockets)
            listening.socket->cancelAcceptAsync();
        m_acceptRetryTimer.cancel();
        // With the table gone, a stream callback that still arrives finds no client, so shutting
        // down performs no disconnectedSelectors.
        table = std::move(m_clientTable);
    }
    // The clients' streams are closed and released here, on the thread of their run loop, even
    // when the owner still holds client objects.
    if (table) {
        YDictionaryIterator it(table, kYDictionaryIterateValues);
        while (YSmartPtr<YObject> value = it.nextObject()) {
            YRPCServerClient* client = yQuery<YRPCServerClient>(value.get());
            if (client && client->m_messageStream) {
                client->m_messageStream->close();
                client->m_messageStream = nullptr;
            }
        }
    }
}

void YRPCServer::armAccepts() {
    for (ListeningSocket& listening : m_sockets) {
        if (!listening.failed)
            (void)listening.socket->acceptAsync(m_runLoop, m_acceptSelector, "YRPCServer");
    }
}

void YRPCServer::onAccept(YSmartPtr<YServerSocket> serverSocket, YResult result, YSmartPtr<YSocket> socket) {
    YSmartPtr<YRPCServer> self(this);
    if (result < 0 || !socket) {
        if (result >= 0)
            result = kYResultFail;
        if (isTerminalAcceptFailure(serverSocket, result)) {
            logMessage(kRPCServerTag, this, kInfo,
                       "failed accept on socket %N, stopping accepts, this is terminal failure",
                       serverSocket.get());
            {
                // The mark keeps armAccepts from asking this socket again, while the others go on
                // accepting; the lock is released before the selectors run.
                YLocker lock(&m_lock);
                for (ListeningSocket& listening : m_sockets) {
                    if (listening.socket == serverSocket)
                        listening.failed = true;
                }
            }
            acceptFailedSelectors.performAll(self, result);
            return;
        }
        // Nobody there after all, an aborted connection, or no descriptor left: try again later.
        m_acceptRetryDelay = m_acceptRetryDelay <= 0.0 ? kAcceptRetryFirstDelay : m_acceptRetryDelay * 2;
        if (m_acceptRetryDelay > kAcceptRetryMaxDelay)
            m_acceptRetryDelay = kAcceptRetryMaxDelay;
        logMessage(kRPCServerTag, this, kInfo, "accept on socket %N failed with %d, retrying in %.2f s",
                   serverSocket.get(), result, m_acceptRetryDelay);
        // A failure while the timer is armed only raises the delay for next time: two sockets
        // failing together wait one 0.01 s, and the next failure after that waits 0.04 s.
        if (m_acceptRetryTimer.timerId() < 0)
            m_acceptRetryTimer = m_runLoop->addTimer(ySelector(this, &YRPCServer::onAcceptRetry), false,
                                                     "YRPCServer accept retry", m_acceptRetryDelay);
        return;
    }
    m_acceptRetryDelay = 0.0;
    YSmartPtr<YSocketEndpoint> peer = socket->peerEndpoint();
    logMessage(kRPCServerTag, this, kRPCServerDebug, "accepted '%N' on socket '%N'", peer.get(),
               serverSocket.get());
    YSmartPtr<YRPCServerClient> client = addClient(socket);
    if (client)
        acceptedSelectors.performAll(self, client);
    (void)serverSocket->acceptAsync(m_runLoop, m_acceptSelector, "YRPCServer");
}

void YRPCServer::onAcceptRetry(YSmartPtr<YRunLoop>, int64_t) {
    // Cancelled first, so that the next failure sees no timer and can arm one. The single timer
    // serves all sockets, so armAccepts asks again on each that has not failed for good.
    m_acceptRetryTimer.cancel();
    YLocker lock(&m_lock);
    armAccepts();
}

YSmartPtr<YRPCServerClient> YRPCServer::addClient(YSocket* socket) {
    YSmartPtr<YIOPlistStream> stream =
        YIOPlistStream::streamWithSocket(m_runLoop, socket, "YRPCServerClient");
    if (!stream)
        return nullptr;
    YSmartPtr<YRPCServerClient> client(new YRPCServerClient(socket, stream));
    {
        YLocker lock(&m_lock);
        if (!m_clientTable)
            return nullptr;
        m_clientTable->setObjectForKey(client, socket);
    }
    // The read starts after the entry is in the table: onMessage ignores a stream it cannot find
    // and asks for no further read, so the client would stay silent.
    stream->readMessage(m_messageSelector);
    return client;
}

YSmartPtr<YRPCServerClient> YRPCServer::clientForStream(YIOPlistStream* stream) {
    YLocker lock(&m_lock);
    // A null stream has to be refused, or it would match a client whose m_messageStream was
    // cleared.
    if (!m_clientTable || !stream)
        return nullptr;
    YDictionaryIterator it(m_clientTable, kYDictionaryIterateValues);
    while (YSmartPtr<YObject> value = it.nextObject()) {
        YRPCServerClient* client = yQuery<YRPCServerClient>(value.get());
        if (client && client->m_messageStream.get() == stream)
            return client;
    }
    return nullptr;
}

void YRPCServer::removeClient(YRPCServerClient* client) {
    YLocker lock(&m_lock);
    if (m_clientTable)
        m_clientTable->removeObjectForKey(client->m_socket);
}

void YRPCServer::onMessage(YSmartPtr<YIOPlistStream> stream, YSmartPtr<YObject> object, YResult result) {
    YSmartPtr<YRPCServer> self(this);
    YSmartPtr<YRPCServerClient> client = clientForStream(stream);
    if (!client)
        return;  // dropped already
    // Any other result, even a positive one, drops the client. The next read is asked for only
    // after the selectors return, so a client's messages are handled one at a time.
    if (result == kYResultOK) {
        messageSelectors.performAll(self, client, object);
        if (client->m_messageStream == stream)
            stream->readMessage(m_messageSelector);
        return;
    }
    YSmartPtr<YSocketEndpoint> peer = client->m_socket->peerEndpoint();
    logMessage(kRPCServerTag, this, kInfo, "failed %d to read msg body from client %N, dropping", result,
               peer.get());
    // Removed before the selectors run, so clientCount no longer counts it, and a write failing
    // later on the same stream finds no client and cannot report it twice.
    removeClient(client);
    client->m_messageStream = nullptr;  // `stream` holds it until this callback returns
    disconnectedSelectors.performAll(self, client);
}

void YRPCServer::onSendOnLoop(YSmartPtr<YRPCServerClient> client, YSmartPtr<YObject> message) {
    // A client dropped by a read failure has no stream left. After onDisconnectOnLoop or a failed
    // write the stream is still set, so the write is tried, and its failure finds no client in
    // onWritten.
    if (!client || !client->m_messageStream) {
        logMessage(kRPCServerTag, this, kRPCServerDebug, "client stream not found");
        return;
    }
    // A refused write reports itself through onWritten.
    (void)client->m_messageStream->writeMessage(message, m_writtenSelector);
}

void YRPCServer::onWritten(YSmartPtr<YIOPlistStream> stream, YResult result) {
    if (result >= 0)
        return;
    YSmartPtr<YRPCServer> self(this);
    logMessage(kRPCServerTag, this, kRPCServerDebug, "error writing to client");
    YSmartPtr<YRPCServerClient> client = clientForStream(stream);
    if (!client)
        return;
    // The stream is neither closed nor cleared here; a later message or read failure on it finds
    // no client and ends there, without another read.
    removeClient(client);
    disconnectedSelectors.performAll(self, client);
}

void YRPCServer::onDisconnectOnLoop(YSmartPtr<YRPCServerClient> client) {
    logMessage(kRPCServerTag, this, kRPCServerDebug, "disconnecting client");
    if (!client)
        return;
    if (client->m_messageStream)
        client->m_messageStream->close();
    removeClient(client);
}
