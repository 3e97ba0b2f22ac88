// Parses the input as the value of one "Set-Cookie" field from the host "www.example.com" for a
// request to "/dir/page". A cookie that parses must cover that host, hold at least one pair and
// parse the same way without a host to check; its written forms must exist.
#include <cstdint>

#include "foundation/YDictionary.h"
#include "foundation/YString.h"
#include "fuzz/YFuzzCheck.h"
#include "modules/HTTPProto/YHTTPCookie.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    YSmartPtr<YString> value = YString::stringWithBytes(data, size, YStringEncodingUTF8);
    if (!value)
        return 0;
    YSmartPtr<YString> host = YString::stringWithUTF8String("www.example.com");
    YSmartPtr<YString> path = YString::stringWithUTF8String("/dir/page");
    YSmartPtr<YHTTPCookie> cookie = YHTTPCookie::cookieWithString(value, host, path);
    // Without a host to check against, every field that splits parses.
    YSmartPtr<YHTTPCookie> unchecked = YHTTPCookie::cookie();
    const YResult uncheckedResult = unchecked->initWithString(value, nullptr, nullptr);
    if (!cookie)
        return 0;
    yFuzzCheck(uncheckedResult == kYResultOK && unchecked->values()->isEqual(cookie->values().get()));
    yFuzzCheck(YHTTPCookie::domainMatches(host, cookie->domain(), cookie->isHostOnly()));
    yFuzzCheck(cookie->values() && cookie->values()->count() > 0);
    yFuzzCheck(cookie->cookieHeaderValue() != nullptr);
    (void)cookie->isExpiredAt(0.0);

    // Its written forms exist (the "Set-Cookie" form is the stored one, with quoted attributes:
    // not meant to be read back by this parser).
    yFuzzCheck(cookie->setCookieString() != nullptr);
    yFuzzCheck(cookie->description() != nullptr);
    return 0;
}
