/*
 * Builds HTTP responses and turns them into bytes through a temporary YHTTPMessage. The factories
 * go through responseWithStatus into one constructor, which supplies defaults and copies the
 * header. A body is held either as growing text or as data, and setting one form drops the other,
 * so serializedData has a single source for it. The response's own header fields are laid over the
 * message last and therefore decide the outcome.
 */
#include "modules/HTTPProto/YHTTPResponse.h"

#include "foundation/YConstantString.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"
#include "modules/HTTPProto/YHTTPHeader.h"
#include "modules/HTTPProto/YHTTPMessage.h"

YHTTPResponse::YHTTPResponse(int32_t statusCode, YString* reason, YString* version, YHTTPHeader* header)
    : m_statusCode(statusCode) {
    m_version = version ? YSmartPtr<YString>(version) : YSTR("HTTP/1.1");
    // Without a reason the phrase is looked up from the status code, so 404 gives "Not Found".
    m_reason = reason ? YSmartPtr<YString>(reason) : reasonPhrase(statusCode);
    m_header = header ? header->headerCopy() : YHTTPHeader::header();
}

YSmartPtr<YHTTPResponse> YHTTPResponse::responseWithStatus(int32_t statusCode,
                                                           YString* reason,
                                                           YString* version,
                                                           YHTTPHeader* header) {
    return YSmartPtr<YHTTPResponse>(new YHTTPResponse(statusCode, reason, version, header));
}

YSmartPtr<YHTTPResponse> YHTTPResponse::response() {
    return responseWithStatus(200, YSTR("OK"), nullptr, nullptr);
}

YSmartPtr<YHTTPResponse> YHTTPResponse::responseWithText(YString* text, int32_t statusCode) {
    YSmartPtr<YHTTPResponse> response = responseWithStatus(statusCode);
    response->appendText(text);
    return response;
}

YSmartPtr<YHTTPResponse> YHTTPResponse::responseWithData(YData* data,
                                                         YString* contentType,
                                                         int32_t statusCode) {
    YSmartPtr<YHTTPResponse> response = responseWithStatus(statusCode);
    // Written straight into the response's own header, from where serializedData carries it into
    // the message.
    response->m_header->setContentType(contentType);
    response->setBodyData(data);
    return response;
}

YSmartPtr<YHTTPResponse> YHTTPResponse::responseFromMessage(YHTTPMessage* message) {
    if (!message)
        return nullptr;
    // Takes the status line values and, through the constructor, a copy of the header; both body
    // fields stay empty.
    YSmartPtr<YHTTPResponse> response =
        responseWithStatus(message->statusCode(), message->reason(), message->version(), message->header());
    return response;
}

void YHTTPResponse::appendText(YString* text) {
    // Text and data exclude each other: appending text discards data set earlier. Repeated calls
    // add to the same string, created on first use.
    m_dataBody = nullptr;
    if (!m_textBody)
        m_textBody = YMutableString::string();
    m_textBody->appendString(text);
}

void YHTTPResponse::setBodyData(YData* data) {
    // Drops text collected so far. Passing null therefore leaves the response without a body.
    m_textBody = nullptr;
    m_dataBody = data;
}

void YHTTPResponse::setVersion(YString* version) {
    m_version = version;
}

YSmartPtr<YString> YHTTPResponse::reasonPhrase(int32_t statusCode) {
    switch (statusCode) {
        case 101:
            return YSTR("Switching Protocols");
        case 200:
            return YSTR("OK");
        case 206:
            return YSTR("Partial Content");
        case 301:
            return YSTR("Moved Permanently");
        case 302:
            return YSTR("Found");
        case 307:
            return YSTR("Temporary Redirect");
        case 400:
            return YSTR("Bad Request");
        case 401:
            return YSTR("Unauthorized");
        case 403:
            return YSTR("Forbidden");
        case 404:
            return YSTR("Not Found");
        case 408:
            return YSTR("Request Timeout");
        case 411:
            return YSTR("Length Required");
        case 500:
            return YSTR("Internal Server Error");
        case 501:
            return YSTR("Not Implemented");
        case 502:
            return YSTR("Bad Gateway");
        case 503:
            return YSTR("Service Unavailable");
        case 504:
            return YSTR("Gateway Timeout");
        case 505:
            return YSTR("HTTP Version Not Supported");
        default:
            // A code without a case, such as 418, still gets a phrase, so callers need not handle
            // null.
            return YSTR("Unknown");
    }
}

YSmartPtr<YData> YHTTPResponse::serializedData() {
    YSmartPtr<YHTTPMessage> message =
        YHTTPMessage::responseMessage(m_statusCode, reasonPhrase(m_statusCode), m_version);
    YSmartPtr<YHTTPHeader> header = message->header();
    YSmartPtr<YData> body;
    // Empty text counts as no body and adds no "Content-Length", whereas a data object of length 0
    // does count and gives "Content-Length: 0".
    if (m_dataBody)
        body = m_dataBody;
    else if (m_textBody && m_textBody->length() > 0)
        body = m_textBody->dataUsingEncoding(m_textEncoding);
    if (body) {
        message->setBody(body);
        // The length is taken from the encoded bytes and not from the text, whose character count
        // can differ.
        header->setContentLength(static_cast<int64_t>(body->length()));
    }
    // Copies the response's fields one by one instead of replacing the message's header, which
    // would lose the length just set. Because this runs last, a "Content-Length" in the response's
    // own header wins over the computed one.
    YDictionaryIterator it(m_header->dictionary(), kYDictionaryIterateKeys);
    while (YSmartPtr<YObject> key = it.nextObject()) {
        YString* name = yQuery<YString>(key.get());
        if (name)
            header->setValue(m_header->valueForName(name), name);
    }
    return message->serializedData();
}

YSmartPtr<YString> YHTTPResponse::description() {
    YSmartPtr<YData> bytes = serializedData();
    // Callers must be ready for null: it comes back when there are no bytes, and also when the
    // bytes, body included, do not decode as UTF-8.
    return bytes ? YString::stringWithData(bytes, YStringEncodingUTF8) : nullptr;
}
