#pragma once

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YMutableString.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"
#include "foundation/YURL.h"
#include "modules/HTTPProto/YHTTPHeader.h"

class YHTTPMessage;

// One HTTP request as the system passes it around: URL, method ("GET" unless given), version
// ("HTTP/1.1" unless given), header (always present, the request's own copy), optional body bytes
// and optional multipart parts (YMIMENode). Serializing writes the bytes for a server, a proxy or a
// CONNECT tunnel through YHTTPMessage; it never changes the request itself.
//
// Threads: built on one thread, then handed over and only read (a connection serializes it on its
// own thread).
Y_STATICS(YHTTPRequest);

class YHTTPRequest : public YInherits<YObject, YHTTPRequest_statics::typeNameVal> {
public:
    // With a header: keeps a mutable copy of it, unchanged. Without: a new header with "Host" (the
    // URL's host, and ":" port when the URL carries one). Body retained; parts array copied (the
    // parts themselves shared). Null method / version give "GET" / "HTTP/1.1".
    YHTTPRequest(YURL* url,
                 YString* method,
                 YString* version,
                 YHTTPHeader* header,
                 YData* body,
                 YArray* parts);

    static YSmartPtr<YHTTPRequest> request(YURL* url,
                                           YString* method,
                                           YString* version,
                                           YHTTPHeader* header,
                                           YData* body,
                                           YArray* parts);
    // method null gives "GET"; version "HTTP/1.1"; new header with "Host".
    static YSmartPtr<YHTTPRequest> requestWithURL(YURL* url, YString* method = nullptr);
    // A request from a parsed request message: URL from an absolute "http://" / "https://" target,
    // else "http://" + "Host" + target. Null for a null or response message, no "Host" for a
    // relative target, or a target that is no URL.
    static YSmartPtr<YHTTPRequest> requestFromMessage(YHTTPMessage* message);

    YSmartPtr<YURL> url() const { return m_url; }
    YSmartPtr<YString> method() const { return m_method; }
    YSmartPtr<YString> version() const { return m_version; }
    YSmartPtr<YHTTPHeader> header() const { return m_header; }
    YSmartPtr<YData> body() const { return m_body; }
    YSmartPtr<YMutableArray> parts() const { return m_parts; }

    // The request's bytes. Target: host ":" port for CONNECT (any case), the absolute URL with
    // forProxy, else the relative form. A body sets "Content-Length" unless the header already
    // holds a different positive length (then only logged); parts replace the body by a multipart
    // body with a new boundary and set "Content-Type" and "Content-Length".
    YSmartPtr<YData> serializedData(bool forProxy);

    // Form parameters from the query, a POST body without parts (as UTF-8) and the parts (a part
    // with a file name maps to itself, others to their text). A key without "=" maps to YNull.
    // Components whose escapes do not decode are kept as they stand.
    YSmartPtr<YMutableDictionary> parameters();
    // "+" to space, escapes lowered, then percent-decoded as UTF-8; null when that fails.
    static YSmartPtr<YString> decodeFormComponent(YString* component);

    // The serialized bytes for a server as UTF-8 text, or "YHTTPRequest" when they do not decode.
    YSmartPtr<YString> description() override;
    // A YHTTPRequest / YMutableHTTPRequest from the same fields.
    YSmartPtr<YObject> copy() override;
    YSmartPtr<YObject> mutableCopy() override;

protected:
    // setHost: put "Host" from the URL into the header even when one was given.
    YHTTPRequest(YURL* url,
                 YString* method,
                 YString* version,
                 YHTTPHeader* header,
                 YData* body,
                 YArray* parts,
                 bool setHost);
    void setHostFromURL();

    YSmartPtr<YURL> m_url;
    YSmartPtr<YString> m_method;
    YSmartPtr<YString> m_version;
    YSmartPtr<YHTTPHeader> m_header;
    YSmartPtr<YData> m_body;
    YSmartPtr<YMutableArray> m_parts;
};
