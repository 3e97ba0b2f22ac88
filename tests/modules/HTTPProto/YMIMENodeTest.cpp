/*
 * Checks how YMIMENode writes, parses and queries multipart form-data. Parts are gathered in an
 * array, multipartDataWithParts turns them into one body and returns the boundary it chose through
 * its second argument, and the reading side, either partsFromMultipartData or a Python peer, needs
 * that same boundary to split the body again. Other tests feed hand-written text straight to the
 * body parser, the head parser and the disposition lookup. The helpers at the top convert between
 * std::string and the foundation types, so that expectations can be plain byte strings.
 */
#include "modules/HTTPProto/YMIMENode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/YConstantString.h"
#include "foundation/YRandom.h"
#include "tests/modules/HTTPProto/YHTTPTestSupport.h"
#include "tests/support/YTestEnvironment.h"

namespace {

// A null string becomes "(null)", so comparisons tell a missing value from an empty one.
std::string mimeNodeStr(YString* s) {
    return s ? std::string(s->UTF8String()) : std::string("(null)");
}

// Goes through c_str(), so text ends at the first NUL; binary content has to use mimeNodeDataOf,
// which passes the size.
YSmartPtr<YString> mimeNodeText(const std::string& s) {
    return YString::stringWithUTF8String(s.c_str());
}

// Null and empty data both give an empty string here; a test that must tell them apart has to
// check the pointer itself.
std::string mimeNodeBytesOf(YData* d) {
    return d ? std::string(static_cast<const char*>(d->bytes()), d->length()) : std::string();
}

YSmartPtr<YData> mimeNodeDataOf(const std::string& s) {
    return YData::dataWithBytes(s.data(), s.size());
}

// A part as a form would carry it, built through the disposition like a received one.
YSmartPtr<YMIMENode> filePart(const std::string& name,
                              const std::string& filename,
                              const char* type,
                              const std::string& data) {
    YSmartPtr<YMIMENode> part = YMIMENode::node();
    // Name and filename are pasted in without escaping, so callers pass values free of double
    // quotes.
    part->setHeaderValue(mimeNodeText("form-data; name=\"" + name + "\"; filename=\"" + filename + "\""),
                         YSTR("content-disposition"));
    if (type)
        part->setContentType(mimeNodeText(type));
    // The data goes in last because setData discards a name that the disposition does not back
    // (see SetDataDerivesNames).
    part->setData(mimeNodeDataOf(data));
    return part;
}

YSmartPtr<YMutableArray> arrayOf(std::initializer_list<YSmartPtr<YMIMENode>> parts) {
    YSmartPtr<YMutableArray> array = YMutableArray::array();
    for (const auto& part : parts)
        array->addObject(part);
    return array;
}

}  // namespace

TEST(YMIMENode, WritesTwoTextParts) {
    YSmartPtr<YString> boundary;
    YSmartPtr<YMutableData> body = YMIMENode::multipartDataWithParts(
        arrayOf({YMIMENode::textPart(YSTR("a"), YSTR("1")), YMIMENode::textPart(YSTR("b"), YSTR("22"))}),
        &boundary);
    // The boundary differs from run to run, so its length and alphabet (a to y, without z) are
    // checked and the expected body is built around it.
    std::string b = mimeNodeStr(boundary);
    ASSERT_EQ(b.size(), 8u);
    for (char c : b)
        EXPECT_TRUE(c >= 'a' && c <= 'y') << b;
    // The CRLF before a later delimiter belongs to the delimiter, not to the data: the first
    // part's data is just "1". The first delimiter has no CRLF before it.
    std::string expected =
        "--" + b +
        "\r\nContent-Disposition: form-data; name=\"a\"\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n1"
        "\r\n--" +
        b +
        "\r\nContent-Disposition: form-data; name=\"b\"\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n22"
        "\r\n--" +
        b + "--\r\n\r\n";
    EXPECT_EQ(mimeNodeBytesOf(body), expected);
}

