#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/MOutputStreamAsyncWrite.h"
#include "foundation/MRunLoopSource.h"
#include "foundation/YInherits.h"
#include "foundation/YLocker.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"
#include "modules/SSLStream/OpenSSL/YOpenSSLPrivate.h"

class YOpenSSLBIO;
class YOpenSSLCertificate;
class YOpenSSLContext;
class YOutputStream;
class YRunLoop;
class YString;

// Completion of an asynchronous handshake: (0, or a negative code: -1 when OpenSSL failed, a
// wrapped stream's write failure, or the verification code of a client).
using YSSLHandshakeCompletion = YSelectorOf<void(YResult)>;

// The codes of TLS failures and of the client's verdict on a server.
enum : YResult {
    kYResultTLSFailure = -12000,             // handshake failed, no context, no peer certificate
    kYResultTLSChainNotTrusted = -12001,     // the chain does not verify against the built-in roots
    kYResultTLSCommonNameMismatch = -12002,  // no DNS names, and the common name is not the host
    kYResultTLSSelfSigned = -12003,
    kYResultTLSNoDNSNameMatch = -12004,
};

// One TLS session over the adapter's stream pair, client or server.
//
// The handshake runs once, blocking (handshake) or on a run loop (asyncHandshake), started by the
// first read, write, wait, asynchronous write or explicit call. A client then checks the server
// (verifyPeer) unless it was made with flag 0x10; a failed check is the session's outcome from
// then on: every later handshake, read and write answers it again.
//
// Trust boundary: verifyPeer is what stands between a network peer and the caller's plaintext.
// Host names are compared the way OpenSSL's own host check compares them (letter case ignored,
// a wildcard only as a whole left-most label), and the check is also armed inside the handshake
// (SSL_set1_host) so the chain verdict covers the name.
//
// Threads: the session mutex (recursive) serialises the handshake, SSL_read and SSL_write, so reads
// and writes from different threads never enter OpenSSL at once. After the handshake a blocking
// write encrypts a piece at a time under the session mutex and sends the records with it released
// (under the writer mutex, which keeps writers and their records in order), so a reader on another
// thread can drain the peer while the write waits for room: an echoing peer never stalls both
// sides. Records that a read produces (a key update) are kept and sent before the next write's, or
// by the reader itself. Lock order: writer mutex, then session mutex. Completions are performed
// without either. Run-loop callbacks of the
// asynchronous handshake re-enter the session on that loop's thread; the owner keeps the session
// alive while a handshake is pending.
Y_STATICS(YSSL);

class YSSL final : public YInherits<YObject, YSSL_statics::typeNameVal> {
public:
    // A session for the context (set up already) over the adapter; `hostName` (may be null) is the
    // server name sent by a client and the name its check expects. Null when OpenSSL fails.
    static YSmartPtr<YSSL> sessionWithContext(YOpenSSLContext* context,
                                              YOpenSSLBIO* bio,
                                              bool isClient,
                                              uint32_t flags,
                                              YString* hostName);
    ~YSSL() override;
    YSSL(const YSSL&) = delete;
    YSSL& operator=(const YSSL&) = delete;

    // The OpenSSL session, owned by this object: for reading what the handshake negotiated.
    SSL* nativeSession() const { return m_ssl.get(); }

    // The expected peer name (null: none). Also arms OpenSSL's host check for the handshake.
    void setPeerName(YString* hostName);

    // Blocking handshake: 0; -102 / -101 when a non-blocking stream stalls; -12000 on failure; or the
    // kept verification failure.
    [[nodiscard]] YResult handshake();
    // Runs the handshake on `runLoop` (adapter non-blocking) and performs the completion (retained,
    // replacing an earlier one) there, or on the calling thread when it ends at once.
    void asyncHandshake(YRunLoop* runLoop, YSSLHandshakeCompletion* completion);
    // Stops waiting for readability and drops the wrapped output's pending asynchronous writes.
    void cancelAsync();

