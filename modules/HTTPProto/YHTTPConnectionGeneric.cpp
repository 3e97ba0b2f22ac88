/*
 * Runs one HTTP request as a series of transports (YHTTPSimpleConnection), one per attempt,
 * following redirects and answering Digest challenges in between. Transport events pass through
 * RelayHop to the main run loop, then through the relay to the transportDid methods, which ignore
 * a transport that is no longer current. The response head only decides the state: redirecting,
 * authenticating or final. The finish event then acts on it by starting the next transport,
 * replaying a held 401 or telling the finish listeners. m_transportLock guards m_transport and the
 * moment m_cancelled is set.
 */
#include "modules/HTTPProto/YHTTPConnectionGeneric.h"

#include <type_traits>

#include "foundation/YConstantString.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YLoggerOutput.h"
#include "foundation/YMutableString.h"
#include "foundation/YNumber.h"
#include "foundation/YURL.h"
#include "modules/HTTPProto/YHTTPHeader.h"

namespace {

constexpr const char* kHTTPConnectionGenericTag = "YHTTPConnection";
// Reported when a redirect has no request to follow: the location field is absent, redirectHandler
// answered null, or kMaxRedirects was reached.
constexpr YResult kRedirectFailed = -603;

// A transport-list selector that posts the event to the main run loop as a call of a relay
// method. The posted call holds the relay as its first stored argument, so the relay lives until
// the call has run or been dropped.
template <class... Args>
class RelayHop final : public ySelectorDetail::BindingBase<RelayHop<Args...>, void, std::decay_t<Args>...> {
public:
    using Relay = YHTTPConnectionGenericRelay;
    using Method = void (Relay::*)(YSmartPtr<Relay>, Args...);

    RelayHop(Relay* relay, Method method)
        : ySelectorDetail::BindingBase<RelayHop, void, std::decay_t<Args>...>(relay),
          m_relay(relay),
          m_method(method) {}

    // The arguments are stored by value in the bound call before it is posted, so the transport
    // and its payload stay referenced until the main run loop gets to them. The null run loop
    // stands for the main one.
    void perform(Args... args) override {
        YSmartPtr<YSelectorWithTarget> bound = bindValues(args...);
        yPerformOnRunLoop(nullptr, bound.get());
    }

    // The relay is passed twice: as the plain target of the call, and as the first stored
    // argument, which is the one that retains it.
    YSmartPtr<YSelectorWithTarget> bindValues(const std::decay_t<Args>&... args) {
        return YSmartPtr<YSelectorWithTarget>(new YBoundSelector<void, Relay, YSmartPtr<Relay>, Args...>(
            m_relay.get(), m_method, m_relay, args...));
    }

private:
    // Held so that a transport performing after its owner went still finds the relay.
    YSmartPtr<Relay> m_relay;
    Method m_method;
};

// Args is deduced from the method, so a relay method must take the relay pointer first and then
// exactly the arguments of the listener list it is added to.
template <class... Args>
YSmartPtr<RelayHop<Args...>> relayHop(
    YHTTPConnectionGenericRelay* relay,
    void (YHTTPConnectionGenericRelay::*method)(YSmartPtr<YHTTPConnectionGenericRelay>, Args...)) {
    return YSmartPtr<RelayHop<Args...>>(new RelayHop<Args...>(relay, method));
}

// Falls back to the scheme's default port when the URL names none, and gives -1 for a null URL or
// a scheme without a default.
int32_t portOf(YURL* url) {
    YSmartPtr<YNumber> port = url ? url->port() : nullptr;
    if (port)
        return port->intValue();
    YSmartPtr<YNumber> fallback = url ? YURL::defaultPortForScheme(url->scheme()) : nullptr;
    return fallback ? fallback->intValue() : -1;
}

// A URL without a port matches one that spells out its scheme's default port, because portOf fills
// it in. A null URL matches nothing, so the caller treats it as a change of origin.
bool sameOrigin(YURL* a, YURL* b) {
    if (!a || !b)
        return false;
    return YString::compareStrings(a->scheme(), b->scheme(), YCaseInsensitiveSearch) == 0 &&
           YString::compareStrings(a->host(), b->host(), YCaseInsensitiveSearch) == 0 &&
           portOf(a) == portOf(b);
}

// Removes every field whose name equals name ignoring case.
void removeField(YHTTPHeader* header, const char* name) {
    if (!header)
        return;
    YSmartPtr<YMutableDictionary> fields = header->dictionary();
    YSmartPtr<YMutableArray> keys = fields->allKeys();
    YSmartPtr<YString> wanted = YString::stringWithUTF8String(name);
    // Loops over the key list because entries are removed from the dictionary on the way. It does
    // not stop at the first hit: "Cookie" and "cookie" may both be present, and both must go.
    for (uint64_t i = 0; i < keys->count(); ++i) {
        YString* key = yQuery<YString>(keys->objectAtIndexNoRetain(i));
        if (key && key->compare(wanted, YCaseInsensitiveSearch) == 0)
            fields->removeObjectForKey(key);
    }
}

}  // namespace

