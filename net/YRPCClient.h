#pragma once

#include <cstdint>
#include <deque>

#include "foundation/YDelegateList.h"
#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YTimerEntry.h"

class YDictionary;
class YIOPlistStream;
class YRPCClient;
class YRunLoop;
class YSocketConnector;
class YSocketEndpoint;
class YThread;

// The connecting side of the agent RPC: connects to one server endpoint and exchanges dictionary
// messages with it over a property-list message stream. The owner appends its selectors before
// start:
//
//   connectedSelectors  (client, result)      the connect attempt ended (0 or the connector's code);
//                                             a failed connect is reported only here, never retried
//   messageSelectors    (client, dictionary)  a message arrived
//   errorSelectors      (client, code)        a failure after the connect: -2 time-out, the read's
//                                             or write's code, -1 for a message that is no
//                                             dictionary or no property list
//
// Time-out: one one-shot timer shared by the connect and the replies: armed at start when the
// connect time-out is above 0, armed by a send with a positive reply time-out when none is armed,
// disarmed by the connect completion and by every received message. A fired time-out counts as
// armed until one of those disarms it, so sends in between arm no new one.
//
// Messages sent while the connect is in progress are held in order and go out as soon as it
// completes, before connectedSelectors run; a failed connect drops them.
//
// Threads: start, stop and sendMessage are for the owner's threads (stop not from the client's
// thread: it joins it). Everything else runs on the thread "YRPCClient" with its own run loop, and
// every selector of the three lists is performed there, without the client's lock. The lock guards
// the run loop and the thread.
// Ownership: the lists own their selectors, not their targets; the client is retained while each
// selector runs. Started, the thread retains the client until stop joins it.
Y_STATICS(YRPCClient);

class YRPCClient final : public YInherits<YObject, YRPCClient_statics::typeNameVal> {
public:
    // `timeoutSeconds` bounds the connect; 0 or less: no bound.
    YRPCClient(YSocketEndpoint* endpoint, double timeoutSeconds);
    ~YRPCClient() override;

    static YSmartPtr<YRPCClient> clientWithEndpoint(YSocketEndpoint* endpoint, double timeoutSeconds);

    // Makes the run loop and starts the thread "YRPCClient", which connects; nothing when started.
    void start();
    // Stops the loop, cancels and joins the thread (which cancels the connect, closes the stream
    // and the time-out), then drops the loop. Nothing without a thread.
    void stop();
    // Queues the message for sending on the client's loop: -1 before start or after stop, else 0
    // (which says nothing about delivery). A positive reply time-out arms the time-out when none is.
    [[nodiscard]] YResult sendMessage(YDictionary* message, double replyTimeoutSeconds);

    YDelegateList<YSmartPtr<YRPCClient>, YResult> connectedSelectors;
    YDelegateList<YSmartPtr<YRPCClient>, YSmartPtr<YDictionary>> messageSelectors;
    YDelegateList<YSmartPtr<YRPCClient>, YResult> errorSelectors;

private:
    YRPCClient(const YRPCClient&) = delete;
    YRPCClient& operator=(const YRPCClient&) = delete;

    struct PendingMessage {
        YSmartPtr<YDictionary> message;
        double replyTimeout;
    };

    // Client thread.
    void onThread();
    void onConnected(YSmartPtr<YSocketConnector> connector, YResult result);
    void onMessage(YSmartPtr<YIOPlistStream> stream, YSmartPtr<YObject> object, YResult result);
    void onSendOnLoop(YSmartPtr<YDictionary> message, double replyTimeout);
    void send(YDictionary* message, double replyTimeout);
    void onWritten(YSmartPtr<YIOPlistStream> stream, YResult result);
    void onTimeout(YSmartPtr<YRunLoop> runLoop, int64_t timerId);
    void armTimeout(double seconds);
    void reportError(YResult code);

    YRecursiveMutex m_lock;  // recursive
    YSmartPtr<YRunLoop> m_runLoop;
    YSmartPtr<YSocketConnector> m_connector;
    YSmartPtr<YSocketEndpoint> m_endpoint;
    double m_timeout;
    YSmartPtr<YThread> m_thread;
    // Client thread only.
    YSmartPtr<YIOPlistStream> m_messageStream;
    YTimerEntry m_timeoutTimer;
    bool m_connecting = false;
    std::deque<PendingMessage> m_pendingMessages;
};
