#pragma once

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YString.h"

// One part of a "multipart/form-data" body: its own small header (names in lower case, values as
// YString), a form field name, an optional file name and the part's bytes. The module also writes
// a list of parts as a body with a freshly drawn boundary and splits a received body into parts.
//
// Wire layout written, per part (the CRLF before "--" only from the second part on):
//   CRLF "--" boundary CRLF
//   "Content-Disposition: form-data; name=\"" name "\"" [ "; filename=\"" filename "\"" ] CRLF
//   "Content-Type: " content-type CRLF CRLF
//   data
// then CRLF "--" boundary "--" CRLF CRLF. Name and file name are written as they are.
//
// A received body is untrusted: splitting never reads outside it and answers null for anything
// malformed. Threads: a part is built on one thread and then only read.
Y_STATICS(YMIMENode);

class YMIMENode : public YInherits<YObject, YMIMENode_statics::typeNameVal> {
public:
    YMIMENode();

    // New empty part.
    static YSmartPtr<YMIMENode> node();
    // Data: text in UTF-8; "content-type" "text/plain; charset=utf-8"; name: name; no file name.
    static YSmartPtr<YMIMENode> textPart(YString* name, YString* text);

    // The header dictionary itself.
    YSmartPtr<YMutableDictionary> headers() const { return m_header; }
    // Stores value under name, unchanged (callers pass lower-case names).
    void setHeaderValue(YString* value, YString* name);
    // The value under exactly "content-type", or null.
    YSmartPtr<YString> contentType();
    void setContentType(YString* value);

    YSmartPtr<YData> data() const { return m_data; }
    // Stores data (retained), then derives name and file name from "content-disposition" (both null
    // without one): a name set before is lost.
    void setData(YData* data);
    YSmartPtr<YString> name() const { return m_name; }
    void setName(YString* name) { m_name = name; }
    YSmartPtr<YString> filename() const { return m_filename; }
    void setFilename(YString* filename) { m_filename = filename; }

    // The parameter of "content-disposition" whose element (split at ";", trimmed) begins with
    // parameterName: the element without the name, "=" and the first quote and without its last
    // character. Null without a disposition or a matching element; elements too short to hold the
    // name, "=" and two quotes are passed over.
    YSmartPtr<YString> dispositionParameter(YString* parameterName);

    // The body of parts (array of YMIMENode, each with data) and, in outBoundary (may be null), the
    // boundary drawn: 8 letters "a" to "y" found in no part's data.
    static YSmartPtr<YMutableData> multipartDataWithParts(YArray* parts, YSmartPtr<YString>* outBoundary);
    // The parts of a received body, or null when it does not parse (no partial result).
    static YSmartPtr<YMutableArray> partsFromMultipartData(YData* body, YString* boundary);
    // Fills part's header from CRLF-separated "name: value" lines of head; stops at an empty line,
    // a line without ":" or text without a further line break. Never fails.
    static void parseHead(YMIMENode* part, YString* head);

    // Parts have no copy: both answer null.
    YSmartPtr<YObject> copy() override;
    YSmartPtr<YObject> mutableCopy() override;

private:
    YSmartPtr<YMutableDictionary> m_header;
    YSmartPtr<YData> m_data;
    YSmartPtr<YString> m_name;
    YSmartPtr<YString> m_filename;
};
