/*
 * Tests the incremental parser behind appendBytes, its limits, the writing of messages back to
 * bytes and the reading from streams. Most parse tests go through feedPieces, which cuts an input
 * at chosen places and condenses the end state into a ParseOutcome. expectCutIndependent compares
 * such outcomes, so that a result cannot depend on how the bytes arrive. The last test takes heads
 * from a running nginx and compares the parsed fields with those Python's http.client finds.
 */
#include "modules/HTTPProto/YHTTPMessage.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/YConstantString.h"
#include "foundation/YDataInputStream.h"
#include "foundation/YDictionary.h"
#include "foundation/YURL.h"
#include "modules/HTTPProto/YHTTPHeader.h"
#include "modules/HTTPProto/YMutableHTTPRequest.h"
#include "tests/modules/HTTPProto/YHTTPTestSupport.h"
#include "tests/support/YTestEnvironment.h"

namespace {

// The text "(null)" keeps an unset part apart from an empty one, such as the empty reason after
// "HTTP/1.1 204 ".
std::string httpMessageStr(YString* s) {
    return s ? std::string(s->UTF8String()) : std::string("(null)");
}

// Null data and empty data both give "", so a test that must tell them apart checks the pointer
// itself.
std::string httpMessageBytesOf(YData* d) {
    return d ? std::string(static_cast<const char*>(d->bytes()), d->length()) : std::string();
}

// Everything a parse produced, for comparing parses of the same bytes cut differently.
struct ParseOutcome {
    YResult result = 0;
    int32_t kind = -1;
    int32_t state = -1;
    std::string method, target, version, reason;
    int32_t status = 0;
    // Keyed by exact spelling and sorted, so the comparison does not depend on the dictionary's
    // order, and "Accept" and "accept" stay two fields.
    std::map<std::string, std::string> fields;
    std::string body;
    // Bytes the message consumed, summed over the calls; bytes left over after the head or body do
    // not count.
    uint64_t taken = 0;

    // A member added to the struct has to be added here as well, or a difference in it would pass
    // expectCutIndependent unnoticed.
    bool operator==(const ParseOutcome& o) const {
        return result == o.result && kind == o.kind && state == o.state && method == o.method &&
               target == o.target && version == o.version && reason == o.reason && status == o.status &&
               fields == o.fields && body == o.body && taken == o.taken;
    }
};

ParseOutcome outcomeOf(YHTTPMessage* m, YResult result, uint64_t taken) {
    ParseOutcome o;
    o.result = result;
    o.kind = m->kind();
    o.state = m->parseState();
    o.method = httpMessageStr(m->method());
    o.target = httpMessageStr(m->target());
    o.version = httpMessageStr(m->version());
    o.reason = httpMessageStr(m->reason());
    o.status = m->statusCode();
    YDictionaryIterator it(m->header()->dictionary(), kYDictionaryIterateKeys);
    YSmartPtr<YObject> value;
    // nextKey answers null after the last entry, which ends the loop, and fills value along with
    // the key. A value that is not a string is recorded as "(null)".
    while (YSmartPtr<YObject> key = it.nextKey(value))
        o.fields[httpMessageStr(yQuery<YString>(key.get()))] = httpMessageStr(yQuery<YString>(value.get()));
    o.body = httpMessageBytesOf(m->body());
    o.taken = taken;
    return o;
}

YSmartPtr<YHTTPMessage> newMessage(bool request) {
    return request ? YHTTPMessage::emptyRequestMessage() : YHTTPMessage::emptyResponseMessage();
}

// Feeds the pieces in order, stopping at the first failure or once the message takes no more.
ParseOutcome feedPieces(bool request,
                        const std::string& bytes,
                        const std::vector<size_t>& cuts,
                        bool headOnly) {
    YSmartPtr<YHTTPMessage> m = newMessage(request);
    uint64_t total = 0;
    YResult result = 0;
    size_t start = 0;
    // The cuts are offsets into bytes, in ascending order. With the total size appended, one cut
    // makes two pieces and no cut makes a single call.
    std::vector<size_t> ends = cuts;
    ends.push_back(bytes.size());
    for (size_t end : ends) {
        // Only an end before start is skipped. An equal one goes through as a piece of no bytes,
        // so a cut at 0 also checks that an empty first call changes nothing.
        if (end < start)
            continue;
        // Reset for each call, because a refused call may leave it unwritten, and an old count
        // would then be added to total again.
        uint64_t taken = 0;
        // Has to come before the call: a complete message answers -1 to further bytes, which would
        // make a good parse look failed. With headOnly the end of the head already counts as the
        // end.
        if ((headOnly && m->isHeadComplete()) || m->isComplete())
            break;
        result = m->appendBytes(bytes.data() + start, end - start, &taken, headOnly);
        total += taken;
        if (result < 0)
            break;
        // Moves on by the whole piece and not by taken. A successful call should leave bytes over
        // only when it reached the end of the head or message, and then the check above stops the
        // loop.
        start = end;
    }
    return outcomeOf(m, result, total);
}

ParseOutcome feedWhole(bool request, const std::string& bytes, bool headOnly) {
    return feedPieces(request, bytes, {}, headOnly);
}

// The same bytes cut at every boundary into two pieces, and fed one byte a call, give the same
// outcome as one call. step > 1 thins out the two-piece cuts of large inputs.
void expectCutIndependent(bool request, const std::string& bytes, bool headOnly, size_t step = 1) {
    ParseOutcome whole = feedWhole(request, bytes, headOnly);
    for (size_t cut = 0; cut <= bytes.size(); cut += step) {
        ParseOutcome two = feedPieces(request, bytes, {cut}, headOnly);
        // A failure reports the bytes taken by the failing call only.
        if (whole.result < 0)
            two.taken = whole.taken;
        // The first cut that differs ends this function, so the byte-a-call feed below is not run
        // for that input; the caller goes on with its next row.
        ASSERT_EQ(two, whole) << "cut at " << cut;
    }
    std::vector<size_t> everyByte;
    // Starts at 1, since a cut at 0 would add an empty piece. For four bytes the cuts are 1, 2 and
    // 3, and feedPieces adds 4 as the last end.
    for (size_t i = 1; i < bytes.size(); i++)
        everyByte.push_back(i);
    ParseOutcome single = feedPieces(request, bytes, everyByte, headOnly);
    if (whole.result < 0)
        single.taken = whole.taken;
    EXPECT_EQ(single, whole) << "one byte a call";
}

}  // namespace

