#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "foundation/YDelegateList.h"
#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YTimerEntry.h"

class YArray;
class YIOPlistStream;
class YMutableDictionary;
class YRPCServer;
class YRunLoop;
class YServerSocket;
class YSocket;
class YThread;

// One accepted client of the RPC server, and the handle its owner answers it through.
//
// The peer's credentials (SO_PEERCRED of a Unix socket: the process id, user id and group id of the
// process that connected, as the kernel recorded them at connect time) are read once at acceptance,
// so the service can check who checks in; hasPeerCredentials is false when the socket has none (not
// a Unix socket).
//
// Threads: the socket, the time and the credentials are set before the client is handed out and
// never change, so any thread may read them. messageStream belongs to the server's thread.
Y_STATICS(YRPCServerClient);

class YRPCServerClient final : public YInherits<YObject, YRPCServerClient_statics::typeNameVal> {
public:
    YRPCServerClient(YSocket* socket, YIOPlistStream* messageStream);
    ~YRPCServerClient() override;

    YSocket* socket() const { return m_socket.get(); }
    // Null once the server dropped the client after a read failure. Server thread only.
    YIOPlistStream* messageStream() const { return m_messageStream.get(); }
    // Seconds on the reference clock at acceptance.
    double connectTime() const { return m_connectTime; }

    bool hasPeerCredentials() const { return m_hasPeerCredentials; }
    pid_t peerPid() const { return m_peerPid; }
    uid_t peerUid() const { return m_peerUid; }
    gid_t peerGid() const { return m_peerGid; }

private:
    friend class YRPCServer;
    YRPCServerClient(const YRPCServerClient&) = delete;
    YRPCServerClient& operator=(const YRPCServerClient&) = delete;

    YSmartPtr<YSocket> m_socket;
    YSmartPtr<YIOPlistStream> m_messageStream;
    double m_connectTime;
    bool m_hasPeerCredentials = false;
    pid_t m_peerPid = 0;
    uid_t m_peerUid = 0;
    gid_t m_peerGid = 0;
};

// The listening side of the agent RPC: accepts clients on its listening sockets, gives each a
// property-list message stream and reports accepted clients, messages, dropped clients and accept
// failures through four public selector lists. The owner appends its selectors before start.
//
//   acceptedSelectors      (server, client)           a client was accepted
//   messageSelectors       (server, client, message)  a message arrived (any property-list root)
//   disconnectedSelectors  (server, client)           a client was dropped after a read or write
//                                                     failure
//   acceptFailedSelectors  (server, result)           a listening socket failed for good
//
// Accepting: a failed accept on a socket that still has its descriptor (no connection after all, an
// aborted connection, an interrupted call, descriptors exhausted) is retried after a back-off that
// starts at 10 ms and doubles up to 1 s, so a full descriptor table neither ends the service's
// accepts nor spins the loop; only a socket that lost its descriptor stops accepting and is
// reported.
//
// Threads: start, stop, sendMessage and disconnectClient are for the owner's threads (stop not from
// the server's thread: it joins it). Everything else runs on the thread "YRPCServer" with its own
// run loop, and every selector of the four lists is performed there, without the server's lock, so
// a selector may call sendMessage (which only queues) and take its owner's locks freely. Sends from
// any thread reach a client in the order they were queued. The lock guards the run loop, the thread
// and the client table.
// Ownership: the lists own their selectors, not the selectors' targets; the server is retained
// while each selector runs. Started, the thread retains the server until stop joins it.
Y_STATICS(YRPCServer);

class YRPCServer final : public YInherits<YObject, YRPCServer_statics::typeNameVal> {
public:
    // Backlog of the listening socket.
    static constexpr int32_t kListenBacklog = 100;
    // Retry delays after a transient accept failure, seconds.
    static constexpr double kAcceptRetryFirstDelay = 0.01;
    static constexpr double kAcceptRetryMaxDelay = 1.0;

    // Listens on the socket with the backlog (its result is not examined: a socket that cannot
    // listen fails its accepts, which reports it).
    explicit YRPCServer(YServerSocket* serverSocket);
    // Keeps the sockets (YServerSocket elements) as they are, without listening.
    explicit YRPCServer(YArray* serverSockets);
    ~YRPCServer() override;

    static YSmartPtr<YRPCServer> serverWithSocket(YServerSocket* serverSocket);

    // Makes the run loop and starts the thread "YRPCServer"; nothing when started already or after
    // stop (a stopped server is not started again).
    void start();
    // Stops the loop, cancels and joins the thread. The listening sockets stay open; their pending
    // accepts are cancelled and the clients' streams closed. Logs "stopped" in every case.
    void stop();
    // Queues the message for the client on the server's loop; dropped before start.
    void sendMessage(YObject* message, YRPCServerClient* client);
    // Queues closing the client's stream and removing it from the table (no selector is performed).
    void disconnectClient(YRPCServerClient* client);

    // The number of clients in the table (0 before start and after stop).
    uint64_t clientCount();

    YDelegateList<YSmartPtr<YRPCServer>, YSmartPtr<YRPCServerClient>> acceptedSelectors;
    YDelegateList<YSmartPtr<YRPCServer>, YSmartPtr<YRPCServerClient>, YSmartPtr<YObject>> messageSelectors;
    YDelegateList<YSmartPtr<YRPCServer>, YSmartPtr<YRPCServerClient>> disconnectedSelectors;
    YDelegateList<YSmartPtr<YRPCServer>, YResult> acceptFailedSelectors;

private:
    YRPCServer(const YRPCServer&) = delete;
    YRPCServer& operator=(const YRPCServer&) = delete;

    struct ListeningSocket {
        YSmartPtr<YServerSocket> socket;
        bool failed = false;
    };

    void makeSelectors();
    // Server thread.
    void onThread();
    void armAccepts();
    void onAccept(YSmartPtr<YServerSocket> serverSocket, YResult result, YSmartPtr<YSocket> socket);
    void onAcceptRetry(YSmartPtr<YRunLoop> runLoop, int64_t timerId);
    YSmartPtr<YRPCServerClient> addClient(YSocket* socket);
    YSmartPtr<YRPCServerClient> clientForStream(YIOPlistStream* stream);
    void removeClient(YRPCServerClient* client);
    void onMessage(YSmartPtr<YIOPlistStream> stream, YSmartPtr<YObject> object, YResult result);
    void onSendOnLoop(YSmartPtr<YRPCServerClient> client, YSmartPtr<YObject> message);
    void onWritten(YSmartPtr<YIOPlistStream> stream, YResult result);
    void onDisconnectOnLoop(YSmartPtr<YRPCServerClient> client);

    YRecursiveMutex m_lock;  // recursive
    YSmartPtr<YRunLoop> m_runLoop;
    std::vector<ListeningSocket> m_sockets;
    YSmartPtr<YThread> m_thread;
    YSmartPtr<YMutableDictionary> m_clientTable;  // socket -> client; null once the thread ended
    // Server thread only.
    YTimerEntry m_acceptRetryTimer;
    double m_acceptRetryDelay = 0.0;  // 0 while accepts succeed
    YSmartPtr<YSelectorOf<void(YSmartPtr<YServerSocket>, YResult, YSmartPtr<YSocket>)>> m_acceptSelector;
    YSmartPtr<YSelectorOf<void(YSmartPtr<YIOPlistStream>, YSmartPtr<YObject>, YResult)>> m_messageSelector;
    YSmartPtr<YSelectorOf<void(YSmartPtr<YIOPlistStream>, YResult)>> m_writtenSelector;
};
