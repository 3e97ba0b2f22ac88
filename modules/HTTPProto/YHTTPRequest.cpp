/*
 * Builds, serializes and decodes HTTP requests. The factories here funnel into one constructor,
 * which fills in defaults and copies the header and the parts array, while the URL and body
 * objects stay shared. requestFromMessage turns a parsed message into a request; serializedData
 * goes the other way, choosing the form of the target and settling the length and type fields on a
 * temporary YHTTPMessage. description reuses those bytes and masks credentials before decoding
 * them as text. parameters merges query, POST body and multipart parts into one dictionary, with
 * decodeFormComponent handling the escapes.
 */
#include "modules/HTTPProto/YHTTPRequest.h"

#include <cctype>
#include <string>

#include "foundation/YArray.h"
#include "foundation/YConstantString.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YLogger.h"
#include "foundation/YMutableString.h"
#include "foundation/YNull.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"
#include "foundation/YURL.h"
#include "modules/HTTPProto/YHTTPHeader.h"
#include "modules/HTTPProto/YHTTPMessage.h"
#include "modules/HTTPProto/YMIMENode.h"
#include "modules/HTTPProto/YMutableHTTPRequest.h"

namespace {

// Descriptions end up in logs: the credentials of "Authorization" and "Proxy-Authorization" head
// lines are replaced by "<hidden>" (the scheme word stays, so a log still tells Basic from Digest).
// Only the head is looked at; it ends at the first empty line.
void hideCredentials(std::string* text) {
    // Entries must be lower case: the field name is lowered before it is compared with them, which
    // makes the match independent of case.
    static constexpr const char* kSecretFields[] = {"authorization", "proxy-authorization"};
    size_t lineStart = 0;
    while (lineStart < text->size()) {
        size_t lineEnd = text->find('\n', lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = text->size();
        size_t contentEnd = lineEnd;
        // The "\r" is kept out of the content range, so a replacement leaves the line ending as it
        // was.
        if (contentEnd > lineStart && (*text)[contentEnd - 1] == '\r')
            --contentEnd;
        if (contentEnd == lineStart)
            return;  // end of the head
        const size_t colon = text->find(':', lineStart);
        // The search for the colon is not bounded by the line; a hit at or past contentEnd belongs
        // to a later line and does not count.
        if (colon != std::string::npos && colon < contentEnd) {
            std::string name = text->substr(lineStart, colon - lineStart);
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            bool secret = false;
            for (const char* field : kSecretFields)
                secret = secret || name == field;
            if (secret) {
                // "Authorization: Basic abc" has a space after the scheme, so the text from that
                // space on is replaced and "Authorization: Basic <hidden>" remains.
                // "Authorization: abc" has no second word; the value could itself be the secret,
                // so all of it goes and "Authorization: <hidden>" remains.
                size_t valueStart = colon + 1;
                while (valueStart < contentEnd && (*text)[valueStart] == ' ')
                    ++valueStart;
                size_t scheme = valueStart;
                while (scheme < contentEnd && (*text)[scheme] != ' ')
                    ++scheme;
                const std::string hidden = scheme < contentEnd ? " <hidden>" : "<hidden>";
                const size_t from = scheme < contentEnd ? scheme : valueStart;
                text->replace(from, contentEnd - from, hidden);
                // The replacement changed the length of the text, so the old lineEnd no longer
                // points at the line break and has to be found again.
                lineEnd = text->find('\n', from);
                if (lineEnd == std::string::npos)
                    return;
            }
        }
        lineStart = lineEnd + 1;
    }
}

// host, or host ":" port when there is a port; null without a URL or host.
YSmartPtr<YString> hostAndPort(YURL* url, bool defaultPort) {
    if (!url || !url->host())
        return nullptr;
    YSmartPtr<YMutableString> text = YMutableString::stringWithString(url->host());
    YSmartPtr<YNumber> port = url->port();
    if (!port && defaultPort)
        port = YURL::defaultPortForScheme(url->scheme());
    if (port)
        text->appendUTF8Format(":%lld", static_cast<long long>(port->integerValue()));
    return text;
}

}  // namespace

// Passes setHost as false, so "Host" is derived from the URL only when no header is given.
YHTTPRequest::YHTTPRequest(YURL* url,
                           YString* method,
                           YString* version,
                           YHTTPHeader* header,
                           YData* body,
                           YArray* parts)
    : YHTTPRequest(url, method, version, header, body, parts, false) {}

YHTTPRequest::YHTTPRequest(YURL* url,
                           YString* method,
                           YString* version,
                           YHTTPHeader* header,
                           YData* body,
                           YArray* parts,
                           bool setHost)
    : m_url(url), m_body(body) {
    m_method = method ? YSmartPtr<YString>(method) : YSTR("GET");
    m_version = version ? YSmartPtr<YString>(version) : YSTR("HTTP/1.1");
    // The copy separates the request from the caller's header: later changes to the one do not
    // show in the other.
    m_header = header ? header->headerCopy() : YHTTPHeader::header();
    if (parts)
        m_parts = YMutableArray::arrayWithArray(parts);
    // Must come after m_header is set, since setHostFromURL writes into it.
    if (setHost || !header)
        setHostFromURL();
}

void YHTTPRequest::setHostFromURL() {
    // Without a URL or a host in it there is nothing to write, and the header stays as it is.
    YSmartPtr<YString> host = hostAndPort(m_url, false);
    if (host)
        m_header->setValue(host, YSTR("Host"));
}

YSmartPtr<YHTTPRequest> YHTTPRequest::request(YURL* url,
                                              YString* method,
                                              YString* version,
                                              YHTTPHeader* header,
                                              YData* body,
                                              YArray* parts) {
    return YSmartPtr<YHTTPRequest>(new YHTTPRequest(url, method, version, header, body, parts));
}

YSmartPtr<YHTTPRequest> YHTTPRequest::requestWithURL(YURL* url, YString* method) {
    return request(url, method, nullptr, nullptr, nullptr, nullptr);
}

YSmartPtr<YHTTPRequest> YHTTPRequest::requestFromMessage(YHTTPMessage* message) {
    if (!message || !message->isRequest())
        return nullptr;
    YSmartPtr<YString> target = message->target();
    if (!target)
        return nullptr;
    YSmartPtr<YURL> url;
    if (target->hasPrefix(YSTR("http://")) || target->hasPrefix(YSTR("https://"))) {
        url = YURL::URLWithString(target);
    } else {
        YSmartPtr<YString> host = message->header()->valueForName(YSTR("Host"));
        if (!host)
            return nullptr;
        YSmartPtr<YMutableString> text = YMutableString::stringWithString(YSTR("http://"));
        text->appendString(host);
        text->appendString(target);
        url = YURL::URLWithString(text);
    }
    if (!url)
        return nullptr;
    // The message's body is mutable, so its bytes are copied into a separate YData; the request
    // then does not depend on what happens to that buffer. A message without a body gives a
    // request without one.
    YSmartPtr<YMutableData> body = message->body();
    YSmartPtr<YData> bodyCopy = body ? YData::dataWithBytes(body->bytes(), body->length()) : nullptr;
    return request(url, message->method(), message->version(), message->header(), bodyCopy, nullptr);
}

YSmartPtr<YData> YHTTPRequest::serializedData(bool forProxy) {
    YSmartPtr<YString> target;
    // CONNECT is tested before forProxy, because a tunnel request names only host and port even
    // when it is sent to a proxy. Without a URL the target stays null.
    if (m_method && m_method->compare(YSTR("CONNECT"), YCaseInsensitiveSearch) == 0)
        target = hostAndPort(m_url, true);
    else if (m_url && forProxy)
        target = m_url->absoluteString();
    else if (m_url)
        target = m_url->relativeString();

    YSmartPtr<YHTTPMessage> message = YHTTPMessage::requestMessage(m_method, target, m_version);
    message->setHeader(m_header);
    YSmartPtr<YHTTPHeader> header = message->header();
    if (m_body) {
        message->setBody(m_body);
        uint64_t bodyLength = m_body->length();
        int64_t given = header->contentLength();
        // A given length of zero or less is replaced by the real one. With a 10-byte body, a given
        // 12 is logged and stays in the header, while a given 10 is simply set again.
        if (given > 0 && static_cast<uint64_t>(given) != bodyLength)
            logMessage("YHTTPRequest", this, 3, "mismatched content length %lld vs %llu",
                       static_cast<long long>(given), static_cast<unsigned long long>(bodyLength));
        else
            header->setContentLength(static_cast<int64_t>(bodyLength));
    }
    // Runs after the m_body step on purpose: when both are present the multipart body replaces the
    // plain one, and the length set here replaces the earlier value.
    if (m_parts) {
        YSmartPtr<YString> boundary;
        YSmartPtr<YMutableData> body = YMIMENode::multipartDataWithParts(m_parts, &boundary);
        message->setBody(body);
        // The boundary comes back from multipartDataWithParts and has to be the one named in
        // "Content-Type", or the receiver cannot split the body.
        YSmartPtr<YMutableString> type =
            YMutableString::stringWithString(YSTR("multipart/form-data; boundary="));
        type->appendString(boundary);
        header->setValue(type, YSTR("Content-Type"));
        header->setContentLength(static_cast<int64_t>(body->length()));
    }
    return message->serializedData();
}

YSmartPtr<YString> YHTTPRequest::decodeFormComponent(YString* component) {
    if (!component)
        return nullptr;
    const char16_t* units = component->characters();
    uint64_t length = component->length();
    // Works in two passes: this loop normalizes the text, then the percent escapes are decoded.
    // Turning "+" into a space first keeps an escaped plus intact: "a+b%2Bc" becomes "a b%2bc" and
    // then "a b+c".
    YSmartPtr<YMutableString> text = YMutableString::string();
    for (uint64_t i = 0; i < length; i++) {
        char16_t c = units[i];
        if (c == u'+') {
            // Requires two more units after the "%", so units[i + k] stays inside the string. For
            // "%2" the length is 2 and i is 0, the test 2 > 2 fails, and the "%" is copied like an
            // ordinary character.
            text->appendCharacter(u' ');
        } else if (c == u'%' && length - i > 2) {
            text->appendCharacter(u'%');
            for (int k = 1; k <= 2; k++) {
                char16_t h = units[i + k];
                text->appendCharacter(h >= u'A' && h <= u'Z' ? static_cast<char16_t>(h + 32) : h);
            }
            // Skips the two units already copied; the loop's own increment passes the "%".
            i += 2;
        } else {
            text->appendCharacter(c);
        }
    }
    YSmartPtr<YMutableString> decoded = text->stringByRemovingPercentEscapes(YStringEncodingUTF8);
    return decoded;
}

YSmartPtr<YMutableDictionary> YHTTPRequest::parameters() {
    YSmartPtr<YMutableDictionary> result = YMutableDictionary::dictionary();
    YSmartPtr<YMutableString> text = YMutableString::string();
    YSmartPtr<YString> query = m_url ? m_url->queryString() : nullptr;
    if (query)
        text->appendString(query);
    if (m_body && !m_parts && YString::isEqualStrings(m_method, YSTR("POST"))) {
        YSmartPtr<YString> bodyText = YString::stringWithData(m_body, YStringEncodingUTF8);
        if (bodyText) {
            // Joins the two sources so that one split handles both: query "a=1" and body "b=2"
            // give "a=1&b=2". Without the separator the last query value would run into the first
            // body key.
            if (query && query->length() > 0)
                text->appendCharacter(u'&');
            text->appendString(bodyText);
        }
    }
    // The split at "&" and "=" happens before decoding, so an escaped "%26" or "%3D" inside a
    // component remains data and does not act as a separator.
    YSmartPtr<YMutableArray> elements = text->componentsSeparatedByString(YSTR("&"));
    uint64_t count = elements->count();
    for (uint64_t i = 0; i < count; i++) {
        // The pointer is borrowed; elements keeps the string alive for the loop.
        YString* element = yQuery<YString>(elements->objectAtIndexNoRetain(i));
        if (!element)
            continue;
        YRange equals = element->rangeOfString(YSTR("="));
        // Components whose escapes do not decode stand as they were received.
        if (equals.location == kYNotFound) {
            YSmartPtr<YString> key = decodeFormComponent(element);
            result->setObjectForKey(YNull::null(), key ? key.get() : element);
            continue;
        }
        // "x=" reaches this point with location 1 and yields an empty string as its value, which
        // keeps it distinct from a bare "x", stored as YNull above.
        YSmartPtr<YString> rawKey = element->substringToIndex(equals.location);
        YSmartPtr<YString> rawValue = element->substringFromIndex(equals.location + 1);
        YSmartPtr<YString> key = decodeFormComponent(rawKey);
        YSmartPtr<YString> value = decodeFormComponent(rawValue);
        result->setObjectForKey(value ? value.get() : rawValue.get(), key ? key.get() : rawKey.get());
    }
    // Parts come last, so a part replaces a query or body parameter of the same name.
    uint64_t partCount = m_parts ? m_parts->count() : 0;
    for (uint64_t i = 0; i < partCount; i++) {
        YMIMENode* part = yQuery<YMIMENode>(m_parts->objectAtIndexNoRetain(i));
        if (!part || !part->name())
            continue;
        // Callers must check the type of a value: a file part is stored as the YMIMENode itself,
        // which keeps its file name within reach. A text part without data gives an empty string.
        if (part->filename()) {
            result->setObjectForKey(part, part->name());
        } else {
            YSmartPtr<YData> data = part->data();
            YSmartPtr<YString> value =
                data ? YString::stringWithData(data, YStringEncodingUTF8) : YString::string();
            result->setObjectForKey(value, part->name());
        }
    }
    return result;
}

YSmartPtr<YString> YHTTPRequest::description() {
    YSmartPtr<YData> bytes = serializedData(false);
    if (!bytes)
        return YSTR("YHTTPRequest");
    // Masking works on a private copy of the bytes and comes before the conversion to a YString,
    // so the credentials do not enter the returned text.
    std::string text(reinterpret_cast<const char*>(bytes->bytes()), bytes->length());
    hideCredentials(&text);
    YSmartPtr<YString> description = YString::stringWithBytes(text.data(), text.size(), YStringEncodingUTF8);
    if (!description)
        return YSTR("YHTTPRequest");
    return description;
}

YSmartPtr<YObject> YHTTPRequest::copy() {
    // m_header is never null, so the constructor copies it without deriving "Host" again. The new
    // request has its own header and parts array and shares the URL, the body and the individual
    // parts.
    return request(m_url, m_method, m_version, m_header, m_body, m_parts);
}

YSmartPtr<YObject> YHTTPRequest::mutableCopy() {
    return YMutableHTTPRequest::request(m_url, m_method, m_version, m_header, m_body, m_parts);
}
