/*
 * Builds XML by appending to one in-memory string that every write method shares. Text and
 * attribute values pass through the escaping helper, while names and raw text go in directly. The
 * encoding does not affect the string being built; it matters only for the declaration and for the
 * conversion in data(). Callers keep the order: header first, and an end tag for each start tag
 * that is not self-closing.
 */
#include "foundation/YXMLEmitter.h"

#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"

namespace {

// The replacement of one unit, or null when it is written as it is.
const char* escapeFor(char16_t unit, bool attribute) {
    // A double quote needs no case because attribute values are quoted with apostrophes.
    switch (unit) {
        case u'&':
            return "&amp;";
        case u'<':
            return "&lt;";
        case u'>':
            return "&gt;";
        case u'\r':
            return "&#13;";
        case u'\'':
            return attribute ? "&apos;" : nullptr;
        case u'\t':
            return attribute ? "&#9;" : nullptr;
        case u'\n':
            return attribute ? "&#10;" : nullptr;
        default:
            return nullptr;
    }
}

// Appends text with the escapes above, copying the stretches between them in one piece.
void appendEscaped(YMutableString* output, YString* text, bool attribute) {
    if (!text)
        return;
    const char16_t* units = text->characters();
    const uint64_t length = text->length();
    // `start` is the first unit not yet written. For "a<b" the loop stops at index 1, copies "a",
    // appends "&lt;" and sets `start` to 2; the copy after the loop then writes "b".
    uint64_t start = 0;
    for (uint64_t i = 0; i < length; ++i) {
        const char* replacement = escapeFor(units[i], attribute);
        if (!replacement)
            continue;
        if (i > start)
            output->appendCharacters(units + start, i - start);
        output->appendUTF8(replacement);
        start = i + 1;
    }
    if (length > start)
        output->appendCharacters(units + start, length - start);
}

}  // namespace

YXMLEmitter::YXMLEmitter(YStringEncoding encoding)
    : m_output(YMutableString::string()), m_encoding(encoding) {}

YSmartPtr<YXMLEmitter> YXMLEmitter::emitterWithEncoding(YStringEncoding encoding) {
    return YSmartPtr<YXMLEmitter>(new YXMLEmitter(encoding));
}

const char* YXMLEmitter::encodingName(YStringEncoding encoding) {
    // Numbers without a case are declared as utf-8, whereas data() converts with the number
    // itself, so the two must be kept in agreement when an encoding is added.
    switch (static_cast<uint32_t>(encoding)) {
        case 1:
            return "iso-8859-1";
        case 0x8C000100u:
        case 0x98000100u:
        case 0x9C000100u:
            return "utf-32";
        case 0x90000100u:
        case 0x94000100u:
            return "utf-16";
        default:
            return "utf-8";
    }
}

void YXMLEmitter::writeHeader() {
    YSmartPtr<YString> name = YString::constantString(encodingName(m_encoding));
    m_output->appendUTF8Format("<?xml version=\"1.0\" encoding=\"%N\"?>\n", name.get());
}

void YXMLEmitter::startElement(YString* name, YDictionary* attributes, bool selfClosing) {
    m_output->appendCharacter(u'<');
    m_output->appendString(name);
    if (attributes) {
        YDictionaryIterator it(attributes, kYDictionaryIterateKeys);
        YSmartPtr<YObject> value;
        while (YSmartPtr<YObject> key = it.nextKey(value)) {
            // A key that is not a string drops the whole attribute. A value that is not a string
            // reaches appendEscaped as null and leaves an empty one, key=''.
            YString* keyString = yQuery<YString>(key.get());
            if (!keyString)
                continue;
            m_output->appendCharacter(u' ');
            m_output->appendString(keyString);
            m_output->appendUTF8("='");
            appendEscaped(m_output, yQuery<YString>(value.get()), true);
            m_output->appendCharacter(u'\'');
        }
    }
    if (selfClosing)
        m_output->appendCharacter(u'/');
    m_output->appendCharacter(u'>');
}

void YXMLEmitter::endElement(YString* name) {
    m_output->appendUTF8("</");
    m_output->appendString(name);
    m_output->appendCharacter(u'>');
}

void YXMLEmitter::writeElement(YString* name, YDictionary* attributes) {
    startElement(name, attributes, false);
    endElement(name);
}

void YXMLEmitter::writeText(YString* text) {
    appendEscaped(m_output, text, false);
}

// For markup that is already escaped, such as a child node's finished XML.
void YXMLEmitter::writeRaw(YString* text) {
    m_output->appendString(text);
}

// Later writes go into this same string, so a caller still holding it sees them.
YSmartPtr<YMutableString> YXMLEmitter::string() const {
    return m_output;
}

YSmartPtr<YData> YXMLEmitter::data() const {
    return m_output->dataUsingEncoding(m_encoding);
}
