/*
 * Sends plaintext through a TLS session, either directly with write or asynchronously with a
 * completion. An asynchronous write made before the handshake is done parks its bytes, run loop
 * and completion in the pending fields; didHandshake then takes them and starts the write. If the
 * handshake is already done, the write starts at once. In both cases wrappedWriteDone delivers the
 * final result. m_mutex guards the parked fields and is released before calls into the session or
 * the completion. There is one set of these fields, so only one asynchronous write may be
 * outstanding at a time.
 */
#include "modules/SSLStream/OpenSSL/YOpenSSLOutputStream.h"

#include <openssl/ssl.h>

#include "foundation/YData.h"
#include "foundation/YInputStream.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YLoggerOutput.h"
#include "foundation/YRunLoop.h"
#include "modules/SSLStream/OpenSSL/YOpenSSLBIO.h"
#include "modules/SSLStream/OpenSSL/YSSL.h"

namespace {

constexpr const char* kOpenSSLOutputStreamTag = "YSSL";

}  // namespace

YSmartPtr<YOpenSSLOutputStream> YOpenSSLOutputStream::streamWithSession(YSSL* session,
                                                                        YInputStream* input,
                                                                        YOutputStream* output) {
    if (!session || !input || !output)
        return nullptr;
    return YSmartPtr<YOpenSSLOutputStream>(new YOpenSSLOutputStream(session, input, output));
}

YOpenSSLOutputStream::YOpenSSLOutputStream(YSSL* session, YInputStream* input, YOutputStream* output)
    : m_session(session), m_input(input), m_output(output) {}

YOpenSSLOutputStream::~YOpenSSLOutputStream() {
    // A completion still pending targets this stream: withdraw it from the wrapped output.
    if (m_completion)
        m_session->cancelAsync();
}

YResult YOpenSSLOutputStream::write(const void* bytes, uint64_t length) {
    YResult handshake = m_session->handshake();
    // The handshake may be waiting for the peer's data, but a writer expects the write form of
    // would-block, so the code is translated.
    if (handshake == kYResultWouldBlockRead)
        return kYResultWouldBlockWrite;
    if (handshake < 0)
        return handshake;
    if (isCancelled())
        return kYResultCancelled;
    // An empty write still runs the handshake and the cancel check, but does not reach the
    // session.
    if (length == 0)
        return kYResultOK;
    int32_t error = m_session->write(bytes, length);
    switch (error) {
        case SSL_ERROR_NONE:
            // Counts plaintext bytes, not the larger encrypted records; the whole length is
            // credited at once, as the session reports no partial count.
            addBytesWritten(length);
            return kYResultOK;
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            return kYResultWouldBlockWrite;
        case SSL_ERROR_SYSCALL:
            return kYResultFail;
        default:
            logMessage(kOpenSSLOutputStreamTag, this, kYLogLevelDebug, "SSL write problem %d", error);
            return kYResultFail;
    }
}

// The input is cancelled too, because the handshake a write may be running also reads from the
// peer.
void YOpenSSLOutputStream::cancel() {
    m_input->cancel();
    m_output->cancel();
    YOutputStream::cancel();
}

YSmartPtr<YStream> YOpenSSLOutputStream::substream() {
    return YSmartPtr<YStream>(m_output.get());
}

// Shared by both asynchronous paths; m_completion must be stored before the call, since
// wrappedWriteDone looks for it there.
YResult YOpenSSLOutputStream::startAsyncWrite(YRunLoop* runLoop, const void* bytes, uint64_t length) {
    int32_t error = m_session->asyncWrite(runLoop, bytes, length,
                                          ySelector(this, &YOpenSSLOutputStream::wrappedWriteDone).get());
    if (error == SSL_ERROR_NONE) {
        addBytesWritten(length);
        // A wrapped output without asynchronous write took the records blocking and will never
        // complete them: the completion follows from the run loop, as it would from the stream.
        if (!m_session->bio()->asyncOutput()) {
            YSmartPtr<YSelectorWithTarget> done =
                ySelector(this, &YOpenSSLOutputStream::wrappedWriteDone)->bindArguments(m_output, kYResultOK);
            YRunLoop::performOnRunLoop(done.get(), runLoop, false);
        }
        return kYResultOK;
    }
    // Passes on the wrapped stream's own failure if it has one. With kYResultOK or
    // kYResultWouldBlockWrite in the BIO, the cause lies elsewhere and the answer is kYResultFail.
    YResult wrapped = m_session->bio()->lastError();
    return wrapped < 0 && wrapped != kYResultWouldBlockWrite ? wrapped : kYResultFail;
}

