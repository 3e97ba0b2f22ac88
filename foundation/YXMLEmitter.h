#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YStringEncoding.h"

class YData;
class YDictionary;
class YMutableString;
class YString;

// Writes XML text into a string. The encoding (a string encoding number) names the declaration's
// encoding and is the one data() converts to. One thread at a time.
//
// Text and attribute values are escaped so that what is written parses back to the same values:
// text gets "&amp;", "&lt;", "&gt;" (and "&#13;" for a carriage return, which a parser would
// otherwise turn into a line feed); attribute values, which are quoted with "'", also get "&apos;"
// and character references for tab, line feed and carriage return. Names are written unchanged.
Y_STATICS(YXMLEmitter);

class YXMLEmitter final : public YInherits<YObject, YXMLEmitter_statics::typeNameVal> {
public:
    static YSmartPtr<YXMLEmitter> emitterWithEncoding(YStringEncoding encoding);

    // The name of the encoding number as it appears in the declaration: "iso-8859-1", "utf-16",
    // "utf-32" or "utf-8".
    static const char* encodingName(YStringEncoding encoding);

    // "<?xml version=\"1.0\" encoding=\"...\"?>\n".
    void writeHeader();
    // "<", the name, " key='value'" for each string key in the dictionary's order (attributes may
    // be null), "/" when self-closing, ">".
    void startElement(YString* name, YDictionary* attributes, bool selfClosing);
    // "</", the name, ">".
    void endElement(YString* name);
    // A start tag (not self-closing) directly followed by the end tag.
    void writeElement(YString* name, YDictionary* attributes);
    // The text escaped.
    void writeText(YString* text);
    // The text unchanged.
    void writeRaw(YString* text);

    // The output written so far (the emitter's own string, retained).
    YSmartPtr<YMutableString> string() const;
    // The output as bytes in the emitter's encoding; null when it has no form in it.
    YSmartPtr<YData> data() const;

    YStringEncoding encoding() const { return m_encoding; }

private:
    explicit YXMLEmitter(YStringEncoding encoding);

    YSmartPtr<YMutableString> m_output;
    YStringEncoding m_encoding;
};
