#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/YArray.h"
#include "foundation/YRecursiveMutex.h"
#include "modules/HTTPProto/YHTTPConnection.h"
#include "modules/HTTPProto/YHTTPCookieManager.h"
#include "modules/HTTPProto/YHTTPSimpleConnection.h"

class YHTTPConnectionGeneric;

// The go-between of a generic connection and its transports. The transports' worker threads
// perform its selectors; each posts the event to the main run loop with this relay retained in the
// posted call, so an event that is still queued when the connection goes finds a cleared owner
// instead of a freed one. Owner pointer: set at construction, cleared by the connection's
// destructor; read on the main run-loop thread.
Y_STATICS(YHTTPConnectionGenericRelay);

class YHTTPConnectionGenericRelay final
    : public YInherits<YObject, YHTTPConnectionGenericRelay_statics::typeNameVal> {
public:
    explicit YHTTPConnectionGenericRelay(YHTTPConnectionGeneric* owner) : m_owner(owner) {}

    void clearOwner() { m_owner.store(nullptr); }

    // Appends one main-run-loop selector per event to the transport's five lists.
    void listenTo(YHTTPSimpleConnection* transport);

    void openSocket(YSmartPtr<YHTTPConnectionGenericRelay> self,
                    YSmartPtr<YHTTPSimpleConnection> transport,
                    YSmartPtr<YSocket> socket);
    void receiveResponse(YSmartPtr<YHTTPConnectionGenericRelay> self,
                         YSmartPtr<YHTTPSimpleConnection> transport,
                         YSmartPtr<YHTTPResponse> response);
    void receiveData(YSmartPtr<YHTTPConnectionGenericRelay> self,
                     YSmartPtr<YHTTPSimpleConnection> transport,
                     YSmartPtr<YMutableData> data);
    void finish(YSmartPtr<YHTTPConnectionGenericRelay> self, YSmartPtr<YHTTPSimpleConnection> transport);
    void fail(YSmartPtr<YHTTPConnectionGenericRelay> self,
              YSmartPtr<YHTTPSimpleConnection> transport,
              YSmartPtr<YError> error);

private:
    // The owner, retained for the call; null once it is gone.
    YSmartPtr<YHTTPConnectionGeneric> owner();

    std::atomic<YHTTPConnectionGeneric*> m_owner;
};

// The HTTP connection the factory answers: one logical request over as many transport attempts
// (YHTTPSimpleConnection, each on its own worker thread) as redirects and authentication need.
//
// Threads: every handler and every listener runs on the main run loop's thread. Configure and start
// the connection, answer challenges and release it on the main thread (or before the main run loop
// delivers anything for it); only the transport in use is guarded, so cancel works from any
// thread through the transport's own cancel and the cancelled flag every handler tests first.
//
// Redirects (301, 302, 303, 307, while redirectHandler is set): at most kMaxRedirects are
// followed; the next one fails with -603. A redirect to another scheme, host or port drops the
// request's "Authorization" and "Cookie" fields; cookies for the new host come from the cookie
// manager.
//
// Authentication: a 401 with listeners and a Digest challenge is answered once per challenge; a
// 401 to a request that carried our credential ends the exchange as an ordinary response (the
// stored credentials of the space are forgotten). A 401 that cannot be answered (no challenge, a
// scheme other than Digest, no realm or nonce) is delivered as an ordinary response too.
// Credentials and "Authorization" values are never logged.
Y_STATICS(YHTTPConnectionGeneric);

