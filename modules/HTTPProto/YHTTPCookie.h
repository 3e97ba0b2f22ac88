#pragma once

#include <cstdint>

#include "foundation/YDate.h"
#include "foundation/YDictionary.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"

// One cookie as the HTTP client keeps it: the name-value pairs of one "Set-Cookie" field (names
// and values percent-decoded YStrings) with the field's domain, path, maximum age, expiry and the
// Secure and HttpOnly flags.
//
// Parsing one field value (untrusted, from a server):
//   pairs ; attribute ; attribute ...
// The pairs item holds one or more name=value pairs separated by ","; neither name nor value is
// trimmed, and a pair without "=", name or value fails the parse. Attributes are matched by name
// without case and surrounding white space: Secure, HttpOnly, Path=, Expires=, Domain=, Max-Age=;
// others and unreadable ones are skipped. Exactly one field is parsed at a time: the fields of a
// response are never joined, since an Expires date holds a comma.
//
// Domains: a field without Domain is a host-only cookie for the host that sent it (stored with
// the domain "." + host and the host-only flag). A Domain that the sending host does not
// domain-match (the host is the domain, or ends with "." + the domain) makes the whole field
// ignored. domainMatches is the one rule by which stored cookies are matched to request hosts.
//
// Time: the creation time is taken from referenceTimeNow when the cookie is made (and again when a
// field is parsed into it); Max-Age (seconds) counts from it and wins over Expires. A Max-Age of 0
// or below is stored as 0: the cookie has expired when it is made, which removes it from the store.
//
// Threads: none of its own. A cookie handed to the cookie manager is not changed afterwards and
// may then be read from any thread.
Y_STATICS(YHTTPCookie);

class YHTTPCookie : public YInherits<YObject, YHTTPCookie_statics::typeNameVal> {
public:
    YHTTPCookie();
    YHTTPCookie(const YHTTPCookie&) = delete;
    YHTTPCookie& operator=(const YHTTPCookie&) = delete;

    // New empty cookie: no pairs, max-age -1, no domain, path or expiry, flags clear, created now.
    static YSmartPtr<YHTTPCookie> cookie();
    // The cookie of one "Set-Cookie" field value sent by defaultDomain (the request's host) for a
    // request to defaultPath; null when the parse fails or the Domain does not cover the host.
    static YSmartPtr<YHTTPCookie> cookieWithString(YString* fieldValue,
                                                   YString* defaultDomain,
                                                   YString* defaultPath);

    // The parse into this (new) cookie: 0, or -1 when the pairs do not split or the Domain does not
    // cover defaultDomain. Defaults may be null; without a default domain the Domain is not checked.
    [[nodiscard]] YResult initWithString(YString* fieldValue, YString* defaultDomain, YString* defaultPath);

    // The name-value dictionary itself.
    YSmartPtr<YMutableDictionary> values() const { return m_values; }
    void setValueForName(YString* value, YString* name);

    YSmartPtr<YString> domain() const { return m_domain; }
    void setDomain(YString* domain) { m_domain = domain; }
    YSmartPtr<YString> path() const { return m_path; }
    void setPath(YString* path) { m_path = path; }
    // Seconds; -1 when the field had no Max-Age (a parsed Max-Age is never below 0).
    int32_t maxAge() const { return m_maxAge; }
    void setMaxAge(int32_t seconds) { m_maxAge = seconds; }
    YSmartPtr<YDate> expires() const { return m_expires; }
    void setExpires(YDate* date) { m_expires = date; }
    bool isHTTPOnly() const { return m_httpOnly; }
    void setHTTPOnly(bool flag) { m_httpOnly = flag; }
    bool isSecure() const { return m_secure; }
    void setSecure(bool flag) { m_secure = flag; }
    // Set when the field had no Domain: only the host itself gets the cookie back.
    bool isHostOnly() const { return m_hostOnly; }
    void setHostOnly(bool flag) { m_hostOnly = flag; }
    // Seconds since 2001 (referenceTimeNow) when the cookie was made.
    double creationTime() const { return m_creationTime; }
    void setCreationTime(double referenceSeconds) { m_creationTime = referenceSeconds; }

    // True when, at the given time (seconds since 2001), Max-Age (from the creation time) or else
    // Expires has passed. A cookie with neither lives until it is replaced.
    bool isExpiredAt(double referenceSeconds) const;

    // The text for a "Cookie" request field: escaped name=value entries joined by ",".
    YSmartPtr<YString> cookieHeaderValue();
    // The cookie written as a "Set-Cookie" value (every pair followed by the attributes).
    YSmartPtr<YString> setCookieString();

    // name = text before the first "=", value = text after it, neither trimmed: 0, or -1 for no
    // "=", an empty name or an empty value (outputs untouched then).
    [[nodiscard]] static YResult splitPair(YString* text,
                                           YSmartPtr<YString>* name,
                                           YSmartPtr<YString>* value);
    // "Wdy, DD-Mon-YYYY HH:MM:SS ZONE" in UTC (month names in any case); null for anything else.
    static YSmartPtr<YDate> dateFromExpires(YString* text);

    // Whether a request to host may get a cookie of cookieDomain: the host (without case) equals
    // the domain (one leading "." dropped), or, unless hostOnly is set or the host is a numeric
    // address, ends with "." + the domain. False for a null or empty host or domain.
    static bool domainMatches(YString* host, YString* cookieDomain, bool hostOnly);

    YSmartPtr<YString> description() override;

private:
    YSmartPtr<YMutableDictionary> m_values;
    YSmartPtr<YString> m_domain;
    YSmartPtr<YString> m_path;
    int32_t m_maxAge = -1;
    YSmartPtr<YDate> m_expires;
    bool m_httpOnly = false;
    bool m_secure = false;
    bool m_hostOnly = false;
    double m_creationTime = 0;
};
