/*
 * Serves HTTP and HTTPS on the run loop given to start. An accepted socket becomes a connection in
 * m_connections, with a message reader whose head and message events lead to dispatchRequest,
 * which tries a WebSocket upgrade, then the handler list, then the single handler. Reading pauses
 * after each head or message and goes on through continueReading, normally once the response is
 * written. Stream events name a stream, so they look up its connection and stop when it is no
 * longer held. HTTPS sockets must be added before start, which arms the first accepts.
 */
#include "modules/HTTPProto/YHTTPAsyncServer.h"

#include <algorithm>
#include <string>

#include "foundation/MOutputStreamAsyncWrite.h"
#include "foundation/YArray.h"
#include "foundation/YClassFactory.h"
#include "foundation/YConstantString.h"
#include "foundation/YData.h"
#include "foundation/YDate.h"
#include "foundation/YIOLoop.h"
#include "foundation/YLogger.h"
#include "foundation/YMutableString.h"
#include "foundation/YResultPosix.h"
#include "foundation/YRunLoop.h"
#include "foundation/YString.h"
#include "foundation/YURL.h"
#include "modules/HTTPProto/YHTTPAsyncServerConnection.h"
#include "modules/HTTPProto/YHTTPAsyncServerSSLInfo.h"
#include "modules/HTTPProto/YHTTPHeader.h"
#include "modules/HTTPProto/YHTTPMessageInputStream.h"
#include "modules/HTTPProto/YHTTPRequest.h"
#include "modules/HTTPProto/YHTTPResponse.h"
#include "modules/HTTPProto/YWebSocketInputStream.h"
#include "modules/HTTPProto/YWebSocketOutputStream.h"
#include "modules/SSLStream/OpenSSL/YSSLStream.h"
#include "net/YBase64.h"
#include "net/YSHA.h"
#include "net/YSocket.h"
#include "net/YSocketInputStream.h"
#include "net/YSocketOutputStream.h"

