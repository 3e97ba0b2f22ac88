/*
 * Opens a TLS session over a caller's pair of streams and hands out the two streams that carry
 * plaintext through it. The client and server paths each set up a fresh context, then share one
 * private open that builds the transport BIO, the session on top of it and the two TLS streams on
 * that session. Making the session only configures it; the handshake is a separate call that goes
 * straight to the session. Until an open succeeds, the handshake calls answer kYResultNotReady and
 * the peer certificate is null.
 */
#include "modules/SSLStream/OpenSSL/YOpenSSLStream.h"

#include "foundation/YInputStream.h"
#include "foundation/YOutputStream.h"
#include "modules/SSLStream/OpenSSL/YOpenSSLBIO.h"
#include "modules/SSLStream/OpenSSL/YOpenSSLCertificate.h"
#include "modules/SSLStream/OpenSSL/YOpenSSLContext.h"
#include "modules/SSLStream/OpenSSL/YOpenSSLInputStream.h"
#include "modules/SSLStream/OpenSSL/YOpenSSLOutputStream.h"
#include "modules/SSLStream/OpenSSL/YSSL.h"

YOpenSSLStream::YOpenSSLStream() = default;

YOpenSSLStream::~YOpenSSLStream() = default;

YResult YOpenSSLStream::open(YInputStream* input,
                             YOutputStream* output,
                             YOpenSSLContext* context,
                             bool isClient,
                             uint32_t flags,
                             YString* hostName) {
    YSmartPtr<YOpenSSLBIO> bio = YOpenSSLBIO::bioWithStreams(input, output);
    if (!bio)
        return kYResultFail;
    YSmartPtr<YSSL> session = YSSL::sessionWithContext(context, bio.get(), isClient, flags, hostName);
    if (!session)
        return kYResultTLSFailure;
    YSmartPtr<YOpenSSLInputStream> tlsInput =
        YOpenSSLInputStream::streamWithSession(session.get(), input, output);
    YSmartPtr<YOpenSSLOutputStream> tlsOutput =
        YOpenSSLOutputStream::streamWithSession(session.get(), input, output);
    if (!tlsInput || !tlsOutput)
        return kYResultFail;
    // The members change only here, after every step has succeeded, so a failed open leaves the
    // object as it was.
    m_session = std::move(session);
    m_input = std::move(tlsInput);
    m_output = std::move(tlsOutput);
    return kYResultOK;
}

YResult YOpenSSLStream::openClient(YInputStream* input,
                                   YOutputStream* output,
                                   YString* hostName,
                                   uint32_t flags) {
    YSmartPtr<YOpenSSLContext> context(new YOpenSSLContext());
    // Only a negative code counts as failure; it goes back unchanged and no session is made.
    YResult result = context->setupClient(flags);
    if (result < 0)
        return result;
    return open(input, output, context.get(), true, flags, hostName);
}

YResult YOpenSSLStream::openServer(YInputStream* input,
                                   YOutputStream* output,
                                   YData* certificateChain,
                                   YData* privateKey) {
    YSmartPtr<YOpenSSLContext> context(new YOpenSSLContext());
    YResult result = context->setupServer(0, certificateChain, privateKey);
    if (result < 0)
        return result;
    return open(input, output, context.get(), false, 0, nullptr);
}

YResult YOpenSSLStream::handshake() {
    if (!m_session)
        return kYResultNotReady;
    return m_session->handshake();
}

void YOpenSSLStream::asyncHandshake(YRunLoop* runLoop, YSSLStreamHandshakeCompletion* completion) {
    if (!m_session) {
        // With no session there is nothing to wait for, so the completion is performed inside this
        // call, before asyncHandshake returns.
        if (completion)
            completion->perform(kYResultNotReady);
        return;
    }
    m_session->asyncHandshake(runLoop, completion);
}

void YOpenSSLStream::cancelAsync() {
    if (m_session)
        m_session->cancelAsync();
}

YSmartPtr<YInputStream> YOpenSSLStream::inputStream() {
    return YSmartPtr<YInputStream>(m_input.get());
}

YSmartPtr<YOutputStream> YOpenSSLStream::outputStream() {
    return YSmartPtr<YOutputStream>(m_output.get());
}

YSmartPtr<YSSLCertificate> YOpenSSLStream::peerCertificate() {
    if (!m_session)
        return nullptr;
    // The pointer returned by the session is a temporary that lives until the end of this
    // expression, long enough for the base-class pointer to take its own reference.
    return YSmartPtr<YSSLCertificate>(m_session->peerCertificate().get());
}
