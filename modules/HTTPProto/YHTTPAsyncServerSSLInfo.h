#pragma once

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class YData;
class YServerSocket;

// One TLS identity of the HTTP server: the listening socket it belongs to and the PEM certificate
// chain and PEM private key that connections accepted on that socket present.
//
// The key is a secret: it is only handed to the TLS stream, never logged or described.
// Threads: made before the server starts, then only read on the server's run loop.
Y_STATICS(YHTTPAsyncServerSSLInfo);

class YHTTPAsyncServerSSLInfo final : public YInherits<YObject, YHTTPAsyncServerSSLInfo_statics::typeNameVal> {
public:
    // Retains the three values.
    YHTTPAsyncServerSSLInfo(YServerSocket* socket, YData* certificate, YData* privateKey);
    ~YHTTPAsyncServerSSLInfo() override;
    YHTTPAsyncServerSSLInfo(const YHTTPAsyncServerSSLInfo&) = delete;
    YHTTPAsyncServerSSLInfo& operator=(const YHTTPAsyncServerSSLInfo&) = delete;

    static YSmartPtr<YHTTPAsyncServerSSLInfo> infoWithSocket(YServerSocket* socket,
                                                             YData* certificate,
                                                             YData* privateKey);

    YServerSocket* socket() const { return m_socket.get(); }
    YData* certificate() const { return m_certificate.get(); }
    YData* privateKey() const { return m_privateKey.get(); }

private:
    YSmartPtr<YServerSocket> m_socket;
    YSmartPtr<YData> m_certificate;
    YSmartPtr<YData> m_privateKey;
};