// The transport's lists hold the relay and not the connection. The connection owns the transport,
// so a retained connection here would form a cycle and neither would be freed.
void YHTTPConnectionGenericRelay::listenTo(YHTTPSimpleConnection* transport) {
    transport->socketListeners.add(relayHop(this, &YHTTPConnectionGenericRelay::openSocket));
    transport->responseListeners.add(relayHop(this, &YHTTPConnectionGenericRelay::receiveResponse));
    transport->dataListeners.add(relayHop(this, &YHTTPConnectionGenericRelay::receiveData));
    transport->finishListeners.add(relayHop(this, &YHTTPConnectionGenericRelay::finish));
    transport->failureListeners.add(relayHop(this, &YHTTPConnectionGenericRelay::fail));
}

// The returned reference keeps the connection alive for the length of one forwarded event. Null
// means the connection has gone, and the callers below then drop the event.
YSmartPtr<YHTTPConnectionGeneric> YHTTPConnectionGenericRelay::owner() {
    return YSmartPtr<YHTTPConnectionGeneric>(m_owner.load());
}

void YHTTPConnectionGenericRelay::openSocket(YSmartPtr<YHTTPConnectionGenericRelay>,
                                             YSmartPtr<YHTTPSimpleConnection> transport,
                                             YSmartPtr<YSocket> socket) {
    if (YSmartPtr<YHTTPConnectionGeneric> connection = owner())
        connection->transportDidOpenSocket(transport, socket);
}

void YHTTPConnectionGenericRelay::receiveResponse(YSmartPtr<YHTTPConnectionGenericRelay>,
                                                  YSmartPtr<YHTTPSimpleConnection> transport,
                                                  YSmartPtr<YHTTPResponse> response) {
    if (YSmartPtr<YHTTPConnectionGeneric> connection = owner())
        connection->transportDidReceiveResponse(transport, response);
}

void YHTTPConnectionGenericRelay::receiveData(YSmartPtr<YHTTPConnectionGenericRelay>,
                                              YSmartPtr<YHTTPSimpleConnection> transport,
                                              YSmartPtr<YMutableData> data) {
    if (YSmartPtr<YHTTPConnectionGeneric> connection = owner())
        connection->transportDidReceiveData(transport, data);
}

void YHTTPConnectionGenericRelay::finish(YSmartPtr<YHTTPConnectionGenericRelay>,
                                         YSmartPtr<YHTTPSimpleConnection> transport) {
    if (YSmartPtr<YHTTPConnectionGeneric> connection = owner())
        connection->transportDidFinish(transport);
}

void YHTTPConnectionGenericRelay::fail(YSmartPtr<YHTTPConnectionGenericRelay>,
                                       YSmartPtr<YHTTPSimpleConnection> transport,
                                       YSmartPtr<YError> error) {
    if (YSmartPtr<YHTTPConnectionGeneric> connection = owner())
        connection->transportDidFail(transport, error);
}

