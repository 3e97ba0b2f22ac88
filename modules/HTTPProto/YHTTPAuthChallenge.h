#pragma once

#include <cstdint>

#include "foundation/YDictionary.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"
#include "modules/HTTPProto/YHTTPCredential.h"

// Authentication challenges of a 401 answer and the "Authorization" values that answer them.
// The challenge texts come from the server and are untrusted; nothing here asserts on them.
// No lock: a challenge belongs to the connection (and the main run-loop thread) that received it.

// The parameters of a "www-authenticate" value after its six-character scheme name ("Digest"):
// name -> value, both strings. Parts are split at "," (or at blanks when there is no comma) outside
// double quotes; a value quoted on both ends (longer than two characters) loses the quotes; a part
// without "=" is skipped; a later name replaces an earlier one. Null input gives an empty dictionary.
YSmartPtr<YMutableDictionary> parseAuthParameters(YString* headerValue);

Y_STATICS(YHTTPAuthChallenge);

class YHTTPAuthChallenge : public YInherits<YObject, YHTTPAuthChallenge_statics::typeNameVal> {
public:
    explicit YHTTPAuthChallenge(YHTTPProtectionSpace* protectionSpace) : m_protectionSpace(protectionSpace) {}

    YSmartPtr<YHTTPProtectionSpace> protectionSpace() const { return m_protectionSpace; }

private:
    YSmartPtr<YHTTPProtectionSpace> m_protectionSpace;  // may be null
};

Y_STATICS(YHTTPBasicAuthChallenge);

class YHTTPBasicAuthChallenge final
    : public YInherits<YHTTPAuthChallenge, YHTTPBasicAuthChallenge_statics::typeNameVal> {
public:
    explicit YHTTPBasicAuthChallenge(YHTTPProtectionSpace* protectionSpace) : YInherits(protectionSpace) {}

    // "Basic " + Base64 of the UTF-8 of user ":" password: 0 and the value, or -1 when the
    // credential lacks a user name or a password (empty ones are allowed).
    [[nodiscard]] static YResult authorizationValue(YHTTPBasicAuthChallenge* challenge,
                                                    YHTTPCredential* credential,
                                                    YSmartPtr<YString>* value);
};

// A Digest challenge (RFC 2617 / RFC 7616 with MD5 and MD5-sess, qop "auth" or none).
Y_STATICS(YHTTPDigestAuthChallenge);

class YHTTPDigestAuthChallenge final
    : public YInherits<YHTTPAuthChallenge, YHTTPDigestAuthChallenge_statics::typeNameVal> {
public:
    // qop and algorithm may be null; the nonce count starts at 1.
    YHTTPDigestAuthChallenge(YHTTPProtectionSpace* protectionSpace,
                             YString* realm,
                             YString* qop,
                             YString* nonce,
                             YString* algorithm);

    // The "Authorization" value for one request with method (e.g. "GET") and uri (the request
    // target as sent): 0 and the value, or -1 when realm, nonce, user or password is missing, or
    // the algorithm or qop is not supported (both logged at debug level). Each success uses the
    // current nonce count, written as eight hexadecimal digits, and advances it by one; a fresh
    // random client nonce is drawn for every value.
    [[nodiscard]] static YResult authorizationValue(YHTTPDigestAuthChallenge* challenge,
                                                    YString* method,
                                                    YString* uri,
                                                    YHTTPCredential* credential,
                                                    YSmartPtr<YString>* value);

    // The same with the client nonce given (tests compare against another implementation).
    [[nodiscard]] static YResult authorizationValueWithClientNonce(YHTTPDigestAuthChallenge* challenge,
                                                                   YString* method,
                                                                   YString* uri,
                                                                   YHTTPCredential* credential,
                                                                   YString* clientNonce,
                                                                   YSmartPtr<YString>* value);

    YSmartPtr<YString> realm() const { return m_realm; }
    YSmartPtr<YString> qop() const { return m_qop; }
    YSmartPtr<YString> nonce() const { return m_nonce; }
    int32_t nonceCount() const { return m_nonceCount; }
    YSmartPtr<YString> algorithm() const { return m_algorithm; }

private:
    YSmartPtr<YString> m_realm;
    YSmartPtr<YString> m_qop;
    YSmartPtr<YString> m_nonce;
    int32_t m_nonceCount = 1;
    YSmartPtr<YString> m_algorithm;
};
