/*
 * Turns a "Set-Cookie" field value into a cookie object, decides whether a cookie applies to a
 * host and whether it has expired, and writes it out again as header text. cookieWithString runs
 * the parse on a new object and discards that object on failure. The parse cuts the text into
 * items, stores the decoded pairs, reads the attributes, and checks the domain against the sending
 * host last. Name and host comparisons use lowered copies, so the stored strings keep the case
 * they arrived in. The two header writers walk the same dictionary and escape again what the parse
 * decoded.
 */
#include "modules/HTTPProto/YHTTPCookie.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "foundation/YArray.h"
#include "foundation/YConstantString.h"
#include "foundation/YLogger.h"
#include "foundation/YMutableString.h"

namespace {

constexpr const char* kHTTPCookieTag = "YHTTPCookie";
// The index plus 1 is the month number. dateFromExpires searches this table and setCookieString
// prints from it, so a change affects both directions.
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

YSmartPtr<YString> stringAt(YArray* array, uint64_t index) {
    return YSmartPtr<YString>(yQuery<YString>(array->objectAtIndexNoRetain(index)));
}

// The decoded text, or the text itself when its escapes do not decode (a stray "%", bytes that
// are not UTF-8): the dictionary takes no null, and the raw text is what the server sent.
YSmartPtr<YString> decoded(YString* text) {
    YSmartPtr<YMutableString> result = text->stringByRemovingPercentEscapes(YStringEncodingUTF8);
    if (!result)
        return YSmartPtr<YString>(text);
    return YSmartPtr<YString>(result.get());
}

// Only A to Z are changed, independent of the locale; the bytes of multi-byte UTF-8 characters
// stay as they are. Null gives an empty string, which domainMatches relies on to refuse a missing
// host or domain.
std::string lowerASCII(YString* text) {
    std::string out;
    const char* utf8 = text ? text->UTF8String() : nullptr;
    if (!utf8)
        return out;
    out = utf8;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool isNumericAddress(const std::string& host) {
    unsigned char buffer[16];
    // An IPv6 host may come in URL form, "[::1]", but inet_pton reads only the bare "::1", so one
    // pair of brackets is removed first. The 16-byte buffer holds either address family.
    std::string bare = host;
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    return inet_pton(AF_INET, bare.c_str(), buffer) == 1 || inet_pton(AF_INET6, bare.c_str(), buffer) == 1;
}

// The attribute name of an item of the form name=value, trimmed and lowered; the whole item so
// treated when it has no "=".
std::string attributeName(YString* item) {
    // " Path=/docs" gives "path" and " Secure" gives "secure". The name is cut at the first "=",
    // so "Secure=1" counts as the flag too.
    YRange equals = item->rangeOfString(YSTR("="));
    YSmartPtr<YString> name =
        equals.location == kYNotFound ? YSmartPtr<YString>(item) : item->substringToIndex(equals.location);
    YSmartPtr<YMutableString> trimmed = name->stringByTrimmingWhitespace();
    return lowerASCII(trimmed);
}

}  // namespace

YHTTPCookie::YHTTPCookie() : m_values(YMutableDictionary::dictionary()), m_creationTime(referenceTimeNow()) {}

YSmartPtr<YHTTPCookie> YHTTPCookie::cookie() {
    return YSmartPtr<YHTTPCookie>(new YHTTPCookie());
}

YSmartPtr<YHTTPCookie> YHTTPCookie::cookieWithString(YString* fieldValue,
                                                     YString* defaultDomain,
                                                     YString* defaultPath) {
    YSmartPtr<YHTTPCookie> cookie(new YHTTPCookie());
    if (cookie->initWithString(fieldValue, defaultDomain, defaultPath) < 0)
        return nullptr;
    return cookie;
}

// The value is stored as given, without percent-decoding. The writers escape on output, so pass
// plain text here.
void YHTTPCookie::setValueForName(YString* value, YString* name) {
    m_values->setValueForKey(value, name);
}

YResult YHTTPCookie::splitPair(YString* text, YSmartPtr<YString>* name, YSmartPtr<YString>* value) {
    if (!text)
        return kYResultFail;
    YRange equals = text->rangeOfString(YSTR("="));
    // The last test refuses an "=" at the very end: in "a=" the position is 1 and the length 2, so
    // 2 >= 2 fails. "a=b=c" splits at the first "=" into "a" and "b=c".
    if (equals.location == kYNotFound || equals.location == 0 || equals.location + 1 >= text->length())
        return kYResultFail;
    if (name)
        *name = text->substringToIndex(equals.location);
    if (value)
        *value = text->substringFromIndex(equals.location + 1);
    return 0;
}

YSmartPtr<YDate> YHTTPCookie::dateFromExpires(YString* text) {
    if (!text)
        return nullptr;
    // "Wed, 09-Jun-2021 10:18:14 GMT" is cut at the comma, then at the spaces into date, time and
    // zone, then at "-" and ":". The piece counts are checked before any piece is read, so no
    // index runs past its array. Neither the weekday nor the zone text is examined; the time is
    // taken as UTC.
    YSmartPtr<YMutableArray> halves = text->componentsSeparatedByString(YSTR(","));
    if (halves->count() != 2)
        return nullptr;
    YSmartPtr<YMutableString> rest = stringAt(halves, 1)->stringByTrimmingWhitespace();
    YSmartPtr<YMutableArray> parts = rest->componentsSeparatedByString(YSTR(" "));
    if (parts->count() != 3)
        return nullptr;
    YSmartPtr<YMutableArray> date = stringAt(parts, 0)->componentsSeparatedByString(YSTR("-"));
    YSmartPtr<YMutableArray> time = stringAt(parts, 1)->componentsSeparatedByString(YSTR(":"));
    if (date->count() != 3 || time->count() != 3)
        return nullptr;
    int32_t day = stringAt(date, 0)->intValue();
    int32_t year = stringAt(date, 2)->intValue();
    int32_t hour = stringAt(time, 0)->intValue();
    int32_t minute = stringAt(time, 1)->intValue();
    int32_t second = stringAt(time, 2)->intValue();
    std::string monthText = lowerASCII(stringAt(date, 1));
    int32_t month = 0;
    for (int32_t i = 0; i < 12; ++i) {
        std::string name = kMonths[i];
        for (char& c : name)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (name == monthText) {
            month = i + 1;
            break;
        }
    }
    // A month still at 0 means that no table entry matched. The year must be written in full: "21"
    // is below 1970 and gives null.
    if (month == 0 || day < 0 || day > 31 || year < 1970 || year > 2100 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59)
        return nullptr;
    return YDate::dateWithComponents(day, month, year, hour, minute, second, true);
}

bool YHTTPCookie::domainMatches(YString* host, YString* cookieDomain, bool hostOnly) {
    std::string h = lowerASCII(host);
    std::string d = lowerASCII(cookieDomain);
    if (!d.empty() && d.front() == '.')
        d.erase(0, 1);
    // The host loses one leading dot as well, so a stored domain such as ".example.com" can be
    // passed on either side.
    if (!h.empty() && h.front() == '.')
        h.erase(0, 1);
    if (h.empty() || d.empty())
        return false;
    if (h == d)
        return true;
    if (hostOnly || isNumericAddress(h))
        return false;
    return h.size() > d.size() && h.compare(h.size() - d.size(), d.size(), d) == 0 &&
           h[h.size() - d.size() - 1] == '.';
}

// On failure the object may already hold pairs, flags or a domain from the part that was read, so
// it must be discarded, as cookieWithString does.
YResult YHTTPCookie::initWithString(YString* fieldValue, YString* defaultDomain, YString* defaultPath) {
    if (!fieldValue)
        return Y_FAIL(kYResultFail);
    YSmartPtr<YMutableArray> items = fieldValue->componentsSeparatedByString(YSTR(";"));
    if (items->count() == 0)
        return Y_FAIL(kYResultFail);

    YSmartPtr<YMutableArray> pairs = stringAt(items, 0)->componentsSeparatedByString(YSTR(","));
    if (pairs->count() == 0)
        return Y_FAIL(kYResultFail);
    for (uint64_t i = 0; i < pairs->count(); ++i) {
        YSmartPtr<YString> name;
        YSmartPtr<YString> value;
        if (splitPair(stringAt(pairs, i), &name, &value) < 0)
            return Y_FAIL(kYResultFail);
        // Decoding comes after the splitting, so an escaped separator stays part of its value:
        // "a=x%2Cy" is one pair with the value "x,y". A name that appears twice keeps its last
        // value.
        m_values->setObjectForKey(decoded(value), decoded(name));
    }

    bool hasDomain = false;
    for (uint64_t i = 1; i < items->count(); ++i) {
        YSmartPtr<YString> item = stringAt(items, i);
        std::string name = attributeName(item);
        // The two flags are handled before splitPair, which would refuse them for having no "=".
        if (name == "secure") {
            m_secure = true;
            continue;
        }
        if (name == "httponly") {
            m_httpOnly = true;
            continue;
        }
        YSmartPtr<YString> rawName;
        YSmartPtr<YString> rawValue;
        if (splitPair(item, &rawName, &rawValue) < 0) {
            logMessage(kHTTPCookieTag, this, 3, "ignoring cookie %N", item.get());
            continue;
        }
        YSmartPtr<YString> value = rawValue->stringByTrimmingWhitespace();
        if (name == "path") {
            m_path = value;
        } else if (name == "expires") {
            // A repeated attribute replaces the earlier one. An unreadable date stores null, so it
            // also clears an Expires read before it.
            m_expires = dateFromExpires(value);
        } else if (name == "domain") {
            // A value of white space only gets this far, since splitPair has already refused
            // "Domain=" with nothing after it.
            if (value->length() == 0)
                continue;  // an empty Domain counts as none
            m_domain = value;
            hasDomain = true;
        } else if (name == "max-age") {
            // Zero or less asks for the cookie's removal: all such values expire it at once. A
            // stored -1 stays the mark of a field without Max-Age.
            int32_t seconds = 0;
            // "Max-Age=-5" is stored as 0 and "Max-Age=3600" as 3600. Text that getIntValue
            // refuses leaves the field unchanged.
            if (value->getIntValue(&seconds, 10) >= 0)
                m_maxAge = seconds > 0 ? seconds : 0;
        }
    }

    // The check waits until all items are read, because Domain may stand anywhere and the last one
    // given is the one that counts.
    if (hasDomain) {
        // A server may only set cookies for a domain that covers itself.
        if (defaultDomain && !domainMatches(defaultDomain, m_domain, false)) {
            logMessage(kHTTPCookieTag, this, 3, "ignoring cookie for domain %N from host %N", m_domain.get(),
                       defaultDomain);
            return kYResultFail;
        }
        m_hostOnly = false;
    } else if (defaultDomain) {
        // A host that already begins with a dot gets no second one: domainMatches drops a single
        // dot, so "..example.com" would not match example.com.
        if (defaultDomain->hasPrefix(YSTR(".")))
            m_domain = defaultDomain;
        else
            m_domain = YSTR(".")->stringByAppendingString(defaultDomain);
        m_hostOnly = true;
    }
    if (!m_path)
        m_path = defaultPath;
    m_creationTime = referenceTimeNow();
    return 0;
}

bool YHTTPCookie::isExpiredAt(double referenceSeconds) const {
    // Any value from 0 up decides alone, and Expires is not consulted. With a creation time of
    // 1000 and a Max-Age of 60 the cookie expires at 1060 exactly; with 0 it has expired at 1000.
    if (m_maxAge >= 0)
        return referenceSeconds >= m_creationTime + static_cast<double>(m_maxAge);
    if (m_expires)
        return m_expires->timeIntervalSinceReferenceDate() <= referenceSeconds;
    return false;
}

YSmartPtr<YString> YHTTPCookie::cookieHeaderValue() {
    YSmartPtr<YMutableString> out = YMutableString::string();
    bool first = true;
    YDictionaryIterator it(m_values, kYDictionaryIterateKeys);
    YSmartPtr<YObject> value;
    while (YSmartPtr<YObject> key = it.nextKey(value)) {
        YString* name = yQuery<YString>(key.get());
        if (!name)
            continue;
        if (!first)
            out->appendUTF8(",");
        // Cleared only once a name is really written, so a skipped key leaves no stray comma.
        first = false;
        out->appendString(name->stringByAddingPercentEscapes(YStringEncodingUTF8));
        if (YString* text = yQuery<YString>(value.get())) {
            out->appendUTF8("=");
            out->appendString(text->stringByAddingPercentEscapes(YStringEncodingUTF8));
        }
    }
    return YSmartPtr<YString>(out.get());
}

YSmartPtr<YString> YHTTPCookie::setCookieString() {
    // The attributes are built once and repeated after every pair: a=1 and b=2 with only the path
    // "/" give a=1; Path=/; Version="1",b=2; Path=/; Version="1" (in the dictionary's order).
    YSmartPtr<YMutableString> attributes = YMutableString::string();
    if (m_domain)
        attributes->appendUTF8Format("; Domain=\"%s\"", m_domain->UTF8String());
    if (m_maxAge > 0)
        attributes->appendUTF8Format("; Max-Age=%d", m_maxAge);
    if (m_expires) {
        int32_t day = 0, month = 1, year = 0, hour = 0, minute = 0, second = 0, weekday = 0;
        m_expires->components(true, &day, &month, &year, &hour, &minute, &second, &weekday);
        // Month and weekday index the name tables below, so values outside 1 to 12 and 0 to 6 are
        // replaced to keep the reads in bounds.
        if (month < 1 || month > 12)
            month = 1;
        if (weekday < 0 || weekday > 6)
            weekday = 0;
        attributes->appendUTF8Format("; Expires=%s, %02d-%s-%02d %02d:%02d:%02d GMT", kWeekdays[weekday], day,
                                     kMonths[month - 1], year, hour, minute, second);
    }
    if (m_path)
        attributes->appendUTF8Format("; Path=%s", m_path->UTF8String());
    attributes->appendUTF8("; Version=\"1\"");
    if (m_secure)
        attributes->appendUTF8("; Secure");
    if (m_httpOnly)
        attributes->appendUTF8("; HttpOnly");

    YSmartPtr<YMutableString> out = YMutableString::string();
    bool first = true;
    YDictionaryIterator it(m_values, kYDictionaryIterateKeys);
    YSmartPtr<YObject> value;
    while (YSmartPtr<YObject> key = it.nextKey(value)) {
        YString* name = yQuery<YString>(key.get());
        if (!name)
            continue;
        if (!first)
            out->appendUTF8(",");
        first = false;
        out->appendString(name->stringByAddingPercentEscapes(YStringEncodingUTF8));
        if (YString* text = yQuery<YString>(value.get())) {
            out->appendUTF8("=");
            out->appendString(text->stringByAddingPercentEscapes(YStringEncodingUTF8));
        }
        out->appendString(attributes);
    }
    return YSmartPtr<YString>(out.get());
}

YSmartPtr<YString> YHTTPCookie::description() {
    YSmartPtr<YMutableString> out = YMutableString::string();
    out->appendUTF8("<YHTTPCookie:");
    if (m_domain) {
        out->appendUTF8(" domain: ");
        out->appendString(m_domain);
    }
    if (m_path) {
        out->appendUTF8(" path: ");
        out->appendString(m_path);
    }
    // The -1 of a cookie without Max-Age is left out, while 0 is printed, so an immediately
    // expired cookie can be recognized in the text.
    if (m_maxAge >= 0)
        out->appendUTF8Format(" maxage: %d", m_maxAge);
    if (m_expires) {
        out->appendUTF8(" expire: ");
        out->appendString(m_expires->description());
    }
    out->appendUTF8(" cookies: ");
    out->appendString(m_values->description());
    if (m_secure)
        out->appendUTF8(" secure ");
    if (m_httpOnly)
        out->appendUTF8(" httpOnly ");
    out->appendUTF8(">");
    return YSmartPtr<YString>(out.get());
}
