/*
 * Ties a listening socket to the certificate and key for its TLS connections, holding all three by
 * smart pointer as long as the object lives; values are stored as given, without parsing or
 * checking them here.
 */
#include "modules/HTTPProto/YHTTPAsyncServerSSLInfo.h"

#include "foundation/YData.h"
#include "net/YSocket.h"

YHTTPAsyncServerSSLInfo::YHTTPAsyncServerSSLInfo(YServerSocket* socket, YData* certificate, YData* privateKey)
    : m_socket(socket), m_certificate(certificate), m_privateKey(privateKey) {}

YHTTPAsyncServerSSLInfo::~YHTTPAsyncServerSSLInfo() = default;

YSmartPtr<YHTTPAsyncServerSSLInfo> YHTTPAsyncServerSSLInfo::infoWithSocket(YServerSocket* socket,
                                                                           YData* certificate,
                                                                           YData* privateKey) {
    return YSmartPtr<YHTTPAsyncServerSSLInfo>(new YHTTPAsyncServerSSLInfo(socket, certificate, privateKey));
}