    // One SSL_read into the buffer (adapter non-blocking): answers SSL_get_error's value (0 with
    // the count) and keeps it as the last SSL error.
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount);
    // SSL_write of the whole buffer, blocking until the wrapped stream took every record:
    // SSL_get_error's value, kept (SSL_ERROR_SYSCALL when the wrapped stream failed).
    int32_t write(const void* bytes, uint64_t length);
    // One SSL_write through the wrapped output's asynchronous write on `runLoop`; `completion` is
    // handed to the wrapped stream. SSL_get_error's value, kept.
    int32_t asyncWrite(YRunLoop* runLoop,
                       const void* bytes,
                       uint64_t length,
                       YOutputStreamWriteCompletion* completion);

    // The client's verdict on the server (after a finished handshake): 0 accepted, else a code.
    [[nodiscard]] YResult verifyPeer(YString* hostName);
    // The check against the built-in roots only: 0, -12001, -12003, -12000, -12002 or -12004.
    [[nodiscard]] YResult verifyInternal(YString* hostName);
    // Whether the certificate names the host: its DNS names when it has any, else its common name,
    // compared by OpenSSL's host check. 0, -12004 (DNS names, none matches), -12002 (common name
    // does not match, logged) or -12000 (no certificate). A null or empty host matches nothing.
    [[nodiscard]] static YResult matchHostName(X509* certificate, YString* hostName);

    // The peer's certificate, or null.
    YSmartPtr<YOpenSSLCertificate> peerCertificate();

    bool isHandshakeDone();
    // The outcome kept by the finished handshake (0 or the verification failure).
    YResult handshakeResult();
    int32_t lastSSLError();
    YOpenSSLBIO* bio() const { return m_bio.get(); }

private:
    YSSL(YOpenSSLContext* context, YOpenSSLBIO* bio, bool isClient, uint32_t flags);

    // Marks the handshake done and answers (and keeps) its outcome. Mutex held.
    YResult finishHandshake();
    void continueHandshake();
    void waitReadable();
    void readWaitFired(YSmartPtr<MRunLoopSource> source, uint32_t events);
    void stopWaiting();
    void writeFailed(YSmartPtr<YOutputStream> stream, YResult result);
    // Takes the handshake completion out and performs it with the result, mutex released.
    void performHandshakeCompletion(YLocker& lock, YResult result) Y_NO_THREAD_SAFETY_ANALYSIS;
    // Logs and drops every queued OpenSSL error with the format (one %s, or %lu and %s).
    void logErrorQueue(bool withNumbers);

    // Sends records collected under the session mutex, with it released; writer mutex held.
    // SSL_ERROR_NONE, or SSL_ERROR_SYSCALL (kept) when the wrapped stream failed.
    int32_t sendRecords(const std::string& records);
    // Sends what a read left in m_pendingRecords; takes the writer mutex.
    void flushPendingRecords();

    YRecursiveMutex m_writerMutex;  // recursive: a completion performed inside a write may write again
    YRecursiveMutex m_mutex;
    std::string m_pendingRecords;  // made by a read, not sent yet (session mutex)
    bool m_isClient;
    YSmartPtr<YOpenSSLContext> m_context;
    YSmartPtr<YOpenSSLBIO> m_bio;
    YSSLPtr m_ssl;  // freed (with its BIO) before m_bio is released
    YSmartPtr<YString> m_peerName;
    uint32_t m_flags;
    int32_t m_lastSSLError = 0;
    bool m_handshakeDone = false;
    YResult m_handshakeResult = kYResultOK;
    bool m_waiting = false;
    bool m_handedOutWriteCompletion = false;  // writeFailed went to the wrapped output
    // The handshake is done but its last flight still waits in the wrapped output's queue: the
    // completion follows when the queue has drained, so that later blocking writes come after it.
    bool m_completionAwaitsWrites = false;
    YSmartPtr<YRunLoop> m_runLoop;           // of the asynchronous handshake
    YSmartPtr<MRunLoopSource> m_waitSource;  // registered while m_waiting
    YSmartPtr<YSSLHandshakeCompletion> m_handshakeCompletion;
};
