/*
 * Keeps the parts of one accepted connection together and takes them down in a fixed order. The
 * request reader is attached later by setInputStream and the TLS session by setTLS, so the methods
 * here test each for null before use. A handshake result passes through onHandshake to the server,
 * until close clears that pointer and cancels reading, TLS work, writes and finally the socket.
 */
#include "modules/HTTPProto/YHTTPAsyncServerConnection.h"

#include "foundation/MOutputStreamAsyncWrite.h"
#include "foundation/YConstantString.h"
#include "foundation/YOutputStream.h"
#include "foundation/YResultPosix.h"
#include "foundation/YString.h"
#include "modules/HTTPProto/YHTTPAsyncServer.h"
#include "modules/HTTPProto/YHTTPHeader.h"
#include "modules/HTTPProto/YHTTPMessageInputStream.h"
#include "modules/HTTPProto/YHTTPRequest.h"
#include "modules/SSLStream/OpenSSL/YSSLStream.h"
#include "net/YSocket.h"

YHTTPAsyncServerConnection::YHTTPAsyncServerConnection(YOutputStream* output,
                                                       YOutputStream* rawOutput,
                                                       YSocket* socket)
    : m_outputStream(output),
      m_asyncWrite(yQuery<MOutputStreamAsyncWrite>(output)),
      m_socket(socket),
      m_lastActivity(monotonicMicroseconds()),
      m_rawOutput(rawOutput) {}

YHTTPAsyncServerConnection::~YHTTPAsyncServerConnection() {
    // The request reader may outlive us inside the frame streams of an upgrade; it must not go on
    // reading for a server that forgot it.
    if (m_inputStream)
        m_inputStream->stopReading();
}

void YHTTPAsyncServerConnection::touch() {
    m_lastActivity = monotonicMicroseconds();
}

// The whole field value must match: "Keep-Alive" counts, while "keep-alive, Upgrade" does not.
bool YHTTPAsyncServerConnection::wantsKeepAlive() {
    if (!m_inputStream)
        return false;
    YSmartPtr<YHTTPRequest> request = m_inputStream->request();
    if (!request || !request->header())
        return false;
    YSmartPtr<YString> value = request->header()->valueForName(YSTR("Connection"));
    return value && value->compare(YSTR("keep-alive"), YCaseInsensitiveSearch) == 0;
}

// The null test matters because a null argument would otherwise match an output that is itself
// null.
bool YHTTPAsyncServerConnection::ownsOutputStream(const YOutputStream* stream) const {
    return stream && (stream == m_outputStream.get() || stream == m_rawOutput.get());
}

void YHTTPAsyncServerConnection::setInputStream(YHTTPMessageInputStream* inputStream) {
    m_inputStream = inputStream;
}

void YHTTPAsyncServerConnection::setTLS(YSSLStream* tls, YHTTPAsyncServer* server) {
    m_tls = tls;
    m_server = server;
}

void YHTTPAsyncServerConnection::onHandshake(YResult result) {
    // The server may drop this connection while handling the result, which could release the last
    // reference; self keeps the object alive until the call returns.
    YSmartPtr<YHTTPAsyncServerConnection> self(this);
    if (YHTTPAsyncServer* server = m_server)
        server->onHandshake(this, result);
}

void YHTTPAsyncServerConnection::close() {
    // Cleared first, so a handshake result arriving from here on finds no server in onHandshake
    // and is ignored.
    m_server = nullptr;
    // Every run-loop registration goes before the descriptor does.
    if (m_inputStream)
        m_inputStream->stopReading();
    if (m_tls)
        m_tls->cancelAsync();
    if (m_asyncWrite)
        m_asyncWrite->cancelAsyncWrite();
    // Over HTTP both pointers name the same stream, whose write was cancelled just above; only a
    // separate socket stream below TLS needs its own cancel.
    if (m_rawOutput && m_rawOutput != m_outputStream) {
        if (MOutputStreamAsyncWrite* raw = yQuery<MOutputStreamAsyncWrite>(m_rawOutput.get()))
            raw->cancelAsyncWrite();
    }
    if (m_socket)
        m_socket->cancel();
}
