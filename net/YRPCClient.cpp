/*
 * Runs one outgoing connection on a thread of its own. start creates the run loop and the thread;
 * onThread begins the connect and then runs the loop, on which completions, reads, writes and the
 * time-out arrive. A finished connect leads to onConnected, which makes the message stream, asks
 * for the first read and sends what was held back; a good message leads to the next read. stop
 * ends the loop, waits for onThread to clean up and then lets go of the loop, which the callbacks
 * use without the lock.
 */
#include "net/YRPCClient.h"

#include "foundation/YDictionary.h"
#include "foundation/YInputStream.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YOutputStream.h"
#include "foundation/YRunLoop.h"
#include "foundation/YThread.h"
#include "net/YIOPlistStream.h"
#include "net/YSocket.h"
#include "net/YSocketAddress.h"
#include "net/YSocketConnector.h"

namespace {

constexpr const char* kRPCClientTag = "YRPCClient";
constexpr int32_t kRPCClientDebug = 3;

}  // namespace

YRPCClient::YRPCClient(YSocketEndpoint* endpoint, double timeoutSeconds)
    : m_connector(YSocketConnector::connector()), m_endpoint(endpoint), m_timeout(timeoutSeconds) {}

YRPCClient::~YRPCClient() {
    // A started client is held by its thread, so the thread is gone by now.
}

YSmartPtr<YRPCClient> YRPCClient::clientWithEndpoint(YSocketEndpoint* endpoint, double timeoutSeconds) {
    if (!endpoint)
        return nullptr;
    YSmartPtr<YRPCClient> client(new YRPCClient(endpoint, timeoutSeconds));
    if (!client->m_connector)
        return nullptr;
    return client;
}

void YRPCClient::start() {
    YLocker lock(&m_lock);
    if (m_thread)
        return;
    m_runLoop = YRunLoop::newRunLoop();
    if (!m_runLoop)
        return;
    // The lock is still held here, so onThread, which takes it first, finds m_thread and m_runLoop
    // set.
    m_thread = YThread::threadWithSelector(ySelector(this, &YRPCClient::onThread), "YRPCClient", true);
    if (m_thread)
        m_thread->start();
    else
        m_runLoop = nullptr;
}

void YRPCClient::stop() {
    YSmartPtr<YThread> thread;
    {
        YLocker lock(&m_lock);
        if (!m_thread)
            return;
        m_runLoop->stop();
        m_thread->cancel();
        thread = m_thread;
    }
    // Joined without the lock, because onThread takes it for its clean-up and the two would wait
    // for each other.
    thread->join();
    YLocker lock(&m_lock);
    m_runLoop = nullptr;
    m_thread = nullptr;
}

YResult YRPCClient::sendMessage(YDictionary* message, double replyTimeoutSeconds) {
    YSmartPtr<YRunLoop> loop;
    {
        YLocker lock(&m_lock);
        loop = m_runLoop;
    }
    if (!loop)
        return kYResultFail;
    YSmartPtr<YSelectorWithTarget> send =
        ySelector(this, &YRPCClient::onSendOnLoop)
            ->bindArguments(YSmartPtr<YDictionary>(message), replyTimeoutSeconds);
    // Going through the loop even from a selector on the client thread keeps the stream and the
    // pending queue to one thread.
    loop->performSelector(send, false);
    return kYResultOK;
}

void YRPCClient::onThread() {
    // This value stands for a result that comes later through onConnected. A cancelled thread
    // keeps it and so reports nothing; any other value means the attempt has ended already and is
    // passed to onConnected below, a positive one as 0.
    YResult started = kYResultWouldBlockWrite;
    {
        YLocker lock(&m_lock);
        // stop cancels under the same lock: either that is seen here, or the connect has begun and
        // the clean-up below cancels it.
        if (!YThread::isCurrentThreadCancelled()) {
            if (m_timeout > 0)
                armTimeout(m_timeout);
            m_connecting = true;
            started = m_connector->connectToEndpointAsync(m_runLoop, m_endpoint,
                                                          ySelector(this, &YRPCClient::onConnected));
        }
    }
    YSmartPtr<YRunLoop> loop;
    {
        YLocker lock(&m_lock);
        loop = m_runLoop;
    }
    if (!YThread::isCurrentThreadCancelled()) {
        // Performed outside the lock, like every selector of the lists.
        if (started != kYResultWouldBlockWrite)
            onConnected(m_connector, started > 0 ? kYResultOK : started);
        (void)loop->run();
    }

    // Stream, timer and queue belong to this thread, so they are released here before it ends, not
    // in stop.
    YLocker lock(&m_lock);
    m_connector->cancel();
    if (YSmartPtr<YSocket> socket = m_connector->socket())
        socket->cancelConnectAsync();
    if (m_messageStream) {
        m_messageStream->close();
        m_messageStream = nullptr;
    }
    m_timeoutTimer.cancel();
    m_pendingMessages.clear();
    m_connecting = false;
}

