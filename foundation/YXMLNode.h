#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YStringEncoding.h"

class YData;
class YMutableArray;
class YMutableDictionary;
class YString;
class YXMLEmitter;

// The XML document model: YXMLNode holds an element's name, text, attributes and children;
// YXMLElement is the class that is instantiated; YXMLDocument is the root of a parsed tree.
//
// Ownership: a node holds one reference to each of its four fields (any may be null). No node
// refers back to its parent. Nodes have no lock: a tree is built on one thread and handed over.
Y_STATICS(YXMLNode);
Y_STATICS(YXMLElement);
Y_STATICS(YXMLDocument);

class YXMLNode : public YInherits<YObject, YXMLNode_statics::typeNameVal> {
public:
    ~YXMLNode() override;

    // Slot 11: slot 12 with UTF-8.
    virtual YSmartPtr<YString> XMLString();
    // Slot 12: the node as XML text: start tag with the attributes, every child's XMLString, the
    // node's own text (escaped) after the children, end tag.
    virtual YSmartPtr<YString> XMLStringWithEncoding(YStringEncoding encoding);
    // Slot 13: slot 12's text as bytes in the encoding; null when the text has no form in it.
    virtual YSmartPtr<YData> XMLDataWithEncoding(YStringEncoding encoding);

    // The name exactly as written, namespace prefix included.
    YSmartPtr<YString> name() const;
    // Every run of character data directly inside the element, in document order; null when none.
    YSmartPtr<YString> text() const;
    // Attribute name to value, both strings.
    YSmartPtr<YMutableDictionary> attributes() const;
    // The child elements in document order.
    YSmartPtr<YMutableArray> children() const;

    // Each setter retains the new object and releases the old one.
    void setName(YString* name);
    void setText(YString* text);
    void setAttributes(YMutableDictionary* attributes);
    void setChildren(YMutableArray* children);

protected:
    YXMLNode() = default;

    // Start tag, children, text and end tag into the emitter.
    void writeBody(YXMLEmitter* emitter);

    YSmartPtr<YString> m_name;
    YSmartPtr<YString> m_text;
    YSmartPtr<YMutableDictionary> m_attributes;
    YSmartPtr<YMutableArray> m_children;
};

class YXMLElement : public YInherits<YXMLNode, YXMLElement_statics::typeNameVal> {
public:
    // No name, no text, an empty attributes dictionary and an empty children array.
    static YSmartPtr<YXMLElement> element();
    // The same with a name.
    static YSmartPtr<YXMLElement> elementWithName(YString* name);

    // The name, the attributes' description, the text when there is one and the children's
    // description, with nothing between them.
    YSmartPtr<YString> description() override;

protected:
    YXMLElement();
};

class YXMLDocument final : public YInherits<YXMLElement, YXMLDocument_statics::typeNameVal> {
public:
    // A document that shares the root element's name, attributes dictionary and children array
    // (the same objects, so children added to the element later appear in the document) and takes
    // its text as it stands now.
    static YSmartPtr<YXMLDocument> documentWithRootElement(YXMLElement* root);

    // Slots 12 and 13 with the XML declaration first.
    YSmartPtr<YString> XMLStringWithEncoding(YStringEncoding encoding) override;
    YSmartPtr<YData> XMLDataWithEncoding(YStringEncoding encoding) override;

private:
    YXMLDocument() = default;
};
