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

std::string utf8(YString* string) {
    const char* text = YString::UTF8String(string);
    return text ? text : "<null>";
}

YSmartPtr<YString> str(const char* text) {
    return YString::stringWithUTF8String(text);
}

TEST(YXMLEmitterTest, DeclarationNamesTheEncoding) {
    struct Row {
        const char* name;
        uint32_t encoding;
        const char* expected;
    };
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
        YSmartPtr<YXMLEmitter> emitter =
            YXMLEmitter::emitterWithEncoding(static_cast<YStringEncoding>(row.encoding));
        emitter->writeHeader();
        EXPECT_EQ(utf8(emitter->string()),
                  std::string("<?xml version=\"1.0\" encoding=\"") + row.expected + "\"?>\n");
    }
}

TEST(YXMLEmitterTest, TagsAndAttributes) {
    YSmartPtr<YXMLEmitter> emitter = YXMLEmitter::emitterWithEncoding(YStringEncodingUTF8);
    YSmartPtr<YMutableDictionary> attributes = YMutableDictionary::dictionary();
    attributes->setObjectForKey(str("24700"), str("sparkle:version"));
    emitter->startElement(str("enclosure"), attributes, true);
    emitter->startElement(str("a"), nullptr, false);
    emitter->writeElement(str("b"), nullptr);
    emitter->endElement(str("a"));
    EXPECT_EQ(utf8(emitter->string()), "<enclosure sparkle:version='24700'/><a><b></b></a>");
}

TEST(YXMLEmitterTest, AttributeValuesAreEscapedForSingleQuotes) {
    YSmartPtr<YXMLEmitter> emitter = YXMLEmitter::emitterWithEncoding(YStringEncodingUTF8);
    YSmartPtr<YMutableDictionary> attributes = YMutableDictionary::dictionary();
    attributes->setObjectForKey(str("it's <&> \"q\"\t\n\r"), str("v"));
    emitter->startElement(str("a"), attributes, true);
    EXPECT_EQ(utf8(emitter->string()), "<a v='it&apos;s &lt;&amp;&gt; \"q\"&#9;&#10;&#13;'/>");
}

TEST(YXMLEmitterTest, NonStringKeysAreSkippedAndNonStringValuesWriteNothing) {
    YSmartPtr<YXMLEmitter> emitter = YXMLEmitter::emitterWithEncoding(YStringEncodingUTF8);
    YSmartPtr<YMutableDictionary> attributes = YMutableDictionary::dictionary();
    attributes->setObjectForKey(str("x"), YMutableDictionary::dictionary());
    attributes->setObjectForKey(YMutableDictionary::dictionary(), str("k"));
    emitter->startElement(str("a"), attributes, false);
    EXPECT_EQ(utf8(emitter->string()), "<a k=''>");
}

TEST(YXMLEmitterTest, TextIsEscapedAndRawIsNot) {
    YSmartPtr<YXMLEmitter> emitter = YXMLEmitter::emitterWithEncoding(YStringEncodingUTF8);
    emitter->writeText(str("a&b<c>d\"e'f\rg\n"));
    emitter->writeRaw(str("<raw&>"));
    emitter->writeText(nullptr);
    EXPECT_EQ(utf8(emitter->string()), "a&amp;b&lt;c&gt;d\"e'f&#13;g\n<raw&>");
}

TEST(YXMLEmitterTest, DataConvertsToTheEncoding) {
    YSmartPtr<YXMLEmitter> emitter = YXMLEmitter::emitterWithEncoding(YStringEncodingUTF16LE);
    emitter->writeRaw(str("<a/>"));
    YSmartPtr<YData> data = emitter->data();
    ASSERT_TRUE(data);
    const std::string expected("<\0a\0/\0>\0", 8);
    EXPECT_EQ(std::string(static_cast<const char*>(data->bytes()), data->length()), expected);
}

}  // namespace