TEST(YMIMENode, RedrawsABoundaryFoundInTheData) {
    // With the same seed, both calls draw the same first candidate. The empty array cannot clash
    // with it, so this call reveals the candidate; the second call then finds it inside its part's
    // data and has to draw again.
    YRandom::setSeed(12345);
    YSmartPtr<YString> first;
    YSmartPtr<YMutableData> unused = YMIMENode::multipartDataWithParts(YMutableArray::array(), &first);
    YRandom::setSeed(12345);
    YSmartPtr<YString> second;
    YSmartPtr<YMIMENode> part =
        YMIMENode::textPart(YSTR("x"), mimeNodeText("before " + mimeNodeStr(first) + " after"));
    YSmartPtr<YMutableData> body = YMIMENode::multipartDataWithParts(arrayOf({part}), &second);
    EXPECT_NE(mimeNodeStr(first), mimeNodeStr(second));
    EXPECT_EQ(mimeNodeBytesOf(part->data()).find(mimeNodeStr(second)), std::string::npos);
}

TEST(YMIMENode, RoundTrip) {
    YSmartPtr<YMIMENode> untyped = YMIMENode::node();
    untyped->setData(mimeNodeDataOf("no type"));
    // Set after the data, since setData would drop a name given earlier.
    untyped->setName(YSTR("plain"));
    // The explicit length of 10 is needed because the literal starts with a NUL. The bytes imitate
    // a delimiter start and a blank line and end with one that is not valid UTF-8.
    std::string binary("\0\r\n--\r\n\r\n\xff", 10);
    YSmartPtr<YMutableArray> parts = arrayOf({YMIMENode::textPart(YSTR("t"), YSTR("text \xc3\xa9")),
                                              filePart("f", "report.bin", "application/octet-stream", binary),
                                              untyped, YMIMENode::textPart(YSTR("empty"), YSTR(""))});
    YSmartPtr<YString> boundary;
    YSmartPtr<YMutableData> body = YMIMENode::multipartDataWithParts(parts, &boundary);
    std::string written = mimeNodeBytesOf(body);
    // filePart set this header under a lower-case key; the writer puts it out capitalised.
    EXPECT_NE(written.find("Content-Disposition: form-data; name=\"f\"; filename=\"report.bin\"\r\n"),
              std::string::npos);
    YSmartPtr<YMutableArray> back = YMIMENode::partsFromMultipartData(body, boundary);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->count(), parts->count());
    for (uint64_t i = 0; i < parts->count(); i++) {
        SCOPED_TRACE(i);
        YMIMENode* a = yQuery<YMIMENode>(parts->objectAtIndexNoRetain(i));
        YMIMENode* b = yQuery<YMIMENode>(back->objectAtIndexNoRetain(i));
        EXPECT_EQ(mimeNodeStr(b->name()), mimeNodeStr(a->name()));
        EXPECT_EQ(mimeNodeStr(b->filename()), mimeNodeStr(a->filename()));
        // A part without a type reads back with an empty type, not a null one, which would show as
        // "(null)".
        EXPECT_EQ(mimeNodeStr(b->contentType()), a->contentType() ? mimeNodeStr(a->contentType()) : "");
        EXPECT_EQ(mimeNodeBytesOf(b->data()), mimeNodeBytesOf(a->data()));
    }
}

