#pragma once

#include <cstdint>

#include "foundation/YArray.h"
#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"
#include "modules/HTTPProto/YHTTPCookie.h"

// The process-wide, in-memory cookie store of the HTTP client: a registry module under
// "YHTTPCookieManager" that lives until the registry shuts down. Nothing is written to disk.
//
// Each item is one YHTTPCookie (the pairs of one "Set-Cookie" field). Items are kept in the order
// they were first stored. Storing a cookie replaces, for the same domain, host-only flag and path,
// the earlier values of the names it sets: an item whose names it all sets is replaced in place,
// an item sharing only some loses those names. So the several "Set-Cookie" fields of a response
// each keep their cookies. A cookie already expired when it is made (Max-Age of 0 or less, or an
// Expires date in the past) removes those names and is not stored itself.
//
// Two kinds of lookup:
// - cookieForDomain: the store as it is (for reading a value back, such as a session id): the first
//   item for the most specific of the path and its parents, whatever its flags and expiry.
// - cookiesForRequest / cookieHeaderValueForRequest: what a request may carry: every item whose
//   domain matches the host (YHTTPCookie::domainMatches), whose path is the request path or one
//   of its parents, that has not expired, and that is not Secure unless the request goes over TLS.
//
// Threads: any thread; every operation holds the manager's recursive mutex for its whole scan or
// change. Stored cookies are not changed afterwards.
Y_STATICS(YHTTPCookieManager);

class YHTTPCookieManager : public YInherits<YObject, YHTTPCookieManager_statics::typeNameVal> {
public:
    YHTTPCookieManager();
    ~YHTTPCookieManager() override;
    YHTTPCookieManager(const YHTTPCookieManager&) = delete;
    YHTTPCookieManager& operator=(const YHTTPCookieManager&) = delete;

    // The registry's shared manager; null when the module is not registered.
    static YSmartPtr<YHTTPCookieManager> sharedManager();

    // The item for the domain at the path or its nearest parent (retained), or null.
    YSmartPtr<YHTTPCookie> cookieForDomain(YString* domain, YString* path);
    // Stores the cookie (retained; not changed afterwards) as described above. Null: nothing.
    void setCookie(YHTTPCookie* cookie);
    // The cookie of each "Set-Cookie" field value, one field at a time, sent by host for a request
    // to path. Fields that do not parse, or name a domain that does not cover the host, are
    // skipped. Answers the number of fields taken (stored, or removing what they name).
    uint64_t setCookiesFromFieldValues(YArray* fieldValues, YString* host, YString* path);

    // The first index whose cookie's domain matches domain and whose path equals path, or kYNotFound.
    uint64_t indexOfCookie(YString* domain, YString* path);
    // indexOfCookie for path, then for each parent of it up to "/", or kYNotFound.
    uint64_t indexOfCookieForPath(YString* domain, YString* path);

    // The items a request to host and path may carry, most specific path first; empty when none.
    // now is seconds since 2001 (referenceTimeNow).
    YSmartPtr<YMutableArray> cookiesForRequest(YString* host, YString* path, bool secureChannel, double now);
    // Their "Cookie" values joined by "; ", or null when there is none.
    YSmartPtr<YString> cookieHeaderValueForRequest(YString* host, YString* path, bool secureChannel);
    YSmartPtr<YString> cookieHeaderValueForRequest(YString* host,
                                                   YString* path,
                                                   bool secureChannel,
                                                   double now);

    // A copy of the item array.
    YSmartPtr<YArray> cookies();

private:
    // The path, then each parent, up to "/" (or to the empty text for a relative path).
    static YSmartPtr<YMutableArray> pathWalk(YString* path);

    YRecursiveMutex m_lock;
    YSmartPtr<YMutableArray> m_cookies;
};
