// Parses the input as a URL and exercises everything a parsed URL offers. The text form is not
// escaped on output, so only URLs whose components hold none of the separators that the output
// would make ambiguous are required to parse back from their absolute string to the same
// components; for those, decode, encode, decode and compare.
#include <cstdint>
#include <cstdlib>

#include "foundation/YDictionary.h"
#include "foundation/YMutableString.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"
#include "foundation/YURL.h"

namespace {

void check(bool condition) {
    if (!condition)
        abort();
}

bool holdsAny(YString* s, const char* units) {
    if (!s)
        return false;
    for (uint64_t i = 0; i < s->length(); ++i) {
        for (const char* u = units; *u; ++u) {
            if (s->characterAtIndex(i) == static_cast<char16_t>(*u))
                return true;
        }
    }
    return false;
}

bool isEmpty(YString* s) {
    return !s || s->length() == 0;
}

// A host that reads back as itself: a bracketed literal with a single "]" at its end, or a name
// without brackets or colons.
bool hostRoundTrips(YString* host) {
    const uint64_t n = host->length();
    if (n > 2 && host->characterAtIndex(0) == '[') {
        for (uint64_t i = 1; i + 1 < n; ++i) {
            if (host->characterAtIndex(i) == ']')
                return false;
        }
        return host->characterAtIndex(n - 1) == ']';
    }
    return !holdsAny(host, ":[]");
}

bool roundTrips(YURL* url) {
    if (holdsAny(url->user(), "?#") || holdsAny(url->password(), "?#") || holdsAny(url->host(), "?#@/"))
        return false;
    if (holdsAny(url->path(), "%+?#") || holdsAny(url->query(), "#") || !hostRoundTrips(url->host()))
        return false;
    YNumber* port = url->port();
    return !port || (port->int64Value() >= INT32_MIN && port->int64Value() <= INT32_MAX);
}

bool sameOrBothEmpty(YString* a, YString* b) {
    return (isEmpty(a) && isEmpty(b)) || YString::isEqualStrings(a, b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    YSmartPtr<YString> text = YString::stringWithBytes(data, size, YStringEncodingUTF8);
    if (!text)
        text = YString::stringWithBytes(data, size, YStringEncodingUTF16LE);
    YSmartPtr<YURL> url = YURL::URLWithString(text);
    if (!url)
        return 0;
    YSmartPtr<YMutableString> absolute = url->absoluteString();
    check(absolute);
    check(url->relativeString());
    check(url->description());
    check(url->isEqual(url));
    (void)url->parameters();
    // Equal URLs hash equal; a parsed port is a 16-bit port or a negative number.
    if (YSmartPtr<YObject> copy = url->copy())
        check(!url->isEqual(copy) || url->hash() == copy->hash());
    if (YNumber* port = url->port())
        check(port->int64Value() <= 65535);

    if (!roundTrips(url))
        return 0;
    YSmartPtr<YURL> again = YURL::URLWithString(absolute);
    check(again);
    check(YString::isEqualStrings(url->scheme(), again->scheme()));
    check(YString::isEqualStrings(url->user(), again->user()));
    check(YString::isEqualStrings(url->password(), again->password()));
    check(YString::isEqualStrings(url->host(), again->host()));
    check(YObject::isEqualObjects(url->port(), again->port()));
    check(YString::isEqualStrings(url->path(), again->path()));
    check(sameOrBothEmpty(url->query(), again->query()));
    check(sameOrBothEmpty(url->fragment(), again->fragment()));
    check(url->isEqual(again));
    check(url->hash() == again->hash());
    return 0;
}
