// Parses the input as a "www-authenticate" value of a Digest challenge, as the HTTP connection does
// with a 401 answer, and answers it with a fixed credential. Every parameter must have a name
// without surrounding blanks; a challenge with realm and nonce gives an "Authorization" value
// that starts with "Digest " or is refused with -1.
#include <cstdint>
#include <cstring>

#include "foundation/YArray.h"
#include "foundation/YConstantString.h"
#include "foundation/YDictionary.h"
#include "foundation/YString.h"
#include "fuzz/YFuzzCheck.h"
#include "modules/HTTPProto/YHTTPAuthChallenge.h"
#include "modules/HTTPProto/YHTTPCredential.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    YSmartPtr<YString> header = YString::stringWithBytes(data, size, YStringEncodingUTF8);
    if (!header)
        return 0;
    YSmartPtr<YMutableDictionary> parameters = parseAuthParameters(header);
    yFuzzCheck(parameters != nullptr);
    YSmartPtr<YMutableArray> names = parameters->allKeys();
    for (uint64_t i = 0; names && i < names->count(); ++i) {
        YString* name = yQuery<YString>(names->objectAtIndexNoRetain(i));
        yFuzzCheck(name != nullptr);
        const char* text = YString::UTF8String(name);
        yFuzzCheck(text && text[0] != '\0' && text[0] != ' ' && text[strlen(text) - 1] != ' ');
        yFuzzCheck(parameters->stringForKey(name) != nullptr);
    }

    YSmartPtr<YString> realm = parameters->stringForKey(YSTR("realm"));
    YSmartPtr<YString> nonce = parameters->stringForKey(YSTR("nonce"));
    if (!realm || !nonce)
        return 0;
    YSmartPtr<YHTTPDigestAuthChallenge> challenge(new YHTTPDigestAuthChallenge(
        nullptr, realm, parameters->stringForKey(YSTR("qop")), nonce, parameters->stringForKey(YSTR("algorithm"))));
    YSmartPtr<YHTTPCredential> credential =
        YHTTPCredential::credentialWithUser(YSTR("user"), YSTR("secret"));
    YSmartPtr<YString> value;
    const YResult result = YHTTPDigestAuthChallenge::authorizationValueWithClientNonce(
        challenge, YSTR("GET"), YSTR("/dir/index.html"), credential, YSTR("0a4f113b"), &value);
    yFuzzCheck(result == kYResultOK || result == kYResultFail);
    if (result == kYResultOK) {
        const char* text = YString::UTF8String(value);
        yFuzzCheck(text && strncmp(text, "Digest ", 7) == 0);
    }
    return 0;
}
