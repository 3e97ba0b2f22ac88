#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

#include "foundation/YData.h"
#include "foundation/YMutableString.h"
#include "modules/HTTPProto/YHTTPHeader.h"

class YInputStream;

// Result codes of the HTTP head parser.
enum : YResult {
    kYResultHTTPLineTooLong = -602,       // one head line over kYHTTPMaxLineLength bytes
    kYResultHTTPBadContentLength = -603,  // "Content-Length" negative or over kYHTTPMaxContentLength
};

// What the head parser accepts from a peer. The limits bound the memory a peer can make us hold
// for one head: a line longer than kYHTTPMaxLineLength (bytes before its LF, a CR included) fails
// with -602 whether it arrives in pieces or in one call; more than kYHTTPMaxHeaderLines field lines
// or more than kYHTTPMaxHeadLength bytes of head (start line to blank line, line ends included)
// fail with -1.
constexpr uint64_t kYHTTPMaxLineLength = 16384;
constexpr uint64_t kYHTTPMaxHeaderLines = 100;
constexpr uint64_t kYHTTPMaxHeadLength = 65536;
constexpr uint64_t kYHTTPMaxContentLength = 4294967295ull;

// Kinds of YHTTPMessage. A parsed message turns into the built kind when its parse completes.
enum YHTTPMessageKind : int32_t {
    kYHTTPMessageParsingRequest = 0,
    kYHTTPMessageParsingResponse = 1,
    kYHTTPMessageRequest = 2,
    kYHTTPMessageResponse = 3,
};

// Parse states of a kind 0 or 1 message.
enum YHTTPMessageParseState : int32_t {
    kYHTTPParseStartLine = 0,
    kYHTTPParseHeaderLines = 1,
    kYHTTPParseBody = 2,
    kYHTTPParseComplete = 3,
};

// One HTTP/1.1 message head (and a body bounded by "Content-Length"), in two roles:
// - incremental parser (kinds 0 and 1): bytes from a peer are fed with appendBytes in pieces of any
//   size; lines may end in CR LF or a bare LF. Everything fed is untrusted: every failure is a
//   result code, and the limits above bound what is buffered.
// - serializer (kinds 2 and 3): built from its parts, written with CR LF line ends, fields in the
//   header dictionary's iteration order.
// Chunked bodies are not handled here: a head without "Content-Length" completes the message.
//
// Wire layout written and read:
//   request:  method SP target SP version CRLF
//   response: version SP status SP reason CRLF
//   then per field: name ": " value CRLF, then CRLF, then the body bytes.
//
// Owns every object it refers to; a header or body handed in is copied.
// Threads: one at a time (the thread reading the peer, or the one building the message).
Y_STATICS(YHTTPMessage);

class YHTTPMessage : public YInherits<YObject, YHTTPMessage_statics::typeNameVal> {
public:
    explicit YHTTPMessage(YHTTPMessageKind kind);

    // Kind 0 / kind 1: empty, ready to parse.
    static YSmartPtr<YHTTPMessage> emptyRequestMessage();
    static YSmartPtr<YHTTPMessage> emptyResponseMessage();
    // Kind 2 / kind 3, with an empty header and no body.
    static YSmartPtr<YHTTPMessage> requestMessage(YString* method, YString* target, YString* version);
    static YSmartPtr<YHTTPMessage> responseMessage(int32_t statusCode, YString* reason, YString* version);

    YHTTPMessageKind kind() const { return m_kind; }
    YHTTPMessageParseState parseState() const { return m_parseState; }
    bool isRequest() const { return m_kind == kYHTTPMessageParsingRequest || m_kind == kYHTTPMessageRequest; }

    YSmartPtr<YString> method() const { return m_method; }
    void setMethod(YString* method) { m_method = method; }
    YSmartPtr<YString> version() const { return m_version; }
    void setVersion(YString* version) { m_version = version; }
    int32_t statusCode() const { return m_statusCode; }
    void setStatusCode(int32_t statusCode) { m_statusCode = statusCode; }
    YSmartPtr<YString> target() const { return m_target; }
    void setTarget(YString* target) { m_target = target; }
    YSmartPtr<YString> reason() const { return m_reason; }
    void setReason(YString* reason) { m_reason = reason; }

