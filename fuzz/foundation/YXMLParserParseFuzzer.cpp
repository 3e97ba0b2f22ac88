// Parses arbitrary bytes as XML; a document that parses is written back as UTF-8, parsed again and
// must give the same tree (names, attributes, texts, children in order).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YDictionary.h"
#include "foundation/YString.h"
#include "foundation/YXMLNode.h"
#include "foundation/YXMLParser.h"

namespace {

bool sameTree(YXMLNode* a, YXMLNode* b) {
    if (!a || !b)
        return a == b;
    if (!YString::isEqualStrings(a->name(), b->name()) || !YString::isEqualStrings(a->text(), b->text()))
        return false;
    if (!YObject::isEqualObjects(a->attributes(), b->attributes()))
        return false;
    const uint64_t count = a->children()->count();
    if (count != b->children()->count())
        return false;
    for (uint64_t i = 0; i < count; ++i) {
        if (!sameTree(a->children()->objectAtIndexAs<YXMLNode>(i),
                      b->children()->objectAtIndexAs<YXMLNode>(i)))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    consoleLogLevel = 0;
    YSmartPtr<YXMLParser> parser = YXMLParser::parserWithData(YData::dataWithBytes(data, size));
    if (parser->parse() != 0)
        return 0;
    YSmartPtr<YXMLDocument> first = parser->rootElement();
    if (!first)
        std::abort();
    YSmartPtr<YData> written = first->XMLDataWithEncoding(YStringEncodingUTF8);
    if (!written)
        std::abort();
    YSmartPtr<YXMLParser> again = YXMLParser::parserWithData(written);
    if (again->parse() != 0) {
        // expat's decoders disagree on some names: characters of the Latin-1 range such as U+00B5
        // are name characters in a UTF-16 (or Latin-1) document and not in a UTF-8 one. The same
        // tree written as UTF-16 must then parse back.
        YSmartPtr<YString> written8 = YString::stringWithData(written, YStringEncodingUTF8);
        if (!written8)
            std::abort();
        std::string text = written8->UTF8String();
        const std::string declared = "encoding=\"utf-8\"";
        const size_t at = text.find(declared);
        if (at != std::string::npos)
            text.replace(at, declared.size(), "encoding=\"utf-16\"");
        YSmartPtr<YString> body = YString::stringWithUTF8String(text.c_str());
        YSmartPtr<YData> units = body ? body->dataUsingEncoding(YStringEncodingUTF16LE) : nullptr;
        if (!units)
            std::abort();
        YSmartPtr<YMutableData> utf16 = YMutableData::data();
        const uint8_t bom[2] = {0xff, 0xfe};
        utf16->appendBytes(bom, sizeof bom);
        utf16->appendData(units);
        again = YXMLParser::parserWithData(utf16);
        if (again->parse() != 0)
            std::abort();
    }
    if (!sameTree(first, again->rootElement()))
        std::abort();
    return 0;
}