namespace {

constexpr const char* kHTTPAsyncServerTag = "HTTPServer";
constexpr int32_t kHTTPAsyncServerInfo = 2;
constexpr int32_t kHTTPAsyncServerDebug = 3;

// The WebSocket protocol fixes this text: the client hashes the same characters after its key, so
// a changed one makes it refuse the handshake.
constexpr const char* kWebSocketGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr int64_t kMinimumWebSocketVersion = 13;

// The field's value as a non-negative base-10 integer; false when absent or no such number.
bool unsignedField(YHTTPHeader* header, YString* name, uint64_t* outValue) {
    YSmartPtr<YString> text = header ? header->valueForName(name) : nullptr;
    if (!text)
        return false;
    bool negative = false;
    // The parser reports the sign apart from the number, so "-0" passes as 0 while "-5" is
    // refused.
    if (yHTTPParseDecimal(text, outValue, &negative) < 0)
        return false;
    return !negative || *outValue == 0;
}

// Equal byte strings, compared in time that depends on the lengths only.
bool equalSecrets(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    // Each pair of bytes leaves its differing bits here and nothing clears them: 'a' against 'c'
    // gives 0x61 ^ 0x63 = 0x02, so the result stays nonzero whatever follows. Leaving the loop at
    // the first difference would make the time tell how much of the secret matched.
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// The rest of a response is framed by closing the connection; one that stays open needs a length.
bool needsZeroLength(YHTTPResponse* response) {
    // Responses with status 1xx, 204 or 304 have no body by the HTTP rules, so the client waits
    // for none and no length is added.
    int32_t status = response->statusCode();
    if ((status >= 100 && status < 200) || status == 204 || status == 304)
        return false;
    // A data body counts even when it is empty, a text body only when it has characters.
    if (response->dataBody() || (response->textBody() && response->textBody()->length() > 0))
        return false;
    return !response->header()->valueForName(YSTR("Content-Length"));
}

}  // namespace

YHTTPAsyncServer::YHTTPAsyncServer(YArray* sockets) {
    // A null array gives a server without plain sockets, and entries that are not server sockets
    // are passed over.
    for (uint64_t i = 0; sockets && i < sockets->count(); ++i) {
        if (YServerSocket* socket = yQuery<YServerSocket>(sockets->objectAtIndexNoRetain(i)))
            m_httpSockets.push_back(YSmartPtr<YServerSocket>(socket));
    }
}

YHTTPAsyncServer::~YHTTPAsyncServer() {
    stop();
    // The list is taken out of the member before the connections are closed, so a callback during
    // close() finds none held and the loop's vector cannot change under it. The clear() is there
    // because a moved-from vector has no specified content.
    std::vector<YSmartPtr<YHTTPAsyncServerConnection>> connections = std::move(m_connections);
    m_connections.clear();
    for (YSmartPtr<YHTTPAsyncServerConnection>& connection : connections)
        connection->close();
}

YSmartPtr<YHTTPAsyncServer> YHTTPAsyncServer::serverWithSockets(YArray* sockets) {
    return YSmartPtr<YHTTPAsyncServer>(new YHTTPAsyncServer(sockets));
}

void YHTTPAsyncServer::addSSLServerSocket(YServerSocket* socket, YData* certificate, YData* privateKey) {
    if (!socket)
        return;
    // The socket goes into both lists: m_httpsSockets is what start and stop walk, while
    // m_sslInfos lets acceptConnection find the certificate and key by the listening socket.
    m_httpsSockets.push_back(YSmartPtr<YServerSocket>(socket));
    m_sslInfos.push_back(YHTTPAsyncServerSSLInfo::infoWithSocket(socket, certificate, privateKey));
}

void YHTTPAsyncServer::setIdleTimeout(double idleTimeout, double checkInterval) {
    // A negative timeout leaves the old one in place, while 0 is accepted. The timeout is read at
    // every idle check and so applies at once; the interval is read by start alone, so a change
    // while running waits for the next start.
    if (idleTimeout >= 0)
        m_idleTimeout = idleTimeout;
    // A repeating timer of interval 0 would fire on every turn of the loop.
    if (checkInterval > 0)
        m_idleCheckInterval = checkInterval;
}

void YHTTPAsyncServer::start(YRunLoop* runLoop) {
    // A second start while running would arm every socket twice; after stop() a new start is
    // accepted.
    if (!runLoop || m_started)
        return;
    m_runLoop = runLoop;
    m_started = true;
    // Counts the sockets that really wait for a connection. None at all is logged but is no error,
    // and the idle timer is still set.
    uint64_t armed = 0;
    for (YSmartPtr<YServerSocket>& socket : m_httpSockets) {
        if (socket->acceptAsync(runLoop, ySelector(this, &YHTTPAsyncServer::onAcceptHTTP).get(),
                                "YHTTPAsyncServer") >= 0)
            ++armed;
    }
    for (YSmartPtr<YServerSocket>& socket : m_httpsSockets) {
        if (socket->acceptAsync(runLoop, ySelector(this, &YHTTPAsyncServer::onAcceptHTTPS).get(),
                                "YHTTPAsyncServer SSL") >= 0)
            ++armed;
    }
    if (armed == 0)
        logMessage(kHTTPAsyncServerTag, this, kHTTPAsyncServerDebug, "no server sockets");
    m_idleTimer = runLoop->addTimer(ySelector(this, &YHTTPAsyncServer::dropIdleConnections).get(), true,
                                    "HTTPServAsync", m_idleCheckInterval);
}

void YHTTPAsyncServer::stop() {
    // Cleared before the accepts are cancelled, so that an accept callback caused by the
    // cancelling finds armAccept refusing to wait again. m_runLoop is kept, because connections
    // already held stay open and still read and write on it.
    m_started = false;
    m_idleTimer.cancel();
    for (YSmartPtr<YServerSocket>& socket : m_httpSockets)
        socket->cancelAcceptAsync();
    for (YSmartPtr<YServerSocket>& socket : m_httpsSockets)
        socket->cancelAcceptAsync();
}

// --- accepting ---------------------------------------------------------------------------------

void YHTTPAsyncServer::onAcceptHTTP(YSmartPtr<YServerSocket> listening, YResult result, YSmartPtr<YSocket> socket) {
    // An accept is armed for one connection at a time, so the wait is renewed whatever became of
    // this one. A failed accept or a refused connection does not stop the listening.
    acceptConnection(listening.get(), result, socket.get(), false);
    armAccept(listening.get(), false, "YHTTPAsyncServer HTTP");
}

void YHTTPAsyncServer::onAcceptHTTPS(YSmartPtr<YServerSocket> listening, YResult result, YSmartPtr<YSocket> socket) {
    acceptConnection(listening.get(), result, socket.get(), true);
    armAccept(listening.get(), true, "YHTTPAsyncServer HTTPS");
}

void YHTTPAsyncServer::armAccept(YServerSocket* socket, bool secure, const char* name) {
    // An accept that completes after stop() ends here instead of opening the socket to further
    // connections.
    if (!m_started || !m_runLoop || !socket)
        return;
    YResult armed =
        secure ? socket->acceptAsync(m_runLoop, ySelector(this, &YHTTPAsyncServer::onAcceptHTTPS).get(), name)
               : socket->acceptAsync(m_runLoop, ySelector(this, &YHTTPAsyncServer::onAcceptHTTP).get(), name);
    if (armed < 0)
        logMessage(kHTTPAsyncServerTag, this, kHTTPAsyncServerInfo, "failed to wait accept on %N (%d)",
                   socket, armed);
}

void YHTTPAsyncServer::acceptConnection(YServerSocket* listening, YResult result, YSocket* socket, bool secure) {
    if (result < 0 || !socket) {
        logMessage(kHTTPAsyncServerTag, this, kHTTPAsyncServerInfo, "failed wait accept on http socket %N",
                   listening);
        return;
    }
    YSmartPtr<YSocket> accepted(socket);
    logMessage(kHTTPAsyncServerTag, this, kHTTPAsyncServerDebug, "new %s connection from %N",
               secure ? "https" : "http", accepted->peerEndpoint().get());
    // With a limit of 2 and two connections held, the third is closed at once. Upgraded WebSocket
    // connections have left m_connections and do not count.
    if (m_connections.size() >= m_maxConnections) {
        logMessage(kHTTPAsyncServerTag, this, kHTTPAsyncServerDebug,
                   "%llu connections held, closing the new one",
                   static_cast<unsigned long long>(m_connections.size()));
        accepted->cancel();
        return;
    }
    // Keepalive is only a help in noticing dead peers, so the connection is served even when it
    // cannot be set.
    if (accepted->setKeepAlive(true) < 0)
        logMessage(kHTTPAsyncServerTag, this, kHTTPAsyncServerDebug, "failed to set tcp keepalive");
    YSmartPtr<YSocketInputStream> input = YSocketInputStream::inputStreamWithSocket(accepted);
    YSmartPtr<YSocketOutputStream> output = YSocketOutputStream::outputStreamWithSocket(accepted);
    if (!input || !output) {
        accepted->cancel();
        return;
    }
    if (!secure) {
        // Plain HTTP passes the socket's output stream for both stream arguments; the TLS case
        // below passes the encrypted stream first and the socket's own second.
        YSmartPtr<YHTTPAsyncServerConnection> connection(
            new YHTTPAsyncServerConnection(output.get(), output.get(), accepted));
        // The connection must be in the list before reading starts, because buffered bytes can
        // raise onHeadRead at once and that looks the connection up there.
        m_connections.push_back(connection);
        startReading(connection, input.get());
        return;
    }

    YHTTPAsyncServerSSLInfo* identity = nullptr;
    // Each HTTPS socket has its own certificate and key, matched by the address of the listening
    // socket.
    for (YSmartPtr<YHTTPAsyncServerSSLInfo>& info : m_sslInfos) {
        if (info->socket() == listening) {
            identity = info.get();
            break;
        }
    }
    YSmartPtr<YSSLStream> tls =
        identity ? YClassFactory::shared()->createInstanceAs<YSSLStream>(YSSLStream_statics::typeNameVal, 0)
                 : nullptr;
    // tls is null when no identity was found, so this first test also covers the uses of identity
    // after it. The streams are asked for only after openServer has succeeded.
    if (!tls ||
        tls->openServer(input.get(), output.get(), identity->certificate(), identity->privateKey()) < 0 ||
        !tls->inputStream() || !tls->outputStream()) {
        accepted->cancel();
        return;
    }
    YSmartPtr<YHTTPAsyncServerConnection> connection(
        new YHTTPAsyncServerConnection(tls->outputStream().get(), output.get(), accepted));
    connection->setTLS(tls, this);
    // Listed before the handshake begins: onHandshake ignores a connection that is not held, and
    // the idle check sees only the list.
    m_connections.push_back(connection);
    // Reading starts once the handshake is done; until then the idle check covers a peer that
    // stalls it.
    tls->asyncHandshake(m_runLoop,
                        ySelector(connection.get(), &YHTTPAsyncServerConnection::onHandshake).get());
}

void YHTTPAsyncServer::onHandshake(YHTTPAsyncServerConnection* connection, YResult result) {
    // holdsConnection compares addresses without touching the object, so it has to come before the
    // look at m_tls. A handshake result for a connection dropped meanwhile stops here.
    if (!holdsConnection(connection) || !connection->m_tls)
        return;
    YSmartPtr<YHTTPAsyncServerConnection> keep(connection);
    if (result < 0) {
        logMessage(kHTTPAsyncServerTag, this, kHTTPAsyncServerDebug, "TLS handshake failed (%d), dropping",
                   result);
        dropConnection(connection);
        return;
    }
    YSmartPtr<YInputStream> input = connection->m_tls->inputStream();
    startReading(connection, input.get());
}

void YHTTPAsyncServer::startReading(YHTTPAsyncServerConnection* connection, YInputStream* input) {
    YSmartPtr<YHTTPMessageInputStream> reader =
        YHTTPMessageInputStream::streamWithSource(input, YHTTPMessageInputStream::kRequest);
    // The listeners and the connection's reader are set before the first read: an event without a
    // listener would be lost, and one whose reader the connection does not know yet would find no
    // connection.
    reader->headListeners().add(ySelector(this, &YHTTPAsyncServer::onHeadRead).get());
    reader->messageListeners().add(ySelector(this, &YHTTPAsyncServer::onMessageRead).get());
    connection->setInputStream(reader);
    continueReading(connection);
}

void YHTTPAsyncServer::continueReading(YHTTPAsyncServerConnection* connection) {
    // Buffered bytes may reach the listeners within readAsync, and they may drop the connection.
    YSmartPtr<YHTTPAsyncServerConnection> keep(connection);
    YSmartPtr<YHTTPMessageInputStream> reader(connection->inputStream());
    if (reader && m_runLoop)
        reader->readAsync(m_runLoop);
}

// --- reading -----------------------------------------------------------------------------------

void YHTTPAsyncServer::onHeadRead(YSmartPtr<YHTTPMessageInputStream> stream, YResult result) {
    // A handler called further down may release the server, so each stream event holds it until
    // the event is done.
    YSmartPtr<YHTTPAsyncServer> self(this);
    YSmartPtr<YHTTPAsyncServerConnection> connection = connectionForInputStream(stream.get());
    if (!connection)
        return;
    // The end of the stream at this point is the usual end of a connection kept open between
    // requests; it differs from a read error only in the log text.
    if (result != kYResultOK) {
        logMessage(kHTTPAsyncServerTag, this, kHTTPAsyncServerDebug,
                   result == kYResultEndOfStream ? "EOF from client, closing" : "read fail, dropping");
        dropConnection(connection);
        return;
    }
    // Both flags describe one request, so they start afresh with each head.
    connection->m_dispatchedAtHead = false;
    connection->m_bodyUnread = false;
    YSmartPtr<YHTTPRequest> request = stream->request();
    if (!request || !request->url()) {
        // Reading stays paused; the idle check ends the connection.
        logMessage(kHTTPAsyncServerTag, this, kHTTPAsyncServerDebug, "bad or empty request");
        return;
    }
    YSmartPtr<YHTTPHeader> header = request->header();
    int64_t length = header->contentLength();
    // The declared length is judged before any of the body is read, so a body that is too big is
    // never collected. A length equal to the limit is still accepted.
    if (length > m_maxRequestBodyLength) {
        logMessage(kHTTPAsyncServerTag, this, kHTTPAsyncServerDebug, "content length is too big, dropping");
        dropConnection(connection);
        return;
    }
    // A request with a body is dispatched by onMessageRead, once the body has been read.
    if (length >= 1) {
        continueReading(connection);
        return;
    }
    // Only the exact "Content-Length" decides the body here, while the reader frames the message by
    // any spelling of it: it then still expects that many body bytes.
    uint64_t framed = 0;
    // For "Content-Length: 0" the reader still raises a message event, which m_dispatchedAtHead
    // tells onMessageRead to swallow. If contentLength() missed a field spelled "content-length:
    // 5", framed is 5 and m_bodyUnread makes keepsAlive answer false: the connection closes after
    // the response, and the five bytes are not taken for the next request.
    if (unsignedField(header, YSTR("Content-Length"), &framed)) {
        if (framed == 0)
            connection->m_dispatchedAtHead = true;
        else
            connection->m_bodyUnread = true;
    }
    logMessage(kHTTPAsyncServerTag, this, kHTTPAsyncServerDebug, "http %N %N", request->method().get(),
               request->url()->absoluteString().get());
    connection->touch();
    dispatchRequest(connection, request);
}

void YHTTPAsyncServer::onMessageRead(YSmartPtr<YHTTPMessageInputStream> stream, YResult result) {
    YSmartPtr<YHTTPAsyncServer> self(this);
    YSmartPtr<YHTTPAsyncServerConnection> connection = connectionForInputStream(stream.get());
    if (!connection)
        return;
    // This event comes once reading resumes after the response. Without the flag the same request
    // would be dispatched a second time.
    if (connection->m_dispatchedAtHead && result == kYResultOK) {
        // The empty body of a request answered at its head: the next request follows.
        connection->m_dispatchedAtHead = false;
        continueReading(connection);
        return;
    }
    if (result != kYResultOK) {
        logMessage(kHTTPAsyncServerTag, this, kHTTPAsyncServerDebug, "read fail, dropping");
        dropConnection(connection);
        return;
    }
    YSmartPtr<YHTTPRequest> request = stream->request();
    // Unlike at the head, where the idle check is left to end it, a connection without a usable
    // request is dropped here at once.
    if (!request || !request->url()) {
        logMessage(kHTTPAsyncServerTag, this, kHTTPAsyncServerDebug, "read fail, dropping");
        dropConnection(connection);
        return;
    }
    logMessage(kHTTPAsyncServerTag, this, kHTTPAsyncServerDebug, "http %N %N with body",
               request->method().get(), request->url()->absoluteString().get());
    connection->touch();
    dispatchRequest(connection, request);
}

void YHTTPAsyncServer::dispatchRequest(YHTTPAsyncServerConnection* connection, YHTTPRequest* request) {
    YSmartPtr<YHTTPAsyncServer> self(this);
    YSmartPtr<YHTTPAsyncServerConnection> keep(connection);
    YSmartPtr<YHTTPRequest> held(request);
    // A request that does not qualify for an upgrade goes on as ordinary HTTP, so a server with
    // WebSocket handlers can also answer plain requests.
    if (!m_webSocketHandlers.isEmpty() && upgradeToWebSocket(connection, request))
        return;
    if (!m_requestHandlers.isEmpty()) {
        // These handlers return nothing to send: they get the connection and answer through it,
        // possibly later. The single handler below returns its response, and null from it becomes
        // a 500.
        m_requestHandlers.performAll(self, keep, held);
        return;
    }
    if (!m_requestHandler) {
        logMessage(kHTTPAsyncServerTag, this, kHTTPAsyncServerDebug, "no http handler set, ignoring");
        dropConnection(connection);
        return;
    }
    // A local reference keeps the handler alive if it replaces itself in the server during its own
    // call.
    YSmartPtr<YHTTPAsyncServerRequestHandler> handler = m_requestHandler;
    YSmartPtr<YHTTPResponse> response = handler->perform(self, held);
    if (response)
        sendResponse(connection, response);
    else
        sendInternalError(connection);
}

// --- WebSocket upgrade -------------------------------------------------------------------------

bool YHTTPAsyncServer::upgradeToWebSocket(YHTTPAsyncServerConnection* connection, YHTTPRequest* request) {
    // True means the request is dealt with, even when the write failed and the connection was
    // dropped, so the caller must not answer it. False leaves the connection untouched for the
    // ordinary handlers.
    YSmartPtr<YHTTPHeader> header = request->header();
    YSmartPtr<YString> upgrade = header->valueForName(YSTR("upgrade"));
    YSmartPtr<YString> key = header->valueForName(YSTR("sec-websocket-key"));
    YSmartPtr<YString> versionText = header->valueForName(YSTR("sec-websocket-version"));
    if (!upgrade || !key || !versionText)
        return false;
    if (upgrade->compare(YSTR("websocket"), YCaseInsensitiveSearch) != 0)
        return false;
    uint64_t version = 0;
    bool negative = false;
    // A version of "13" passes; "12", "-13" and text that is no number do not. The sign is tested
    // apart because the number is unsigned.
    if (yHTTPParseDecimal(versionText, &version, &negative) < 0 || negative ||
        version < static_cast<uint64_t>(kMinimumWebSocketVersion))
        return false;

    // The key is hashed as the text it arrived in, without base64 decoding. The 160-bit digest has
    // 20 bytes, which base64 turns into 28 characters ending in one '='.
    std::string keyAndGUID = key->UTF8String();
    keyAndGUID += kWebSocketGUID;
    YSmartPtr<YMutableData> digest = YSHA::digestOfBytes(160, keyAndGUID.data(), keyAndGUID.size());
    YSmartPtr<YMutableString> accept = base64EncodeData(digest);

    YSmartPtr<YHTTPResponse> response = YHTTPResponse::responseWithStatus(101);
    YSmartPtr<YHTTPHeader> answer = response->header();
    // setValue takes the value first and the field name second, so this line writes "Connection:
    // Upgrade".
    answer->setValue(YSTR("Upgrade"), YSTR("Connection"));
    answer->setValue(YSTR("websocket"), YSTR("Upgrade"));
    answer->setValue(accept, YSTR("Sec-WebSocket-Accept"));
    YSmartPtr<YData> bytes = response->serializedData();
    MOutputStreamAsyncWrite* output = connection->asyncWrite();
    // The 101 answer does not go through sendResponse, which could overwrite the Connection field
    // with "keep-alive" and whose completion would go on reading HTTP requests. onUpgradeWritten
    // takes over instead, so the handlers get the streams only after the answer is written.
    YResult written = bytes && output
                          ? output->asyncWrite(m_runLoop, bytes->bytes(), bytes->length(),
                                               ySelector(this, &YHTTPAsyncServer::onUpgradeWritten).get())
                          : YResult{kYResultFail};
    if (written < 0) {
        logMessage(kHTTPAsyncServerTag, this, kHTTPAsyncServerDebug,
                   "failed to write ws, dropping connection");
        dropConnection(connection);
    }
    return true;
}

void YHTTPAsyncServer::onUpgradeWritten(YSmartPtr<YOutputStream> stream, YResult result) {
    YSmartPtr<YHTTPAsyncServer> self(this);
    YSmartPtr<YHTTPAsyncServerConnection> connection = connectionForOutputStream(stream.get());
    if (!connection)
        return;
    if (result < 0) {
        logMessage(kHTTPAsyncServerTag, this, kHTTPAsyncServerDebug,
                   "failed to write ws, dropping connection");
        dropConnection(connection);
        return;
    }
    YSmartPtr<YHTTPMessageInputStream> reader(connection->inputStream());
    // The reader serves the frames: bytes that came after the request head are read first.
    YSmartPtr<YWebSocketInputStream> frames = YWebSocketInputStream::streamWithSource(reader);
    YSmartPtr<YWebSocketOutputStream> writer =
        YWebSocketOutputStream::streamWithDestination(connection->outputStream(), false);
    YSmartPtr<YHTTPRequest> request = reader->request();
    // The reader lives on as the source of the frames, so the server's listeners have to go, or
    // its later events would still reach the HTTP code.
    reader->headListeners().removeByTarget(this);
    reader->messageListeners().removeByTarget(this);
    // From here on the streams are the handlers'; they keep the socket open.
    removeConnection(connection);
    // The connection was removed without close(), so the socket is still open for the handlers. It
    // is now outside the idle check and the connection limit.
    m_webSocketHandlers.performAll(self, request, frames, writer);
}

// --- answering ---------------------------------------------------------------------------------

void YHTTPAsyncServer::sendResponse(YHTTPAsyncServerConnection* connection, YHTTPResponse* response) {
    // m_connections and the streams are used on the run loop without a lock, so a handler that
    // finishes its work elsewhere must come back to it before answering.
    Y_ASSERT_ON_RUN_LOOP(m_runLoop.get());
    if (!connection || !response)
        return;
    // A handler may answer long after the request, when the idle check or a read error has already
    // dropped the connection.
    if (!holdsConnection(connection)) {
        logMessage(kHTTPAsyncServerTag, this, kHTTPAsyncServerDebug,
                   "response for a connection no longer held, ignored");
        return;
    }
    YSmartPtr<YHTTPHeader> header = response->header();
    // This replaces a Connection value set by the handler. A 200 without a body then gets
    // "Content-Length: 0", while a 204 gets no length.
    if (keepsAlive(connection)) {
        header->setValue(YSTR("keep-alive"), YSTR("Connection"));
        // Without a length the client would read the body until a close that never comes.
        if (needsZeroLength(response))
            header->setContentLength(0);
    }
    // Date and Server are only filled in when missing, so a handler can set its own.
    if (!header->valueForName(YSTR("Date")))
        header->setValue(YDate::date()->httpDateString(), YSTR("Date"));
    if (!header->valueForName(YSTR("Server")))
        header->setValue(YSTR("YHTTPAsyncServer/1.0"), YSTR("Server"));
    writeResponse(connection, response);
}

void YHTTPAsyncServer::sendInternalError(YHTTPAsyncServerConnection* connection) {
    if (!connection || !holdsConnection(connection))
        return;
    // Goes straight to writeResponse, so sendResponse's Connection, Date and Server fields are not
    // added.
    YSmartPtr<YHTTPResponse> response = YHTTPResponse::responseWithText(YSTR("Internal server error"), 500);
    writeResponse(connection, response);
}

void YHTTPAsyncServer::writeResponse(YHTTPAsyncServerConnection* connection, YHTTPResponse* response) {
    // Head and body go out as one block of bytes. A write refused at once is handled below, a
    // later failure in onResponseWritten; both drop the connection.
    YSmartPtr<YData> bytes = response->serializedData();
    MOutputStreamAsyncWrite* output = connection->asyncWrite();
    YResult written = bytes && output
                          ? output->asyncWrite(m_runLoop, bytes->bytes(), bytes->length(),
                                               ySelector(this, &YHTTPAsyncServer::onResponseWritten).get())
                          : YResult{kYResultFail};
    if (written < 0) {
        logMessage(kHTTPAsyncServerTag, this, kHTTPAsyncServerDebug,
                   "writing response failed, dropping connection");
        dropConnection(connection);
    }
}

void YHTTPAsyncServer::onResponseWritten(YSmartPtr<YOutputStream> stream, YResult result) {
    YSmartPtr<YHTTPAsyncServer> self(this);
    YSmartPtr<YHTTPAsyncServerConnection> connection = connectionForOutputStream(stream.get());
    if (!connection)
        return;
    if (result < 0) {
        logMessage(kHTTPAsyncServerTag, this, kHTTPAsyncServerDebug,
                   "writing response failed, dropping connection");
        dropConnection(connection);
        return;
    }
    // The next request is read only after this response is out, so a client that sends several at
    // once gets its answers in order.
    if (keepsAlive(connection))
        continueReading(connection);
    else
        dropConnection(connection);
}

bool YHTTPAsyncServer::keepsAlive(YHTTPAsyncServerConnection* connection) {
    // Unread body bytes rule out another request whatever the client asked for, since the reader
    // would take them for part of the next message.
    return !connection->m_bodyUnread && connection->wantsKeepAlive();
}

// --- connections -------------------------------------------------------------------------------

void YHTTPAsyncServer::dropIdleConnections(YSmartPtr<YRunLoop>, int64_t) {
    YSmartPtr<YHTTPAsyncServer> self(this);
    const int64_t now = monotonicMicroseconds();
    // Seconds become microseconds, so 1.5 gives 1500000. Idle time must exceed the limit, and it
    // is tested only when the timer fires: with a timeout of 30 and an interval of 10, a
    // connection can stay for about 40 seconds.
    const int64_t limit = static_cast<int64_t>(m_idleTimeout * 1000000.0);
    // Works on a copy because dropConnection erases from m_connections, which would invalidate the
    // loop's iterators.
    std::vector<YSmartPtr<YHTTPAsyncServerConnection>> connections = m_connections;
    for (YSmartPtr<YHTTPAsyncServerConnection>& connection : connections) {
        if (now - connection->lastActivity() > limit) {
            logMessage(kHTTPAsyncServerTag, this, kHTTPAsyncServerDebug, "dropping old connection");
            dropConnection(connection);
        }
    }
}

void YHTTPAsyncServer::dumpConnections() {
    if (m_connections.empty())
        return;
    logMessage(kHTTPAsyncServerTag, this, kHTTPAsyncServerDebug, "connections:");
    for (YSmartPtr<YHTTPAsyncServerConnection>& connection : m_connections) {
        YSocket* socket = connection->socket();
        logMessage(kHTTPAsyncServerTag, this, kHTTPAsyncServerDebug, "%N",
                   socket ? socket->peerEndpoint().get() : nullptr);
    }
    logMessage(kHTTPAsyncServerTag, this, kHTTPAsyncServerDebug, "----");
}

YSmartPtr<YHTTPAsyncServerConnection> YHTTPAsyncServer::connectionForInputStream(YHTTPMessageInputStream* stream) {
    for (YSmartPtr<YHTTPAsyncServerConnection>& connection : m_connections) {
        // A connection still in its TLS handshake has no reader yet, so without the test for null
        // a null stream would match it.
        if (stream && connection->inputStream() == stream)
            return connection;
    }
    return nullptr;
}

YSmartPtr<YHTTPAsyncServerConnection> YHTTPAsyncServer::connectionForOutputStream(YOutputStream* stream) {
    for (YSmartPtr<YHTTPAsyncServerConnection>& connection : m_connections) {
        // A TLS connection was given two output streams, so the connection itself says whether the
        // stream is one of its own.
        if (connection->ownsOutputStream(stream))
            return connection;
    }
    return nullptr;
}

bool YHTTPAsyncServer::holdsConnection(const YHTTPAsyncServerConnection* connection) const {
    // Compares addresses only, so the pointer may be null or belong to a connection already
    // destroyed.
    return std::any_of(m_connections.begin(), m_connections.end(),
                       [connection](const YSmartPtr<YHTTPAsyncServerConnection>& held) {
                           return held.get() == connection;
                       });
}

void YHTTPAsyncServer::dropConnection(YHTTPAsyncServerConnection* connection) {
    // The list may hold the last reference, and removeConnection still needs the object after
    // close().
    YSmartPtr<YHTTPAsyncServerConnection> keep(connection);
    connection->close();
    removeConnection(connection);
}

void YHTTPAsyncServer::removeConnection(YHTTPAsyncServerConnection* connection) {
    // Cuts the way back to the server first, for a connection that lives on after its removal. The
    // pointer must be valid here, but a connection not in the list does no harm.
    connection->m_server = nullptr;
    auto held = std::find_if(m_connections.begin(), m_connections.end(),
                             [connection](const YSmartPtr<YHTTPAsyncServerConnection>& entry) {
                                 return entry.get() == connection;
                             });
    if (held != m_connections.end())
        m_connections.erase(held);
}

// --- authorization -----------------------------------------------------------------------------

bool YHTTPAsyncServer::isAuthorizedBasic(YHTTPRequest* request, YString* userName, YString* password) {
    // No credentials configured lets nobody in.
    if (!request || !userName || !password)
        return false;
    YSmartPtr<YHTTPHeader> header = request->header();
    YSmartPtr<YString> field = header ? header->valueForName(YSTR("Authorization")) : nullptr;
    // The scheme fills indexes 0 to 4, the separator is index 5 and the encoded part starts at 6.
    // A field of exactly 6 characters leaves that part empty, which cannot match: even an empty
    // name and password encode ":" as "Og==".
    if (!field || field->length() < 6)
        return false;
    if (field->substringWithRange(0, 5)->compare(YSTR("Basic")) != 0)
        return false;
    std::string given = field->substringFromIndex(6)->UTF8String();
    // The expected text is encoded rather than the given one decoded, so malformed base64 simply
    // fails to match. For user "a" and password "b", "a:b" becomes "YTpi", and the field must be
    // "Basic YTpi".
    std::string credentials = userName->UTF8String();
    credentials += ':';
    credentials += password->UTF8String();
    YSmartPtr<YData> bytes = YData::dataWithBytes(credentials.data(), credentials.size());
    YSmartPtr<YMutableString> expected = base64EncodeData(bytes);
    return expected && equalSecrets(given, expected->UTF8String());
}
