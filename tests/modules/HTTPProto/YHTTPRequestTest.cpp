/*
 * Builds immutable and mutable HTTP requests and checks what they serialize to, copy to, describe
 * themselves as and give as parameters. The small helpers turn std::string into library objects
 * and back, so that expectations are plain string comparisons. Table-driven cases serialize a
 * request and feed the bytes to the library's own message parser through parsed(), or build a
 * request out of a parsed message. The closing fixture sends serialized requests over a local
 * connection to a Python server and compares its echo, which would also show a mistake that the
 * library's writer and parser share.
 */
#include "modules/HTTPProto/YHTTPRequest.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/YConstantString.h"
#include "foundation/YNull.h"
#include "foundation/YNumber.h"
#include "foundation/YURL.h"
#include "modules/HTTPProto/YHTTPHeader.h"
#include "modules/HTTPProto/YHTTPMessage.h"
#include "modules/HTTPProto/YMIMENode.h"
#include "modules/HTTPProto/YMutableHTTPRequest.h"
#include "tests/modules/HTTPProto/YHTTPTestSupport.h"
#include "tests/support/YTestEnvironment.h"

namespace {

// A null string becomes "(null)", so a missing header field can be compared like any other value
// and shows up readably in a failure.
std::string httpRequestStr(YString* s) {
    return s ? std::string(s->UTF8String()) : std::string("(null)");
}

// Goes through a C string, so text ends at its first NUL byte. Binary content has to use
// httpRequestDataOf instead.
YSmartPtr<YString> httpRequestText(const std::string& s) {
    return YString::stringWithUTF8String(s.c_str());
}

// The length is passed explicitly, so NUL bytes survive. Null data and empty data both give an
// empty string, so this helper can't tell them apart.
std::string httpRequestBytesOf(YData* d) {
    return d ? std::string(static_cast<const char*>(d->bytes()), d->length()) : std::string();
}

YSmartPtr<YData> httpRequestDataOf(const std::string& s) {
    return YData::dataWithBytes(s.data(), s.size());
}

YSmartPtr<YURL> httpRequestUrl(const std::string& s) {
    return YURL::URLWithString(httpRequestText(s));
}

// The serialized request parsed back by our parser.
YSmartPtr<YHTTPMessage> parsed(YHTTPRequest* request, bool forProxy = false) {
    std::string bytes = httpRequestBytesOf(request->serializedData(forProxy));
    YSmartPtr<YHTTPMessage> m = YHTTPMessage::emptyRequestMessage();
    // These are EXPECT checks because gtest's ASSERT macros return without a value and can't be
    // used in a function that returns one. After a failure the caller still receives the message
    // and goes on.
    EXPECT_EQ(m->appendBytes(bytes.data(), bytes.size(), nullptr, false), 0) << bytes;
    EXPECT_TRUE(m->isComplete()) << bytes;
    return m;
}

std::string httpRequestField(YHTTPMessage* m, const char* name) {
    return httpRequestStr(m->header()->valueForName(httpRequestText(name)));
}

}  // namespace

