// Writing XML text: tags, attributes and their escaping, text escaping, the declaration's encoding
// names and the conversion to bytes.
#include "foundation/YXMLEmitter.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"

namespace {

// Null text becomes a visible marker, so a failed conversion cannot pass for an empty string.
std::string xmlEmitterUtf8(YString* string) {
    const char* text = YString::UTF8String(string);
    return text ? text : "<null>";
}

YSmartPtr<YString> xmlEmitterStr(const char* text) {
    return YString::stringWithUTF8String(text);
}

TEST(YXMLEmitterTest, DeclarationNamesTheEncoding) {
    struct Row {
        const char* name;
        uint32_t encoding;
        const char* expected;
    };
    // Big- and little-endian variants share one name, since the declaration does not state byte
    // order. Codes without a name of their own, such as 12345, fall back to utf-8.
    const Row rows[] = {
        {"ascii", 1, "iso-8859-1"},
        {"utf-8", 4, "utf-8"},
        {"host utf-16 falls back", 10, "utf-8"},
        {"utf-16 big-endian", 0x90000100u, "utf-16"},
        {"utf-16 little-endian", 0x94000100u, "utf-16"},
        {"utf-32", 0x8C000100u, "utf-32"},
        {"utf-32 big-endian", 0x98000100u, "utf-32"},
        {"utf-32 little-endian", 0x9C000100u, "utf-32"},
        {"unknown", 12345, "utf-8"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new emitter for each row keeps the comparison exact, because string() returns
        // everything written so far.
        YSmartPtr<YXMLEmitter> emitter =
            YXMLEmitter::emitterWithEncoding(static_cast<YStringEncoding>(row.encoding));
        emitter->writeHeader();
        EXPECT_EQ(xmlEmitterUtf8(emitter->string()),
                  std::string("<?xml version=\"1.0\" encoding=\"") + row.expected + "\"?>\n");
    }
}

TEST(YXMLEmitterTest, TagsAndAttributes) {
    YSmartPtr<YXMLEmitter> emitter = YXMLEmitter::emitterWithEncoding(YStringEncodingUTF8);
    YSmartPtr<YMutableDictionary> attributes = YMutableDictionary::dictionary();
    // The value comes first and the key second, so this yields sparkle:version='24700'.
    attributes->setObjectForKey(xmlEmitterStr("24700"), xmlEmitterStr("sparkle:version"));
    // The last argument closes the tag at once with "/>", so no endElement call follows. With
    // false, as for "a" below, the caller must end the element itself.
    emitter->startElement(xmlEmitterStr("enclosure"), attributes, true);
    emitter->startElement(xmlEmitterStr("a"), nullptr, false);
    // writeElement emits both tags even with null content, giving <b></b> and not <b/>.
    emitter->writeElement(xmlEmitterStr("b"), nullptr);
    emitter->endElement(xmlEmitterStr("a"));
    EXPECT_EQ(xmlEmitterUtf8(emitter->string()), "<enclosure sparkle:version='24700'/><a><b></b></a>");
}

TEST(YXMLEmitterTest, AttributeValuesAreEscapedForSingleQuotes) {
    YSmartPtr<YXMLEmitter> emitter = YXMLEmitter::emitterWithEncoding(YStringEncodingUTF8);
    YSmartPtr<YMutableDictionary> attributes = YMutableDictionary::dictionary();
    // Attributes are written between single quotes, so the apostrophe must be escaped while double
    // quotes pass through. Tab, newline and carriage return become &#9;, &#10; and &#13;, because
    // an XML parser would otherwise normalize them to spaces.
    attributes->setObjectForKey(xmlEmitterStr("it's <&> \"q\"\t\n\r"), xmlEmitterStr("v"));
    emitter->startElement(xmlEmitterStr("a"), attributes, true);
    EXPECT_EQ(xmlEmitterUtf8(emitter->string()), "<a v='it&apos;s &lt;&amp;&gt; \"q\"&#9;&#10;&#13;'/>");
}

TEST(YXMLEmitterTest, NonStringKeysAreSkippedAndNonStringValuesWriteNothing) {
    YSmartPtr<YXMLEmitter> emitter = YXMLEmitter::emitterWithEncoding(YStringEncodingUTF8);
    YSmartPtr<YMutableDictionary> attributes = YMutableDictionary::dictionary();
    // Here the dictionary is the key, so the whole attribute is dropped. In the next call it is
    // the value, and the key survives with an empty value: k=''.
    attributes->setObjectForKey(xmlEmitterStr("x"), YMutableDictionary::dictionary());
    attributes->setObjectForKey(YMutableDictionary::dictionary(), xmlEmitterStr("k"));
    emitter->startElement(xmlEmitterStr("a"), attributes, false);
    EXPECT_EQ(xmlEmitterUtf8(emitter->string()), "<a k=''>");
}

TEST(YXMLEmitterTest, TextIsEscapedAndRawIsNot) {
    YSmartPtr<YXMLEmitter> emitter = YXMLEmitter::emitterWithEncoding(YStringEncodingUTF8);
    // Text escaping is narrower than attribute escaping: both kinds of quote and the newline stay
    // as they are, but a carriage return still becomes &#13;, since parsers turn a bare one into a
    // newline.
    emitter->writeText(xmlEmitterStr("a&b<c>d\"e'f\rg\n"));
    emitter->writeRaw(xmlEmitterStr("<raw&>"));
    // Null text is accepted and adds nothing, so the output ends right after the raw part.
    emitter->writeText(nullptr);
    EXPECT_EQ(xmlEmitterUtf8(emitter->string()), "a&amp;b&lt;c&gt;d\"e'f&#13;g\n<raw&>");
}

TEST(YXMLEmitterTest, DataConvertsToTheEncoding) {
    YSmartPtr<YXMLEmitter> emitter = YXMLEmitter::emitterWithEncoding(YStringEncodingUTF16LE);
    emitter->writeRaw(xmlEmitterStr("<a/>"));
    YSmartPtr<YData> data = emitter->data();
    ASSERT_TRUE(data);
    // The explicit length is needed because the literal holds NUL bytes; without it the string
    // would stop after "<". Four characters at two bytes each make 8, which also shows that no
    // byte order mark is written.
    const std::string expected("<\0a\0/\0>\0", 8);
    EXPECT_EQ(std::string(static_cast<const char*>(data->bytes()), data->length()), expected);
}

}  // namespace