YHTTPConnectionGeneric::YHTTPConnectionGeneric()
    : m_relay(new YHTTPConnectionGenericRelay(this)), m_cookieManager(YHTTPCookieManager::sharedManager()) {}

YHTTPConnectionGeneric::~YHTTPConnectionGeneric() {
    // The owner is cleared before cancelling, so events already posted to the main run loop find
    // no connection when they reach the relay.
    m_relay->clearOwner();
    cancel();
}

YSmartPtr<YHTTPSimpleConnection> YHTTPConnectionGeneric::currentTransport() {
    YLocker locker(&m_transportLock);
    return m_transport;
}

// Events are posted, so one from a replaced transport can arrive after its successor was
// installed. Comparing identity filters those out; after dropTransport or cancel nothing matches,
// since a null transport is refused.
bool YHTTPConnectionGeneric::isCurrentTransport(YHTTPSimpleConnection* transport) {
    YLocker locker(&m_transportLock);
    return transport && transport == m_transport.get();
}

void YHTTPConnectionGeneric::dropTransport() {
    // Declared before the locker so that it is destroyed after it: the transport's last reference
    // may go here, and its destructor must not run under m_transportLock.
    YSmartPtr<YHTTPSimpleConnection> old;
    YLocker locker(&m_transportLock);
    old = std::move(m_transport);
}

void YHTTPConnectionGeneric::setRequest(YHTTPRequest* request) {
    m_request = request;
}

void YHTTPConnectionGeneric::setKeepAlive(bool keepAlive) {
    m_keepAlive = keepAlive;
}

void YHTTPConnectionGeneric::setCookieManager(YHTTPCookieManager* cookieManager) {
    m_cookieManager = cookieManager;
}

void YHTTPConnectionGeneric::setCredentialStorage(YHTTPCredentialStorage* storage) {
    m_credentialStorage = storage;
}

void YHTTPConnectionGeneric::setUsesProxySettings(bool usesProxySettings) {
    m_usesProxySettings = usesProxySettings;
}

void YHTTPConnectionGeneric::setVerifiesCertificate(bool verifiesCertificate) {
    m_verifiesCertificate = verifiesCertificate;
}

void YHTTPConnectionGeneric::setTimeout(double seconds) {
    // The field serves later attempts, and the call reaches the running one. The other setters
    // store only, and take effect at the next makeTransport.
    m_timeout = seconds;
    if (YSmartPtr<YHTTPSimpleConnection> transport = currentTransport())
        transport->setTimeout(seconds);
}

YSmartPtr<YHTTPSimpleConnection> YHTTPConnectionGeneric::makeTransport(YHTTPRequest* request) {
    YSmartPtr<YHTTPSimpleConnection> transport =
        YHTTPSimpleConnection::connectionWithRequest(request, m_keepAlive);
    transport->setTimeout(m_timeout);
    transport->setCookieManager(m_cookieManager);
    transport->setUsesProxySettings(m_usesProxySettings);
    transport->setVerifiesCertificate(m_verifiesCertificate);
    // Listeners are attached before the transport is published or started, so no early event is
    // missed.
    m_relay->listenTo(transport);
    YSmartPtr<YHTTPSimpleConnection> previous;
    YLocker locker(&m_transportLock);
    // cancel sets the flag under this same lock. Either it finds the new transport in m_transport
    // and cancels it, or the flag is seen here and the attempt is never started.
    if (m_cancelled.load())
        return nullptr;
    // The old transport is released, not cancelled, and only after the lock is gone, as previous
    // was declared first. Whatever it still reports fails isCurrentTransport.
    previous = std::move(m_transport);
    m_transport = transport;
    return transport;
}

void YHTTPConnectionGeneric::startTransport(YHTTPRequest* request) {
    if (YSmartPtr<YHTTPSimpleConnection> transport = makeTransport(request))
        transport->start();
}