TEST(YHTTPMessageParse, ResponseWithBodyInOneCall) {
    std::string bytes = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef";
    YSmartPtr<YHTTPMessage> m = YHTTPMessage::emptyResponseMessage();
    uint64_t taken = 0;
    ASSERT_EQ(m->appendBytes(bytes.data(), bytes.size(), &taken, false), 0);
    // The body ends after "abc" as Content-Length says; "def" is not taken and stays with the
    // caller.
    EXPECT_EQ(taken, bytes.size() - 3);
    EXPECT_EQ(m->kind(), kYHTTPMessageResponse);
    EXPECT_TRUE(m->isComplete());
    EXPECT_EQ(httpMessageBytesOf(m->body()), "abc");
    EXPECT_EQ(m->statusCode(), 200);
    EXPECT_EQ(httpMessageStr(m->reason()), "OK");
    EXPECT_EQ(httpMessageStr(m->version()), "HTTP/1.1");
    // A completed message takes nothing more.
    EXPECT_EQ(m->appendBytes("x", 1, &taken, false), -1);
}

TEST(YHTTPMessageParse, ResponseOneByteACallMatchesOneCall) {
    std::string bytes = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef";
    ParseOutcome whole = feedWhole(false, bytes, false);
    YSmartPtr<YHTTPMessage> m = YHTTPMessage::emptyResponseMessage();
    uint64_t total = 0;
    size_t i = 0;
    // Leaves i at the first byte after the message, here the "d", so that the loop below offers
    // exactly the bytes that must be refused.
    for (; i < bytes.size() && !m->isComplete(); i++) {
        uint64_t taken = 0;
        ASSERT_EQ(m->appendBytes(&bytes[i], 1, &taken, false), 0);
        total += taken;
    }
    // The sum of the single-byte counts has to equal the count of the one large call, as taken is
    // part of the comparison.
    EXPECT_EQ(outcomeOf(m, 0, total), whole);
    for (; i < bytes.size(); i++)
        EXPECT_EQ(m->appendBytes(&bytes[i], 1, nullptr, false), -1);
}

