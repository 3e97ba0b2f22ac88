#pragma once

#include <cstdint>

#include "foundation/YData.h"
#include "foundation/YDelegateList.h"
#include "foundation/YError.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"
#include "modules/HTTPProto/YHTTPAuthChallenge.h"
#include "modules/HTTPProto/YHTTPRequest.h"
#include "modules/HTTPProto/YHTTPResponse.h"
#include "modules/HTTPProto/YMutableHTTPRequest.h"
#include "net/YSocket.h"

class YClassFactory;
class YHTTPCookieManager;

// One asynchronous HTTP request from start to end, through redirects and authentication retries.
// Callers never name an implementation: connectionWithRequest picks one registered under
// "YHTTPConnection" and configures it.
//
// Events are public selector lists the caller fills before start(); the connection owns the
// selectors it is given and destroys them with itself. Selectors do not retain their targets: the
// owner keeps itself and the connection alive until finish or failure, or cancels first. The
// generic implementation performs every listener on the main run loop's thread.
//
//   socketListeners     (connection, socket of the transport's connection or null)  response head read
//   responseListeners   (connection, response)     a final response (not a followed redirect or an
//                                                  answered 401)
//   dataListeners       (connection, body bytes)   every body chunk of a final response
//   finishListeners     (connection)               the request ended well
//   failureListeners    (connection, error)        the request failed; error->code() is the result
//   redirectHandler     (connection, proposed request or null, redirect response) -> request to
//                       follow or null; asked for 301/302/303/307 while set
//   challengeListeners  (connection, challenge)    a 401 whose Digest challenge no stored
//                       credential answers; answer with useCredential
Y_STATICS(YHTTPConnection);

class YHTTPConnection : public YInherits<YObject, YHTTPConnection_statics::typeNameVal> {
public:
    // Flags of connectionWithRequest.
    static constexpr uint32_t kNoPersistentConnection = 1;
    static constexpr uint32_t kNoProxy = 2;
    static constexpr uint32_t kNoCertificateCheck = 4;

    using RedirectHandler = YSelectorOf<YSmartPtr<YMutableHTTPRequest>(YSmartPtr<YHTTPConnection>,
                                                                       YSmartPtr<YMutableHTTPRequest>,
                                                                       YSmartPtr<YHTTPResponse>)>;

    YHTTPConnection() = default;
    YHTTPConnection(const YHTTPConnection&) = delete;
    YHTTPConnection& operator=(const YHTTPConnection&) = delete;

    // A new connection for the request from the process's class registry, configured by the flags;
    // null when no registered implementation fits.
    static YSmartPtr<YHTTPConnection> connectionWithRequest(YHTTPRequest* request, uint32_t flags);
    // The same choice made from the given registry.
    static YSmartPtr<YHTTPConnection> connectionWithRequestFromFactory(YHTTPRequest* request,
                                                                       uint32_t flags,
                                                                       YClassFactory* factory);

    // Slot 11: whether the implementation follows the operating system's proxy configuration.
    virtual bool usesSystemProxy() { return false; }
    // Slots 12 to 17: stored for the transports made afterwards (objects retained).
    virtual void setRequest(YHTTPRequest* request) = 0;
    virtual void setKeepAlive(bool keepAlive) = 0;
    virtual void setCookieManager(YHTTPCookieManager* cookieManager) = 0;
    virtual void setCredentialStorage(YHTTPCredentialStorage* storage) = 0;
    virtual void setUsesProxySettings(bool usesProxySettings) = 0;
    virtual void setVerifiesCertificate(bool verifiesCertificate) = 0;
    // Slot 18: starts the first attempt; a second call does nothing.
    virtual void start() = 0;
    // Slot 19: stops the attempt in progress; no listener is performed afterwards.
    virtual void cancel() = 0;
    // Slot 20: seconds, handed to every attempt (and to the running one at once).
    virtual void setTimeout(double seconds) = 0;
    // Slot 21: the request of the attempt in progress (retained).
    virtual YSmartPtr<YHTTPRequest> currentRequest() = 0;
    // Slot 22: cancel.
    virtual void abort() = 0;
    // Slot 23: sends the current request again, whether started or not.
    virtual void restart() = 0;
    // Slot 24: answers a challenge given to challengeListeners: 0 when a new attempt carries the
    // credential, -1 when no "Authorization" value can be made from it.
    [[nodiscard]] virtual YResult useCredential(YHTTPCredential* credential,
                                                YHTTPAuthChallenge* challenge) = 0;

    YDelegateList<YSmartPtr<YHTTPConnection>, YSmartPtr<YSocket>> socketListeners;
    YDelegateList<YSmartPtr<YHTTPConnection>, YSmartPtr<YHTTPResponse>> responseListeners;
    YDelegateList<YSmartPtr<YHTTPConnection>, YSmartPtr<YMutableData>> dataListeners;
    YDelegateList<YSmartPtr<YHTTPConnection>> finishListeners;
    YDelegateList<YSmartPtr<YHTTPConnection>, YSmartPtr<YError>> failureListeners;
    YSmartPtr<RedirectHandler> redirectHandler;
    YDelegateList<YSmartPtr<YHTTPConnection>, YSmartPtr<YHTTPAuthChallenge>> challengeListeners;
};