void YHTTPConnectionGeneric::start() {
    if (m_started || m_cancelled.load())
        return;
    m_started = true;
    m_attemptAuthorized = false;
    startTransport(m_request);
}

void YHTTPConnectionGeneric::restart() {
    if (m_cancelled.load())
        return;
    // m_request is the latest request, so after a followed redirect the restart goes to the new
    // URL. m_redirectCount is kept, so earlier redirects still count towards kMaxRedirects.
    m_attemptAuthorized = false;
    startTransport(m_request);
}

void YHTTPConnectionGeneric::cancel() {
    YSmartPtr<YHTTPSimpleConnection> transport;
    {
        YLocker locker(&m_transportLock);
        // The flag is not cleared again: a cancelled connection cannot be started or restarted,
        // and a second cancel returns here. The transport is taken out under the lock but
        // cancelled after it, so none of its code runs while the lock is held.
        if (m_cancelled.exchange(true))
            return;
        transport = std::move(m_transport);
    }
    if (transport)
        transport->cancel();
}

void YHTTPConnectionGeneric::abort() {
    cancel();
}

YSmartPtr<YHTTPRequest> YHTTPConnectionGeneric::currentRequest() {
    // Between a redirect's response and its finish, m_request is still the old request, so the
    // proposed one is returned, or null if there is nothing to follow.
    if (m_redirecting)
        return YSmartPtr<YHTTPRequest>(m_redirectRequest.get());
    return m_request;
}

void YHTTPConnectionGeneric::transportDidOpenSocket(YHTTPSimpleConnection* transport, YSocket* socket) {
    if (m_cancelled.load() || !isCurrentTransport(transport))
        return;
    YSmartPtr<YHTTPConnection> self(this);
    socketListeners.performAll(self, YSmartPtr<YSocket>(socket));
}

void YHTTPConnectionGeneric::transportDidReceiveResponse(YHTTPSimpleConnection* transport,
                                                         YHTTPResponse* response) {
    if (m_cancelled.load() || !isCurrentTransport(transport))
        return;
    // Listeners may release the caller's last reference to this connection; self keeps it alive
    // until the method returns.
    YSmartPtr<YHTTPConnection> self(this);
    // Clears what the previous attempt left behind. Without this, the body of a final response
    // after a redirect or a 401 would be swallowed in transportDidReceiveData.
    m_redirecting = false;
    m_authenticating = false;
    m_heldBody = nullptr;
    m_heldBodySize = 0;
    const int32_t code = response->statusCode();

    // Without a redirectHandler these codes are ordinary final responses and go to the listeners
    // below.
    if (redirectHandler && (code == 301 || code == 302 || code == 303 || code == 307)) {
        m_redirecting = true;
        m_redirectRequest = nullptr;
        if (m_redirectCount >= kMaxRedirects)
            return;  // fails at the finish, like a redirect that cannot be followed
        YSmartPtr<YString> location = response->header()->valueForName("location");
        if (!location)
            return;
        // The proposal may be null when no URL can be made from the location. The handler is asked
        // all the same, and its answer replaces the proposal: it can supply another request, or
        // return null to refuse. The new attempt waits for transportDidFinish.
        m_redirectRequest = redirectRequestForLocation(location);
        YSmartPtr<RedirectHandler> handler = redirectHandler;
        m_redirectRequest = handler->perform(self, m_redirectRequest, YSmartPtr<YHTTPResponse>(response));
        return;
    }

    if (code == 401 && !challengeListeners.isEmpty()) {
        // A 401 to an attempt that already carried our credential is final. This is what stops an
        // endless exchange of the same wrong password; the stored credentials go too, so that
        // later requests do not repeat them.
        if (m_attemptAuthorized) {
            // Our credential was refused: end with this answer instead of asking again.
            if (m_credentialStorage && m_protectionSpace)
                m_credentialStorage->removeCredentialsForProtectionSpace(m_protectionSpace);
            m_credential = nullptr;
        } else {
            // The 401 is held back with its body, because it is not yet known whether it can be
            // answered. If it cannot, deliverHeldResponse replays both.
            m_authenticating = true;
            m_challengeResponse = response;
            m_heldBody = YMutableArray::array();
            return;
        }
    }

    responseListeners.performAll(self, YSmartPtr<YHTTPResponse>(response));
}