TEST(YMIMENode, MalformedBodies) {
    const std::string b = "abcdefgh";
    const std::string good =
        "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + b + "--\r\n\r\n";
    // The well-formed body must parse first, otherwise the rejections below would prove nothing.
    ASSERT_TRUE(YMIMENode::partsFromMultipartData(mimeNodeDataOf(good), mimeNodeText(b)));
    struct Row {
        const char* name;
        std::string body;
    };
    // In the row whose blank line comes too late, the first part must not borrow the blank line of
    // the second. The "other boundary" row is consistent in itself but does not match the boundary
    // passed in.
    const Row rows[] = {
        {"preamble", "preamble\r\n" + good},
        {"no closing dashes", "--" + b + "\r\nA: 1\r\n\r\n1\r\n--" + b + "\r\n"},
        {"ends right after the closing dashes", "--" + b + "\r\nA: 1\r\n\r\n1\r\n--" + b + "--"},
        {"no blank line", "--" + b + "\r\nA: 1\r\n1\r\n--" + b + "--\r\n\r\n"},
        {"blank line only after the next delimiter",
         "--" + b + "\r\nA: 1\r\n1\r\n--" + b + "\r\nB: 2\r\n\r\n2\r\n--" + b + "--\r\n\r\n"},
        {"empty", ""},
        {"shorter than the delimiter", "--abc"},
        {"other boundary", "--zzzzzzzz\r\nA: 1\r\n\r\n1\r\n--zzzzzzzz--\r\n\r\n"},
        {"head not UTF-8", "--" + b + "\r\nA: \xff\r\n\r\n1\r\n--" + b + "--\r\n\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(YMIMENode::partsFromMultipartData(mimeNodeDataOf(row.body), mimeNodeText(b)));
        // Every prefix of a malformed body is malformed too, and none is read past its end.
        for (size_t n = 0; n < row.body.size(); n++)
            EXPECT_FALSE(
                YMIMENode::partsFromMultipartData(mimeNodeDataOf(row.body.substr(0, n)), mimeNodeText(b)));
    }
    EXPECT_FALSE(YMIMENode::partsFromMultipartData(nullptr, mimeNodeText(b)));
    // Text after the closing delimiter is ignored.
    YSmartPtr<YMutableArray> parts =
        YMIMENode::partsFromMultipartData(mimeNodeDataOf(good + "epilogue"), mimeNodeText(b));
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->count(), 1u);
}

TEST(YMIMENode, ParseHead) {
    YSmartPtr<YMIMENode> part = YMIMENode::node();
    // Names match whatever their case, blanks and tabs around a value are trimmed, the later of
    // two equal names wins, and nothing after the blank line is read.
    YMIMENode::parseHead(part,
                         YSTR("Content-TYPE:  text/x \t\r\nX-One: 1\r\nx-one: 2\r\n\r\nAfter: blank\r\n"));
    EXPECT_EQ(mimeNodeStr(part->contentType()), "text/x");
    EXPECT_EQ(mimeNodeStr(part->headers()->stringForKey(YSTR("x-one"))), "2");
    EXPECT_FALSE(part->headers()->objectForKey(YSTR("after")));

    YSmartPtr<YMIMENode> stops = YMIMENode::node();
    // A line without a colon ends the parse: A is kept, B is never reached.
    YMIMENode::parseHead(stops, YSTR("A: 1\r\nno colon\r\nB: 2\r\n"));
    EXPECT_EQ(stops->headers()->count(), 1u);
    YSmartPtr<YMIMENode> unfinished = YMIMENode::node();
    // A last line without its CRLF is not stored, so only A counts.
    YMIMENode::parseHead(unfinished, YSTR("A: 1\r\nB: 2"));
    EXPECT_EQ(unfinished->headers()->count(), 1u);
}

