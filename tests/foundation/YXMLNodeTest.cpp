// The XML document model: fields and setters, type queries, descriptions, and how a node and a
// document write themselves.
#include "foundation/YXMLNode.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YString.h"

namespace {

// The marker keeps a null string distinct from an empty one in the comparisons.
std::string xmlNodeUtf8(YString* string) {
    const char* text = YString::UTF8String(string);
    return text ? text : "<null>";
}

YSmartPtr<YString> xmlNodeStr(const char* text) {
    return YString::stringWithUTF8String(text);
}

// With no text argument the node's text stays unset, which differs from setting an empty string.
YSmartPtr<YXMLElement> element(const char* name, const char* text = nullptr) {
    YSmartPtr<YXMLElement> node = YXMLElement::elementWithName(xmlNodeStr(name));
    if (text)
        node->setText(xmlNodeStr(text));
    return node;
}

TEST(YXMLNodeTest, NewElementHasEmptyCollectionsAndNoNameOrText) {
    YSmartPtr<YXMLElement> node = YXMLElement::element();
    EXPECT_FALSE(node->name());
    EXPECT_FALSE(node->text());
    // These must stop the test on failure, because the count checks below dereference both
    // collections.
    ASSERT_TRUE(node->attributes());
    ASSERT_TRUE(node->children());
    EXPECT_EQ(node->attributes()->count(), 0u);
    EXPECT_EQ(node->children()->count(), 0u);
}

TEST(YXMLNodeTest, TypeQueriesFollowTheClassChain) {
    YSmartPtr<YXMLElement> node = YXMLElement::element();
    EXPECT_TRUE(yQuery<YXMLNode>(node.get()));
    EXPECT_TRUE(yQuery<YXMLElement>(node.get()));
    // The chain runs one way: a document answers as an element and a node, but a plain element is
    // not a document.
    EXPECT_FALSE(yQuery<YXMLDocument>(node.get()));
    YSmartPtr<YXMLDocument> document = YXMLDocument::documentWithRootElement(node);
    EXPECT_TRUE(yQuery<YXMLNode>(document.get()));
    EXPECT_TRUE(yQuery<YXMLElement>(document.get()));
    EXPECT_TRUE(yQuery<YXMLDocument>(document.get()));
    EXPECT_STREQ(document->className(), "YXMLDocument");
}

TEST(YXMLNodeTest, SettersRetainTheNewAndReleaseTheOld) {
    YSmartPtr<YXMLElement> node = YXMLElement::element();
    YSmartPtr<YMutableArray> first = YMutableArray::array();
    node->setChildren(first);
    // One reference belongs to the local pointer and one to the node. Replacing the array must
    // drop the node's share, which brings the count back to 1; a higher count would mean a leak.
    EXPECT_EQ(first->retainCount(), 2);
    YSmartPtr<YMutableArray> second = YMutableArray::array();
    node->setChildren(second);
    EXPECT_EQ(first->retainCount(), 1);
    EXPECT_EQ(node->children().get(), second.get());
    // Null is a valid argument and clears the field.
    node->setText(nullptr);
    EXPECT_FALSE(node->text());
}

TEST(YXMLNodeTest, DocumentSharesTheRootsCollections) {
    YSmartPtr<YXMLElement> root = element("rss");
    root->attributes()->setObjectForKey(xmlNodeStr("2.0"), xmlNodeStr("version"));
    YSmartPtr<YXMLDocument> document = YXMLDocument::documentWithRootElement(root);
    // Comparing pointers, not contents, proves the document holds the very same collections as the
    // root, so a change made through one is seen through the other.
    EXPECT_EQ(document->children().get(), root->children().get());
    EXPECT_EQ(document->attributes().get(), root->attributes().get());
    // Children added to the element later appear in the document.
    root->children()->addObject(element("channel"));
    EXPECT_EQ(document->children()->count(), 1u);
    EXPECT_EQ(xmlNodeUtf8(document->name()), "rss");
}

TEST(YXMLNodeTest, WritesTextAfterChildrenAndEscapesIt) {
    struct Row {
        const char* name;
        YSmartPtr<YXMLElement> node;
        const char* expected;
    };
    // The text is set before the children are added, yet it is written after them: the output
    // order is fixed by the writer and not by the order of calls.
    YSmartPtr<YXMLElement> mixed = element("a", "tail");
    mixed->children()->addObject(element("b", "x"));
    mixed->children()->addObject(element("c"));
    // The ampersand row guards the replacement order. If "&" were replaced after "<", the text 1<2
    // would first become 1&lt;2 and then 1&amp;lt;2. The input "&lt;" must likewise come out as
    // literal text, &amp;lt;, and not pass through as an existing entity.
    const Row rows[] = {
        {"empty element: start tag then end tag", element("a"), "<a></a>"},
        {"text after the children", mixed, "<a><b>x</b><c></c>tail</a>"},
        {"less-than", element("a", "1<2"), "<a>1&lt;2</a>"},
        {"ampersand first", element("a", "&lt;"), "<a>&amp;lt;</a>"},
        {"greater-than", element("a", "]]>"), "<a>]]&gt;</a>"},
        {"quotes stay", element("a", "\"'"), "<a>\"'</a>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(xmlNodeUtf8(row.node->XMLString()), row.expected);
    }
}

TEST(YXMLNodeTest, DocumentWritesTheDeclarationFirst) {
    YSmartPtr<YXMLElement> root = element("rss");
    root->children()->addObject(element("channel"));
    YSmartPtr<YXMLDocument> document = YXMLDocument::documentWithRootElement(root);
    EXPECT_EQ(xmlNodeUtf8(document->XMLStringWithEncoding(YStringEncodingUTF8)),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss><channel></channel></rss>");
    // Slot 11 is UTF-8 as well.
    EXPECT_EQ(xmlNodeUtf8(document->XMLString()),
              xmlNodeUtf8(document->XMLStringWithEncoding(YStringEncodingUTF8)));
    // An element child never writes a declaration of its own.
    EXPECT_EQ(xmlNodeUtf8(root->XMLString()), "<rss><channel></channel></rss>");
}

TEST(YXMLNodeTest, DataIsTheTextInTheEncoding) {
    // The two bytes CE A9 are one character, U+03A9, in UTF-8. A non-ASCII character shows that
    // the text is really converted and not just padded with zero bytes.
    YSmartPtr<YXMLDocument> document = YXMLDocument::documentWithRootElement(element("a", "\xCE\xA9"));
    YSmartPtr<YData> data = document->XMLDataWithEncoding(YStringEncodingUTF16BE);
    ASSERT_TRUE(data);
    const std::string expected = "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<a>\xCE\xA9</a>";
    // The expected bytes come from the string class's own conversion of the full text, so the
    // check covers what is written and which encoding is applied, without spelling out the UTF-16
    // bytes.
    YSmartPtr<YData> reference =
        YString::stringWithUTF8String(expected.c_str())->dataUsingEncoding(YStringEncodingUTF16BE);
    EXPECT_TRUE(data->isEqual(reference));
    // A plain element goes through the same call but has no declaration, so the bytes are just its
    // tags.
    YSmartPtr<YData> plain = element("b")->XMLDataWithEncoding(YStringEncodingUTF8);
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::string(static_cast<const char*>(plain->bytes()), plain->length()), "<b></b>");
}

TEST(YXMLNodeTest, DescriptionJoinsNameAttributesTextAndChildren) {
    YSmartPtr<YXMLElement> node = element("a", "t");
    node->children()->addObject(element("b"));
    // The collections' own descriptions are taken as they are, so this test depends on the order
    // of the four parts and the lack of separators, not on how a dictionary or array prints.
    const std::string attributes = xmlNodeUtf8(node->attributes()->description());
    const std::string children = xmlNodeUtf8(node->children()->description());
    EXPECT_EQ(xmlNodeUtf8(node->description()),
              std::string("a").append(attributes).append("t").append(children));
    // Without text nothing stands in its place.
    YSmartPtr<YXMLElement> bare = element("c");
    // Attributes follow the name directly here. The null text must add nothing, not even a
    // placeholder such as "(null)".
    std::string expected("c");
    expected.append(xmlNodeUtf8(bare->attributes()->description()))
        .append(xmlNodeUtf8(bare->children()->description()));
    EXPECT_EQ(xmlNodeUtf8(bare->description()), expected);
}

}  // namespace