void YHTTPConnectionGeneric::transportDidReceiveData(YHTTPSimpleConnection* transport, YMutableData* data) {
    if (m_cancelled.load() || !isCurrentTransport(transport))
        return;
    if (m_redirecting)
        return;
    if (m_authenticating) {
        // The size is checked before the chunk is added, so the bytes kept do not pass
        // kMaxHeldBody. A chunk that does not fit is left out of the replay.
        if (m_heldBody && data && m_heldBodySize + data->length() <= kMaxHeldBody) {
            m_heldBody->addObject(data);
            m_heldBodySize += data->length();
        }
        return;
    }
    YSmartPtr<YHTTPConnection> self(this);
    dataListeners.performAll(self, YSmartPtr<YMutableData>(data));
}

void YHTTPConnectionGeneric::transportDidFinish(YHTTPSimpleConnection* transport) {
    if (m_cancelled.load() || !isCurrentTransport(transport))
        return;
    YSmartPtr<YHTTPConnection> self(this);
    if (m_redirecting) {
        // The redirected request becomes m_request, so later redirects resolve against its URL.
        // m_attemptAuthorized is reset because a 401 from the new URL is a fresh challenge, not a
        // refusal.
        if (m_redirectRequest) {
            m_request = m_redirectRequest;
            m_redirectCount += 1;
            m_attemptAuthorized = false;
            startTransport(m_request);
            return;
        }
        dropTransport();
        logMessage(kHTTPConnectionGenericTag, this, kYLogLevelDebug,
                   "we're in redirect, but don't have proper redirect request, failing");
        fail(kRedirectFailed);
        return;
    }
    if (m_authenticating) {
        // The local reference is needed: answering the challenge can reach sendAuthorized, which
        // clears m_challengeResponse while the response is still in use.
        YSmartPtr<YHTTPResponse> response = m_challengeResponse;
        if (handleChallenge(response) != kYResultOK)
            deliverHeldResponse();
        return;
    }
    // Dropped before the listeners run. A listener that calls restart installs a new transport,
    // which dropping afterwards would throw away.
    dropTransport();
    finishListeners.performAll(self);
}

// The state is not consulted: if the transport breaks during the body of a redirect or a held 401,
// its error is reported and the held response is not delivered.
void YHTTPConnectionGeneric::transportDidFail(YHTTPSimpleConnection* transport, YError* error) {
    if (m_cancelled.load() || !isCurrentTransport(transport))
        return;
    YSmartPtr<YHTTPConnection> self(this);
    failureListeners.performAll(self, YSmartPtr<YError>(error));
}

void YHTTPConnectionGeneric::fail(YResult code) {
    YSmartPtr<YHTTPConnection> self(this);
    failureListeners.performAll(self, YError::errorWithCode(code, nullptr));
}

void YHTTPConnectionGeneric::deliverHeldResponse() {
    YSmartPtr<YHTTPConnection> self(this);
    // The held state is moved into locals and reset before any listener runs, since a listener may
    // cancel or restart. m_cancelled is tested again before each chunk and before the finish, so a
    // cancel from a listener stops the replay.
    YSmartPtr<YHTTPResponse> response = std::move(m_challengeResponse);
    YSmartPtr<YMutableArray> body = std::move(m_heldBody);
    m_authenticating = false;
    m_heldBodySize = 0;
    dropTransport();
    responseListeners.performAll(self, response);
    for (uint64_t i = 0; body && i < body->count() && !m_cancelled.load(); ++i)
        dataListeners.performAll(
            self, YSmartPtr<YMutableData>(yQuery<YMutableData>(body->objectAtIndexNoRetain(i))));
    if (!m_cancelled.load())
        finishListeners.performAll(self);
}