TEST(YHTTPMessageParse, HeadOnlyStopsAtBlankLine) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n";
    std::string bytes = head + "abcdef";
    YSmartPtr<YHTTPMessage> m = YHTTPMessage::emptyResponseMessage();
    uint64_t taken = 0;
    ASSERT_EQ(m->appendBytes(bytes.data(), bytes.size(), &taken, true), 0);
    EXPECT_EQ(taken, head.size());
    // The state moves on to the body although none of the six bytes waiting behind the head were
    // taken.
    EXPECT_EQ(m->parseState(), kYHTTPParseBody);
    EXPECT_TRUE(m->isHeadComplete());
    EXPECT_FALSE(m->isComplete());
    EXPECT_EQ(m->body()->length(), 0u);
    // The body can then be fed with the flag clear.
    ASSERT_EQ(m->appendBytes(bytes.data() + taken, bytes.size() - taken, &taken, false), 0);
    // The arguments were computed while taken still held the length of the head; the call then
    // overwrote it with its own count, 3 of the 6 bytes offered.
    EXPECT_EQ(taken, 3u);
    EXPECT_EQ(httpMessageBytesOf(m->body()), "abc");
    EXPECT_TRUE(m->isComplete());
}

// Each row is parsed in one call and checked against its expectations, then parsed again under all
// two-piece cuts and byte by byte, both with and without stopping at the head.
TEST(YHTTPMessageParse, HeadCases) {
    struct Row {
        const char* name;
        bool request;
        std::string input;
        // Content-Length fails in two ways: -603 for a number that is negative or above
        // 4294967295, and -1 for text that is no number. Two fields with 5 and 7 are joined to "5,
        // 7" first and so give -1.
        YResult result;
        // Only the parts listed here are checked, so rows that fail leave it empty.
        std::map<std::string, std::string> expect;  // "status", "reason", "method", ... or field names
    };
    // The start line is split at its first two spaces only. "GET  /a HTTP/1.1" therefore gives the
    // method "GET", an empty target and the version "/a HTTP/1.1", and "404 Not Found Here" keeps
    // the spaces in its reason. The large lengths are picked so that a wrong width would show:
    // 2^64 + 3 and 2^32 + 3 would both shrink to a plausible 3.
    const Row rows[] = {
        {"bare LF endings", false, "HTTP/1.1 200 OK\nA: 1\n\n", 0, {{"status", "200"}, {"A", "1"}}},
        {"two CRs before LF",
         false,
         "HTTP/1.1 200 OK\r\r\nA: 1\r\r\n\r\n",
         0,
         {{"reason", "OK"}, {"A", "1"}}},
        {"no second space", false, "HTTP/1.1 204\r\n\r\n", -1, {}},
        {"trailing space gives empty reason",
         false,
         "HTTP/1.1 204 \r\n\r\n",
         0,
         {{"status", "204"}, {"reason", ""}}},
        {"letters in code", false, "HTTP/1.1 2x0 Odd\r\n\r\n", 0, {{"status", "0"}, {"reason", "Odd"}}},
        {"code beyond 32 bits", false, "HTTP/1.1 99999999999 Big\r\n\r\n", 0, {{"status", "0"}}},
        {"reason with spaces",
         false,
         "HTTP/1.0 404 Not Found Here\r\n\r\n",
         0,
         {{"reason", "Not Found Here"}, {"version", "HTTP/1.0"}}},
        {"repeated field joined",
         false,
         "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\n",
         0,
         {{"Set-Cookie", "a=1, b=2"}}},
        {"different case stays apart",
         false,
         "HTTP/1.1 200 OK\r\nAccept: a\r\naccept: b\r\n\r\n",
         0,
         {{"Accept", "a"}, {"accept", "b"}}},
        {"space before colon kept in name",
         false,
         "HTTP/1.1 200 OK\r\nName : v\r\n\r\n",
         0,
         {{"Name ", "v"}}},
        {"value trimmed both ends", false, "HTTP/1.1 200 OK\r\nA: \t v w \t\r\n\r\n", 0, {{"A", "v w"}}},
        {"empty value", false, "HTTP/1.1 200 OK\r\nA:\r\n\r\n", 0, {{"A", ""}}},
        {"colon in value",
         false,
         "HTTP/1.1 200 OK\r\nLocation: http://h:1/\r\n\r\n",
         0,
         {{"Location", "http://h:1/"}}},
        {"field without colon", false, "HTTP/1.1 200 OK\r\nNoColon\r\n\r\n", -1, {}},
        {"folded line without colon", false, "HTTP/1.1 200 OK\r\nA: 1\r\n  more\r\n\r\n", -1, {}},
        {"folded line with colon is a field", false, "HTTP/1.1 200 OK\r\n B: 2\r\n\r\n", 0, {{" B", "2"}}},
        {"blank line before start line", false, "\r\nHTTP/1.1 200 OK\r\n\r\n", -1, {}},
        {"not UTF-8", false, "HTTP/1.1 200 OK\r\nA: \xff\xfe\r\n\r\n", -1, {}},
        {"UTF-8 value", false, "HTTP/1.1 200 OK\r\nA: caf\xc3\xa9\r\n\r\n", 0, {{"A", "caf\xc3\xa9"}}},
        {"request line",
         true,
         "GET /a?b=c HTTP/1.1\r\nHost: h\r\n\r\n",
         0,
         {{"method", "GET"}, {"target", "/a?b=c"}, {"version", "HTTP/1.1"}, {"Host", "h"}}},
        {"doubled space gives empty target",
         true,
         "GET  /a HTTP/1.1\r\n\r\n",
         0,
         {{"target", ""}, {"version", "/a HTTP/1.1"}}},
        {"request line with one space", true, "GET /\r\n\r\n", -1, {}},
        {"content length at limit", false, "HTTP/1.1 200 OK\r\nContent-Length: 4294967295\r\n\r\n", 0, {}},
        {"content length over limit",
         false,
         "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n",
         -603,
         {}},
        {"content length negative", false, "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", -603, {}},
        {"content length 2^64 does not wrap",
         false,
         "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n",
         -603,
         {}},
        {"content length 2^64+3 does not wrap",
         false,
         "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551619\r\n\r\n",
         -603,
         {}},
        {"content length 2^32+3 not cut to 32 bits",
         false,
         "HTTP/1.1 200 OK\r\nContent-Length: 4294967299\r\n\r\n",
         -603,
         {}},
        {"content length not a number", false, "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", -1, {}},
        {"content length digits and letters",
         false,
         "HTTP/1.1 200 OK\r\nContent-Length: 12ab\r\n\r\n",
         -1,
         {}},
        {"two content lengths joined are no number",
         false,
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\n",
         -1,
         {}},
        {"two spellings of content length",
         false,
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\nx",
         -1,
         {}},
        {"lower-case content length is used",
         false,
         "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nxy",
         0,
         {{"body", "xy"}}},
        {"content length with white space",
         false,
         "HTTP/1.1 200 OK\r\nContent-Length:  2 \r\n\r\nxyz",
         0,
         {{"body", "xy"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ParseOutcome o = feedWhole(row.request, row.input, false);
        // The row with the length 4294967295 gives 0 although no body follows: a message that
        // still waits for bytes is not a failure.
        EXPECT_EQ(o.result, row.result);
        // Keys other than the names tested below are taken as header fields in their exact
        // spelling.
        for (const auto& [key, value] : row.expect) {
            if (key == "status")
                EXPECT_EQ(std::to_string(o.status), value);
            else if (key == "reason")
                EXPECT_EQ(o.reason, value);
            else if (key == "method")
                EXPECT_EQ(o.method, value);
            else if (key == "target")
                EXPECT_EQ(o.target, value);
            else if (key == "version")
                EXPECT_EQ(o.version, value);
            else if (key == "body")
                EXPECT_EQ(o.body, value);
            else
                EXPECT_EQ(o.fields[key], value) << key;
        }
        expectCutIndependent(row.request, row.input, false);
        // With the flag set the parse stops in the body state, so this covers another end point
        // than the line above.
        expectCutIndependent(row.request, row.input, true);
    }
}

TEST(YHTTPMessageParse, HeadWithoutLengthLeavesFollowingBytes) {
    std::string head = "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n";
    std::string bytes = head + "tail";
    YSmartPtr<YHTTPMessage> m = YHTTPMessage::emptyResponseMessage();
    uint64_t taken = 0;
    ASSERT_EQ(m->appendBytes(bytes.data(), bytes.size(), &taken, false), 0);
    // Without a Content-Length the body counts as empty, so the message is complete at the blank
    // line and the four bytes of "tail" are left alone.
    EXPECT_EQ(taken, head.size());
    EXPECT_TRUE(m->isComplete());
    EXPECT_EQ(m->body()->length(), 0u);
}

TEST(YHTTPMessageParse, ZeroLengthCompletesUnlessHeadOnly) {
    std::string bytes = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(feedWhole(false, bytes, false).state, kYHTTPParseComplete);
    // With the flag set even a message without body bytes stops short of complete, so a caller
    // that reads only heads must ask isHeadComplete and not isComplete.
    EXPECT_EQ(feedWhole(false, bytes, true).state, kYHTTPParseBody);
}

TEST(YHTTPMessageParse, FailureIsFinal) {
    YSmartPtr<YHTTPMessage> m = YHTTPMessage::emptyResponseMessage();
    std::string bad = "HTTP/1.1 200 OK\r\nNoColon\r\n";
    // Filled with a value that cannot be right, to show that the failing call does write its
    // count.
    uint64_t taken = 99;
    EXPECT_EQ(m->appendBytes(bad.data(), bad.size(), &taken, false), -1);
    // The failing call counts the lines it accepted: the 17 bytes of the start line, and nothing
    // of the line without a colon.
    EXPECT_EQ(taken, std::string("HTTP/1.1 200 OK\r\n").size());
    std::string more = "A: 1\r\n\r\n";
    // These lines would be valid by themselves; they are refused because the message has already
    // failed.
    EXPECT_EQ(m->appendBytes(more.data(), more.size(), &taken, false), -1);
    EXPECT_EQ(taken, 0u);
    EXPECT_FALSE(m->isHeadComplete());
}

TEST(YHTTPMessageParse, BuiltMessageTakesNoBytes) {
    YSmartPtr<YHTTPMessage> m = YHTTPMessage::requestMessage(YSTR("GET"), YSTR("/"), YSTR("HTTP/1.1"));
    // Unlike a failed parse, which writes 0, a message built by hand refuses the bytes before
    // touching the count.
    uint64_t taken = 77;
    EXPECT_EQ(m->appendBytes("GET", 3, &taken, false), -1);
    EXPECT_EQ(taken, 77u);  // left unwritten
}

// Limits on what a peer can make the parser hold.
TEST(YHTTPMessageLimits, LineLength) {
    const std::string start = "HTTP/1.1 200 OK\r\n";
    // "A: " takes three bytes of the limit, and the value fills the rest.
    const std::string atLimit = "A: " + std::string(kYHTTPMaxLineLength - 3, 'x');  // 16384 bytes
    {
        SCOPED_TRACE("16384 unfinished bytes are held; one more in a later call fails");
        YSmartPtr<YHTTPMessage> m = YHTTPMessage::emptyResponseMessage();
        ASSERT_EQ(m->appendBytes(start.data(), start.size(), nullptr, false), 0);
        // No line end has come yet, so the parser must hold the bytes, and exactly the limit is
        // still accepted.
        ASSERT_EQ(m->appendBytes(atLimit.data(), atLimit.size(), nullptr, false), 0);
        EXPECT_EQ(m->appendBytes("x", 1, nullptr, false), -602);
        // Further bytes are refused too, and not held.
        std::string flood(1 << 20, 'y');
        // A message that failed keeps answering with the code it failed with, here -602 and not a
        // general -1.
        EXPECT_EQ(m->appendBytes(flood.data(), flood.size(), nullptr, false), -602);
    }
    struct Row {
        const char* name;
        std::string input;
        YResult result;
    };
    // The length of a line is counted without its LF but with a CR. The same 16384 bytes pass
    // before a bare LF and fail before CR LF, where they make 16385.
    const Row rows[] = {
        {"line of 16384 bytes with its LF", start + atLimit + "\n\n", 0},
        {"line of 16384 bytes with CR LF counts the CR", start + atLimit + "\r\n\r\n", -602},
        {"line of 16385 bytes in one call", start + atLimit + "y\r\n\r\n", -602},
        {"start line over the limit", "HTTP/1.1 200 " + std::string(kYHTTPMaxLineLength, 'r') + "\r\n\r\n",
         -602},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(feedWhole(false, row.input, false).result, row.result);
        // Every 1021st offset gives 17 two-piece parses for these inputs of about 16400 bytes; the
        // byte-a-call feed still stops at each boundary.
        expectCutIndependent(false, row.input, false, 1021);
    }
}

TEST(YHTTPMessageLimits, FieldLinesAndHeadSize) {
    // The numbered names F0, F1 and so on keep the fields distinct, so nothing is joined. Five
    // lines with values of 16000 bytes come to 16006 bytes each and 80030 together: each is below
    // the line limit, but the sum is above the 65536 allowed for a head.
    auto headWith = [](size_t lines, size_t valueLength) {
        std::string head = "HTTP/1.1 200 OK\r\n";
        for (size_t i = 0; i < lines; i++)
            head.append("F").append(std::to_string(i)).append(": ").append(valueLength, 'v').append("\r\n");
        return head + "\r\n";
    };
    // A head of exactly 65536 bytes: the start line, four padded fields, a filling field and the
    // blank line.
    std::string exact = "HTTP/1.1 200 OK\r\n";
    // Each padding line is 16008 bytes long and so below the line limit, which leaves the head
    // limit as the only one these inputs can hit.
    for (int i = 0; i < 4; i++)
        exact.append("Pad").append(std::to_string(i)).append(": ").append(16000, 'p').append("\r\n");
    // The 6 is the length of "Fill: " and the 4 that of the two closing line ends. The start line
    // and padding take 17 + 4 * 16008 = 64049 bytes, so fill is 65536 - 64049 - 10 = 1477.
    const size_t fill = kYHTTPMaxHeadLength - exact.size() - 6 - 4;
    exact.append("Fill: ").append(fill, 'f').append("\r\n\r\n");
    ASSERT_EQ(exact.size(), kYHTTPMaxHeadLength);
    // One byte more in the filling field.
    std::string over = exact.substr(0, exact.size() - 4);
    // The four closing bytes were cut off above; they are put back behind one more "f", which
    // makes 65537 bytes.
    over.append("f\r\n\r\n");

    struct Row {
        const char* name;
        std::string input;
        YResult result;
    };
    // Too many lines and too large a head both answer -1; only an overlong line has a code of its
    // own, -602.
    const Row rows[] = {
        {"100 field lines", headWith(100, 4), 0},
        {"101 field lines", headWith(101, 4), -1},
        {"head of 65536 bytes", exact, 0},
        {"head of 65537 bytes", over, -1},
        {"five lines near the line limit pass the head limit", headWith(5, 16000), -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(feedWhole(false, row.input, false).result, row.result);
        // Large heads: every 4093rd two-piece cut; the byte-a-call feed covers every boundary.
        expectCutIndependent(false, row.input, false, row.input.size() > 4096 ? 4093 : 7);
    }
}

TEST(YHTTPMessageSerialize, ResponseHeadAndBody) {
    YSmartPtr<YHTTPMessage> m = YHTTPMessage::responseMessage(404, YSTR("Not Found"), YSTR("HTTP/1.1"));
    m->header()->setValue(YSTR("text/plain"), YSTR("Content-Type"));
    std::string head = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n\r\n";
    EXPECT_EQ(httpMessageBytesOf(m->serializedData()), head);
    m->setBody(YData::dataWithBytes("hi", 2));
    // The head is unchanged: serializedData adds no Content-Length for the body, so whoever builds
    // a message to send has to set that field.
    EXPECT_EQ(httpMessageBytesOf(m->serializedData()), head + "hi");
    // Empty data takes the earlier body away again.
    m->setBody(YData::dataWithBytes(nullptr, 0));
    EXPECT_EQ(httpMessageBytesOf(m->serializedData()), head);
    EXPECT_EQ(httpMessageStr(m->description()), head);
}

TEST(YHTTPMessageSerialize, RequestWithMissingPartsWritesEmptyText) {
    YSmartPtr<YHTTPMessage> m = YHTTPMessage::requestMessage(YSTR("GET"), nullptr, nullptr);
    // Both separating spaces are written even with nothing after them, so the line still splits
    // into three parts.
    EXPECT_EQ(httpMessageBytesOf(m->serializedData()), "GET  \r\n\r\n");
}

TEST(YHTTPMessageSerialize, IncompleteParseHasNoHead) {
    YSmartPtr<YHTTPMessage> m = YHTTPMessage::emptyResponseMessage();
    std::string part = "HTTP/1.1 200 OK\r\nA: 1\r\n";
    // Answers 0, as the lines so far are good; only the blank line that ends the head has not
    // come.
    ASSERT_EQ(m->appendBytes(part.data(), part.size(), nullptr, false), 0);
    EXPECT_FALSE(m->headString());
    EXPECT_FALSE(m->serializedData());
    // With no head to show, description falls back to the class name.
    EXPECT_EQ(httpMessageStr(m->description()), "YHTTPMessage");
    m->setBody(YData::dataWithBytes("zz", 2));  // kind 1: ignored
    EXPECT_EQ(m->body()->length(), 0u);
}

TEST(YHTTPMessageSerialize, NamesDifferingInCaseKeepTheirOwnValues) {
    YSmartPtr<YHTTPMessage> m = YHTTPMessage::responseMessage(200, YSTR("OK"), YSTR("HTTP/1.1"));
    m->header()->setValue(YSTR("1"), YSTR("X-A"));
    m->header()->setValue(YSTR("2"), YSTR("x-a"));
    std::string text = httpMessageBytesOf(m->serializedData());
    // Searches for the single lines and does not compare the whole text, since the order of the
    // two follows the dictionary.
    EXPECT_NE(text.find("X-A: 1\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("x-a: 2\r\n"), std::string::npos) << text;
}

TEST(YHTTPMessageSerialize, ParsedMessageWritesBackItsFields) {
    std::string bytes = "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nok";
    YSmartPtr<YHTTPMessage> m = YHTTPMessage::emptyRequestMessage();
    ASSERT_EQ(m->appendBytes(bytes.data(), bytes.size(), nullptr, false), 0);
    ASSERT_TRUE(m->isComplete());
    ParseOutcome again = feedWhole(true, httpMessageBytesOf(m->serializedData()), false);
    // The fields may be written in another order, but the map hides that. The byte count matches
    // too, because the input already uses the written form, with ": " and CR LF.
    EXPECT_EQ(again, outcomeOf(m, 0, bytes.size()));
}

TEST(YHTTPMessageStream, ReadHeadLeavesBodyInStream) {
    std::string bytes = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody";
    YSmartPtr<YDataInputStream> stream = YDataInputStream::inputStreamWithBytes(bytes.data(), bytes.size());
    YSmartPtr<YHTTPMessage> m = YHTTPMessage::emptyResponseMessage();
    // The reader must not go beyond the blank line: a byte taken too many would be lost to whoever
    // reads the body from the same stream.
    ASSERT_EQ(m->readHeadFromStream(stream), 0);
    EXPECT_TRUE(m->isHeadComplete());
    EXPECT_FALSE(m->isComplete());
    char rest[8] = {};
    uint64_t count = 0;
    ASSERT_EQ(stream->readFully(rest, 4, &count), 0);
    EXPECT_EQ(std::string(rest, 4), "body");
}

TEST(YHTTPMessageStream, ReadWholeMessageAndEndOfStream) {
    std::string bytes = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody";
    {
        YSmartPtr<YDataInputStream> stream =
            YDataInputStream::inputStreamWithBytes(bytes.data(), bytes.size());
        YSmartPtr<YHTTPMessage> m = YHTTPMessage::emptyResponseMessage();
        ASSERT_EQ(m->readFromStream(stream), 0);
        EXPECT_EQ(httpMessageBytesOf(m->body()), "body");
    }
    {
        // Twenty bytes are the start line of 17 and "Con", so the stream ends in the middle of a
        // field name.
        std::string cut = bytes.substr(0, 20);
        YSmartPtr<YDataInputStream> stream = YDataInputStream::inputStreamWithBytes(cut.data(), cut.size());
        YSmartPtr<YHTTPMessage> m = YHTTPMessage::emptyResponseMessage();
        EXPECT_EQ(m->readHeadFromStream(stream), -103);
    }
    {
        std::string bad = "HTTP/1.1 200 OK\r\nbad\r\n\r\n";
        YSmartPtr<YDataInputStream> stream = YDataInputStream::inputStreamWithBytes(bad.data(), bad.size());
        YSmartPtr<YHTTPMessage> m = YHTTPMessage::emptyResponseMessage();
        // A parse failure passes through with the parser's own code, which keeps a malformed head
        // apart from a stream that ended early, -103.
        EXPECT_EQ(m->readHeadFromStream(stream), -1);
    }
}

// Response heads written by a real server parse to the fields Python's http.client reads from
// them, whatever the cuts.
class YHTTPMessageNginxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Leaves before anything is written or started when nginx cannot be run.
        if (!ytest::requirePeer(access("/usr/sbin/nginx", X_OK) == 0, "nginx"))
            return;
        ASSERT_TRUE(m_dir.valid());
        // Creates www along the way, so it has to come before index.html is written. The empty dir
        // is there for the request without a closing slash, which nginx answers with a redirect.
        std::filesystem::create_directories(m_dir.path() + "/www/dir");
        m_dir.write("www/index.html", "hello from nginx\n");
        // The two Set-Cookie fields test the joining of repeated names against a real server, and
        // 418 is a status for which nginx has no phrase.
        std::string locations =
            "    location = /redirect { return 301 /index.html; }\n"
            "    location = /cookies { add_header Set-Cookie \"a=1\"; add_header Set-Cookie \"b=2\";"
            " add_header X-Case \"v\"; return 200 \"hi\\n\"; }\n"
            "    location = /teapot { return 418; }\n";
        ASSERT_TRUE(m_nginx.start(m_dir, locations)) << "nginx did not start";
    }

    // Declared before the server, since members are destroyed in reverse order and the directory
    // must outlast the server that was started in it.
    yhttptest::TempDir m_dir;
    yhttptest::NginxServer m_nginx;
};

TEST_F(YHTTPMessageNginxTest, HeadsMatchPythonHttpClient) {
    struct Row {
        const char* name;
        const char* method;
        const char* path;
        int status;
    };
    const Row rows[] = {
        {"file", "GET", "/index.html", 200},
        {"missing file", "GET", "/missing", 404},
        {"head of a file", "HEAD", "/index.html", 200},
        {"redirect", "GET", "/redirect", 301},
        {"repeated fields", "GET", "/cookies?x=1", 200},
        {"directory without slash", "GET", "/dir", 301},
        {"status without table phrase", "GET", "/teapot", 418},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string url = "http://127.0.0.1:" + std::to_string(m_nginx.port()) + row.path;
        YSmartPtr<YMutableHTTPRequest> request = YMutableHTTPRequest::requestWithURL(
            YURL::URLWithString(YString::stringWithUTF8String(url.c_str())));
        request->setMethod(YString::stringWithUTF8String(row.method));
        // Asks the server to close after its reply, so the end of the connection marks the end of
        // the reply.
        request->header()->setValue(YSTR("close"), YSTR("Connection"));
        std::string reply =
            yhttptest::exchange(m_nginx.port(), httpMessageBytesOf(request->serializedData(false)));
        ASSERT_FALSE(reply.empty());
        size_t headEnd = reply.find("\r\n\r\n");
        ASSERT_NE(headEnd, std::string::npos);
        // Includes the four bytes of the blank line, which the parser counts as part of the head.
        std::string head = reply.substr(0, headEnd + 4);

        // Stops at the head for all rows, because a reply to HEAD names the length of the file but
        // carries no body.
        ParseOutcome ours = feedWhole(false, reply, true);
        ASSERT_EQ(ours.result, 0);
        EXPECT_EQ(ours.taken, head.size());
        EXPECT_EQ(ours.status, row.status);

        yhttptest::ProcessResult python = yhttptest::runPython(yhttptest::kPythonReadResponse, head);
        ASSERT_TRUE(python.ran);
        ASSERT_EQ(python.status, 0) << python.err;
        std::vector<std::string> lines = yhttptest::splitLines(python.out);
        ASSERT_FALSE(lines.empty());
        // http.client gives the version as the number 11 or 10, so ours is brought into that form.
        // The "?" makes the comparison fail for a version that is neither.
        std::string statusLine = std::to_string(ours.status) + "\t" + ours.reason + "\t" +
                                 (ours.version == "HTTP/1.1"   ? "11"
                                  : ours.version == "HTTP/1.0" ? "10"
                                                               : "?");
        EXPECT_EQ(lines[0], statusLine);
        // http.client lists repeated fields one by one; ours joins them by exact name.
        std::map<std::string, std::string> expected;
        for (size_t i = 1; i < lines.size(); i++) {
            size_t tab = lines[i].find('\t');
            ASSERT_NE(tab, std::string::npos);
            std::string name = lines[i].substr(0, tab);
            std::string value = lines[i].substr(tab + 1);
            // Joins in the order of arrival with the separator the parser uses: "a=1" and then
            // "b=2" become "a=1, b=2".
            expected[name] = expected.count(name) ? expected[name] + ", " + value : value;
        }
        EXPECT_EQ(ours.fields, expected);

        expectCutIndependent(false, head, true);
        // The whole reply: the body bounded by the length, whatever the cuts.
        if (std::string(row.method) != "HEAD")
            expectCutIndependent(false, reply, false);
    }
}
