/*
 * Runs the blocking request call against a Python server started for each test on a port of its
 * own. A test builds a request for a path, gets the body as the return value and the response and
 * error through out parameters, and can then read the server's log to see what really arrived. The
 * cases cover HTTP statuses, a multipart form, omitted out parameters and a connection that is
 * refused.
 */
#include "modules/HTTPProto/YHTTPConnectionSynchronous.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "foundation/YConstantString.h"
#include "foundation/YURL.h"
#include "modules/HTTPProto/YHTTPHeader.h"
#include "modules/HTTPProto/YMIMENode.h"
#include "modules/HTTPProto/YMutableHTTPRequest.h"
#include "tests/modules/HTTPProto/YHTTPTestSupport.h"
#include "tests/support/YTestEnvironment.h"

namespace {

using namespace yhttptest;

// Logs "path connection=<Connection field> cookie=<Cookie field or ->" per request to argv[1] and
// prints "port N" when listening.
const std::string kServer = ytest::peerScript("http_synchronous_server.py");

class YHTTPConnectionSynchronousTest : public ::testing::Test {
protected:
    // The order matters: the log path needs the temporary directory, and the server needs the log
    // path as its argument. A fatal failure here makes gtest skip the test body, but TearDown
    // still runs.
    void SetUp() override {
        ASSERT_TRUE(m_dir.valid());
        m_log = m_dir.path() + "/requests.log";
        m_port = m_server.startWithPort({kPython, kServer, m_log});
        ASSERT_NE(m_port, 0);
    }
    // RefusedConnectGivesErrorAndEmptyBody has already stopped the server when this runs, so stop
    // has to tolerate a second call.
    void TearDown() override { m_server.stop(); }

    YSmartPtr<YHTTPRequest> request(const std::string& path) {
        std::string u = "http://127.0.0.1:" + std::to_string(m_port) + path;
        return YHTTPRequest::requestWithURL(YURL::URLWithString(YString::stringWithUTF8String(u.c_str())));
    }

    // Reads the whole log anew on each call, so it shows the requests written so far. A log that
    // cannot be opened reads as an empty string.
    std::string log() {
        std::ifstream in(m_log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempDir m_dir;
    std::string m_log;
    ServerProcess m_server;
    int m_port = -1;
};

TEST_F(YHTTPConnectionSynchronousTest, StatusTable) {
    struct Row {
        const char* name;
        const char* path;
        int32_t status;
        std::string body;
    };
    const Row rows[] = {
        {"empty body", "/empty", 200, ""},
        {"redirect is returned, not followed", "/moved", 302, "see elsewhere"},
        {"error status is a success", "/missing", 404, "no such page"},
        {"body over several pieces", "/big", 200, std::string(100000, 'x')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YHTTPResponse> response;
        YSmartPtr<YError> error;
        YSmartPtr<YMutableData> body =
            YHTTPConnectionSynchronous::sendRequest(request(row.path), &response, &error);
        // Fatal, because the body is dereferenced below; the same goes for the response.
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(error, nullptr);
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->statusCode(), row.status);
        // The length is passed along, so the comparison covers every byte, all 100000 of them for
        // /big, and needs no terminator.
        EXPECT_EQ(std::string(static_cast<const char*>(body->bytes()), body->length()), row.body);
    }
    std::string requests = log();
    // A request for /else would show that the 302 had been followed. On its own this check would
    // also pass with an empty log; finding the /empty line next rules that out.
    EXPECT_EQ(requests.find("/else"), std::string::npos);
    EXPECT_NE(requests.find("/empty connection=Close"), std::string::npos) << requests;
}

// A multipart form posted through the blocking request is read by Python's multipart parser with
// the same fields.
TEST_F(YHTTPConnectionSynchronousTest, MultipartPostIsParsedByTheServer) {
    std::string u = "http://127.0.0.1:" + std::to_string(m_port) + "/form";
    YSmartPtr<YMutableHTTPRequest> post =
        YMutableHTTPRequest::requestWithURL(YURL::URLWithString(YString::stringWithUTF8String(u.c_str())));
    post->setMethod(YSTR("POST"));
    post->addPart(YMIMENode::textPart(YSTR("report"), YSTR("line 1\r\nline 2")).get());
    // The two bytes C3 A9 are one non-ASCII character in UTF-8; the reply must show them
    // unchanged.
    post->addPart(YMIMENode::textPart(YSTR("name"), YString::stringWithUTF8String("caf\xC3\xA9")).get());
    post->addPart(YMIMENode::textPart(YSTR("empty"), YSTR("")).get());
    YSmartPtr<YHTTPResponse> response;
    YSmartPtr<YError> error;
    YSmartPtr<YMutableData> body = YHTTPConnectionSynchronous::sendRequest(post.get(), &response, &error);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(error, nullptr);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->statusCode(), 200);
    // The server answers with the content type, then one line per part: name, tab and value in
    // hex. Hex keeps the line break inside the first value visible as 0d0a, and the empty part
    // still gets its line, with nothing after the tab.
    EXPECT_EQ(std::string(static_cast<const char*>(body->bytes()), body->length()),
              "multipart/form-data\n"
              "report\t6c696e6520310d0a6c696e652032\n"
              "name\t636166c3a9\n"
              "empty\t\n");
    EXPECT_NE(log().find("POST /form length="), std::string::npos) << log();
}

TEST_F(YHTTPConnectionSynchronousTest, NullOutParametersStillGiveTheBody) {
    YSmartPtr<YMutableData> body =
        YHTTPConnectionSynchronous::sendRequest(request("/moved"), nullptr, nullptr);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(body->bytes()), body->length()), "see elsewhere");
}

TEST_F(YHTTPConnectionSynchronousTest, RefusedConnectGivesErrorAndEmptyBody) {
    // The server was started first so that m_port is a real port number, now without a listener.
    m_server.stop();  // nothing listens on the port any more
    YSmartPtr<YHTTPResponse> response;
    YSmartPtr<YError> error;
    YSmartPtr<YMutableData> body =
        YHTTPConnectionSynchronous::sendRequest(request("/empty"), &response, &error);
    // A failed connection still returns a body object, of length 0, so callers must look at the
    // error to tell it from an empty reply. No response is set, and the error code is negative.
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->length(), 0u);
    EXPECT_EQ(response, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_LT(error->code(), 0);
}

}  // namespace
