/*
 * Reads the parameters of an authentication header and builds the "Basic" and "Digest" values that
 * answer a challenge. parseAuthParameters cuts the header text into name and value pairs with
 * quote-aware splitting. The Basic answer depends on the credential alone, while the Digest answer
 * hashes the credential, method and URI together with the realm and nonce kept in the challenge
 * object. That object also carries a nonce count, which moves on after each answer built, so
 * successive answers from one challenge differ in their count.
 */
#include "modules/HTTPProto/YHTTPAuthChallenge.h"

#include <string>
#include <string_view>
#include <vector>

#include "foundation/YConstantString.h"
#include "foundation/YData.h"
#include "foundation/YGUID.h"
#include "foundation/YLogger.h"
#include "foundation/YMutableString.h"
#include "net/YBase64.h"
#include "net/YMD5.h"

namespace {

constexpr const char* kDigestTag = "YHTTPDigestAuthChallenge";
constexpr size_t kSchemeNameLength = 6;  // "Digest"

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Only the view shrinks; the characters stay in the caller's buffer. Text made of blanks alone
// ends up empty in the first loop, and the second then does nothing.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Splits at every separator that is not inside a double-quoted run, so that a quoted value holding
// the separator (a qop list "auth,auth-int", a realm with blanks) stays one part.
std::vector<std::string_view> splitOutsideQuotes(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"')
            quoted = !quoted;
        else if (text[i] == separator && !quoted) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    // The rest after the last separator is always added, so even empty text gives one part, and a
    // count above one means a separator was found outside quotes. After an unclosed quote,
    // everything that follows stays in this last part.
    parts.push_back(text.substr(start));
    return parts;
}

YSmartPtr<YString> stringOf(std::string_view text) {
    return YString::stringWithBytes(text.data(), text.size(), YStringEncodingUTF8);
}

YSmartPtr<YString> md5Hex(YString* text) {
    return YMD5::hexDigestOfString(text, 0);
}

// Only the first string is lowered, so b must be given in lower case. The first string must not be
// null.
bool equalsIgnoringCase(YString* a, const char* b) {
    YSmartPtr<YMutableString> lower = a->lowercaseString();
    return lower && lower->compareCString(b, YStringEncodingUTF8) == 0;
}

}  // namespace

