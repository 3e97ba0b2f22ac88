#pragma once

#include "foundation/YInherits.h"

class YDictionary;
class YString;

// What a parser in delegate mode reports instead of building a tree. Called on the parsing thread
// with the parser's lock held; the arguments are valid for the call (retain what is kept).
class MXMLParserDelegate : public MObject {
public:
    Y_INTERFACE(MXMLParserDelegate, MObject);

    // Slot 6: an element started; attribute name to value, both strings.
    virtual void parserDidStartElement(YString* name, YDictionary* attributes) = 0;
    // Slot 7: an element ended.
    virtual void parserDidEndElement(YString* name) = 0;
    // Slot 8: a run of character data (one stretch of text may come in several runs).
    virtual void parserFoundCharacters(YString* text) = 0;
    // Slot 9: the parse failed; the parser's message text.
    virtual void parserErrorOccurred(YString* message) = 0;
};
