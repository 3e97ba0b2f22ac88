#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YStringEncoding.h"

#include "foundation/YData.h"
#include "foundation/YMutableString.h"
#include "modules/HTTPProto/YHTTPHeader.h"

class YHTTPMessage;

// One HTTP response: status code, reason, version, header (always present, its own copy) and a
// body given as text (UTF-8 on the wire) or as bytes; setting one kind of body drops the other.
// Serializing writes the status line with the table phrase of the code (not the stored reason),
// "Content-Length" for a body, then the response's own fields.
//
// Threads: built on one thread, then handed over and only read.
Y_STATICS(YHTTPResponse);

class YHTTPResponse : public YInherits<YObject, YHTTPResponse_statics::typeNameVal> {
public:
    // Null reason: reasonPhrase(statusCode); null version: "HTTP/1.1"; null header: a new empty
    // one; a given header is copied.
    YHTTPResponse(int32_t statusCode, YString* reason, YString* version, YHTTPHeader* header);

    static YSmartPtr<YHTTPResponse> responseWithStatus(int32_t statusCode,
                                                       YString* reason = nullptr,
                                                       YString* version = nullptr,
                                                       YHTTPHeader* header = nullptr);
    // 200 "OK" "HTTP/1.1", empty header.
    static YSmartPtr<YHTTPResponse> response();
    static YSmartPtr<YHTTPResponse> responseWithText(YString* text, int32_t statusCode = 200);
    // Sets "Content-Type" to contentType and the data body to data.
    static YSmartPtr<YHTTPResponse> responseWithData(YData* data, YString* contentType, int32_t statusCode);
    // Status, reason, version and a copy of the header of a parsed message (its body is not
    // taken); null for a null message.
    static YSmartPtr<YHTTPResponse> responseFromMessage(YHTTPMessage* message);

    // Drops the data body, creates the text body when there is none and appends text.
    void appendText(YString* text);
    // Drops the text body and stores data (retained).
    void setBodyData(YData* data);

    int32_t statusCode() const { return m_statusCode; }
    void setStatusCode(int32_t statusCode) { m_statusCode = statusCode; }
    YSmartPtr<YString> reason() const { return m_reason; }
    YSmartPtr<YString> version() const { return m_version; }
    void setVersion(YString* version);
    YSmartPtr<YHTTPHeader> header() const { return m_header; }
    YSmartPtr<YMutableString> textBody() const { return m_textBody; }
    YSmartPtr<YData> dataBody() const { return m_dataBody; }

    // The standard phrase of a status code, "Unknown" outside the table.
    static YSmartPtr<YString> reasonPhrase(int32_t statusCode);

    YSmartPtr<YData> serializedData();

    // The serialized bytes as UTF-8 text; null when they do not decode.
    YSmartPtr<YString> description() override;

private:
    int32_t m_statusCode;
    YSmartPtr<YString> m_version;
    YSmartPtr<YString> m_reason;
    YStringEncoding m_textEncoding = YStringEncodingUTF8;
    YSmartPtr<YHTTPHeader> m_header;
    YSmartPtr<YMutableString> m_textBody;
    YSmartPtr<YData> m_dataBody;
};
