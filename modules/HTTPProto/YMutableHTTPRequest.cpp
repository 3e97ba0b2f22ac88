/*
 * Adds setters to the request built by the base class. They replace single fields and leave the
 * others alone, except setBody(), which can also replace the parts by splitting the new data. It
 * reads the boundary from the header, so "Content-Type" must be set before the body; changing the
 * header later does not split again.
 */
#include "modules/HTTPProto/YMutableHTTPRequest.h"

#include "foundation/YArray.h"
#include "foundation/YConstantString.h"
#include "foundation/YData.h"
#include "foundation/YString.h"
#include "modules/HTTPProto/YHTTPHeader.h"
#include "modules/HTTPProto/YMIMENode.h"

YMutableHTTPRequest::YMutableHTTPRequest(YURL* url,
                                         YString* method,
                                         YString* version,
                                         YHTTPHeader* header,
                                         YData* body,
                                         YArray* parts)
    : YInherits(url, method, version, header, body, parts, true) {}

YSmartPtr<YMutableHTTPRequest> YMutableHTTPRequest::request(YURL* url,
                                                            YString* method,
                                                            YString* version,
                                                            YHTTPHeader* header,
                                                            YData* body,
                                                            YArray* parts) {
    return YSmartPtr<YMutableHTTPRequest>(new YMutableHTTPRequest(url, method, version, header, body, parts));
}

YSmartPtr<YMutableHTTPRequest> YMutableHTTPRequest::requestWithURL(YURL* url) {
    return request(url, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void YMutableHTTPRequest::setURL(YURL* url) {
    m_url = url;
}

void YMutableHTTPRequest::setMethod(YString* method) {
    m_method = method;
}

void YMutableHTTPRequest::setVersion(YString* version) {
    m_version = version;
}

void YMutableHTTPRequest::setParts(YMutableArray* parts) {
    m_parts = parts;
}

// Appends to the stored array, so an array given to setParts() earlier grows as well. m_body is
// not rebuilt.
void YMutableHTTPRequest::addPart(YMIMENode* part) {
    if (!part)
        return;
    if (!m_parts)
        m_parts = YMutableArray::array();
    m_parts->addObject(part);
}

void YMutableHTTPRequest::setBody(YData* data) {
    // Stored before any parsing, so the early returns below still leave the new body in place with
    // the old parts.
    m_body = data;
    YSmartPtr<YString> type = m_header->valueForName(YSTR("Content-Type"));
    if (!type)
        return;
    YRange semicolon = type->rangeOfString(YSTR(";"));
    if (semicolon.location == kYNotFound)
        return;
    YSmartPtr<YString> media = type->substringToIndex(semicolon.location);
    YSmartPtr<YString> parameters(
        type->substringFromIndex(semicolon.location + 1)->stringByTrimmingWhitespace());
    // The length is tested before the first 8 characters are taken. In "multipart/form-data;
    // boundary=abcdefgh" the semicolon is at 19, the trimmed parameters have 17 characters, and
    // the boundary is what starts at index 9, "abcdefgh".
    if (!media->isEqual(YSTR("multipart/form-data")) || parameters->length() < 8 ||
        !parameters->substringToIndex(8)->isEqual(YSTR("boundary")))
        return;
    // The character after "boundary" (normally "=") is passed over unseen.
    YSmartPtr<YString> boundary = parameters->length() > 9 ? parameters->substringFromIndex(9) : YSTR("");
    // Null data or data that does not parse gives null, which keeps the earlier parts.
    YSmartPtr<YMutableArray> parts = YMIMENode::partsFromMultipartData(data, boundary);
    if (parts)
        m_parts = parts;
}