// Each row is serialized and parsed back, so "Host" and the target are judged as a receiver would
// see them and not as fields of the request object.
TEST(YHTTPRequest, HostAndTarget) {
    struct Row {
        const char* name;
        YSmartPtr<YURL> url;
        const char* method;
        bool forProxy;
        const char* host;
        const char* target;
    };
    const Row rows[] = {
        {"explicit port", httpRequestUrl("http://h:8080/p?q=1"), "GET", false, "h:8080", "/p?q=1"},
        {"parsed https URL carries its default port", httpRequestUrl("https://h/"), "GET", false, "h:443",
         "/"},
        {"URL without a port",
         YURL::URLWithComponents(YSTR("https"), YSTR("h"), nullptr, YSTR("/x"), nullptr, nullptr, nullptr),
         "GET", false, "h", "/x"},
        {"empty path", httpRequestUrl("http://h:81"), "GET", false, "h:81", "/"},
        {"for a proxy", httpRequestUrl("http://h:81/a?b=c"), "GET", true, "h:81", "http://h:81/a?b=c"},
        {"connect in lower case", httpRequestUrl("https://h:443/ignored"), "connect", false, "h:443",
         "h:443"},
        {"connect without a port uses the scheme's",
         YURL::URLWithComponents(YSTR("https"), YSTR("h"), nullptr, YSTR("/"), nullptr, nullptr, nullptr),
         "CONNECT", false, "h", "h:443"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YHTTPRequest> request = YHTTPRequest::requestWithURL(row.url, httpRequestText(row.method));
        YSmartPtr<YHTTPMessage> m = parsed(request, row.forProxy);
        EXPECT_EQ(httpRequestField(m, "Host"), row.host);
        EXPECT_EQ(httpRequestStr(m->target()), row.target);
        // The method is written as it was given: "connect" isn't turned into upper case, even
        // though it is recognized as CONNECT for the target.
        EXPECT_EQ(httpRequestStr(m->method()), row.method);
        EXPECT_EQ(httpRequestStr(m->version()), "HTTP/1.1");
    }
}

TEST(YHTTPRequest, BodyLength) {
    struct Row {
        const char* name;
        const char* given;  // "Content-Length" in the header, or null
        const char* expected;
    };
    // The body is ten bytes in every row. A given "0" counts as no length and becomes "10",
    // whereas a given "12" is sent as it stands.
    const Row rows[] = {
        {"no field", nullptr, "10"},
        {"mismatch is kept and only logged", "12", "12"},
        {"zero is replaced", "0", "10"},
        {"the same length", "10", "10"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YHTTPHeader> header = YHTTPHeader::header();
        header->setValue(YSTR("h"), YSTR("Host"));
        // A null entry leaves the field out altogether, which is a different case from giving it
        // the value "0".
        if (row.given)
            header->setValue(httpRequestText(row.given), YSTR("Content-Length"));
        YSmartPtr<YHTTPRequest> request =
            YHTTPRequest::request(httpRequestUrl("http://h/"), YSTR("POST"), nullptr, header,
                                  httpRequestDataOf("0123456789"), nullptr);
        // The raw bytes are searched here, not parsed back: the row with "12" announces two bytes
        // more than the body has, so a parser would still be waiting for them and parsed() would
        // fail.
        std::string bytes = httpRequestBytesOf(request->serializedData(false));
        EXPECT_NE(bytes.find(std::string("Content-Length: ") + row.expected + "\r\n"), std::string::npos)
            << bytes;
        // The body goes out whole as the last ten bytes, whatever length the header declares.
        EXPECT_EQ(bytes.substr(bytes.size() - 10), "0123456789");
        // The request's own header is not changed by serializing.
        EXPECT_EQ(httpRequestStr(request->header()->valueForName(YSTR("Content-Length"))),
                  row.given ? row.given : "(null)");
    }
    // An empty but non-null body still gets a "Content-Length: 0" line, and a null header argument
    // is accepted.
    YSmartPtr<YHTTPRequest> empty = YHTTPRequest::request(httpRequestUrl("http://h/"), YSTR("POST"), nullptr,
                                                          nullptr, httpRequestDataOf(""), nullptr);
    EXPECT_EQ(httpRequestField(parsed(empty), "Content-Length"), "0");
}

TEST(YHTTPRequest, PartsReplaceTheBodyWithANewBoundaryEachTime) {
    YSmartPtr<YMutableHTTPRequest> request =
        YMutableHTTPRequest::requestWithURL(httpRequestUrl("http://h/up"));
    request->setMethod(YSTR("POST"));
    // Set before the part is added, so that the test can show the body is left out once the
    // request has parts.
    request->setBody(httpRequestDataOf("ignored body"));
    request->addPart(YMIMENode::textPart(YSTR("a"), YSTR("1")));
    YSmartPtr<YHTTPMessage> first = parsed(request);
    YSmartPtr<YHTTPMessage> second = parsed(request);
    std::string type = httpRequestField(first, "Content-Type");
    // rfind with position 0 matches only at the start, which makes this a prefix test. It is fatal
    // because the boundary is cut out of this value below.
    ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
    // The first '=' is the one after "boundary", as the prefix has just been checked, so
    // everything behind it is the boundary.
    std::string boundary = type.substr(type.find('=') + 1);
    EXPECT_EQ(boundary.size(), 8u);
    // With parts, the length counts the generated multipart body and not the one passed to
    // setBody.
    EXPECT_EQ(httpRequestField(first, "Content-Length"), std::to_string(first->body()->length()));
    EXPECT_EQ(httpRequestBytesOf(first->body()).find("ignored body"), std::string::npos);
    // Splitting the body with the boundary from the header proves that the two agree. A boundary
    // drawn separately for each would give no parts here.
    YSmartPtr<YMutableArray> parts =
        YMIMENode::partsFromMultipartData(first->body(), httpRequestText(boundary));
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->count(), 1u);
    // Drawn afresh: two serializations of one request differ in the boundary (25^8 to one they
    // would not; the check allows one coincidence by serializing a third time).
    if (httpRequestField(first, "Content-Type") == httpRequestField(second, "Content-Type")) {
        EXPECT_NE(httpRequestField(first, "Content-Type"), httpRequestField(parsed(request), "Content-Type"));
    }
    // The generated type goes only into the serialized bytes. Were it stored in the request's
    // header, it would name a boundary that the next serialization no longer uses.
    EXPECT_FALSE(request->header()->valueForName(YSTR("Content-Type")));
}

TEST(YHTTPRequest, SetBodySplitsMultipartBodies) {
    YSmartPtr<YMutableArray> source = YMutableArray::array();
    source->addObject(YMIMENode::textPart(YSTR("a"), YSTR("1")));
    source->addObject(YMIMENode::textPart(YSTR("b"), YSTR("22")));
    YSmartPtr<YString> boundary;
    // The call writes the boundary it chose into the second argument, and the rows below build
    // their content types from it.
    YSmartPtr<YMutableData> body = YMIMENode::multipartDataWithParts(source, &boundary);
    struct Row {
        const char* name;
        std::string contentType;
        bool splits;
    };
    // The same valid body is used for each row, so only the content type decides. A split needs
    // "multipart/form-data" and a bare boundary, with or without a space before it. A quoted
    // boundary isn't unquoted, and another multipart type is left alone. The last two rows have
    // parameters too short to hold a boundary, or none, and must simply not split.
    const Row rows[] = {
        {"with a space", "multipart/form-data; boundary=" + httpRequestStr(boundary), true},
        {"without a space", "multipart/form-data;boundary=" + httpRequestStr(boundary), true},
        {"quoted boundary", "multipart/form-data; boundary=\"" + httpRequestStr(boundary) + "\"", false},
        {"other media type", "multipart/mixed; boundary=" + httpRequestStr(boundary), false},
        {"short parameters", "multipart/form-data; b", false},
        {"no parameters", "multipart/form-data", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YMutableHTTPRequest> request =
            YMutableHTTPRequest::requestWithURL(httpRequestUrl("http://h/"));
        // This part marks the earlier state: it must be gone after a split and still be there when
        // no split takes place.
        YSmartPtr<YMIMENode> previous = YMIMENode::textPart(YSTR("old"), YSTR("x"));
        request->addPart(previous);
        // The field is set before the body because setBody has to find the content type to split
        // by. The lower-case name shows that the lookup doesn't depend on the spelling.
        request->header()->setValue(httpRequestText(row.contentType), YSTR("content-type"));
        request->setBody(body);
        // Compares pointers, not contents: the request hands back the very object it was given,
        // whether or not the body was split.
        EXPECT_EQ(request->body().get(), static_cast<YData*>(body.get()));
        ASSERT_TRUE(request->parts());
        if (row.splits) {
            // Two parts and not three, so a split replaces the earlier list and doesn't append to
            // it.
            ASSERT_EQ(request->parts()->count(), 2u);
            YMIMENode* b = yQuery<YMIMENode>(request->parts()->objectAtIndexNoRetain(1));
            EXPECT_EQ(httpRequestStr(b->name()), "b");
            // Exactly "22": the line break that precedes the closing boundary belongs to the
            // delimiter and not to the part's data.
            EXPECT_EQ(httpRequestBytesOf(b->data()), "22");
        } else {
            // Without a split the earlier list stays as it was, with the same node object in it.
            ASSERT_EQ(request->parts()->count(), 1u);
            EXPECT_EQ(request->parts()->objectAtIndexNoRetain(0), static_cast<YObject*>(previous.get()));
        }
    }
}

TEST(YHTTPRequest, CopiesAndHost) {
    YSmartPtr<YMutableHTTPRequest> request =
        YMutableHTTPRequest::requestWithURL(httpRequestUrl("http://old:81/"));
    // Changing the URL doesn't touch the "Host" written when the request was created, so the
    // header still says "old:81". The two kinds of copy below treat this difference in opposite
    // ways.
    request->setURL(httpRequestUrl("http://new:82/"));
    EXPECT_EQ(httpRequestStr(request->header()->valueForName(YSTR("Host"))), "old:81");
    YSmartPtr<YHTTPRequest> copy(yQuery<YHTTPRequest>(request->copy().get()));
    YSmartPtr<YMutableHTTPRequest> mutableCopy(yQuery<YMutableHTTPRequest>(request->mutableCopy().get()));
    ASSERT_TRUE(copy);
    ASSERT_TRUE(mutableCopy);
    // yQuery gives null when the object isn't of the asked type, so this shows that copy() yields
    // a plain immutable request even from a mutable one. The next check shows that the mutable
    // type also counts as a YHTTPRequest.
    EXPECT_FALSE(yQuery<YMutableHTTPRequest>(copy.get()));
    EXPECT_TRUE(yQuery<YHTTPRequest>(mutableCopy.get()));
    // copy() takes the header as it stands, while mutableCopy() derives "Host" again from the
    // current URL and so gives "new:82".
    EXPECT_EQ(httpRequestStr(copy->header()->valueForName(YSTR("Host"))), "old:81");
    EXPECT_EQ(httpRequestStr(mutableCopy->header()->valueForName(YSTR("Host"))), "new:82");
    // The copy owns a separate header object, so later edits to the mutable original can't reach
    // it.
    EXPECT_NE(copy->header().get(), request->header().get());

    // A given header: the immutable request keeps its "Host", the mutable one replaces it.
    YSmartPtr<YHTTPHeader> header = YHTTPHeader::header();
    header->setValue(YSTR("given"), YSTR("Host"));
    EXPECT_EQ(httpRequestStr(YHTTPRequest::request(httpRequestUrl("http://u:1/"), nullptr, nullptr, header,
                                                   nullptr, nullptr)
                                 ->header()
                                 ->valueForName(YSTR("Host"))),
              "given");
    EXPECT_EQ(httpRequestStr(YMutableHTTPRequest::request(httpRequestUrl("http://u:1/"), nullptr, nullptr,
                                                          header, nullptr, nullptr)
                                 ->header()
                                 ->valueForName(YSTR("Host"))),
              "u:1");
    // The mutable request replaced "Host" in a header of its own. The caller's object is
    // unchanged, so one header can serve for several requests.
    EXPECT_EQ(httpRequestStr(header->valueForName(YSTR("Host"))), "given");
}

// Descriptions go to logs: credentials never appear in them, whatever the field's spelling, while
// the request itself still carries them and other fields are described as they are.
TEST(YHTTPRequest, DescriptionHidesCredentials) {
    YSmartPtr<YMutableHTTPRequest> request =
        YMutableHTTPRequest::requestWithURL(httpRequestUrl("http://h:81/p"));
    request->header()->setValue(YSTR("Basic dXNlcjpzZWNyZXQ="), YSTR("Authorization"));
    // The odd spelling checks that the field is recognized regardless of case. A Digest value has
    // several parameters after the scheme, and all that follows the scheme has to be hidden.
    request->header()->setValue(YSTR("Digest username=\"u\", response=\"abc\""), YSTR("proxy-AUTHORIZATION"));
    request->header()->setValue(YSTR("token-without-scheme"), YSTR("X-Other"));
    const std::string description = httpRequestStr(request->description().get());
    EXPECT_EQ(description.find("dXNlcjpzZWNyZXQ="), std::string::npos) << description;
    EXPECT_EQ(description.find("response="), std::string::npos) << description;
    // The scheme stays visible, so a log still tells which kind of authentication was used. The
    // field name keeps the spelling it was set with.
    EXPECT_NE(description.find("Authorization: Basic <hidden>\r\n"), std::string::npos) << description;
    EXPECT_NE(description.find("proxy-AUTHORIZATION: Digest <hidden>\r\n"), std::string::npos) << description;
    EXPECT_NE(description.find("X-Other: token-without-scheme\r\n"), std::string::npos) << description;
    EXPECT_NE(httpRequestBytesOf(request->serializedData(false).get()).find("Basic dXNlcjpzZWNyZXQ="),
              std::string::npos);
}

TEST(YHTTPRequest, FromMessage) {
    struct Row {
        const char* name;
        bool request;
        std::string head;
        const char* expectedURL;  // null: no request
    };
    const Row rows[] = {
        {"relative target with Host", true, "GET /p?q=1 HTTP/1.1\r\nHost: x:81\r\n\r\n", "http://x:81/p?q=1"},
        {"host in other case", true, "GET /p HTTP/1.1\r\nhOST: x\r\n\r\n", "http://x/p"},
        {"relative target without Host", true, "GET /p HTTP/1.1\r\n\r\n", nullptr},
        {"absolute target", true, "GET https://y:8443/z HTTP/1.1\r\n\r\n", "https://y:8443/z"},
        {"response", false, "HTTP/1.1 200 OK\r\nHost: x\r\n\r\n", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YHTTPMessage> m =
            row.request ? YHTTPMessage::emptyRequestMessage() : YHTTPMessage::emptyResponseMessage();
        ASSERT_EQ(m->appendBytes(row.head.data(), row.head.size(), nullptr, false), 0);
        YSmartPtr<YHTTPRequest> request = YHTTPRequest::requestFromMessage(m);
        if (!row.expectedURL) {
            EXPECT_FALSE(request);
            // Rows that expect no request end here, as the checks below dereference it.
            continue;
        }
        ASSERT_TRUE(request);
        EXPECT_EQ(httpRequestStr(request->url()->absoluteString()), row.expectedURL);
        EXPECT_EQ(httpRequestStr(request->method()), "GET");
        // A request made from a message has a null part list, not an empty one.
        EXPECT_FALSE(request->parts());
    }
    EXPECT_FALSE(YHTTPRequest::requestFromMessage(nullptr));
    // The declared length of 3 matches "abc", so the body is complete after a single appendBytes
    // call.
    std::string post = "POST /f HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc";
    YSmartPtr<YHTTPMessage> m = YHTTPMessage::emptyRequestMessage();
    ASSERT_EQ(m->appendBytes(post.data(), post.size(), nullptr, false), 0);
    YSmartPtr<YHTTPRequest> request = YHTTPRequest::requestFromMessage(m);
    ASSERT_TRUE(request);
    EXPECT_EQ(httpRequestBytesOf(request->body()), "abc");
    EXPECT_EQ(httpRequestStr(request->header()->valueForName(YSTR("content-length"))), "3");
}

TEST(YHTTPRequest, Parameters) {
    YSmartPtr<YMutableHTTPRequest> request =
        YMutableHTTPRequest::requestWithURL(httpRequestUrl("http://h/p?a=1&b=x+y%2Fz&flag"));
    request->setMethod(YSTR("POST"));
    request->setBody(httpRequestDataOf("c=%E2%82%AC&a=2&bad=%zz"));
    YSmartPtr<YMutableDictionary> p = request->parameters();
    EXPECT_EQ(httpRequestStr(p->stringForKey(YSTR("a"))), "2");  // the body's value comes later
    // Both decodings apply within one value: '+' becomes a space and "%2F" becomes '/'.
    EXPECT_EQ(httpRequestStr(p->stringForKey(YSTR("b"))), "x y/z");
    // The three escapes are the bytes of one UTF-8 character, so they must be joined before the
    // text is decoded.
    EXPECT_EQ(httpRequestStr(p->stringForKey(YSTR("c"))), "\xe2\x82\xac");
    // A name without '=' is stored as YNull, which keeps it distinct from a key that is absent.
    EXPECT_TRUE(yQuery<YNull>(p->objectForKey(YSTR("flag")).get()));
    // "zz" isn't hexadecimal, so the escape is kept literally and the pair isn't dropped.
    EXPECT_EQ(httpRequestStr(p->stringForKey(YSTR("bad"))), "%zz");

    YSmartPtr<YMIMENode> file = YMIMENode::node();
    file->setHeaderValue(YSTR("form-data; name=\"up\"; filename=\"f.txt\""), YSTR("content-disposition"));
    file->setData(httpRequestDataOf("content"));
    request->addPart(file);
    request->addPart(YMIMENode::textPart(YSTR("t"), YSTR("text")));
    // Read again after the parts were added, because the request now takes its parameters from the
    // query and the parts.
    p = request->parameters();
    // A part with a filename is returned as the node itself, so its headers and data stay
    // reachable, while a plain text part gives its string.
    EXPECT_EQ(p->objectForKey(YSTR("up")).get(), static_cast<YObject*>(file.get()));
    EXPECT_EQ(httpRequestStr(p->stringForKey(YSTR("t"))), "text");
    EXPECT_FALSE(p->objectForKey(YSTR("c")));  // with parts the body is not read as a form
}

// The serialized requests are accepted by Python's http.server, which echoes what it read.
class YHTTPRequestPythonServerTest : public ::testing::Test {
protected:
    // Starts a server for each test and learns its port from the first line it prints. The
    // assertions are fatal on purpose: gtest doesn't run the test body after a fatal failure in
    // SetUp, so send() isn't reached with m_port still at -1.
    void SetUp() override {
        static const std::string kServer = ytest::peerScript("http_request_server.py");
        ASSERT_TRUE(m_server.start({yhttptest::kPython, kServer}));
        std::string line = m_server.readLine(10);
        ASSERT_FALSE(line.empty()) << "server printed no port";
        m_port = std::stoi(line);
    }

    // The echo of one request: key to values.
    std::multimap<std::string, std::string> send(YHTTPRequest* request) {
        std::string reply = yhttptest::exchange(m_port, httpRequestBytesOf(request->serializedData(false)));
        YSmartPtr<YHTTPMessage> m = YHTTPMessage::emptyResponseMessage();
        uint64_t taken = 0;
        EXPECT_EQ(m->appendBytes(reply.data(), reply.size(), &taken, false), 0) << reply;
        EXPECT_TRUE(m->isComplete()) << reply;
        EXPECT_EQ(m->statusCode(), 200) << reply;
        std::multimap<std::string, std::string> echo;
        // The echo has one "key, tab, value" entry per line, split at the first tab only. A line
        // "field\tHost\th" thus gives the key "field" and the value "Host\th". As "field" repeats
        // for each header line, the result has to be a multimap.
        for (const std::string& line : yhttptest::splitLines(httpRequestBytesOf(m->body()))) {
            size_t tab = line.find('\t');
            if (tab != std::string::npos)
                echo.emplace(line.substr(0, tab), line.substr(tab + 1));
        }
        return echo;
    }

    // Gives two lower-case digits per byte, the form in which the server echoes a body. The loop
    // variable is unsigned because a signed 0xff would shift to a negative index; here it gives 15
    // and 15, hence "ff".
    static std::string hex(const std::string& bytes) {
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (unsigned char c : bytes) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }

    yhttptest::ServerProcess m_server;
    int m_port = -1;
};

TEST_F(YHTTPRequestPythonServerTest, ServerReadsWhatWeWrite) {
    std::string base = "http://127.0.0.1:" + std::to_string(m_port);
    {
        SCOPED_TRACE("GET with a query");
        YSmartPtr<YMutableHTTPRequest> request =
            YMutableHTTPRequest::requestWithURL(httpRequestUrl(base + "/a/b?x=1&y=%20"));
        request->header()->setValue(YSTR("yes"), YSTR("X-Test"));
        auto echo = send(request);
        EXPECT_EQ(echo.find("method")->second, "GET");
        EXPECT_EQ(echo.find("path")->second, "/a/b?x=1&y=%20");
        EXPECT_EQ(echo.find("version")->second, "HTTP/1.1");
        bool sawHost = false, sawTest = false;
        // The order of the header lines isn't part of the check, so all of them are scanned and
        // the flags collect the matches.
        for (auto [it, end] = echo.equal_range("field"); it != end; ++it) {
            sawHost |= it->second == "Host\t127.0.0.1:" + std::to_string(m_port);
            sawTest |= it->second == "X-Test\tyes";
        }
        EXPECT_TRUE(sawHost);
        EXPECT_TRUE(sawTest);
        EXPECT_EQ(echo.find("body")->second, "");
    }
    {
        SCOPED_TRACE("POST with a binary body");
        // The length of 17 is needed because the text begins with a NUL byte, at which a plain C
        // string would end. The NUL, the 0xff and the closing line break would each show a writer
        // that treats the body as text.
        std::string body("\0\x01\xff plist bytes\r\n", 17);
        YSmartPtr<YMutableHTTPRequest> request =
            YMutableHTTPRequest::requestWithURL(httpRequestUrl(base + "/post"));
        request->setMethod(YSTR("POST"));
        request->header()->setContentType(YSTR("application/x-plist"));
        request->setBody(httpRequestDataOf(body));
        auto echo = send(request);
        EXPECT_EQ(echo.find("method")->second, "POST");
        EXPECT_EQ(echo.find("body")->second, hex(body));
    }
    {
        SCOPED_TRACE("multipart POST");
        YSmartPtr<YMutableHTTPRequest> request =
            YMutableHTTPRequest::requestWithURL(httpRequestUrl(base + "/upload"));
        request->setMethod(YSTR("POST"));
        request->addPart(YMIMENode::textPart(YSTR("report"), YSTR("crash text")));
        auto echo = send(request);
        std::string sent = echo.find("body")->second;
        // The boundary is drawn at random, so the whole body can't be predicted and only the
        // part's text is looked for, in hex like the echo.
        EXPECT_NE(sent.find(hex("crash text")), std::string::npos);
    }
}
