/*
 * Runs one OpenSSL session over a BIO that wraps a pair of streams: the handshake, blocking or
 * driven by a run loop, the check of the peer's certificate, then plaintext reads and writes.
 * m_mutex guards the SSL object and the state around it, while m_writerMutex keeps records going
 * out in the order they were encrypted; where both are needed, the writer mutex is taken first.
 * After the handshake, a blocking write collects its records under m_mutex and sends them with it
 * released, so a reader can work meanwhile. Records that a read produces wait in m_pendingRecords
 * for a holder of the writer mutex to send them.
 */
#include "modules/SSLStream/OpenSSL/YSSL.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstring>

#include "foundation/YArray.h"
#include "foundation/YClassFactory.h"
#include "foundation/YInputStream.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YLoggerOutput.h"
#include "foundation/YOutputStream.h"
#include "foundation/YRunLoop.h"
#include "foundation/YString.h"
#include "modules/SSLStream/OpenSSL/YOpenSSLBIO.h"
#include "modules/SSLStream/OpenSSL/YOpenSSLCertificate.h"
#include "modules/SSLStream/OpenSSL/YOpenSSLContext.h"
#include "modules/SSLStream/OpenSSL/YSSLSystemTrust.h"

namespace {

constexpr const char* kSSLTag = "YSSL";
// Wildcards only as a whole left-most label ("*.example.com", never "w*.example.com").
constexpr unsigned int kHostCheckFlags = X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS;

const char* textOrNull(YString* text) {
    const char* utf8 = YString::UTF8String(text);
    return utf8 ? utf8 : "NULL";
}

// X509_get_ext_d2i returns a decoded copy that belongs to the caller, so it is freed here after
// the scan. A certificate without the extension yields null and answers false.
bool hasDNSNames(X509* certificate) {
    GENERAL_NAMES* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (!names)
        return false;
    bool found = false;
    for (int i = 0; i < sk_GENERAL_NAME_num(names) && !found; ++i)
        found = sk_GENERAL_NAME_value(names, i)->type == GEN_DNS;
    GENERAL_NAMES_free(names);
    return found;
}

// Empties the thread's error queue around a record call, so that SSL_get_error sees that call's
// errors alone. The queue is nearly always empty already, and looking costs less than clearing
// each of its slots, which the reads of a bulk transfer would do for every record.
void clearErrorQueue() {
    if (ERR_peek_error() != 0)
        ERR_clear_error();
}

// OpenSSL 3 reports a connection that ends without a close alert as an SSL error with this
// reason; the streams report it as the system-call case, as a peer that just went away.
bool isUnexpectedEOF() {
    // Peeks at the newest entry without removing it, so that logErrorQueue can still log it
    // afterwards.
    unsigned long error = ERR_peek_last_error();
    return ERR_GET_LIB(error) == ERR_LIB_SSL && ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

}  // namespace

YSSL::YSSL(YOpenSSLContext* context, YOpenSSLBIO* bio, bool isClient, uint32_t flags)
    : m_isClient(isClient), m_context(context), m_bio(bio), m_flags(flags) {}

YSSL::~YSSL() {
    stopWaiting();
    // The wrapped output may still hold a completion that targets this session.
    if (m_handedOutWriteCompletion && m_bio->asyncOutput())
        m_bio->asyncOutput()->cancelAsyncWrite();
    m_ssl.reset();  // frees the BIO, which points at m_bio
}

YSmartPtr<YSSL> YSSL::sessionWithContext(YOpenSSLContext* context,
                                         YOpenSSLBIO* bio,
                                         bool isClient,
                                         uint32_t flags,
                                         YString* hostName) {
    if (!context || !context->sslContext() || !bio)
        return nullptr;
    YSmartPtr<YSSL> session(new YSSL(context, bio, isClient, flags));
    session->m_ssl.reset(SSL_new(context->sslContext()));
    if (!session->m_ssl)
        return nullptr;
    BIO* transport = bio->newBIO();
    if (!transport)
        return nullptr;
    // One BIO for both directions; given twice, SSL_set_bio takes over the one reference.
    SSL_set_bio(session->m_ssl.get(), transport, transport);
    // The connect or accept state also lets SSL_read_ex and SSL_write_ex run the handshake
    // themselves when they are called first.
    if (isClient) {
        SSL_set_connect_state(session->m_ssl.get());
        if (const char* host = YString::UTF8String(hostName)) {
            // A name that OpenSSL refuses does not stop the session; the error is dropped so that
            // a later call is not blamed for it.
            if (SSL_set_tlsext_host_name(session->m_ssl.get(), host) != 1)
                ERR_clear_error();
        }
    } else {
        SSL_set_accept_state(session->m_ssl.get());
    }
    session->setPeerName(hostName);
    return session;
}

// The name serves two checks: OpenSSL's own inside the handshake, set up here for clients, and the
// one verifyPeer makes afterwards from m_peerName.
void YSSL::setPeerName(YString* hostName) {
    YLocker lock(m_mutex);
    m_peerName = hostName;
    if (!m_isClient)
        return;
    const char* host = YString::UTF8String(hostName);
    SSL_set_hostflags(m_ssl.get(), kHostCheckFlags);
    // A null host clears the expected name in OpenSSL, which turns off its check inside the
    // handshake; matchHostName still refuses a null or empty name later.
    if (SSL_set1_host(m_ssl.get(), host) != 1)
        ERR_clear_error();
}

bool YSSL::isHandshakeDone() {
    YLocker lock(m_mutex);
    return m_handshakeDone;
}

YResult YSSL::handshakeResult() {
    YLocker lock(m_mutex);
    return m_handshakeResult;
}

int32_t YSSL::lastSSLError() {
    YLocker lock(m_mutex);
    return m_lastSSLError;
}

void YSSL::logErrorQueue(bool withNumbers) {
    char text[512];
    // ERR_get_error removes the entry it returns, so the queue is empty when the loop ends and
    // callers need no separate clear.
    while (unsigned long error = ERR_get_error()) {
        ERR_error_string_n(error, text, sizeof text);
        if (withNumbers)
            logMessage(kSSLTag, this, kYLogLevelDebug, "SSL Err %lu - %s", error, text);
        else
            logMessage(kSSLTag, this, kYLogLevelDebug, "ssl err [%s]", text);
    }
}

// The caller holds m_mutex. The done flag is set even when verification fails: the TLS exchange
// itself is over, and later calls must get the stored verdict instead of running SSL_connect
// again.
YResult YSSL::finishHandshake() {
    m_handshakeDone = true;
    if (!m_isClient || (m_flags & kYSSLFlagNoVerify))
        m_handshakeResult = kYResultOK;
    else
        m_handshakeResult = verifyPeer(m_peerName.get());
    return m_handshakeResult;
}

YResult YSSL::handshake() {
    YLocker lock(m_mutex);
    if (m_handshakeDone)
        return m_handshakeResult;
    // Set on each call because read and the asynchronous paths switch the same BIO to
    // non-blocking.
    m_bio->setReadBlocking(true);
    m_bio->setWriteBlocking(true);
    ERR_clear_error();
    int result = m_isClient ? SSL_connect(m_ssl.get()) : SSL_accept(m_ssl.get());
    // SSL_get_error looks at the thread's error queue as well as the result, so it must follow the
    // call directly, before anything logs or clears the queue.
    int error = SSL_get_error(m_ssl.get(), result);
    switch (error) {
        case SSL_ERROR_NONE:
            return finishHandshake();
        case SSL_ERROR_WANT_READ:
            // m_handshakeDone stays false for both would-block answers, so calling again resumes
            // the handshake where it stopped.
            return kYResultWouldBlockRead;
        case SSL_ERROR_WANT_WRITE:
            return kYResultWouldBlockWrite;
        case SSL_ERROR_SSL:
            logErrorQueue(false);
            return kYResultTLSFailure;
        default:
            ERR_clear_error();
            return kYResultTLSFailure;
    }
}

void YSSL::asyncHandshake(YRunLoop* runLoop, YSSLHandshakeCompletion* completion) {
    {
        YLocker lock(m_mutex);
        m_handshakeCompletion = completion;
        m_runLoop = runLoop;
        m_bio->setReadBlocking(false);
        m_bio->setWriteBlocking(false);
        m_bio->setRunLoop(runLoop);
        // Despite its name, writeFailed receives successful results of the queued writes too, and
        // the end of the handshake can depend on them.
        m_bio->setWriteCompletion(ySelector(this, &YSSL::writeFailed).get());
        m_handedOutWriteCompletion = true;
    }
    // Called after the lock's scope has ended: the mutex is recursive, and
    // performHandshakeCompletion releases only one level of it, so an outer hold would still be in
    // force while the completion runs.
    continueHandshake();
}

// Takes the completion out of the member before unlocking, so it is performed at most once and may
// start new work on this session. The caller's lock is released on return, so guarded state must
// not be touched after this call.
void YSSL::performHandshakeCompletion(YLocker& lock, YResult result) {
    YSmartPtr<YSSLHandshakeCompletion> completion = std::move(m_handshakeCompletion);
    m_handshakeCompletion = nullptr;
    lock.unlock();
    if (completion)
        completion->perform(result);
}

void YSSL::continueHandshake() {
    // Keeps the session alive for the whole call, since the completion may drop the owner's last
    // reference.
    YSmartPtr<YSSL> self(this);
    YLocker lock(m_mutex);
    // A handshake that has already finished, by either route, is answered from the stored result.
    if (m_handshakeDone) {
        performHandshakeCompletion(lock, m_handshakeResult);
        return;
    }
    ERR_clear_error();
    int result = m_isClient ? SSL_connect(m_ssl.get()) : SSL_accept(m_ssl.get());
    int error = SSL_get_error(m_ssl.get(), result);
    if (error == SSL_ERROR_WANT_READ) {
        // OpenSSL has used up the input it had. When more arrives, readWaitFired comes back into
        // this method, and SSL_connect or SSL_accept goes on from its saved state.
        waitReadable();
        return;
    }
    if (error != SSL_ERROR_NONE) {
        logMessage(kSSLTag, this, kYLogLevelDebug, "SSL connect error: %d, SSL_ERROR: %d", result, error);
        ERR_clear_error();
        performHandshakeCompletion(lock, kYResultFail);
        return;
    }
    YResult outcome = finishHandshake();
    // Our last handshake records may still be queued on the output. The result then waits for
    // writeFailed, which delivers the stored verdict once they are sent, or the write's error code
    // in its place.
    if (m_bio->asyncWritePending()) {
        m_completionAwaitsWrites = true;
        return;
    }
    performHandshakeCompletion(lock, outcome);
}

void YSSL::waitReadable() {
    YLocker lock(m_mutex);
    // At most one source is registered at a time; it stays until stopWaiting removes it.
    if (m_waiting || !m_runLoop)
        return;
    YInputStream* input = m_bio->inputStream();
    // The socket under the stream when it has one (watched natively), else the stream itself.
    YSmartPtr<MRunLoopSource> source = input->runLoopSource();
    if (!source)
        source = YSmartPtr<MRunLoopSource>(static_cast<MRunLoopSourcePoll*>(input));
    YResult added = m_runLoop->addSource(source.get(), ySelector(this, &YSSL::readWaitFired).get(),
                                         kYRunLoopEventReadable, "YSSL wait read");
    if (added < 0) {
        logMessage(kSSLTag, this, kYLogLevelDebug, "SSL connect error: %d, SSL_ERROR: %d", added,
                   SSL_ERROR_WANT_READ);
        // Not done through performHandshakeCompletion, because continueHandshake still holds
        // m_mutex around this call.
        YSmartPtr<YSSLHandshakeCompletion> completion = std::move(m_handshakeCompletion);
        m_handshakeCompletion = nullptr;
        // Performed from the run loop, never under the caller's locks.
        if (completion)
            YRunLoop::performOnRunLoop(completion->bindArguments(added).get(), m_runLoop.get(), false);
        return;
    }
    m_waitSource = source;
    m_waiting = true;
}

void YSSL::readWaitFired(YSmartPtr<MRunLoopSource>, uint32_t) {
    YSmartPtr<YSSL> self(this);
    // The source must go before the handshake continues: with m_waiting still set, waitReadable
    // would return without registering, and a handshake that needs more input would never be
    // resumed.
    stopWaiting();
    continueHandshake();
}

// Does nothing when no wait is registered, so the destructor, cancelAsync and the write failure
// path can call it in any state.
void YSSL::stopWaiting() {
    YLocker lock(m_mutex);
    if (!m_waiting)
        return;
    if (m_runLoop && m_waitSource)
        (void)m_runLoop->removeSource(m_waitSource.get(), kYRunLoopEventReadable);
    m_waitSource = nullptr;
    m_waiting = false;
}

void YSSL::writeFailed(YSmartPtr<YOutputStream>, YResult result) {
    YSmartPtr<YSSL> self(this);
    if (result >= 0) {
        YLocker lock(m_mutex);
        m_bio->clearAsyncWritePending();
        // Set by continueHandshake when the handshake ended before its records were out. For
        // writes in the middle of a handshake it is false, and success only clears the pending
        // mark.
        if (m_completionAwaitsWrites) {
            m_completionAwaitsWrites = false;
            performHandshakeCompletion(lock, m_handshakeResult);
        }
        return;
    }
    logMessage(kSSLTag, this, kYLogLevelDebug, "write fail");
    // The read wait is removed before the failure is reported, so the run loop does not resume a
    // handshake whose completion has been performed.
    stopWaiting();
    YLocker lock(m_mutex);
    m_bio->clearAsyncWritePending();
    m_completionAwaitsWrites = false;
    // If the handshake has already been reported, no completion is left and this only unlocks.
    performHandshakeCompletion(lock, result);
}

// Ends both kinds of wait: the readable source on the run loop and the write queued on the wrapped
// output. The second is skipped when the BIO offers no asynchronous output.
void YSSL::cancelAsync() {
    stopWaiting();
    if (MOutputStreamAsyncWrite* output = m_bio->asyncOutput())
        output->cancelAsyncWrite();
}

// Answers an SSL_ERROR code, not a byte count; the count goes to outCount and is 0 unless the read
// succeeded. The BIO does not block here, so SSL_ERROR_WANT_READ means that more input is needed
// first.
int32_t YSSL::read(void* buffer, uint64_t length, uint64_t* outCount) {
    int error;
    bool madeRecords = false;
    {
        YLocker lock(m_mutex);
        m_bio->setReadBlocking(false);
        // A read may answer the peer (a key update): those records wait for the writer's turn,
        // since a blocking writer may be sending its own with the session mutex released.
        const bool established = SSL_is_init_finished(m_ssl.get());
        // Before the handshake is done nothing is collected: the peer has to receive those records
        // before it can send what this read is waiting for.
        if (established)
            m_bio->setWriteCollector(&m_pendingRecords);
        size_t count = 0;
        clearErrorQueue();
        int result = SSL_read_ex(m_ssl.get(), buffer, size_t(length), &count);
        // Taken off before the mutex is released, so that the next call's records do not land in
        // m_pendingRecords by mistake.
        m_bio->setWriteCollector(nullptr);
        error = SSL_get_error(m_ssl.get(), result);
        if (error == SSL_ERROR_SSL && isUnexpectedEOF())
            error = SSL_ERROR_SYSCALL;
        m_lastSSLError = error;
        if (error != SSL_ERROR_NONE)
            logErrorQueue(true);
        if (outCount)
            *outCount = result == 1 ? count : 0;
        madeRecords = !m_pendingRecords.empty();
    }
    // Runs with m_mutex released. Waiting for the writer mutex while holding m_mutex would reverse
    // the order that write uses, and the two threads could deadlock.
    if (madeRecords)
        flushPendingRecords();
    return error;
}

// Callers hold m_writerMutex but not m_mutex, so a slow peer holds up writers while reads go on.
// On failure the stream's own code is passed to the BIO, and the caller gets SSL_ERROR_SYSCALL.
int32_t YSSL::sendRecords(const std::string& records) {
    if (records.empty())
        return SSL_ERROR_NONE;
    const YResult result = m_bio->outputStream()->write(records.data(), uint64_t(records.size()));
    if (result == kYResultOK)
        return SSL_ERROR_NONE;
    YLocker lock(m_mutex);
    m_bio->noteWriteFailure(result);
    m_lastSSLError = SSL_ERROR_SYSCALL;
    return SSL_ERROR_SYSCALL;
}

// Serves read, whose answer is already settled by now: a failed send does not change it, but shows
// in m_lastSSLError.
void YSSL::flushPendingRecords() {
    YLocker writer(m_writerMutex);
    std::string records;
    {
        YLocker lock(m_mutex);
        // Another writer may have taken the records while this thread waited for the writer mutex;
        // the swap then yields an empty string and nothing is sent.
        records.swap(m_pendingRecords);
    }
    (void)sendRecords(records);
}

// Each turn encrypts one piece under m_mutex and sends it with the mutex released, while the
// writer mutex is held throughout so that two writes cannot mix their records. A length of 150000
// goes out as pieces of 65536, 65536 and 18928 bytes.
int32_t YSSL::write(const void* bytes, uint64_t length) {
    // Plaintext encrypted per turn of the session mutex: bounds the records held in memory.
    constexpr uint64_t kPiece = 65536;
    YLocker writer(m_writerMutex);
    const uint8_t* next = static_cast<const uint8_t*>(bytes);
    uint64_t left = length;
    std::string records;
    // A zero length still makes one pass, which after the handshake sends any records left by a
    // read.
    do {
        const uint64_t piece = left < kPiece ? left : kPiece;
        int error;
        {
            YLocker lock(m_mutex);
            m_bio->setWriteBlocking(true);
            if (!SSL_is_init_finished(m_ssl.get())) {
                // Still in the handshake: it must read the peer's answers, so nothing is collected.
                size_t written = 0;
                clearErrorQueue();
                // Takes all the remaining bytes in one call, not a piece, and keeps m_mutex for
                // its whole length: SSL_write_ex first completes the handshake and then writes the
                // data.
                int result = SSL_write_ex(m_ssl.get(), next, size_t(left), &written);
                error = SSL_get_error(m_ssl.get(), result);
                m_lastSSLError = error;
                clearErrorQueue();
                return error;
            }
            records.swap(m_pendingRecords);  // a read's records go first
            m_bio->setWriteCollector(&records);
            size_t written = 0;
            clearErrorQueue();
            int result = SSL_write_ex(m_ssl.get(), next, size_t(piece), &written);
            m_bio->setWriteCollector(nullptr);
            error = SSL_get_error(m_ssl.get(), result);
            m_lastSSLError = error;
            clearErrorQueue();
        }
        // Sent before the SSL error is looked at: the string may also hold a read's records, which
        // have left m_pendingRecords and would otherwise be lost.
        if (sendRecords(records) != SSL_ERROR_NONE)
            return SSL_ERROR_SYSCALL;
        records.clear();
        if (error != SSL_ERROR_NONE)
            return error;
        // Advancing by the whole piece relies on SSL_write_ex succeeding only when all of it was
        // written, which holds as long as partial writes are not enabled on the context.
        next += piece;
        left -= piece;
    } while (left > 0);
    return SSL_ERROR_NONE;
}

int32_t YSSL::asyncWrite(YRunLoop* runLoop,
                         const void* bytes,
                         uint64_t length,
                         YOutputStreamWriteCompletion* completion) {
    // After a blocking writer's records and a read's.
    YLocker writer(m_writerMutex);
    std::string records;
    {
        YLocker lock(m_mutex);
        records.swap(m_pendingRecords);
    }
    // These go out by a blocking write ahead of the new data, because the peer can only decrypt
    // records in the order they were encrypted.
    if (sendRecords(records) != SSL_ERROR_NONE)
        return SSL_ERROR_SYSCALL;
    YLocker lock(m_mutex);
    m_bio->setRunLoop(runLoop);
    // Takes the place of the writeFailed selector that asyncHandshake installed, so no write may
    // start while a handshake still waits for its records to be sent.
    m_bio->setWriteCompletion(completion);
    m_bio->setWriteBlocking(false);
    // Tells the destructor that the wrapped output may hold a completion it has to cancel.
    m_handedOutWriteCompletion = true;
    size_t written = 0;
    clearErrorQueue();
    int result = SSL_write_ex(m_ssl.get(), bytes, size_t(length), &written);
    int error = SSL_get_error(m_ssl.get(), result);
    m_lastSSLError = error;
    clearErrorQueue();
    return error;
}

YSmartPtr<YOpenSSLCertificate> YSSL::peerCertificate() {
    YLocker lock(m_mutex);
    // The get0 call lends the session's own certificate, so it is not freed here; it is null when
    // the peer has sent none.
    X509* certificate = SSL_get0_peer_certificate(m_ssl.get());
    return YOpenSSLCertificate::certificateWithX509(certificate);
}

// For the host a.example.com, a certificate naming *.example.com matches. One whose DNS names list
// only b.example.com gives kYResultTLSNoDNSNameMatch, and one without DNS names and with another
// common name gives kYResultTLSCommonNameMismatch.
YResult YSSL::matchHostName(X509* certificate, YString* hostName) {
    if (!certificate)
        return kYResultTLSFailure;
    const char* host = YString::UTF8String(hostName);
    // No host name matches nothing.
    if (host && *host && X509_check_host(certificate, host, strlen(host), kHostCheckFlags, nullptr) == 1)
        return kYResultOK;
    // Which names failed decides the answer; a match needs no second look at them.
    if (hasDNSNames(certificate))
        return kYResultTLSNoDNSNameMatch;
    logMessage(kSSLTag, nullptr, kYLogLevelDebug, "Common name doesn't match host name");
    return kYResultTLSCommonNameMismatch;
}

YResult YSSL::verifyInternal(YString* hostName) {
    YLocker lock(m_mutex);
    long verdict = SSL_get_verify_result(m_ssl.get());
    // A name mismatch found inside the handshake is answered by the name check below.
    if (verdict != X509_V_OK && verdict != X509_V_ERR_HOSTNAME_MISMATCH) {
        // This verdict means the peer's own certificate is self-signed. An untrusted self-signed
        // certificate higher in the chain has a different code and falls through to
        // kYResultTLSChainNotTrusted.
        if (verdict == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT) {
            logMessage(kSSLTag, this, kYLogLevelDebug, "internal trust verify: self signed cert.");
            return kYResultTLSSelfSigned;
        }
        logMessage(kSSLTag, this, kYLogLevelDebug, "internal trust verify error (X509_V_ERR): %d.",
                   int(verdict));
        return kYResultTLSChainNotTrusted;
    }
    X509* certificate = SSL_get0_peer_certificate(m_ssl.get());
    // Needed even after a good verdict, because OpenSSL also reports X509_V_OK when the peer
    // presented no certificate at all.
    if (!certificate) {
        if (m_flags & kYSSLFlagAnonymous) {
            logMessage(kSSLTag, this, kYLogLevelDebug, "allowing no ssl certificate");
            return kYResultOK;
        }
        logMessage(kSSLTag, this, kYLogLevelDebug, "no peer certificate, failing");
        return kYResultTLSFailure;
    }
    return matchHostName(certificate, hostName);
}

// Asks OpenSSL's verdict first and turns to the system's trust only if that fails, for a bad chain
// or a bad name alike. When the system check cannot be made, the internal failure code stands.
YResult YSSL::verifyPeer(YString* hostName) {
    YLocker lock(m_mutex);
    YResult internal = verifyInternal(hostName);
    if (internal == kYResultOK)
        return kYResultOK;
    logMessage(kSSLTag, this, kYLogLevelDebug, "no internal trust for [%s], now checking chain.",
               textOrNull(hostName));

    YSmartPtr<YSSLSystemTrust> trust =
        YClassFactory::shared()->createInstanceAs<YSSLSystemTrust>(YSSLSystemTrust_statics::typeNameVal, 0);
    if (!trust)
        return internal;
    // The chain is borrowed from the session. On a client it begins with the peer's own
    // certificate, which the leaf lookup at the end relies on.
    STACK_OF(X509)* peerChain = SSL_get_peer_cert_chain(m_ssl.get());
    if (!peerChain || sk_X509_num(peerChain) == 0) {
        logMessage(kSSLTag, this, kYLogLevelDebug, "no peer certs");
        return internal;
    }
    YSmartPtr<YMutableArray> chain = YMutableArray::array();
    for (int i = 0; i < sk_X509_num(peerChain); ++i) {
        YSmartPtr<YOpenSSLCertificate> certificate =
            YOpenSSLCertificate::certificateWithX509(sk_X509_value(peerChain, i));
        // A chain with a gap is not submitted; the internal failure is returned instead.
        if (!certificate)
            return internal;
        YSmartPtr<YString> fingerprint = certificate->fingerprint();
        YSmartPtr<YString> subject = certificate->subjectCommonName();
        YSmartPtr<YString> issuer = certificate->issuerCommonName();
        logMessage(kSSLTag, this, kYLogLevelDebug, "adding to chain: %s", textOrNull(fingerprint.get()));
        logMessage(kSSLTag, this, kYLogLevelDebug, "subject: %s, issuer: %s", textOrNull(subject.get()),
                   textOrNull(issuer.get()));
        chain->addObject(certificate.get());
    }
    // Starts at a value that the test below refuses, so a verifyChain that reports success without
    // setting it does not pass.
    int32_t status = 1;
    YResult checked = trust->verifyChain(chain.get(), hostName, &status);
    if (checked < 0)
        return checked;
    if (status != 0 && status != 2) {
        logMessage(kSSLTag, this, kYLogLevelDebug, "Cert for %s does not verify", textOrNull(hostName));
        return kYResultFail;
    }
    // A trusted chain is not enough. verifyInternal returns before its name check when the chain
    // fails, so the leaf's names may not have been compared yet.
    YSmartPtr<YOpenSSLCertificate> leaf = chain->objectAtIndexAs<YOpenSSLCertificate>(0);
    return matchHostName(leaf->x509(), hostName);
}
