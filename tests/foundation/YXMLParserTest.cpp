// XML parsing with expat into the element tree: feed structure, text runs, failures, the
// entity-expansion and external-entity defences, nesting limit, delegate mode, and the round trip
// parse -> write -> parse.
#include "foundation/YXMLParser.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/MXMLParserDelegate.h"
#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YDictionary.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"
#include "foundation/YXMLNode.h"
#include "tests/support/YTestLogging.h"

namespace {

// A null from UTF8String becomes the text "<null>", because building a std::string from a null
// pointer is undefined. A comparison then fails with readable output instead of ending the test
// run.
std::string xmlParserUtf8(YString* string) {
    const char* text = YString::UTF8String(string);
    return text ? text : "<null>";
}

YSmartPtr<YString> xmlParserStr(const std::string& text) {
    return YString::stringWithBytes(text.data(), text.size(), YStringEncodingUTF8);
}

// The size is given in bytes without the terminating zero, so zeros inside UTF-16 input survive
// and "<a>" ends at offset 3. Some callers pass a temporary string and parse in a later statement,
// so the data object must not depend on the string's buffer.
YSmartPtr<YXMLParser> parserFor(const std::string& document) {
    return YXMLParser::parserWithData(YData::dataWithBytes(document.data(), document.size()));
}

YSmartPtr<YXMLNode> childAt(YXMLNode* node, uint64_t index) {
    return node->children()->objectAtIndexAs<YXMLNode>(index);
}

// A missing attribute gives "<absent>", which keeps it apart from an attribute that is present
// with an empty value.
std::string attribute(YXMLNode* node, const char* name) {
    YSmartPtr<YString> value = node->attributes()->stringForKey(YString::stringWithUTF8String(name));
    return value ? xmlParserUtf8(value) : "<absent>";
}

// Where two trees differ (name, attributes, text, children in order), or "" when they agree.
std::string treeDifference(YXMLNode* a, YXMLNode* b, const std::string& path = "/") {
    // With at least one pointer null, a == b holds just when both are null, and two missing nodes
    // count as equal.
    if (!a || !b)
        return a == b ? "" : path + ": one node missing";
    if (!YString::isEqualStrings(a->name(), b->name()))
        return path + ": name " + xmlParserUtf8(a->name()) + " vs " + xmlParserUtf8(b->name());
    // The path grows by one name per level: the root gives "/a", its children are called with
    // "/a/", and a differing grandchild is reported as something like "/a/b/c: text 'x' vs 'y'".
    const std::string here = path + xmlParserUtf8(a->name());
    if (!YObject::isEqualObjects(a->attributes(), b->attributes()))
        return here + ": attributes differ";
    if (!YString::isEqualStrings(a->text(), b->text()))
        return here + ": text '" + (a->text() ? xmlParserUtf8(a->text()) : "(null)") + "' vs '" +
               (b->text() ? xmlParserUtf8(b->text()) : "(null)") + "'";
    // Must come before the loop: the loop runs to a's count and uses the same index on b, so
    // unequal counts would read past the end of the shorter list.
    if (a->children()->count() != b->children()->count())
        return here + ": child count differs";
    // Compares children position by position, so the same children in another order count as a
    // difference. The first difference found is handed up unchanged and ends the walk.
    for (uint64_t i = 0; i < a->children()->count(); ++i) {
        std::string difference = treeDifference(childAt(a, i), childAt(b, i), here + "/");
        if (!difference.empty())
            return difference;
    }
    return "";
}

// Sets the console level for a scope and captures standard output.
class XMLParserCapturedConsole {
public:
    // The member initialiser reads the old level before the body changes it; the destructor needs
    // that value. GoogleTest allows one stdout capture at a time, so two of these objects must not
    // be alive together.
    explicit XMLParserCapturedConsole(int32_t level) : m_saved(consoleLogLevel) {
        ySetTestConsoleLevel(level);
        testing::internal::CaptureStdout();
    }
    // Ends the capture when take() was not called, for instance after a failed ASSERT left the
    // test early. A capture left open would make the next CaptureStdout abort the run.
    ~XMLParserCapturedConsole() {
        if (!m_taken)
            testing::internal::GetCapturedStdout();
        ySetTestConsoleLevel(m_saved);
    }
    // Ends the capture and returns its text, so it may be called once per object, and output
    // written later goes to the real stdout. The flag tells the destructor that the capture is
    // already closed.
    std::string take() {
        m_taken = true;
        return testing::internal::GetCapturedStdout();
    }

private:
    int32_t m_saved;
    bool m_taken = false;
};

// A file under the temporary directory holding `text`, removed when the test ends.
class XMLParserTemporaryFile {
public:
    // Uses EXPECT because the ASSERT macros return from the function, which a constructor does not
    // permit.
    explicit XMLParserTemporaryFile(const std::string& text) {
        // A writable array, not a pointer to a literal: mkstemp replaces the six X characters in
        // place, and the resulting name is what m_path keeps.
        char name[] = "/tmp/yxmlparser-XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        if (fd >= 0) {
            // Comparing the returned count makes a short write a test failure, not a silently
            // truncated document.
            EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
            close(fd);
        }
        m_path = name;
    }
    ~XMLParserTemporaryFile() { unlink(m_path.c_str()); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The white space is part of what is tested. Inside channel there are four runs: before the title,
// between title and first item, between the items ("\n" and four spaces each), and after the last
// item ("\n" and two spaces). Joined, they are the exact channel text expected below, so
// reindenting the feed breaks that check.
constexpr char kFeed[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<rss version=\"2.0\" xmlns:sparkle=\"http://example.invalid/xml-namespaces/sparkle\">\n"
    "  <channel>\n"
    "    <title>Updates</title>\n"
    "    <item>\n"
    "      <title>Version 1.1</title>\n"
    "      <enclosure url=\"https://example.invalid/a.tgz\" sparkle:version=\"24700\" length=\"10\"/>\n"
    "    </item>\n"
    "    <item>\n"
    "      <title>Version 1.2</title>\n"
    "      <enclosure url=\"https://example.invalid/b.tgz\" sparkle:version=\"24800\"/>\n"
    "    </item>\n"
    "  </channel>\n"
    "</rss>\n";

TEST(YXMLParserTest, FeedParsesIntoDocumentChannelAndItemsInOrder) {
    YSmartPtr<YXMLParser> parser = parserFor(kFeed);
    ASSERT_EQ(parser->parse(), 0);
    EXPECT_EQ(parser->lastResult(), 0);
    // The document object is itself the root element: its name is "rss" and it holds the root's
    // attributes, with no extra node above it.
    YSmartPtr<YXMLDocument> document = parser->rootElement();
    ASSERT_TRUE(document);
    EXPECT_EQ(xmlParserUtf8(document->name()), "rss");
    EXPECT_EQ(attribute(document, "version"), "2.0");
    EXPECT_EQ(attribute(document, "xmlns:sparkle"), "http://example.invalid/xml-namespaces/sparkle");
    ASSERT_EQ(document->children()->count(), 1u);

    YSmartPtr<YXMLNode> channel = childAt(document, 0);
    EXPECT_EQ(xmlParserUtf8(channel->name()), "channel");
    // One title and two items. White space between elements goes to the parent's text and makes no
    // child nodes, otherwise this count would be higher.
    ASSERT_EQ(channel->children()->count(), 3u);
    EXPECT_EQ(xmlParserUtf8(childAt(channel, 0)->text()), "Updates");

    const char* versions[] = {"24700", "24800"};
    const char* titles[] = {"Version 1.1", "Version 1.2"};
    for (uint64_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Index 0 is the channel's title, so item i sits at i + 1.
        YSmartPtr<YXMLNode> item = childAt(channel, i + 1);
        EXPECT_EQ(xmlParserUtf8(item->name()), "item");
        ASSERT_EQ(item->children()->count(), 2u);
        EXPECT_EQ(xmlParserUtf8(childAt(item, 0)->text()), titles[i]);
        YSmartPtr<YXMLNode> enclosure = childAt(item, 1);
        EXPECT_EQ(xmlParserUtf8(enclosure->name()), "enclosure");
        // Prefixed names stay as written; an empty element has no text.
        EXPECT_EQ(attribute(enclosure, "sparkle:version"), versions[i]);
        EXPECT_FALSE(enclosure->text());
        EXPECT_EQ(enclosure->children()->count(), 0u);
    }
    // The indentation between the channel's children is the channel's text.
    EXPECT_EQ(xmlParserUtf8(channel->text()), "\n    \n    \n    \n  ");
}

TEST(YXMLParserTest, TextRunsJoinAroundChildrenCDATAAndReferences) {
    struct Row {
        const char* name;
        const char* document;
        const char* rootText;
        const char* firstChildText;  // null: no child expected
    };
    // The expected text is the root's own runs joined in document order, with child text left out:
    // "one" and "two" around <b> give "onetwo", while "inner" belongs to b. In the line-end row
    // both "\r\n" and a lone "\r" turn into one "\n", as XML demands.
    const Row rows[] = {
        {"text, child, more text", "<a>one<b>inner</b>two</a>", "onetwo", "inner"},
        {"indentation belongs to the parent", "<a>\n  <b/>\n</a>", "\n  \n", nullptr},
        {"CDATA content is text", "<a>x<![CDATA[<not a tag> & ]]>y</a>", "x<not a tag> & y", nullptr},
        {"comments and processing instructions are skipped", "<a>x<!-- c -->y<?pi data?>z</a>", "xyz",
         nullptr},
        {"references are expanded", "<a>&lt;&amp;&gt;&quot;&apos;&#65;&#x1F600;</a>", "<&>\"'A\U0001F600",
         nullptr},
        {"line ends become line feeds", "<a>1\r\n2\r3</a>", "1\n2\n3", nullptr},
        {"internal entity expands", "<!DOCTYPE a [<!ENTITY e \"ent\">]><a>&e;&e;</a>", "entent", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YXMLParser> parser = parserFor(row.document);
        ASSERT_EQ(parser->parse(), 0);
        YSmartPtr<YXMLDocument> document = parser->rootElement();
        ASSERT_TRUE(document);
        // The root's own text reaches the document.
        EXPECT_EQ(xmlParserUtf8(document->text()), row.rootText);
        // A null here just skips the check and does not prove that there are no children: the
        // indentation row has a <b/> child and still leaves this null.
        if (row.firstChildText) {
            EXPECT_EQ(xmlParserUtf8(childAt(document, 0)->text()), row.firstChildText);
        }
    }
}

// expat reports a reference such as &amp; apart from the text around it, so the root's text
// arrives in at least 20,000 pieces. They must join without loss or reordering into 20,000 lines
// of 12 characters, 240,000 in total.
TEST(YXMLParserTest, LongTextInManyRunsIsOneText) {
    std::string body;
    for (int i = 0; i < 20000; ++i)
        body += "line &amp; more\n";
    YSmartPtr<YXMLParser> parser = parserFor("<a>" + body + "</a>");
    ASSERT_EQ(parser->parse(), 0);
    std::string expected;
    for (int i = 0; i < 20000; ++i)
        expected += "line & more\n";
    EXPECT_EQ(xmlParserUtf8(parser->rootElement()->text()), expected);
}

TEST(YXMLParserTest, DeclaredEncodingsAreHonoured) {
    // ISO-8859-1: the byte E9 is e-acute.
    YSmartPtr<YXMLParser> latin = parserFor("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xE9</a>");
    // The single byte E9 must come out as the two UTF-8 bytes C3 A9, which shows that the declared
    // encoding was applied.
    ASSERT_EQ(latin->parse(), 0);
    EXPECT_EQ(xmlParserUtf8(latin->rootElement()->text()), "caf\xC3\xA9");

    // UTF-16 little-endian with a byte-order mark.
    const std::string text = "<a x='1'>\xCE\xA9</a>";
    YSmartPtr<YData> utf16 = xmlParserStr(text)->dataUsingEncoding(YStringEncodingUTF16LE);
    ASSERT_TRUE(utf16);
    // This document has no XML declaration, so the mark FF FE at the front is what announces the
    // byte order.
    std::string bytes = "\xFF\xFE";
    // The length is needed because ASCII characters in UTF-16 contain zero bytes; an append that
    // stops at a zero would end after the first "<".
    bytes.append(static_cast<const char*>(utf16->bytes()), utf16->length());
    YSmartPtr<YXMLParser> wide = parserFor(bytes);
    ASSERT_EQ(wide->parse(), 0);
    EXPECT_EQ(xmlParserUtf8(wide->rootElement()->text()), "\xCE\xA9");
    EXPECT_EQ(attribute(wide->rootElement(), "x"), "1");
}

TEST(YXMLParserTest, UTF8OverrideIgnoresTheDeclaration) {
    // The bytes C3 A9 are one character in UTF-8 but two in ISO-8859-1, U+00C3 and U+00A9. Obeying
    // the declaration therefore gives C3 83 C2 A9, and ignoring it gives C3 A9 back.
    const std::string document = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>";
    YSmartPtr<YXMLParser> declared = parserFor(document);
    ASSERT_EQ(declared->parse(), 0);
    EXPECT_EQ(xmlParserUtf8(declared->rootElement()->text()), "\xC3\x83\xC2\xA9");

    YSmartPtr<YXMLParser> forced = parserFor(document);
    // Set before parse(), as the encoding has to be settled when expat starts reading.
    forced->setForcesUTF8(true);
    ASSERT_EQ(forced->parse(), 0);
    EXPECT_EQ(xmlParserUtf8(forced->rootElement()->text()), "\xC3\xA9");
}

TEST(YXMLParserTest, MalformedDocumentsFailWithExpatsMessageAtDebugLevel) {
    struct Row {
        const char* name;
        const char* document;
        const char* message;  // expat's text in the debug line
    };
    // The number is a byte offset counted from zero, and it points at the offending name or token.
    // In "<a><b></a>" the end tag starts at 6 but its name is at 8; in the duplicate attribute row
    // the second x is at 9; in "<a/><b/>" the second root starts at 4.
    const Row rows[] = {
        {"mismatched end tag", "<a><b></a>", "Parse error mismatched tag at 8"},
        {"unclosed root", "<a>", "Parse error no element found at 3"},
        {"two roots", "<a/><b/>", "Parse error junk after document element at 4"},
        {"duplicate attribute", "<a x='1' x='2'/>", "Parse error duplicate attribute at 9"},
        {"undefined entity", "<a>&nope;</a>", "Parse error undefined entity at 3"},
        {"not xml at all", "hello", "Parse error syntax error at 0"},
        {"invalid utf-8", "<a>\xFF</a>", "Parse error not well-formed (invalid token) at 3"},
        {"nul character reference", "<a>&#0;</a>", "Parse error reference to invalid character number at 3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Created before the parse so that the debug line is caught. Level 3 lets it through; the
        // next test shows level 2 hiding it.
        XMLParserCapturedConsole console(3);
        YSmartPtr<YXMLParser> parser = parserFor(row.document);
        EXPECT_EQ(parser->parse(), -1);
        EXPECT_EQ(parser->lastResult(), -1);
        // Taken before the check below, so a failure of that check is printed to the real stdout
        // and can show the captured text.
        const std::string output = console.take();
        EXPECT_NE(output.find(row.message), std::string::npos) << output;
    }
}

TEST(YXMLParserTest, FailureIsSilentAtTheDefaultConsoleLevel) {
    XMLParserCapturedConsole console(2);
    EXPECT_EQ(parserFor("<a><b></a>")->parse(), -1);
    EXPECT_EQ(console.take(), "");
}

// Covers zero bytes, a null data object and a file that does not exist. The result is -1 as for
// malformed input, but even at level 3, where syntax errors are logged, nothing is printed.
TEST(YXMLParserTest, EmptyOrMissingDataFailsWithoutAMessage) {
    XMLParserCapturedConsole console(3);
    EXPECT_EQ(parserFor("")->parse(), -1);
    EXPECT_EQ(YXMLParser::parserWithData(nullptr)->parse(), -1);
    EXPECT_EQ(YXMLParser::parserWithContentsOfFile(xmlParserStr("/nonexistent/feed.xml"))->parse(), -1);
    EXPECT_EQ(console.take(), "");
}

TEST(YXMLParserTest, TreeBuiltUpToAnErrorStaysReachable) {
    // The error comes at </channel>, while the second <item> is still open. Both items are
    // nevertheless counted below, so an element must join its parent when it starts, not when it
    // ends.
    YSmartPtr<YXMLParser> parser = parserFor("<rss><channel><item/><item></channel>");
    EXPECT_EQ(parser->parse(), -1);
    YSmartPtr<YXMLDocument> document = parser->rootElement();
    ASSERT_TRUE(document);
    EXPECT_EQ(xmlParserUtf8(document->name()), "rss");
    ASSERT_EQ(document->children()->count(), 1u);
    EXPECT_EQ(childAt(document, 0)->children()->count(), 2u);
}

TEST(YXMLParserTest, ParsesAFileByPath) {
    XMLParserTemporaryFile file(kFeed);
    YSmartPtr<YXMLParser> parser = YXMLParser::parserWithContentsOfFile(xmlParserStr(file.path()));
    ASSERT_EQ(parser->parse(), 0);
    EXPECT_EQ(xmlParserUtf8(parser->rootElement()->name()), "rss");
}

// An expat parser takes no more input after its final buffer, so the second success needs a new or
// reset one. The count of 1 would also expose a second <b/> added to the old tree.
TEST(YXMLParserTest, ParsingAgainStartsAFreshTreeAndResult) {
    YSmartPtr<YXMLParser> parser = parserFor("<a><b/></a>");
    ASSERT_EQ(parser->parse(), 0);
    ASSERT_EQ(parser->parse(), 0);
    EXPECT_EQ(parser->rootElement()->children()->count(), 1u);
}

// Entity amplification: expat refuses the document long before the expansion gets large.
TEST(YXMLParserTest, BillionLaughsIsRefused) {
    std::string document = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
    document += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
    // Each level refers ten times to the one before: lol1 stands for 10 copies of "lol", lol2 for
    // 100, and lol9 for 10^9 copies, or 3 * 10^9 characters, from a document of a few hundred
    // bytes.
    for (int i = 2; i <= 9; ++i) {
        std::string previous = "&lol" + std::to_string(i - 1) + ";";
        document += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            document += previous;
        document += "\">\n";
    }
    document += "]>\n<lolz>&lol9;</lolz>\n";

    XMLParserCapturedConsole console(3);
    YSmartPtr<YXMLParser> parser = parserFor(document);
    EXPECT_EQ(parser->parse(), -1);
    EXPECT_NE(console.take().find("amplification"), std::string::npos);
    // Whatever was expanded before the refusal is far below the full 3 * 10^9 characters.
    YSmartPtr<YXMLDocument> root = parser->rootElement();
    // A refused document may leave no root or a root without text. Both are acceptable, so the
    // bound applies just when there is text to measure.
    if (root && root->text()) {
        EXPECT_LT(root->text()->length(), 100000000u);
    }
}

TEST(YXMLParserTest, QuadraticBlowupIsRefused) {
    // One large entity referenced many times: no nesting, but the same amplification.
    std::string document = "<!DOCTYPE a [<!ENTITY e \"" + std::string(100000, 'x') + "\">]><a>";
    for (int i = 0; i < 1000; ++i)
        document += "&e;";
    document += "</a>";
    EXPECT_EQ(parserFor(document)->parse(), -1);
}

// A listening socket on the loopback: anything that tries to fetch http://127.0.0.1:<port>/
// would connect to it.
class LoopbackListener {
public:
    // The address is zeroed, so port 0 asks the kernel for a free port and getsockname reads back
    // the one chosen. The kernel completes connections into the listen queue by itself, so a fetch
    // during a parse needs no thread here to accept it.
    LoopbackListener() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(m_fd, 4), 0);
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackListener() { close(m_fd); }
    int port() const { return m_port; }
    // True when a connection is waiting (non-blocking accept).
    bool wasContacted() const {
        int client = accept(m_fd, nullptr, nullptr);
        if (client < 0)
            return false;
        close(client);
        return true;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

TEST(YXMLParserTest, ExternalEntitiesAreNeitherReadNorFetched) {
    // The marker is in the temporary file and not in the documents themselves, so finding it in
    // the parsed text proves that the file was read.
    const std::string marker = "MARKER-7f3a91";
    XMLParserTemporaryFile secret(marker);
    LoopbackListener listener;
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/entity";

    struct Row {
        std::string name;
        std::string document;
    };
    const std::vector<Row> rows = {
        {"system file in content",
         "<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + secret.path() + "\">]><a>&x;</a>"},
        {"passwd in content", "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>[&x;]</a>"},
        {"plain path in content", "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + secret.path() + "\">]><a>&x;</a>"},
        {"http url in content", "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + url + "\">]><a>&x;</a>"},
        {"public id with http url",
         "<!DOCTYPE a [<!ENTITY x PUBLIC \"-//X//Y\" \"" + url + "\">]><a>&x;</a>"},
        {"external parameter entity",
         "<!DOCTYPE a [<!ENTITY % p SYSTEM \"file://" + secret.path() + "\"> %p;]><a>t</a>"},
        {"external parameter entity over http",
         "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + url + "\"> %p;]><a>t</a>"},
        {"external dtd subset", "<!DOCTYPE a SYSTEM \"file://" + secret.path() + "\"><a>t</a>"},
        {"external dtd over http", "<!DOCTYPE a SYSTEM \"" + url + "\"><a>t</a>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YXMLParser> parser = parserFor(row.document);
        YResult result = parser->parse();
        // Skipping the reference and refusing the document are both accepted. What the test
        // insists on is that no file content appears and no connection is made.
        EXPECT_TRUE(result == 0 || result == -1) << result;
        YSmartPtr<YXMLDocument> document = parser->rootElement();
        if (document && document->text()) {
            const std::string text = xmlParserUtf8(document->text());
            EXPECT_EQ(text.find(marker), std::string::npos);
            EXPECT_EQ(text.find("root:"), std::string::npos);
        }
        // The brackets around the reference show that the text on both sides was kept and that the
        // reference added nothing. A parse that leaves no text passes without this check.
        if (document && document->text() && row.name == "passwd in content") {
            EXPECT_EQ(xmlParserUtf8(document->text()), "[]");  // the reference is skipped unexpanded
        }
        // Asked after each row, so the trace names the row that caused a connection.
        EXPECT_FALSE(listener.wasContacted());
    }
}

TEST(YXMLParserTest, NestingDeeperThanTheLimitFails) {
    // Builds depth elements inside one another, the root included: nested(2) is "<e><e></e></e>".
    auto nested = [](int depth) {
        std::string document;
        for (int i = 0; i < depth; ++i)
            document += "<e>";
        for (int i = 0; i < depth; ++i)
            document += "</e>";
        return document;
    };
    // The limit is inclusive: kYXMLMaxDepth open elements parse, and one more, tested last, fails.
    EXPECT_EQ(parserFor(nested(kYXMLMaxDepth))->parse(), 0);
    // Far deeper input fails the same way (and quickly), without deep recursion anywhere.
    EXPECT_EQ(parserFor(nested(200000))->parse(), -1);
    // Opened after the two parses above, so the captured message can come just from the document
    // one level over the limit.
    XMLParserCapturedConsole console(3);
    EXPECT_EQ(parserFor(nested(kYXMLMaxDepth + 1))->parse(), -1);
    EXPECT_NE(console.take().find("Parse error element nesting too deep"), std::string::npos);
}

// Records what the parser reports, one line per call.
Y_STATICS(RecordingDelegate);
class RecordingDelegate final
    : public YInheritsImplements1<YObject, MXMLParserDelegate, RecordingDelegate_statics::typeNameVal> {
public:
    // Of the attributes just x is recorded. The abort check runs after the push, so m_abortAt
    // counts from 1 over calls of every kind, but it can match only on a start call: a number that
    // falls on an end or text call has no effect.
    void parserDidStartElement(YString* name, YDictionary* attributes) override {
        std::string line = "start " + xmlParserUtf8(name);
        YSmartPtr<YString> x = attributes->stringForKey(YString::stringWithUTF8String("x"));
        if (x)
            line += " x=" + xmlParserUtf8(x);
        m_calls.push_back(line);
        if (m_abortAt == m_calls.size() && m_parser)
            m_parser->abortParsing();
    }
    void parserDidEndElement(YString* name) override { m_calls.push_back("end " + xmlParserUtf8(name)); }
    void parserFoundCharacters(YString* text) override { m_calls.push_back("text " + xmlParserUtf8(text)); }
    void parserErrorOccurred(YString* message) override {
        m_calls.push_back("error " + xmlParserUtf8(message));
    }

    std::vector<std::string> m_calls;
    // Zero means no abort, since the list already holds one entry at the first comparison.
    size_t m_abortAt = 0;
    // A plain pointer that does not keep the parser alive; the test that sets it holds the parser
    // for the whole parse.
    YXMLParser* m_parser = nullptr;
};

TEST(YXMLParserTest, DelegateModeReportsInsteadOfBuilding) {
    YSmartPtr<RecordingDelegate> delegate(new RecordingDelegate());
    YSmartPtr<YXMLParser> parser = parserFor("<a x='1'>t<b/></a>");
    ASSERT_EQ(parser->parseWithDelegate(delegate), 0);
    const std::vector<std::string> expected = {"start a x=1", "text t", "start b", "end b", "end a"};
    EXPECT_EQ(delegate->m_calls, expected);
    // In delegate mode the events go to the delegate and no tree is kept, so there is no root even
    // after success.
    EXPECT_FALSE(parser->rootElement());

    YSmartPtr<RecordingDelegate> failing(new RecordingDelegate());
    XMLParserCapturedConsole console(3);
    EXPECT_EQ(parserFor("<a></b>")->parseWithDelegate(failing), -1);
    ASSERT_FALSE(failing->m_calls.empty());
    // The delegate receives expat's bare message, without the "Parse error" prefix and the offset
    // found in the console line.
    EXPECT_EQ(failing->m_calls.back(), "error mismatched tag");
    // The delegate gets the message; nothing is logged.
    EXPECT_EQ(console.take(), "");
}

TEST(YXMLParserTest, AbortStopsAtTheNextCallbackWithCancelled) {
    YSmartPtr<RecordingDelegate> delegate(new RecordingDelegate());
    YSmartPtr<YXMLParser> parser = parserFor("<a><b/><c/><d/></a>");
    delegate->m_parser = parser;
    // The <b/> tag would next report "end b". That call is missing from the expected list, so the
    // abort takes effect before the other half of the same tag is delivered.
    delegate->m_abortAt = 2;  // after "start b"
    EXPECT_EQ(parser->parseWithDelegate(delegate), -3);
    EXPECT_EQ(parser->lastResult(), -3);
    const std::vector<std::string> expected = {"start a", "start b"};
    EXPECT_EQ(delegate->m_calls, expected);

    // Cancelling is one-way: a later parse stops at its first callback.
    EXPECT_EQ(parser->parse(), -3);
    // The cancelled parse stopped before it could create a root, although this time no delegate
    // was given.
    EXPECT_FALSE(parser->rootElement());
}

// Parse, write, parse again: the two trees agree. Text is written after the children, which keeps
// every element's text (all its runs joined) the same.
TEST(YXMLParserTest, RoundTripKeepsTheTree) {
    struct Row {
        const char* name;
        const char* document;
    };
    // Several rows break if the writer skips an escape. A raw carriage return in text reads back
    // as a line feed, raw tabs and line ends in an attribute read back as spaces, and "]]>" may
    // not stand in text as it is. In the mixed row a's text "onefour" moves behind <b>, which
    // leaves the tree unchanged.
    const Row rows[] = {
        {"feed", kFeed},
        {"mixed content", "<a>one<b>two<c/>three</b>four</a>"},
        {"escapes in text", "<a>&lt;tag&gt; &amp;amp; \"q\" 'a' ]]&gt;</a>"},
        {"escapes in attributes", "<a v=\"x&amp;y &lt;z&gt; 'single' &quot;double&quot;\" w='a\"b'/>"},
        {"white space in attributes", "<a v='tab&#9;lf&#10;cr&#13;end' w='a  b'/>"},
        {"carriage return in text", "<a>x&#13;y&#13;&#10;z</a>"},
        {"non-BMP and CJK text", "<a \xE5\x90\x8D='\xF0\x9F\x98\x80'>\xE4\xB8\xAD\xF0\x9D\x84\x9E</a>"},
        {"namespaces stay prefixes", "<x:a xmlns:x='urn:x' x:k='v'><x:b/></x:a>"},
        {"cdata", "<a><![CDATA[<&>]]></a>"},
        {"empty elements", "<a><b></b><c/></a>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YXMLParser> first = parserFor(row.document);
        ASSERT_EQ(first->parse(), 0);
        YSmartPtr<YData> written = first->rootElement()->XMLDataWithEncoding(YStringEncodingUTF8);
        ASSERT_TRUE(written);
        YSmartPtr<YXMLParser> second = YXMLParser::parserWithData(written);
        // On failure the written bytes are printed, since the fault then lies in the writer's
        // output and not in the row's document.
        ASSERT_EQ(second->parse(), 0)
            << std::string(static_cast<const char*>(written->bytes()), written->length());
        EXPECT_EQ(treeDifference(first->rootElement(), second->rootElement()), "");
    }
}

TEST(YXMLParserTest, RoundTripThroughUTF16) {
    YSmartPtr<YXMLParser> first = parserFor("<a k='\xC3\xA9'>\xF0\x9F\x98\x80<b/></a>");
    ASSERT_EQ(first->parse(), 0);
    // The second parser is told nothing about the encoding, so the written bytes must identify
    // themselves as big-endian UTF-16. The text U+1F600 lies outside the 16-bit range and has to
    // survive as the surrogate pair D83D DE00.
    YSmartPtr<YData> written = first->rootElement()->XMLDataWithEncoding(YStringEncodingUTF16BE);
    ASSERT_TRUE(written);
    YSmartPtr<YXMLParser> second = YXMLParser::parserWithData(written);
    ASSERT_EQ(second->parse(), 0);
    EXPECT_EQ(treeDifference(first->rootElement(), second->rootElement()), "");
}

}  // namespace
