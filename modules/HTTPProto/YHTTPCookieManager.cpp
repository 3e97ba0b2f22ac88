/*
 * Keeps the cookies in one array and answers every lookup by scanning it. On the way in,
 * setCookiesFromFieldValues parses each field and hands the result to setCookie, which takes the
 * names being set out of older items in the same slot before the new item goes in. On the way out,
 * pathWalk turns a path into a list from most to least specific, and lookups run over that list
 * first and the array second, so a closer path wins over an earlier position. Locking methods call
 * one another, so the mutex has to be recursive.
 */
#include "modules/HTTPProto/YHTTPCookieManager.h"

#include "foundation/YClassFactory.h"
#include "foundation/YConstantString.h"
#include "foundation/YDate.h"
#include "foundation/YDictionary.h"
#include "foundation/YLocker.h"
#include "foundation/YMutableString.h"

namespace {

YHTTPCookie* cookieAt(YArray* array, uint64_t index) {
    // The pointer is borrowed: it is good only while the array still holds the item, so callers
    // keep the lock or own the array they pass. The index must be below the count.
    return yQuery<YHTTPCookie>(array->objectAtIndexNoRetain(index));
}

// The same store slot: domain (without case and one leading dot), host-only flag and path.
bool sameSlot(YHTTPCookie* a, YHTTPCookie* b) {
    if (a->isHostOnly() != b->isHostOnly() || !YString::isEqualStrings(a->path(), b->path()))
        return false;
    // Two items without a domain share a slot, but one without never matches one with. Deciding
    // this here keeps null away from domainMatches.
    if (!a->domain() || !b->domain())
        return !a->domain() && !b->domain();
    return YHTTPCookie::domainMatches(a->domain(), b->domain(), true);
}

}  // namespace

YHTTPCookieManager::YHTTPCookieManager() : m_cookies(YMutableArray::array()) {}

YHTTPCookieManager::~YHTTPCookieManager() {}

YSmartPtr<YHTTPCookieManager> YHTTPCookieManager::sharedManager() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    if (!factory)
        return nullptr;
    // Null is a possible answer here as well as above, so callers have to check before use.
    return factory->sharedInstanceAs<YHTTPCookieManager>(YHTTPCookieManager_statics::typeNameVal);
}

YSmartPtr<YMutableArray> YHTTPCookieManager::pathWalk(YString* path) {
    YSmartPtr<YMutableArray> walk = YMutableArray::array();
    YSmartPtr<YString> p(path);
    // For "/a/b" the walk is "/a/b", "/a", "/". A null path gives an empty walk, and an empty path
    // gives one empty entry.
    while (p) {
        walk->addObject(p);
        if (p->length() == 0 || p->isEqual(YSTR("/")))
            break;
        YSmartPtr<YString> parent = p->stringByDeletingLastPathComponent();
        // An empty parent ends the walk without being added, so "a/b" gives "a/b" and "a". The
        // comparison with p stops a path that is its own parent from looping forever.
        if (!parent || parent->length() == 0 || parent->isEqual(p))
            break;
        p = parent;
    }
    return walk;
}

uint64_t YHTTPCookieManager::indexOfCookie(YString* domain, YString* path) {
    // Taken again when the caller already holds it. A caller from outside gets an index that
    // another thread's setCookie may make stale at once; cookieForDomain avoids this by locking
    // around both steps.
    YLocker locker(&m_lock);
    if (!domain || !path)
        return kYNotFound;
    for (uint64_t i = 0; i < m_cookies->count(); ++i) {
        YHTTPCookie* cookie = cookieAt(m_cookies, i);
        if (!cookie || !cookie->domain() || !cookie->path())
            continue;
        if (YHTTPCookie::domainMatches(domain, cookie->domain(), cookie->isHostOnly()) &&
            cookie->path()->isEqual(path))
            return i;
    }
    return kYNotFound;
}

uint64_t YHTTPCookieManager::indexOfCookieForPath(YString* domain, YString* path) {
    YLocker locker(&m_lock);
    YSmartPtr<YMutableArray> walk = pathWalk(path);
    // The path is the outer loop so that an item stored late for "/a/b" is found before one stored
    // early for "/".
    for (uint64_t i = 0; i < walk->count(); ++i) {
        uint64_t index = indexOfCookie(domain, yQuery<YString>(walk->objectAtIndexNoRetain(i)));
        if (index != kYNotFound)
            return index;
    }
    return kYNotFound;
}

YSmartPtr<YHTTPCookie> YHTTPCookieManager::cookieForDomain(YString* domain, YString* path) {
    YLocker locker(&m_lock);
    uint64_t index = indexOfCookieForPath(domain, path);
    if (index == kYNotFound)
        return nullptr;
    // The smart pointer takes its reference before the lock is released, so the cookie outlives a
    // later removal from the store.
    return YSmartPtr<YHTTPCookie>(cookieAt(m_cookies, index));
}

