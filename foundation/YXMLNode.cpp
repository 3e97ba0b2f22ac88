/*
 * Holds the fields of an XML tree and turns the tree into text or bytes. Each serialising call
 * makes a fresh emitter, runs writeBody() on it and takes the result; the document versions put
 * the declaration in front. writeBody() recurses through the children's XMLString(), so its depth
 * follows the nesting of the tree.
 */
#include "foundation/YXMLNode.h"

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"
#include "foundation/YXMLEmitter.h"

// ---- YXMLNode ----

YXMLNode::~YXMLNode() = default;

YSmartPtr<YString> YXMLNode::XMLString() {
    // The call is virtual, so on a document this also yields the declaration.
    return XMLStringWithEncoding(YStringEncodingUTF8);
}

YSmartPtr<YString> YXMLNode::XMLStringWithEncoding(YStringEncoding encoding) {
    YSmartPtr<YXMLEmitter> emitter = YXMLEmitter::emitterWithEncoding(encoding);
    writeBody(emitter);
    return emitter->string();
}

YSmartPtr<YData> YXMLNode::XMLDataWithEncoding(YStringEncoding encoding) {
    YSmartPtr<YXMLEmitter> emitter = YXMLEmitter::emitterWithEncoding(encoding);
    writeBody(emitter);
    return emitter->data();
}

void YXMLNode::writeBody(YXMLEmitter* emitter) {
    emitter->startElement(m_name, m_attributes, false);
    if (m_children) {
        YArrayIterator it(m_children);
        while (YSmartPtr<YObject> child = it.nextObject()) {
            // The child's string is already escaped, so it goes in raw; writeText() would turn its
            // "&lt;" into "&amp;lt;". Array entries that are not nodes are skipped.
            if (YXMLNode* node = yQuery<YXMLNode>(child.get()))
                emitter->writeRaw(node->XMLString());
        }
    }
    // Text has no position among the children: a node with text "xy" and a child b is written as
    // <a><b></b>xy</a>. Null text adds nothing.
    emitter->writeText(m_text);
    emitter->endElement(m_name);
}

YSmartPtr<YString> YXMLNode::name() const {
    return m_name;
}

YSmartPtr<YString> YXMLNode::text() const {
    return m_text;
}

YSmartPtr<YMutableDictionary> YXMLNode::attributes() const {
    return m_attributes;
}

YSmartPtr<YMutableArray> YXMLNode::children() const {
    return m_children;
}

void YXMLNode::setName(YString* name) {
    m_name = name;
}

void YXMLNode::setText(YString* text) {
    m_text = text;
}

void YXMLNode::setAttributes(YMutableDictionary* attributes) {
    m_attributes = attributes;
}

void YXMLNode::setChildren(YMutableArray* children) {
    m_children = children;
}

// ---- YXMLElement ----

YXMLElement::YXMLElement() {
    // Both containers exist from the start, so the parser can add to them without a null check.
    m_attributes = YMutableDictionary::dictionary();
    m_children = YMutableArray::array();
}

YSmartPtr<YXMLElement> YXMLElement::element() {
    return YSmartPtr<YXMLElement>(new YXMLElement());
}

YSmartPtr<YXMLElement> YXMLElement::elementWithName(YString* name) {
    YSmartPtr<YXMLElement> element(new YXMLElement());
    element->setName(name);
    return element;
}

YSmartPtr<YString> YXMLElement::description() {
    YSmartPtr<YMutableString> text = YMutableString::string();
    text->appendUTF8Format("%N%N", m_name.get(), m_attributes.get());
    if (m_text)
        text->appendString(m_text);
    text->appendUTF8Format("%N", m_children.get());
    return text;
}

// ---- YXMLDocument ----

YSmartPtr<YXMLDocument> YXMLDocument::documentWithRootElement(YXMLElement* root) {
    YSmartPtr<YXMLDocument> document(new YXMLDocument());
    // With a null root the document keeps the empty containers its base constructor made.
    // Otherwise they are replaced by the root's own; a later setter call on either object does not
    // reach the other.
    if (root) {
        document->setName(root->name());
        document->setAttributes(root->attributes());
        document->setChildren(root->children());
        document->setText(root->text());
    }
    return document;
}

YSmartPtr<YString> YXMLDocument::XMLStringWithEncoding(YStringEncoding encoding) {
    YSmartPtr<YXMLEmitter> emitter = YXMLEmitter::emitterWithEncoding(encoding);
    // Must precede the body, since XML allows the declaration only at the very start.
    emitter->writeHeader();
    writeBody(emitter);
    return emitter->string();
}

YSmartPtr<YData> YXMLDocument::XMLDataWithEncoding(YStringEncoding encoding) {
    YSmartPtr<YXMLEmitter> emitter = YXMLEmitter::emitterWithEncoding(encoding);
    emitter->writeHeader();
    writeBody(emitter);
    return emitter->data();
}