YSmartPtr<YMutableHTTPRequest> YHTTPConnectionGeneric::redirectRequestForLocation(YString* location) {
    if (!m_request || !location)
        return nullptr;
    YSmartPtr<YMutableHTTPRequest> copy(yQuery<YMutableHTTPRequest>(m_request->mutableCopy().get()));
    if (!copy)
        return nullptr;
    YSmartPtr<YURL> current = m_request->url();
    YSmartPtr<YURL> url = YURL::URLWithString(location);
    // Reached when the location is not a complete URL. Scheme, host and port then come from the
    // current URL, and "/b" simply replaces the path.
    if (!url && current) {
        if (location->hasPrefix(YSTR("/"))) {
            url = YURL::URLWithComponents(current->scheme(), current->host(), current->port(), location,
                                          nullptr, nullptr, nullptr);
        } else {
            YSmartPtr<YString> path = current->path();
            if (!path || path->length() == 0)
                path = YSTR("/");
            if (!path->hasSuffix(YSTR("/"))) {
                // Keeps the path up to and including its last slash: with "/a/x" the slash is at
                // 2, the first 3 characters give "/a/", and location "c" becomes "/a/c".
                YRange slash = path->rangeOfString(YSTR("/"), YBackwardsSearch);
                path = slash.location == kYNotFound ? YSTR("/") : path->substringToIndex(slash.location + 1);
            }
            YSmartPtr<YString> joined = YString::stringWithUTF8Format("%N%N", path.get(), location);
            url = YURL::URLWithComponents(current->scheme(), current->host(), current->port(), joined,
                                          nullptr, nullptr, nullptr);
        }
    }
    if (!url)
        return nullptr;
    copy->setURL(url);
    // The comparison covers scheme, host and port, so a move from http to https on the same host
    // also drops both fields.
    if (!sameOrigin(current, url)) {
        // Secrets meant for the old origin stay there.
        removeField(copy->header(), "Authorization");
        removeField(copy->header(), "Cookie");
    }
    return copy;
}

YResult YHTTPConnectionGeneric::handleChallenge(YHTTPResponse* response) {
    YSmartPtr<YString> header = response ? response->header()->valueForName("www-authenticate") : nullptr;
    // A credential still set here belongs to an earlier attempt, for example one before a
    // redirect; a refused one was cleared when its response came in. It is removed before
    // m_protectionSpace is replaced below, as the old space is the key it was stored under.
    if (m_credential && m_protectionSpace && m_credentialStorage) {
        m_credentialStorage->removeCredentialsForProtectionSpace(m_protectionSpace);
        m_credential = nullptr;
    }
    YSmartPtr<YURL> url = m_request ? m_request->url() : nullptr;
    if (!url)
        return -1;
    // Set before the header is looked at, because the stored credential lookup, useCredential and
    // the refusal branch all use this space as their key.
    m_protectionSpace = YHTTPProtectionSpace::protectionSpace(url->host(), portOf(url), url->scheme(),
                                                              url->relativeString(), YSTR("httpdigest"));
    if (!header)
        return -1;
    if (header->hasPrefix(YSTR("Digest")))
        return handleDigestChallenge(header);
    if (header->hasPrefix(YSTR("Basic")))
        return handleBasicChallenge(header);
    return -1;
}

// Declines each Basic challenge, so the held 401 goes to the response listeners like any final
// response.
YResult YHTTPConnectionGeneric::handleBasicChallenge(YString* /*header*/) {
    return -1;
}