void YRPCClient::onConnected(YSmartPtr<YSocketConnector> connector, YResult result) {
    YSmartPtr<YRPCClient> self(this);
    m_timeoutTimer.cancel();
    m_connecting = false;
    if (result >= 0) {
        result = kYResultOK;
        YSmartPtr<YInputStream> input = connector->inputStream();
        YSmartPtr<YOutputStream> output = connector->outputStream();
        if (input && output)
            m_messageStream = YIOPlistStream::streamWithStreams(m_runLoop, input, output, "YRPCClient");
        else
            m_messageStream = YIOPlistStream::streamWithSocket(m_runLoop, connector->socket(), "YRPCClient");
        if (!m_messageStream)
            result = kYResultFail;
    }
    if (m_messageStream) {
        m_messageStream->readMessage(ySelector(this, &YRPCClient::onMessage));
        // What the owner sent while connecting goes out first, in order.
        std::deque<PendingMessage> pending = std::move(m_pendingMessages);
        for (PendingMessage& entry : pending)
            send(entry.message, entry.replyTimeout);
    } else {
        for (size_t i = 0; i < m_pendingMessages.size(); ++i)
            logMessage(kRPCClientTag, this, kRPCClientDebug, "cannot send message, stream is NULL");
        m_pendingMessages.clear();
    }
    connectedSelectors.performAll(self, result);
}

void YRPCClient::onMessage(YSmartPtr<YIOPlistStream> stream, YSmartPtr<YObject> object, YResult result) {
    YSmartPtr<YRPCClient> self(this);
    m_timeoutTimer.cancel();
    // No further read is asked for after a failure, but the stream stays set until the thread
    // ends, so later sends still reach writeMessage.
    if (result < 0) {
        reportError(result);
        return;
    }
    YSmartPtr<YDictionary> message(yQuery<YDictionary>(object.get()));
    if (!message) {
        // Reading stops here: nothing more is read from a peer that speaks something else.
        logMessage(kRPCClientTag, this, kRPCClientDebug, "mailformed message");
        reportError(kYResultFail);
        return;
    }
    messageSelectors.performAll(self, message);
    if (m_messageStream == stream)
        stream->readMessage(ySelector(this, &YRPCClient::onMessage));
}

void YRPCClient::onSendOnLoop(YSmartPtr<YDictionary> message, double replyTimeout) {
    // Once a connect has failed m_connecting is false, and a message goes to send, which logs and
    // drops it instead of holding it.
    if (!m_messageStream && m_connecting) {
        m_pendingMessages.push_back({message, replyTimeout});
        return;
    }
    send(message, replyTimeout);
}

void YRPCClient::send(YDictionary* message, double replyTimeout) {
    if (!m_messageStream) {
        logMessage(kRPCClientTag, this, kRPCClientDebug, "cannot send message, stream is NULL");
        return;
    }
    // A refused write reports itself through onWritten.
    (void)m_messageStream->writeMessage(message, ySelector(this, &YRPCClient::onWritten));
    // The first positive value wins: with no timer armed, pending messages with 0, 5 and 2 arm one
    // timer of 5 seconds, and the 2 has no effect.
    if (replyTimeout > 0 && m_timeoutTimer.timerId() < 0)
        armTimeout(replyTimeout);
}

void YRPCClient::onWritten(YSmartPtr<YIOPlistStream>, YResult result) {
    if (result < 0)
        reportError(result);
}

void YRPCClient::armTimeout(double seconds) {
    m_timeoutTimer =
        m_runLoop->addTimer(ySelector(this, &YRPCClient::onTimeout), false, "YRPCClient timeout", seconds);
}

// Only reports: neither the connect nor the stream is ended here, so a completion or a message may
// still follow.
void YRPCClient::onTimeout(YSmartPtr<YRunLoop>, int64_t) {
    reportError(kYResultTimeout);
}

void YRPCClient::reportError(YResult code) {
    YSmartPtr<YRPCClient> self(this);
    errorSelectors.performAll(self, code);
}
