/*
 * Takes URL text apart into components and puts components back together as text. Parsing narrows
 * a half-open range from both ends: scheme at the front, then fragment, query and path at the
 * back, which leaves the authority to be split into user, password, host and port. Building runs
 * the other way, and the absolute string it yields is also the basis of equality, hash,
 * description and copy. Separate helpers turn a dictionary into query text and read key=value
 * pairs back out of the query and the fragment.
 */
#include "foundation/YURL.h"

#include <cstdarg>

#include "foundation/YDictionary.h"
#include "foundation/YLogger.h"
#include "foundation/YMutableString.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"

namespace {

constexpr int32_t kURLLogDebug = 3;

// Log lines of this class, through the shared logger under the tag "YURL".
void yURLLog(int32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logMessageWithArguments("YURL", nullptr, level, format, args);
    va_end(args);
}

constexpr uint64_t kNone = UINT64_MAX;
constexpr int64_t kMaxPort = 65535;

// Answers an index into the whole text, not one relative to begin, or kNone when c is absent or
// the range is empty.
uint64_t urlFindFirst(const char16_t* units, uint64_t begin, uint64_t end, char16_t c) {
    for (uint64_t i = begin; i < end; ++i) {
        if (units[i] == c)
            return i;
    }
    return kNone;
}

// i stays one past the unit looked at, so the unsigned counter cannot wrap below zero when begin
// is 0.
uint64_t findLast(const char16_t* units, uint64_t begin, uint64_t end, char16_t c) {
    for (uint64_t i = end; i > begin; --i) {
        if (units[i - 1] == c)
            return i - 1;
    }
    return kNone;
}

bool isSpace(char16_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The string's integer parse wraps silently past 64 bits, which would turn an absurd port text
// into a plausible port: such texts are refused. Same syntax as that parse (white space around,
// one sign); only the magnitude is checked here.
bool integerTextFitsInt64(YString* text) {
    const char16_t* u = text->characters();
    uint64_t i = 0;
    const uint64_t n = text->length();
    while (i < n && isSpace(u[i]))
        ++i;
    bool negative = false;
    if (i < n && (u[i] == '+' || u[i] == '-'))
        negative = u[i++] == '-';
    // The negative range reaches one further: 2^63 is allowed after a minus sign, 2^63 - 1
    // otherwise.
    const uint64_t limit = negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
    uint64_t value = 0;
    for (; i < n && u[i] >= '0' && u[i] <= '9'; ++i) {
        const uint64_t digit = u[i] - '0';
        // Tested before multiplying, so value itself never overflows. With the positive limit
        // 9223372036854775807 and value 922337203685477580, a next digit 7 gives (limit - 7) / 10
        // = 922337203685477580 and passes; a digit 8 gives 922337203685477579 and is refused.
        if (value > (limit - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

}  // namespace

YSmartPtr<YURL> YURL::URLWithString(YString* text) {
    if (!text)
        return nullptr;
    const char16_t* units = text->characters();
    const uint64_t length = text->length();
    YSmartPtr<YURL> url(new YURL);

    const uint64_t colon = urlFindFirst(units, 0, length, ':');
    if (colon == kNone)
        return nullptr;
    url->m_scheme = text->substringWithRange(0, colon);
    // [begin, end) is what is left to take apart.
    uint64_t begin = colon + 1;
    uint64_t end = length;

    // The fragment is cut off before the query is looked for, so a "?" inside the fragment stays
    // part of it.
    const uint64_t hash = findLast(units, begin, end, '#');
    if (hash != kNone) {
        url->m_fragment = text->substringWithRange(hash + 1, end - hash - 1);
        end = hash;
    }
    const uint64_t question = findLast(units, begin, end, '?');
    if (question != kNone) {
        url->m_query = text->substringWithRange(question + 1, end - question - 1);
        end = question;
    }

    // The empty range is tested first, because units[begin] would otherwise read past what is
    // left.
    if (begin == end || units[begin] != '/')
        return nullptr;
    if (end - begin < 2 || units[begin + 1] != '/') {
        yURLLog(kURLLogDebug, "notimpl");
        return nullptr;
    }
    begin += 2;

    // The first slash after the "//" ends the authority. Without one the path is empty, not null,
    // and the authority runs to the end of the range.
    const uint64_t slash = urlFindFirst(units, begin, end, '/');
    if (slash == kNone) {
        url->m_path = YString::string();
    } else {
        YSmartPtr<YString> raw = text->substringWithRange(slash, end - slash);
        // The path is the only component decoded here; the others keep their text as written. A
        // path that cannot be decoded refuses the whole URL.
        url->m_path = raw->stringByRemovingPercentEscapes(YStringEncodingUTF8);
        if (!url->m_path)
            return nullptr;
        end = slash;
    }

    // The authority is now [begin, end).
    const uint64_t at = urlFindFirst(units, begin, end, '@');
    if (at != kNone) {
        // Searched only up to the "@", so that the colon before a port is not taken for the one
        // before a password. "u@h" leaves the password null, while "u:@h" makes it empty, and
        // absoluteString keeps that difference.
        const uint64_t separator = urlFindFirst(units, begin, at, ':');
        if (separator == kNone) {
            url->m_user = text->substringWithRange(begin, at - begin);
        } else {
            url->m_user = text->substringWithRange(begin, separator - begin);
            url->m_password = text->substringWithRange(separator + 1, at - separator - 1);
        }
        begin = at + 1;
    }

    uint64_t portStart = kNone;
    // A bracketed host contains colons of its own, so the port is looked for only behind the "]".
    // In "[::1]:8080" the bracket closes at index 4: the host is "[::1]", brackets included, and
    // the port text starts at index 6.
    if (end - begin > 2 && units[begin] == '[') {
        const uint64_t close = urlFindFirst(units, begin, end, ']');
        if (close == kNone)
            return nullptr;
        url->m_host = text->substringWithRange(begin, close + 1 - begin);
        // Anything after the "]" other than ":" and a port is ignored.
        if (close + 1 < end && units[close + 1] == ':')
            portStart = close + 2;
    } else {
        const uint64_t separator = findLast(units, begin, end, ':');
        if (separator == kNone) {
            url->m_host = text->substringWithRange(begin, end - begin);
        } else {
            url->m_host = text->substringWithRange(begin, separator - begin);
            portStart = separator + 1;
        }
    }

    // With no port in the text the scheme's default is filled in; for a scheme outside the table
    // the port stays null.
    if (portStart == kNone) {
        url->m_port = defaultPortForScheme(url->m_scheme);
        return url;
    }
    YSmartPtr<YString> portText = text->substringWithRange(portStart, end - portStart);
    int64_t port = 0;
    // The parse decides whether the text is a number at all; the second test then rejects one
    // whose value has wrapped.
    if (portText->getLongLongValue(&port, 10) != kYResultOK || !integerTextFitsInt64(portText))
        return nullptr;
    // A TCP or UDP port is 16 bits: a larger number is no port, and would be cut to one where the
    // port is used.
    if (port > kMaxPort)
        return nullptr;
    url->m_port = YNumber::numberWithInteger(port);
    return url;
}

// Stores the components as given: nothing is decoded or checked, a null port is not replaced by
// the scheme's default, and the fragment stays null.
YSmartPtr<YURL> YURL::URLWithComponents(YString* scheme,
                                        YString* host,
                                        YNumber* port,
                                        YString* path,
                                        YString* query,
                                        YString* user,
                                        YString* password) {
    YSmartPtr<YURL> url(new YURL);
    url->m_scheme = scheme;
    url->m_host = host;
    url->m_port = port;
    url->m_path = path;
    url->m_query = query;
    url->m_user = user;
    url->m_password = password;
    return url;
}

YSmartPtr<YNumber> YURL::defaultPortForScheme(YString* scheme) {
    if (!scheme)
        return nullptr;
    struct DefaultPort {
        const char* scheme;
        int32_t port;
    };
    static constexpr DefaultPort kDefaultPorts[] = {
        {"http", 80}, {"ws", 80}, {"https", 443}, {"wss", 443}, {"vnc", 5900}, {"ssh", 22}, {"rdp", 3389},
    };
    const char16_t* units = scheme->characters();
    const uint64_t length = scheme->length();
    for (const DefaultPort& row : kDefaultPorts) {
        uint64_t i = 0;
        // Stops at the first difference or at the end of either text. Both must end together to
        // match: "http" against the row "https" stops at i = 4, where the row still has an "s", so
        // it is no match.
        while (i < length && row.scheme[i] != 0 && units[i] == static_cast<char16_t>(row.scheme[i]))
            ++i;
        if (i == length && row.scheme[i] == 0)
            return YNumber::numberWithInt(row.port);
    }
    return nullptr;
}

// Joins the entries in the dictionary's iteration order. Keys that are not strings are skipped; a
// value that is empty or not a string leaves its key standing alone. So a = "1" and b = "" give
// "a=1&b" when a comes first. A null dictionary gives an empty string.
YSmartPtr<YMutableString> YURL::queryStringWithParameters(YDictionary* parameters) {
    YSmartPtr<YMutableString> result = YMutableString::string();
    if (!parameters)
        return result;
    YDictionaryIterator it(parameters, kYDictionaryIterateKeys);
    YSmartPtr<YObject> value;
    while (YSmartPtr<YObject> key = it.nextKey(value)) {
        YString* keyString = yQuery<YString>(key.get());
        if (!keyString)
            continue;
        if (result->length() != 0)
            result->appendCharacter(u'&');
        result->appendString(keyString->stringByAddingPercentEscapes(YStringEncodingUTF8));
        if (YString* valueString = yQuery<YString>(value.get())) {
            YSmartPtr<YMutableString> escaped =
                valueString->stringByAddingPercentEscapes(YStringEncodingUTF8);
            if (escaped && escaped->length() != 0) {
                result->appendCharacter(u'=');
                result->appendString(escaped);
            }
        }
    }
    return result;
}

namespace {

bool isPresentAndNotEmpty(YString* s) {
    return s && s->length() != 0;
}

// A null and an empty component are treated alike, so no "?" or "#" is written without text behind
// it. Neither component is escaped here.
void appendQueryAndFragment(YMutableString* out, YString* query, YString* fragment) {
    if (isPresentAndNotEmpty(query)) {
        out->appendCharacter(u'?');
        out->appendString(query);
    }
    if (isPresentAndNotEmpty(fragment)) {
        out->appendCharacter(u'#');
        out->appendString(fragment);
    }
}

// Splits text at "&" into key=value pairs stored into result; see YURL::parameters.
void addPairs(YMutableDictionary* result, YString* text) {
    const char16_t* units = text->characters();
    const uint64_t length = text->length();
    uint64_t start = 0;
    // The bound includes length so that the last piece is handled like the others. For "a=1&b=2",
    // 7 units long, the pieces are [0, 3) and [4, 7); start then becomes 8 and the loop ends.
    while (start <= length) {
        uint64_t stop = urlFindFirst(units, start, length, '&');
        if (stop == kNone)
            stop = length;
        // The first "=" divides the piece, so "k=a=b" gives key "k" and value "a=b". A piece
        // without "=" adds nothing.
        const uint64_t equals = urlFindFirst(units, start, stop, '=');
        if (equals != kNone) {
            // The decoding turns "+" into a space before it decodes the escapes.
            YSmartPtr<YMutableString> key = text->substringWithRange(start, equals - start)
                                                ->stringByRemovingPercentEscapes(YStringEncodingUTF8);
            YSmartPtr<YMutableString> value = text->substringWithRange(equals + 1, stop - equals - 1)
                                                  ->stringByRemovingPercentEscapes(YStringEncodingUTF8);
            // A pair whose key or value cannot be decoded is dropped, and the remaining pairs are
            // still read.
            if (key && value)
                result->setObjectForKey(value, key);
        }
        start = stop + 1;
    }
}

}  // namespace

// A change to this text also changes which URLs are equal and how they hash. The password is
// written only together with a user.
YSmartPtr<YMutableString> YURL::absoluteString() {
    YSmartPtr<YMutableString> out = YMutableString::string();
    out->appendString(m_scheme);
    out->appendUTF8("://");
    if (m_user) {
        out->appendString(m_user);
        if (m_password) {
            out->appendCharacter(u':');
            out->appendString(m_password);
        }
        out->appendCharacter(u'@');
    }
    out->appendString(m_host);
    if (m_port && !YObject::isEqualObjects(m_port, defaultPortForScheme(m_scheme)))
        out->appendUTF8Format(":%d", m_port->intValue());
    if (isPresentAndNotEmpty(m_path))
        out->appendString(m_path);
    appendQueryAndFragment(out, m_query, m_fragment);
    return out;
}

// Leaves out scheme and authority. An empty or null path becomes "/", so the result is never
// empty.
YSmartPtr<YMutableString> YURL::relativeString() {
    YSmartPtr<YMutableString> out = YMutableString::string();
    if (isPresentAndNotEmpty(m_path))
        out->appendString(m_path);
    else
        out->appendCharacter(u'/');
    appendQueryAndFragment(out, m_query, m_fragment);
    return out;
}

// Null means that there is neither query nor fragment; when one is present but holds no pairs, the
// dictionary is empty. The fragment's pairs are stored after the query's.
YSmartPtr<YMutableDictionary> YURL::parameters() {
    if (!m_query && !m_fragment)
        return nullptr;
    YSmartPtr<YMutableDictionary> result = YMutableDictionary::dictionary();
    if (m_query)
        addPairs(result, m_query);
    if (m_fragment)
        addPairs(result, m_fragment);
    return result;
}

// Null and objects of other types are unequal. Both strings are built anew for each comparison.
bool YURL::isEqual(YObject* other) {
    YURL* url = yQuery<YURL>(other);
    if (!url)
        return false;
    return absoluteString()->isEqual(url->absoluteString());
}

uint64_t YURL::hash() {
    // Equality is by the absolute string, so the hash is too: URLs that differ only in what that
    // string leaves out (an empty query or fragment, a default port given or filled in) or in how
    // the same text splits into components are equal and must hash alike.
    return absoluteString()->hash();
}

YSmartPtr<YString> YURL::description() {
    return YString::stringWithUTF8Format("<url: %N>", absoluteString().get());
}

// Goes through the text, so a URL built from components with scheme "http" and no port gets port
// 80 in its copy; the two still compare equal, since the default port is not written.
YSmartPtr<YObject> YURL::copy() {
    return URLWithString(absoluteString());
}

YSmartPtr<YObject> YURL::mutableCopy() {
    return nullptr;
}
