#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class MOutputStreamAsyncWrite;
class YHTTPAsyncServer;
class YHTTPMessageInputStream;
class YOutputStream;
class YSSLStream;
class YSocket;

// One connection accepted by YHTTPAsyncServer: the request reader over the connection's input
// (a YHTTPMessageInputStream of the request kind), the output the responses go to (the socket
// output stream, or the TLS stream's output for HTTPS) with its asynchronous write, the accepted
// socket and the time of the last activity.
//
// Ownership: the server's connection list holds the connection, and it lives while the list holds
// it; its streams may outlive it inside the frame streams of an upgrade. close() ends the TCP
// connection; releasing the connection only stops the request reader, so streams handed over to
// an upgrade keep working.
//
// Threads: everything runs on the server's run loop (the server has no lock).
Y_STATICS(YHTTPAsyncServerConnection);

class YHTTPAsyncServerConnection final
    : public YInherits<YObject, YHTTPAsyncServerConnection_statics::typeNameVal> {
public:
    // `output` is where responses go; `rawOutput` the socket output stream below it (the same
    // stream for HTTP). lastActivity is set to now.
    YHTTPAsyncServerConnection(YOutputStream* output, YOutputStream* rawOutput, YSocket* socket);
    ~YHTTPAsyncServerConnection() override;
    YHTTPAsyncServerConnection(const YHTTPAsyncServerConnection&) = delete;
    YHTTPAsyncServerConnection& operator=(const YHTTPAsyncServerConnection&) = delete;

    // True when the current request has a "Connection" field equal to "keep-alive", letter case
    // ignored; false without a request or such a field.
    bool wantsKeepAlive();

    YHTTPMessageInputStream* inputStream() const { return m_inputStream.get(); }
    YOutputStream* outputStream() const { return m_outputStream.get(); }
    MOutputStreamAsyncWrite* asyncWrite() const { return m_asyncWrite.get(); }
    YSocket* socket() const { return m_socket.get(); }
    // Microseconds of the raw monotonic clock.
    int64_t lastActivity() const { return m_lastActivity; }
    void touch();

    // Whether `stream` is this connection's response output or the socket stream below it (the
    // layer a TLS write completion may name).
    bool ownsOutputStream(const YOutputStream* stream) const;

    // Ends the connection now: stops reading and writing and cancels the socket (the peer sees the
    // close). Not for a connection whose streams went to an upgrade.
    void close();

private:
    friend class YHTTPAsyncServer;

    // The request reader, set once the connection is ready to read (after the TLS handshake for
    // HTTPS).
    void setInputStream(YHTTPMessageInputStream* inputStream);
    // The TLS session of an HTTPS connection, and the server told when its handshake ends (cleared
    // when the server lets the connection go).
    void setTLS(YSSLStream* tls, YHTTPAsyncServer* server);
    void onHandshake(YResult result);

    YSmartPtr<YHTTPMessageInputStream> m_inputStream;
    YSmartPtr<YOutputStream> m_outputStream;
    YSmartPtr<MOutputStreamAsyncWrite> m_asyncWrite;
    YSmartPtr<YSocket> m_socket;
    int64_t m_lastActivity = 0;
    YSmartPtr<YOutputStream> m_rawOutput;
    YSmartPtr<YSSLStream> m_tls;
    YHTTPAsyncServer* m_server = nullptr;  // not retained: the server owns this connection
    // The current request went to the handlers at its head although the reader still expects its
    // end (a "Content-Length: 0" head): the message announcement that follows is no new request.
    bool m_dispatchedAtHead = false;
    // The current request announced a body under a length field the server does not read (another
    // spelling of "Content-Length"): the body stays unread, so the connection cannot be reused.
    bool m_bodyUnread = false;
};
