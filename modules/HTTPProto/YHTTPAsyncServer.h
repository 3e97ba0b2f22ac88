#pragma once

#include <cstdint>
#include <vector>

#include "foundation/YDelegateList.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YTimerEntry.h"

class YArray;
class YData;
class YHTTPAsyncServer;
class YHTTPAsyncServerConnection;
class YHTTPAsyncServerSSLInfo;
class YHTTPMessageInputStream;
class YHTTPRequest;
class YHTTPResponse;
class YInputStream;
class YOutputStream;
class YRunLoop;
class YServerSocket;
class YSocket;
class YString;
class YWebSocketInputStream;
class YWebSocketOutputStream;

// The one request handler: (server, request) -> the response to send, or null for a 500 answer.
using YHTTPAsyncServerRequestHandler =
    YSelectorOf<YSmartPtr<YHTTPResponse>(YSmartPtr<YHTTPAsyncServer>, YSmartPtr<YHTTPRequest>)>;
// Handlers that answer later through sendResponse: (server, connection, request).
using YHTTPAsyncServerRequestHandlers =
    YDelegateList<YSmartPtr<YHTTPAsyncServer>, YSmartPtr<YHTTPAsyncServerConnection>, YSmartPtr<YHTTPRequest>>;
// Handlers of an accepted upgrade: (server, request, frame input stream, unmasked frame output
// stream). The streams are the handler's from then on; the server forgets the connection.
using YHTTPAsyncServerWebSocketHandlers = YDelegateList<YSmartPtr<YHTTPAsyncServer>,
                                                        YSmartPtr<YHTTPRequest>,
                                                        YSmartPtr<YWebSocketInputStream>,
                                                        YSmartPtr<YWebSocketOutputStream>>;

// Serves HTTP/1.1 on listening TCP sockets, and HTTPS on listening sockets added with a TLS
// identity, entirely on the run loop given to start. Per connection: read a request head, read a
// "Content-Length" body (at most maxRequestBodyLength bytes), dispatch the request, write the
// answer, then read the next request (keep-alive asked for) or close. A valid WebSocket upgrade
// (version 13 and later) is answered with 101 and the connection leaves the server as a pair of
// frame streams handed to the WebSocket handlers. Without a handler for it, a request is dropped
// without an answer.
//
// Every peer is untrusted, and what one can make the server hold is bounded:
// - a request head by the limits of the HTTP message parser (16384 bytes a line, 100 field lines,
//   65536 head bytes): a peer over them is dropped without an answer, so an endless head cannot
//   grow our buffers;
// - a body by maxRequestBodyLength: a larger "Content-Length" is dropped before any body byte is
//   read, so a peer cannot make us buffer a body of its choosing;
// - the number of connections by maxConnections: one accepted beyond it is closed at once, so a
//   peer that opens connections without end cannot use up our descriptors and memory, while the
//   connections already held keep being served;
// - the lifetime of a connection by the idle check: one that has not had a request dispatched for
//   more than idleTimeout seconds (checked every idleCheckInterval seconds) is dropped, so peers
//   that connect and send nothing, stall a TLS handshake or never finish a head do not hold their
//   places for good.
// Upgraded connections belong to the WebSocket handlers and are not counted.
// A request whose body the server leaves unread (a length field in another spelling than
// "Content-Length") is answered and then closed: its body must not be read as the next request.
// The TLS handshake of an HTTPS connection runs on the run loop; it never blocks the loop.
//
// The server never asks for credentials; isAuthorizedBasic is a helper for handlers.
//
// Log lines: tag "HTTPServer", debug level (a failed accept: information level).
//
// Threads: no lock. start, stop, sendResponse, the setters and the handler fields are used on the
// run loop's thread; handlers run there. The owner keeps the server alive while it is started and
// stops it before releasing it; releasing it closes the connections it still holds.
Y_STATICS(YHTTPAsyncServer);

class YHTTPAsyncServer final : public YInherits<YObject, YHTTPAsyncServer_statics::typeNameVal> {
public:
    static constexpr int64_t kDefaultMaxRequestBodyLength = 0x80000;
    static constexpr uint64_t kDefaultMaxConnections = 64;
    static constexpr double kDefaultIdleTimeout = 60.0;        // seconds
    static constexpr double kDefaultIdleCheckInterval = 30.0;  // seconds

    // Entries of `sockets` that are not YServerSocket objects are skipped. The sockets listen
    // already.
    explicit YHTTPAsyncServer(YArray* sockets);
    ~YHTTPAsyncServer() override;
    YHTTPAsyncServer(const YHTTPAsyncServer&) = delete;
    YHTTPAsyncServer& operator=(const YHTTPAsyncServer&) = delete;

    static YSmartPtr<YHTTPAsyncServer> serverWithSockets(YArray* sockets);

    // Adds a listening socket whose connections speak TLS with this PEM certificate chain and PEM
    // private key. Before start.
    void addSSLServerSocket(YServerSocket* socket, YData* certificate, YData* privateKey);

    // Arms every listening socket and starts the idle check on `runLoop` (retained).
    void start(YRunLoop* runLoop);
    // Ends the idle check and accepting; open connections and handlers stay.
    void stop();