YResult YHTTPConnectionGeneric::handleDigestChallenge(YString* header) {
    YSmartPtr<YMutableDictionary> params = parseAuthParameters(header);
    YSmartPtr<YString> realm = params->stringForKey(YSTR("realm"));
    YSmartPtr<YString> nonce = params->stringForKey(YSTR("nonce"));
    YSmartPtr<YString> qop = params->stringForKey(YSTR("qop"));
    YSmartPtr<YString> algorithm = params->stringForKey(YSTR("algorithm"));
    (void)params->stringForKey(YSTR("stale"));
    // Realm and nonce are required. qop and algorithm may be absent and are then passed on as
    // null.
    if (!realm || !nonce) {
        logMessage(kHTTPConnectionGenericTag, this, kYLogLevelDebug,
                   "wrong www-Authenticate header (realm is null = %d, nonce is null = %d).", realm ? 0 : 1,
                   nonce ? 0 : 1);
        return -1;
    }
    YSmartPtr<YHTTPDigestAuthChallenge> challenge(
        new YHTTPDigestAuthChallenge(m_protectionSpace, realm, qop, nonce, algorithm));

    if (m_credentialStorage) {
        YSmartPtr<YMutableDictionary> stored =
            m_credentialStorage->credentialsForProtectionSpace(m_protectionSpace);
        YSmartPtr<YMutableArray> values = stored ? stored->allValues() : nullptr;
        // Only the first stored credential is tried. If there is none, or no value can be made
        // from it, the challenge listeners are asked instead.
        YHTTPCredential* credential = values && values->count() > 0
                                          ? yQuery<YHTTPCredential>(values->objectAtIndexNoRetain(0))
                                          : nullptr;
        YSmartPtr<YString> value;
        if (credential && YHTTPDigestAuthChallenge::authorizationValue(challenge, m_request->method(),
                                                                       m_request->url()->relativeString(),
                                                                       credential, &value) == kYResultOK) {
            m_credential = credential;
            sendAuthorized(value);
            return kYResultOK;
        }
    }

    // OK here means the question was asked, not answered. No finish or failure follows by itself:
    // the connection waits for useCredential, restart or cancel. A listener may also call
    // useCredential right inside this call.
    YSmartPtr<YHTTPConnection> self(this);
    challengeListeners.performAll(self, YSmartPtr<YHTTPAuthChallenge>(challenge.get()));
    return kYResultOK;
}

YResult YHTTPConnectionGeneric::useCredential(YHTTPCredential* credential, YHTTPAuthChallenge* challenge) {
    if (m_cancelled.load() || !m_request || !m_request->url())
        return -1;
    // The credential is stored before its value is computed, so it stays stored even when the
    // computation fails and nothing is sent.
    m_credential = credential;
    if (m_credentialStorage)
        m_credentialStorage->setCredential(credential, m_protectionSpace);
    YSmartPtr<YString> value;
    if (YHTTPDigestAuthChallenge* digest = yQuery<YHTTPDigestAuthChallenge>(challenge)) {
        Y_RETURN_IF_FAILED(YHTTPDigestAuthChallenge::authorizationValue(
            digest, m_request->method(), m_request->url()->relativeString(), credential, &value));
    } else if (YHTTPBasicAuthChallenge* basic = yQuery<YHTTPBasicAuthChallenge>(challenge)) {
        Y_RETURN_IF_FAILED(YHTTPBasicAuthChallenge::authorizationValue(basic, credential, &value));
    } else {
        return kYResultOK;
    }
    sendAuthorized(value);
    return kYResultOK;
}

void YHTTPConnectionGeneric::sendAuthorized(YString* value) {
    // The field is written into m_request itself, so a later restart sends it again, and a
    // redirect copy has it removed when the origin changes.
    m_request->header()->setValue(value, YSTR("Authorization"));
    m_authenticating = false;
    m_challengeResponse = nullptr;
    m_heldBody = nullptr;
    m_heldBodySize = 0;
    // Must be set before the new transport starts: the next 401 is then read as a refusal of this
    // credential instead of a new challenge.
    m_attemptAuthorized = true;
    startTransport(m_request);
}