TEST(YMIMENode, DispositionParameters) {
    struct Row {
        const char* name;
        const char* disposition;  // null: none
        const char* parameter;
        const char* expected;  // null: no value
    };
    // The value loses its first and last character whether or not they are quotes, so abc gives b.
    // "name after filename" guards against matching the "name=" inside "filename=", which would
    // give y.
    const Row rows[] = {
        {"name", "form-data; name=\"x\"; filename=\"y\"", "name", "x"},
        {"filename", "form-data; name=\"x\"; filename=\"y\"", "filename", "y"},
        {"name after filename", "form-data; filename=\"y\"; name=\"x\"", "name", "x"},
        {"unquoted loses both ends", "form-data; name=abc", "name", "b"},
        {"empty quoted value", "form-data; name=\"\"", "name", ""},
        {"too short is passed over", "form-data; name=; name=\"z\"", "name", "z"},
        {"missing", "form-data", "name", nullptr},
        {"no disposition", nullptr, "name", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YMIMENode> part = YMIMENode::node();
        if (row.disposition)
            part->setHeaderValue(mimeNodeText(row.disposition), YSTR("content-disposition"));
        YSmartPtr<YString> value = part->dispositionParameter(mimeNodeText(row.parameter));
        // An empty value and no value are different results: name="" yields an empty string, a
        // missing parameter yields null.
        if (row.expected) {
            EXPECT_EQ(mimeNodeStr(value), row.expected);
        } else {
            EXPECT_FALSE(value);
        }
    }
}

TEST(YMIMENode, SetDataDerivesNames) {
    YSmartPtr<YMIMENode> part = YMIMENode::node();
    part->setName(YSTR("lost"));
    part->setData(mimeNodeDataOf("d"));
    EXPECT_FALSE(part->name());
    // Nodes cannot be copied; both calls return null.
    EXPECT_FALSE(part->copy());
    EXPECT_FALSE(part->mutableCopy());
    // This local hides the helper of the same name for the rest of the test.
    YSmartPtr<YMIMENode> mimeNodeText = YMIMENode::textPart(YSTR("n"), YSTR("v"));
    EXPECT_EQ(mimeNodeStr(mimeNodeText->name()), "n");
    EXPECT_FALSE(mimeNodeText->filename());
}

// Bodies we write are read with the same fields by Python's multipart parser.
TEST(YMIMENode, PythonMultipartReadsOurBodies) {
    static const std::string kReader = ytest::peerScript("mime_multipart_reader.py");
    std::string binary;
    // Covers each byte value once; the tail added below ends in CRLF, so a reader that strips more
    // than the delimiter's own CRLF loses data.
    for (int i = 0; i < 256; i++)
        binary += static_cast<char>(i);
    binary += "\r\n--\r\n";
    YSmartPtr<YMutableArray> parts =
        arrayOf({YMIMENode::textPart(YSTR("report"), YSTR("line 1\r\nline 2")),
                 filePart("dump", "crash.dmp", "application/octet-stream", binary),
                 YMIMENode::textPart(YSTR("empty"), YSTR(""))});
    YSmartPtr<YString> boundary;
    std::string body = mimeNodeBytesOf(YMIMENode::multipartDataWithParts(parts, &boundary));
    yhttptest::ProcessResult python = yhttptest::runPython(kReader, body, {mimeNodeStr(boundary)});
    ASSERT_TRUE(python.ran);
    ASSERT_EQ(python.status, 0) << python.err;
    std::vector<std::string> lines = yhttptest::splitLines(python.out);
    ASSERT_EQ(lines.size(), parts->count()) << python.out;
    // Hex keeps each part on one output line even when its data holds line breaks or tabs. The
    // unsigned loop variable keeps the index within 0 to 15: byte 0x0d gives "0d", 0xff gives
    // "ff".
    auto hex = [](const std::string& bytes) {
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (unsigned char c : bytes) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    };
    for (uint64_t i = 0; i < parts->count(); i++) {
        SCOPED_TRACE(i);
        YMIMENode* part = yQuery<YMIMENode>(parts->objectAtIndexNoRetain(i));
        // A missing filename is expected as "-", and the empty part's line ends right after its
        // last tab.
        std::string expected = "form-data\t" + mimeNodeStr(part->name()) + "\t" +
                               (part->filename() ? mimeNodeStr(part->filename()) : "-") + "\t" +
                               mimeNodeStr(part->contentType()) + "\t" + hex(mimeNodeBytesOf(part->data()));
        EXPECT_EQ(lines[i], expected);
    }
}