    // Completes the response (the keep-alive field, and a zero "Content-Length" when a kept
    // connection's answer has no body; Date and Server unless given) and writes it on the
    // connection. Ignored for a connection the server no longer holds.
    void sendResponse(YHTTPAsyncServerConnection* connection, YHTTPResponse* response);
    // Writes a 500 "Internal server error" answer on the connection.
    void sendInternalError(YHTTPAsyncServerConnection* connection);
    // Logs the peer of every connection held.
    void dumpConnections();

    // True only when the request's "Authorization" field begins with "Basic" and its text from the
    // seventh character on is exactly the Base64 of the UTF-8 of user name ":" password (compared
    // in time that does not depend on where they differ). A missing user name or password answers
    // false: no credentials configured lets nobody in.
    static bool isAuthorizedBasic(YHTTPRequest* request, YString* userName, YString* password);

    // Body limit in bytes: a larger "Content-Length" drops the connection.
    int64_t maxRequestBodyLength() const { return m_maxRequestBodyLength; }
    void setMaxRequestBodyLength(int64_t length) { m_maxRequestBodyLength = length; }
    // Connections held at most (at least 1).
    uint64_t maxConnections() const { return m_maxConnections; }
    void setMaxConnections(uint64_t count) { m_maxConnections = count > 0 ? count : 1; }
    // Idle limit and check interval, in seconds (tests shorten them). The limit applies from the next
    // check on, the interval from the next start.
    void setIdleTimeout(double idleTimeout, double checkInterval);
    double idleTimeout() const { return m_idleTimeout; }
    double idleCheckInterval() const { return m_idleCheckInterval; }

    // The handler fields; fill them before start.
    YSmartPtr<YHTTPAsyncServerRequestHandler>& requestHandler() { return m_requestHandler; }
    YHTTPAsyncServerRequestHandlers& requestHandlers() { return m_requestHandlers; }
    YHTTPAsyncServerWebSocketHandlers& webSocketHandlers() { return m_webSocketHandlers; }

    // The connections held now.
    uint64_t connectionCount() const { return m_connections.size(); }

private:
    friend class YHTTPAsyncServerConnection;

    void onAcceptHTTP(YSmartPtr<YServerSocket> listening, YResult result, YSmartPtr<YSocket> socket);
    void onAcceptHTTPS(YSmartPtr<YServerSocket> listening, YResult result, YSmartPtr<YSocket> socket);
    void acceptConnection(YServerSocket* listening, YResult result, YSocket* socket, bool secure);
    void onHandshake(YHTTPAsyncServerConnection* connection, YResult result);
    // Makes the request reader over `input` and starts reading.
    void startReading(YHTTPAsyncServerConnection* connection, YInputStream* input);
    void continueReading(YHTTPAsyncServerConnection* connection);

    void onHeadRead(YSmartPtr<YHTTPMessageInputStream> stream, YResult result);
    void onMessageRead(YSmartPtr<YHTTPMessageInputStream> stream, YResult result);
    void dispatchRequest(YHTTPAsyncServerConnection* connection, YHTTPRequest* request);
    bool upgradeToWebSocket(YHTTPAsyncServerConnection* connection, YHTTPRequest* request);
    void onUpgradeWritten(YSmartPtr<YOutputStream> stream, YResult result);
    void writeResponse(YHTTPAsyncServerConnection* connection, YHTTPResponse* response);
    // Whether the connection reads another request after this answer: asked for, and no body of
    // the current request left unread.
    bool keepsAlive(YHTTPAsyncServerConnection* connection);
    bool holdsConnection(const YHTTPAsyncServerConnection* connection) const;
    void armAccept(YServerSocket* socket, bool secure, const char* name);
    void onResponseWritten(YSmartPtr<YOutputStream> stream, YResult result);
    void dropIdleConnections(YSmartPtr<YRunLoop> runLoop, int64_t timerId);

    YSmartPtr<YHTTPAsyncServerConnection> connectionForInputStream(YHTTPMessageInputStream* stream);
    YSmartPtr<YHTTPAsyncServerConnection> connectionForOutputStream(YOutputStream* stream);
    // Closes the connection and forgets it.
    void dropConnection(YHTTPAsyncServerConnection* connection);
    // Forgets the connection without closing it (its streams went to an upgrade).
    void removeConnection(YHTTPAsyncServerConnection* connection);

    YSmartPtr<YRunLoop> m_runLoop;
    bool m_started = false;
    std::vector<YSmartPtr<YServerSocket>> m_httpSockets;
    std::vector<YSmartPtr<YServerSocket>> m_httpsSockets;
    std::vector<YSmartPtr<YHTTPAsyncServerConnection>> m_connections;
    std::vector<YSmartPtr<YHTTPAsyncServerSSLInfo>> m_sslInfos;
    YTimerEntry m_idleTimer;
    int64_t m_maxRequestBodyLength = kDefaultMaxRequestBodyLength;
    YSmartPtr<YHTTPAsyncServerRequestHandler> m_requestHandler;
    YHTTPAsyncServerRequestHandlers m_requestHandlers;
    YHTTPAsyncServerWebSocketHandlers m_webSocketHandlers;
    uint64_t m_maxConnections = kDefaultMaxConnections;
    double m_idleTimeout = kDefaultIdleTimeout;
    double m_idleCheckInterval = kDefaultIdleCheckInterval;
};