class YHTTPConnectionGeneric final
    : public YInherits<YHTTPConnection, YHTTPConnectionGeneric_statics::typeNameVal> {
public:
    static constexpr int32_t kMaxRedirects = 20;
    static constexpr double kDefaultTimeout = 60.0;
    // Bytes of a held 401 body kept for the case that it is delivered after all.
    static constexpr uint64_t kMaxHeldBody = 1 << 20;

    YHTTPConnectionGeneric();
    ~YHTTPConnectionGeneric() override;

    bool usesSystemProxy() override { return false; }
    void setRequest(YHTTPRequest* request) override;
    void setKeepAlive(bool keepAlive) override;
    void setCookieManager(YHTTPCookieManager* cookieManager) override;
    void setCredentialStorage(YHTTPCredentialStorage* storage) override;
    void setUsesProxySettings(bool usesProxySettings) override;
    void setVerifiesCertificate(bool verifiesCertificate) override;
    void start() override;
    void cancel() override;
    void setTimeout(double seconds) override;
    YSmartPtr<YHTTPRequest> currentRequest() override;
    void abort() override;
    void restart() override;
    [[nodiscard]] YResult useCredential(YHTTPCredential* credential, YHTTPAuthChallenge* challenge) override;

    // Transport events, on the main run loop's thread.
    virtual void transportDidOpenSocket(YHTTPSimpleConnection* transport, YSocket* socket);
    virtual void transportDidReceiveResponse(YHTTPSimpleConnection* transport, YHTTPResponse* response);
    virtual void transportDidReceiveData(YHTTPSimpleConnection* transport, YMutableData* data);
    virtual void transportDidFinish(YHTTPSimpleConnection* transport);
    virtual void transportDidFail(YHTTPSimpleConnection* transport, YError* error);

    // The request for a redirect to location, resolved against the current request's URL; null
    // when no URL results.
    YSmartPtr<YMutableHTTPRequest> redirectRequestForLocation(YString* location);

    // Read-only views for callers and tests.
    bool keepAlive() const { return m_keepAlive; }
    bool usesProxySettings() const { return m_usesProxySettings; }
    bool verifiesCertificate() const { return m_verifiesCertificate; }
    double timeout() const { return m_timeout; }
    YSmartPtr<YHTTPCookieManager> cookieManager() const { return m_cookieManager; }

private:
    // A new transport for request, listened to and made current; null once cancelled. The caller
    // starts it.
    YSmartPtr<YHTTPSimpleConnection> makeTransport(YHTTPRequest* request);
    void startTransport(YHTTPRequest* request);
    YSmartPtr<YHTTPSimpleConnection> currentTransport();
    bool isCurrentTransport(YHTTPSimpleConnection* transport);
    void dropTransport();
    // The challenge of the held 401: 0 when it was answered or handed to the listeners.
    [[nodiscard]] YResult handleChallenge(YHTTPResponse* response);
    [[nodiscard]] YResult handleDigestChallenge(YString* header);
    [[nodiscard]] YResult handleBasicChallenge(YString* header);
    // Sets "Authorization" on the request and starts an attempt with it.
    void sendAuthorized(YString* value);
    // Delivers the held 401 with its kept body as an ordinary response, then finish.
    void deliverHeldResponse();
    void fail(YResult code);

    YSmartPtr<YHTTPConnectionGenericRelay> m_relay;
    // Guards m_transport and the cancelled flag's change, so that a cancel from another thread and
    // the main thread's next attempt do not cross. Never held while a transport is started,
    // cancelled or a listener runs.
    YRecursiveMutex m_transportLock;
    YSmartPtr<YHTTPSimpleConnection> m_transport;
    YSmartPtr<YHTTPRequest> m_request;
    YSmartPtr<YMutableHTTPRequest> m_redirectRequest;
    bool m_redirecting = false;
    bool m_authenticating = false;
    YSmartPtr<YHTTPResponse> m_challengeResponse;
    YSmartPtr<YHTTPCredential> m_credential;
    YSmartPtr<YHTTPProtectionSpace> m_protectionSpace;
    double m_timeout = kDefaultTimeout;
    bool m_started = false;
    bool m_keepAlive = true;
    std::atomic<bool> m_cancelled{false};
    YSmartPtr<YHTTPCredentialStorage> m_credentialStorage;
    YSmartPtr<YHTTPCookieManager> m_cookieManager;
    bool m_verifiesCertificate = true;
    bool m_usesProxySettings = true;
    // Redirects followed so far for this logical request.
    int32_t m_redirectCount = 0;
    // The attempt in progress carries an "Authorization" value made from our credential.
    bool m_attemptAuthorized = false;
    // Body of the held 401 (pieces in order) and its size.
    YSmartPtr<YMutableArray> m_heldBody;
    uint64_t m_heldBodySize = 0;
};
