#pragma once

#include "modules/HTTPProto/YHTTPRequest.h"

class YMIMENode;

// A request that can be changed after it is built. Its type query answers both class names.
// The header is changed in place through header().
Y_STATICS(YMutableHTTPRequest);

class YMutableHTTPRequest : public YInherits<YHTTPRequest, YMutableHTTPRequest_statics::typeNameVal> {
public:
    // As YHTTPRequest's, but "Host" is always set from the URL, replacing one in a given header.
    YMutableHTTPRequest(YURL* url,
                        YString* method,
                        YString* version,
                        YHTTPHeader* header,
                        YData* body,
                        YArray* parts);

    static YSmartPtr<YMutableHTTPRequest> request(YURL* url,
                                                  YString* method,
                                                  YString* version,
                                                  YHTTPHeader* header,
                                                  YData* body,
                                                  YArray* parts);
    // "GET", "HTTP/1.1", new header with "Host".
    static YSmartPtr<YMutableHTTPRequest> requestWithURL(YURL* url);

    // Does not touch "Host".
    void setURL(YURL* url);
    void setMethod(YString* method);
    void setVersion(YString* version);
    // Stores the array itself (null drops the parts).
    void setParts(YMutableArray* parts);
    // Creates the parts array on first use, then appends.
    void addPart(YMIMENode* part);
    // Stores the data; when "Content-Type" is "multipart/form-data; boundary=..." and the data
    // splits with that boundary, the parts become the split parts (else they stay as they were).
    void setBody(YData* data);
};