    // The message's own header (never null).
    YSmartPtr<YHTTPHeader> header() const { return m_header; }
    // Replaces the header by a mutable copy of header (null gives an empty one).
    void setHeader(YHTTPHeader* header);
    // The message's own body, or null (a built message before setBody).
    YSmartPtr<YMutableData> body() const { return m_body; }
    // Kinds 2 and 3 only, non-null data only (else nothing happens): stores a mutable copy.
    void setBody(YData* data);

    bool isHeadComplete() const {
        return m_parseState == kYHTTPParseBody || m_parseState == kYHTTPParseComplete;
    }
    bool isComplete() const { return m_parseState == kYHTTPParseComplete; }
    // State 3; kind 0 becomes 2, kind 1 becomes 3.
    void markComplete();

    // Feeds bytes from a peer. 0, or the failure of the step that failed:
    //   -1    fed to a built or completed message; a line that is not UTF-8; a start line without
    //         its two spaces; a field line without a colon; a blank line before the start line;
    //         a "Content-Length" that is no integer; more than kYHTTPMaxHeaderLines field lines or
    //         kYHTTPMaxHeadLength head bytes
    //   -602  a head line over kYHTTPMaxLineLength bytes
    //   -603  "Content-Length" negative or over kYHTTPMaxContentLength
    // outTaken (may be null) gets the number of bytes taken from the front: head bytes, bytes of an
    // unfinished line and stored body bytes. Bytes after a complete message, or after the head when
    // headOnly is set, are not taken and belong to the caller. A failure is final: later calls
    // answer it again and take nothing.
    [[nodiscard]] YResult appendBytes(const void* bytes, uint64_t length, uint64_t* outTaken, bool headOnly);

    // Blocking: reads one byte at a time (so nothing past the head is consumed) until the head is
    // complete. Stream failures (-103 end, -2 time-out, -3 cancelled) are passed on unchanged.
    [[nodiscard]] YResult readHeadFromStream(YInputStream* stream);
    // Blocking: the same until the whole message (head and "Content-Length" body) is complete.
    [[nodiscard]] YResult readFromStream(YInputStream* stream);

    // Start line, field lines and blank line; null for a kind 0/1 message whose head is incomplete.
    YSmartPtr<YMutableString> headString();
    // One "name: value" CRLF line per header entry, in the dictionary's iteration order.
    void appendHeaderLines(YMutableString* string);
    // The head as UTF-8 followed by the body (when it has at least one byte); null without a head.
    YSmartPtr<YData> serializedData();

    // The head string, or "YHTTPMessage" when there is none.
    YSmartPtr<YString> description() override;

private:
    [[nodiscard]] YResult parseLine(bool headOnly);
    [[nodiscard]] YResult parseStartLine(YString* line);
    [[nodiscard]] YResult parseFieldLine(YString* line);
    [[nodiscard]] YResult finishHead(bool headOnly);
    // The code of the first limit that bytes of the current line break, or 0. lineLength counts
    // the line's bytes before its LF; complete adds the LF to the head total.
    YResult checkLimits(uint64_t lineLength, bool complete) const;

    YHTTPMessageKind m_kind;
    YSmartPtr<YString> m_method;
    YSmartPtr<YString> m_version;
    int32_t m_statusCode = 0;
    YSmartPtr<YString> m_target;
    YSmartPtr<YString> m_reason;
    YSmartPtr<YMutableData> m_body;
    YSmartPtr<YHTTPHeader> m_header;
    YHTTPMessageParseState m_parseState = kYHTTPParseStartLine;
    YSmartPtr<YMutableData> m_lineBuffer;
    int64_t m_remaining = 0;
    // Head bytes of completed lines (line ends included) and field lines parsed so far.
    uint64_t m_headBytes = 0;
    uint64_t m_fieldLines = 0;
    // The failure that ended the parse, or 0.
    YResult m_failure = 0;
};