YSmartPtr<YMutableDictionary> parseAuthParameters(YString* headerValue) {
    YSmartPtr<YMutableDictionary> parameters = YMutableDictionary::dictionary();
    // The views below all point into this text, so it has to stay valid until the loop has copied
    // the names and values into strings.
    const char* utf8 = YString::UTF8String(headerValue);
    if (!utf8)
        return parameters;
    std::string_view text(utf8);
    // Six characters go whatever they are: the scheme name is not checked here. For "Basic
    // realm=x" they take the blank as well. The minimum keeps a shorter value from being cut past
    // its end, and the empty text left over yields no parameters.
    text.remove_prefix(std::min(text.size(), kSchemeNameLength));
    text = trimmed(text);
    // Commas separate the parameters if one stands outside quotes, otherwise blanks do. The text
    // realm="a, b" nonce=x has its only comma inside quotes, so it is split at the blank before
    // nonce, and the quoted blank survives too.
    const char separator = splitOutsideQuotes(text, ',').size() > 1 ? ',' : ' ';
    for (std::string_view part : splitOutsideQuotes(text, separator)) {
        // The first equals sign ends the name, so a value such as "abc==" keeps its own. Parts
        // without one, such as the empty parts between repeated blanks, are skipped.
        const size_t equals = part.find('=');
        if (equals == std::string_view::npos)
            continue;
        std::string_view name = trimmed(part.substr(0, equals));
        std::string_view value = part.substr(equals + 1);
        if (name.empty())
            continue;
        // Removes one enclosing pair of quotes: "auth" with its quotes has 6 characters, and the 4
        // from index 1 remain.
        if (value.size() > 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        YSmartPtr<YString> key = stringOf(name);
        YSmartPtr<YString> object = stringOf(value);
        if (key && object)
            parameters->setObjectForKey(object, key);
    }
    return parameters;
}

// User "a" and password "b" are joined to "a:b" and give "Basic YTpi". The challenge plays no
// part. Base64 is an encoding, not encryption, so the password can be read from the result.
YResult YHTTPBasicAuthChallenge::authorizationValue(YHTTPBasicAuthChallenge* /*challenge*/,
                                                    YHTTPCredential* credential,
                                                    YSmartPtr<YString>* value) {
    if (!credential || !credential->user() || !credential->password() || !value)
        return -1;
    YSmartPtr<YString> joined =
        YString::stringWithUTF8Format("%N:%N", credential->user().get(), credential->password().get());
    YSmartPtr<YData> bytes = joined ? joined->dataUsingEncoding(YStringEncodingUTF8) : nullptr;
    if (!bytes)
        return -1;
    YSmartPtr<YMutableString> encoded = base64EncodeData(bytes);
    *value = YString::stringWithUTF8Format("Basic %N", encoded.get());
    return *value ? kYResultOK : -1;
}

YHTTPDigestAuthChallenge::YHTTPDigestAuthChallenge(YHTTPProtectionSpace* protectionSpace,
                                                   YString* realm,
                                                   YString* qop,
                                                   YString* nonce,
                                                   YString* algorithm)
    : YInherits(protectionSpace), m_realm(realm), m_qop(qop), m_nonce(nonce), m_algorithm(algorithm) {}

YResult YHTTPDigestAuthChallenge::authorizationValue(YHTTPDigestAuthChallenge* challenge,
                                                     YString* method,
                                                     YString* uri,
                                                     YHTTPCredential* credential,
                                                     YSmartPtr<YString>* value) {
    // Each call makes a fresh client nonce, so the same request gives a different answer each time
    // when the nonce enters the hash. The variant below takes it as an argument, which makes its
    // result repeatable for a given nonce count.
    YSmartPtr<YGUID> guid = YGUID::randomGUID();
    YSmartPtr<YString> clientNonce = guid ? guid->stringWithoutBraces() : nullptr;
    if (!clientNonce)
        return -1;
    return authorizationValueWithClientNonce(challenge, method, uri, credential, clientNonce, value);
}

YResult YHTTPDigestAuthChallenge::authorizationValueWithClientNonce(YHTTPDigestAuthChallenge* challenge,
                                                                    YString* method,
                                                                    YString* uri,
                                                                    YHTTPCredential* credential,
                                                                    YString* clientNonce,
                                                                    YSmartPtr<YString>* value) {
    if (!challenge || !value || !challenge->m_realm || !challenge->m_nonce || !credential ||
        !credential->user() || !credential->password() || !method || !uri || !clientNonce)
        return -1;
    YString* realm = challenge->m_realm;
    YString* nonce = challenge->m_nonce;
    YString* qop = challenge->m_qop;
    YString* algorithm = challenge->m_algorithm;

    YSmartPtr<YString> ha1 = md5Hex(YString::stringWithUTF8Format("%N:%N:%N", credential->user().get(), realm,
                                                                  credential->password().get()));
    // A missing algorithm is treated as MD5. For "md5-sess" the first hash is hashed again with
    // both nonces, which ties it to this client nonce; any other name fails before a value is
    // written.
    if (algorithm && !equalsIgnoringCase(algorithm, "md5")) {
        if (!equalsIgnoringCase(algorithm, "md5-sess")) {
            logMessage(kDigestTag, challenge, 3, "not implemented hash algorithm \"%N\".", algorithm);
            return -1;
        }
        ha1 = md5Hex(YString::stringWithUTF8Format("%N:%N:%N", ha1.get(), nonce, clientNonce));
    }
    // Only a missing qop or exactly "auth" passes, compared with letter case; "auth-int" would
    // need the request body in this hash, and no body is given here.
    if (qop && qop->compareCString("auth", YStringEncodingUTF8) != 0) {
        logMessage(kDigestTag, challenge, 3, "ha2 for qop \"%N\" is not implemented.", qop);
        return -1;
    }
    YSmartPtr<YString> ha2 = md5Hex(YString::stringWithUTF8Format("%N:%N", method, uri));

    // The nonce count is eight hexadecimal digits, in the hash input and on the wire alike.
    const uint32_t count = static_cast<uint32_t>(challenge->m_nonceCount);
    // With a qop, the count, client nonce and qop enter the hash and must be sent as well, since
    // the server repeats the calculation from them. Without one, only the two hashes and the
    // server nonce are used. A count of 10 is written as 0000000a.
    if (qop) {
        YSmartPtr<YString> response = md5Hex(YString::stringWithUTF8Format(
            "%N:%N:%08x:%N:%N:%N", ha1.get(), nonce, count, clientNonce, qop, ha2.get()));
        *value = YString::stringWithUTF8Format(
            "Digest username=\"%N\", realm=\"%N\", nonce=\"%N\", uri=\"%N\", cnonce=\"%N\", nc=%08x, "
            "qop=\"%N\", response=\"%N\"",
            credential->user().get(), realm, nonce, uri, clientNonce, count, qop, response.get());
    } else {
        YSmartPtr<YString> response =
            md5Hex(YString::stringWithUTF8Format("%N:%N:%N", ha1.get(), nonce, ha2.get()));
        *value = YString::stringWithUTF8Format(
            "Digest username=\"%N\", realm=\"%N\", nonce=\"%N\", uri=\"%N\", response=\"%N\"",
            credential->user().get(), realm, nonce, uri, response.get());
    }
    if (!*value)
        return -1;
    // The count moves on only after a value was made, so a failed call leaves it unchanged for the
    // next attempt.
    challenge->m_nonceCount += 1;
    return kYResultOK;
}