YResult YOpenSSLOutputStream::asyncWrite(YRunLoop* runLoop,
                                         const void* bytes,
                                         uint64_t length,
                                         YOutputStreamWriteCompletion* completion) {
    // Keeps the stream alive to the end of the call, even if a callback drops the last outside
    // reference.
    YSmartPtr<YOpenSSLOutputStream> self(this);
    if (isCancelled())
        return kYResultCancelled;
    if (m_session->isHandshakeDone()) {
        YResult outcome = m_session->handshakeResult();
        if (outcome < 0)
            return outcome;
        {
            YLocker lock(m_mutex);
            m_completion = completion;
        }
        YResult result = startAsyncWrite(runLoop, bytes, length);
        if (result < 0) {
            // A write that did not start reports its failure through the return value alone, so
            // the completion is dropped and will not run as well.
            YLocker lock(m_mutex);
            m_completion = nullptr;
        }
        return result;
    }
    {
        YLocker lock(m_mutex);
        m_pendingBytes = YMutableData::dataWithBytes(bytes, length);
        m_pendingRunLoop = runLoop;
        m_completion = completion;
    }
    // Called after the fields are filled and the lock is released, so didHandshake finds them
    // complete however soon it runs. The kYResultOK below means only that the write was accepted;
    // a failed handshake arrives through the completion.
    m_session->asyncHandshake(runLoop, ySelector(this, &YOpenSSLOutputStream::didHandshake).get());
    return kYResultOK;
}

// Continues the parked write. If it starts, the completion stays in place for wrappedWriteDone; if
// the handshake or the start failed, the completion gets that result here. After cancelAsyncWrite
// both bytes and completion are gone, so nothing is sent or called.
void YOpenSSLOutputStream::didHandshake(YResult result) {
    YSmartPtr<YOpenSSLOutputStream> self(this);
    logMessage(kOpenSSLOutputStreamTag, this, kYLogLevelDebug, "didHandshake, result %d", result);
    YSmartPtr<YMutableData> bytes;
    YSmartPtr<YRunLoop> runLoop;
    {
        YLocker lock(m_mutex);
        bytes = std::move(m_pendingBytes);
        runLoop = std::move(m_pendingRunLoop);
        m_pendingBytes = nullptr;
        m_pendingRunLoop = nullptr;
    }
    if (result >= 0 && bytes) {
        result = startAsyncWrite(runLoop.get(), bytes->bytes(), bytes->length());
        if (result >= 0)
            return;
    }
    YSmartPtr<YOutputStreamWriteCompletion> completion;
    {
        // Taken out under the lock but performed outside it, so the callback may itself call
        // asyncWrite and store a new completion that is not wiped afterwards.
        YLocker lock(m_mutex);
        completion = std::move(m_completion);
        m_completion = nullptr;
    }
    if (completion)
        completion->perform(YSmartPtr<YOutputStream>(this), result);
}

// Moves the completion out, so it runs at most once; a second call finds null and does nothing.
// The wrapped stream passed in is ignored, and the caller's completion receives this stream
// instead.
void YOpenSSLOutputStream::wrappedWriteDone(YSmartPtr<YOutputStream>, YResult result) {
    YSmartPtr<YOpenSSLOutputStream> self(this);
    YSmartPtr<YOutputStreamWriteCompletion> completion;
    {
        YLocker lock(m_mutex);
        completion = std::move(m_completion);
        m_completion = nullptr;
    }
    if (completion)
        completion->perform(YSmartPtr<YOutputStream>(this), result);
}

// Withdraws the session's pending work first, then forgets the parked write. The completion is
// dropped without being called, so the caller hears nothing more of this write.
void YOpenSSLOutputStream::cancelAsyncWrite() {
    m_session->cancelAsync();
    YLocker lock(m_mutex);
    m_pendingBytes = nullptr;
    m_pendingRunLoop = nullptr;
    m_completion = nullptr;
}
