/*
 * Turns reads on a TLS session into the stream result codes callers expect. Each read or wait
 * first goes through the session's handshake and stops if that reports a negative result. After
 * that, the session's SSL error decides: data, would-block, end of stream, cancel or failure, with
 * the session's BIO asked for the wrapped stream's own error when OpenSSL reports only a syscall
 * problem. A caller that gets would-block is meant to call waitForData and then read again.
 */
#include "modules/SSLStream/OpenSSL/YOpenSSLInputStream.h"

#include <openssl/ssl.h>

#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YLoggerOutput.h"
#include "foundation/YOutputStream.h"
#include "modules/SSLStream/OpenSSL/YOpenSSLBIO.h"
#include "modules/SSLStream/OpenSSL/YSSL.h"

namespace {

constexpr const char* kOpenSSLInputStreamTag = "YSSL";

}  // namespace

YSmartPtr<YOpenSSLInputStream> YOpenSSLInputStream::streamWithSession(YSSL* session,
                                                                      YInputStream* input,
                                                                      YOutputStream* output) {
    if (!session || !input || !output)
        return nullptr;
    return YSmartPtr<YOpenSSLInputStream>(new YOpenSSLInputStream(session, input, output));
}

YOpenSSLInputStream::YOpenSSLInputStream(YSSL* session, YInputStream* input, YOutputStream* output)
    : m_session(session), m_input(input), m_output(output) {}

YOpenSSLInputStream::~YOpenSSLInputStream() = default;

YResult YOpenSSLInputStream::read(void* destination, uint64_t maxLength, uint64_t* outCount) {
    YLocker lock(m_readMutex);
    YResult handshake = m_session->handshake();
    if (handshake < 0)
        return handshake;
    // Zeroed once the handshake has passed, so the later error returns report no bytes; a
    // handshake failure leaves the caller's value untouched.
    if (outCount)
        *outCount = 0;
    uint64_t count = 0;
    int32_t error = m_session->read(destination, maxLength, &count);
    switch (error) {
        case SSL_ERROR_NONE:
            if (outCount)
                *outCount = count;
            addBytesRead(count);
            return kYResultOK;
        case SSL_ERROR_WANT_READ:
            return kYResultWouldBlockRead;
        case SSL_ERROR_WANT_WRITE:
            logMessage(kOpenSSLInputStreamTag, this, kYLogLevelDebug, "wait write on read!");
            return kYResultWouldBlockRead;
        case SSL_ERROR_SYSCALL: {
            // The wrapped streams fail once cancelled; that is the cancel, not a connection error.
            if (isCancelled())
                return kYResultCancelled;
            // A would-block code left in the BIO is no failure of the wrapped stream, so it falls
            // through to the connection reset below, as does kYResultOK.
            YResult wrapped = m_session->bio()->lastError();
            if (wrapped != kYResultOK && wrapped != kYResultWouldBlockWrite &&
                wrapped != kYResultWouldBlockRead) {
                logMessage(kOpenSSLInputStreamTag, this, kYLogLevelDebug, "SSL Error: %d", wrapped);
                return wrapped;
            }
            logMessage(kOpenSSLInputStreamTag, this, kYLogLevelDebug, "SSL syscall error");
            return kYResultConnectionReset;
        }
        case SSL_ERROR_ZERO_RETURN:
            return kYResultEndOfStream;
        default:
            if (isCancelled())
                return kYResultCancelled;
            logMessage(kOpenSSLInputStreamTag, this, kYLogLevelDebug, "SSL read problem %d", error);
            return kYResultFail;
    }
}

// Waits on the wrapped input only if the session's last error was WANT_READ. In other cases it
// returns at once and leaves it to the next read to find out more: after a successful read,
// OpenSSL may still hold decrypted bytes that the socket would not signal.
YResult YOpenSSLInputStream::waitForData(double timeoutSeconds) {
    YResult handshake = m_session->handshake();
    if (handshake < 0)
        return handshake;
    int32_t error = m_session->lastSSLError();
    if (error == SSL_ERROR_WANT_READ)
        return m_input->waitForData(timeoutSeconds);
    if (error == SSL_ERROR_WANT_WRITE)
        logMessage(kOpenSSLInputStreamTag, this, kYLogLevelDebug, "wait wri");
    return kYResultOK;
}

// Does not take m_readMutex, which a read holds across its session call; taking it would make the
// cancel wait for the very read it should end.
void YOpenSSLInputStream::cancel() {
    m_input->cancel();
    m_output->cancel();
    YInputStream::cancel();
}

YSmartPtr<MRunLoopSource> YOpenSSLInputStream::runLoopSource() {
    return m_input->runLoopSource();
}

YSmartPtr<YStream> YOpenSSLInputStream::substream() {
    return YSmartPtr<YStream>(m_input.get());
}