void YHTTPCookieManager::setCookie(YHTTPCookie* cookie) {
    if (!cookie)
        return;
    YLocker locker(&m_lock);
    YSmartPtr<YMutableDictionary> names = cookie->values();
    // A cookie that has expired by the time it is made (Max-Age of 0 or less, an Expires date
    // already past) is how a server deletes one: its names leave the store and it is not kept.
    const bool removal = cookie->isExpiredAt(cookie->creationTime());
    // Becomes true once the new cookie has taken over an old item's position. It must enter the
    // array only once, so further items it fully covers are removed instead of replaced.
    bool placed = false;
    uint64_t i = 0;
    // The count is read again on each pass because the loop may shrink the array. Example: with
    // {a=1, b=2} stored, setting {b=3} leaves {a=1} at its position and appends {b=3}; setting
    // {a=5, b=6} puts the new cookie at that position.
    while (i < m_cookies->count()) {
        YHTTPCookie* old = cookieAt(m_cookies, i);
        if (!old || !sameSlot(old, cookie)) {
            ++i;
            continue;
        }
        // The old item's names that the new cookie does not set.
        YSmartPtr<YMutableDictionary> kept = YMutableDictionary::dictionary();
        YDictionaryIterator it(old->values(), kYDictionaryIterateKeys);
        YSmartPtr<YObject> value;
        while (YSmartPtr<YObject> key = it.nextKey(value)) {
            if (!names->objectForKey(key))
                kept->setObjectForKey(value, key);
        }
        // Nothing was taken away, so the two share no name and the old item stays as it is. This
        // test comes before the one for zero so that an old item without any names also stays.
        if (kept->count() == old->values()->count()) {
            ++i;
            continue;
        }
        if (kept->count() == 0) {
            if (!placed && !removal) {
                m_cookies->replaceObjectAtIndex(i, cookie);
                placed = true;
                ++i;
            } else {
                // The index is not advanced here: the next item has moved down into this position
                // and would otherwise be skipped.
                m_cookies->removeObjectAtIndex(i);
            }
            continue;
        }
        // Stored cookies are never changed: the rest goes into a new item.
        YSmartPtr<YHTTPCookie> rest = YHTTPCookie::cookie();
        // A cookie handed out by a lookup may still be in use outside the lock, which is why the
        // old item is not edited. The flags, expiry data and creation time are carried over so
        // that the remaining names keep the terms they were stored with.
        rest->values()->addEntriesFromDictionary(kept);
        rest->setDomain(old->domain());
        rest->setPath(old->path());
        rest->setMaxAge(old->maxAge());
        rest->setExpires(old->expires());
        rest->setHTTPOnly(old->isHTTPOnly());
        rest->setSecure(old->isSecure());
        rest->setHostOnly(old->isHostOnly());
        rest->setCreationTime(old->creationTime());
        // This may release the last reference to old, so everything needed from it has been read
        // by now.
        m_cookies->replaceObjectAtIndex(i, rest);
        ++i;
    }
    if (!placed && !removal)
        m_cookies->addObject(cookie);
}

uint64_t YHTTPCookieManager::setCookiesFromFieldValues(YArray* fieldValues, YString* host, YString* path) {
    if (!fieldValues)
        return 0;
    uint64_t stored = 0;
    for (uint64_t i = 0; i < fieldValues->count(); ++i) {
        YString* value = yQuery<YString>(fieldValues->objectAtIndexNoRetain(i));
        if (!value)
            continue;
        YSmartPtr<YHTTPCookie> cookie = YHTTPCookie::cookieWithString(value, host, path);
        if (!cookie)
            continue;
        // The lock is taken for each field, not for the list, so another thread can read the store
        // between two fields. Later fields win over earlier ones that set the same name in the
        // same slot.
        setCookie(cookie);
        ++stored;
    }
    return stored;
}

YSmartPtr<YMutableArray> YHTTPCookieManager::cookiesForRequest(YString* host,
                                                               YString* path,
                                                               bool secureChannel,
                                                               double now) {
    YSmartPtr<YMutableArray> result = YMutableArray::array();
    if (!host || !path)
        return result;
    YLocker locker(&m_lock);
    YSmartPtr<YMutableArray> walk = pathWalk(path);
    // Gives the result its order: longer paths first and, within one path, the order of the array.
    for (uint64_t w = 0; w < walk->count(); ++w) {
        YString* p = yQuery<YString>(walk->objectAtIndexNoRetain(w));
        for (uint64_t i = 0; i < m_cookies->count(); ++i) {
            YHTTPCookie* cookie = cookieAt(m_cookies, i);
            if (!cookie || !cookie->domain() || !cookie->path() || !cookie->path()->isEqual(p))
                continue;
            if (!YHTTPCookie::domainMatches(host, cookie->domain(), cookie->isHostOnly()))
                continue;
            if ((cookie->isSecure() && !secureChannel) || cookie->isExpiredAt(now))
                continue;
            result->addObject(cookie);
        }
    }
    return result;
}

YSmartPtr<YString> YHTTPCookieManager::cookieHeaderValueForRequest(YString* host,
                                                                   YString* path,
                                                                   bool secureChannel) {
    return cookieHeaderValueForRequest(host, path, secureChannel, referenceTimeNow());
}

YSmartPtr<YString> YHTTPCookieManager::cookieHeaderValueForRequest(YString* host,
                                                                   YString* path,
                                                                   bool secureChannel,
                                                                   double now) {
    // The result is an array of this call's own that retains its cookies, so the text is built
    // without the lock. It holds no null items, which is why cookieAt is used unchecked below.
    YSmartPtr<YMutableArray> matching = cookiesForRequest(host, path, secureChannel, now);
    YSmartPtr<YMutableString> out = YMutableString::string();
    for (uint64_t i = 0; i < matching->count(); ++i) {
        YSmartPtr<YString> value = cookieAt(matching, i)->cookieHeaderValue();
        if (!value || value->length() == 0)
            continue;
        // The separator depends on the text so far, not on the index, so a skipped empty value
        // leaves no stray "; ".
        if (out->length() > 0)
            out->appendUTF8("; ");
        out->appendString(value);
    }
    if (out->length() == 0)
        return nullptr;
    return YSmartPtr<YString>(out.get());
}

YSmartPtr<YArray> YHTTPCookieManager::cookies() {
    YLocker locker(&m_lock);
    // Copied under the lock, so the caller can go through the result while other threads store
    // cookies. The copy does not follow later changes.
    return YArray::arrayWithArray(m_cookies);
}
