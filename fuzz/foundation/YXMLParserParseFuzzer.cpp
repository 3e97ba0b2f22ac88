// Parses arbitrary bytes as XML; a document that parses is written back as UTF-8, parsed again and
// must give the same tree (names, attributes, texts, children in order).
#include <cstdint>
#include <cstdlib>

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
    if (again->parse() != 0)
        std::abort();
    if (!sameTree(first, again->rootElement()))
        std::abort();
    return 0;
}
