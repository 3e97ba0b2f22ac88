/*
 * Parses an HTTP message from bytes that arrive in pieces of any size, and writes a message back
 * out as bytes. appendBytes collects one head line at a time in m_lineBuffer, checks it against
 * the limits and hands it to parseLine, which picks the next step by m_parseState: start line,
 * field line or, at the blank line, finishHead. finishHead decides from "Content-Length" whether
 * body bytes follow, and m_remaining then counts them down. Completion turns the parsing kind into
 * the built kind, so the same object can then be serialized but takes no more bytes. The two
 * stream readers are loops that feed appendBytes one byte at a time.
 */
#include "modules/HTTPProto/YHTTPMessage.h"

#include <cstring>

#include "foundation/YConstantString.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YInputStream.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"
#include "modules/HTTPProto/YHTTPHeader.h"

namespace {

// Larger than any real offset, so in checkLimits a limit that is not broken loses the comparison
// against one that is.
constexpr uint64_t kNoViolation = UINT64_MAX;

// Index of the first space at or after from, or length when there is none.
uint64_t findSpace(const char16_t* units, uint64_t length, uint64_t from) {
    for (uint64_t i = from; i < length; i++) {
        if (units[i] == u' ')
            return i;
    }
    return length;
}

}  // namespace

// The parsing kinds get their body and line buffer here because appendBytes uses both without a
// null check. The built kinds leave both null; their body appears with setBody.
YHTTPMessage::YHTTPMessage(YHTTPMessageKind kind) : m_kind(kind) {
    m_header = YHTTPHeader::header();
    if (kind == kYHTTPMessageParsingRequest || kind == kYHTTPMessageParsingResponse) {
        m_body = YMutableData::data();
        m_lineBuffer = YMutableData::data();
        // The buffer is emptied after each head line, so keeping its room lets later lines reuse
        // it.
        m_lineBuffer->setKeepCapacity();
    }
}

YSmartPtr<YHTTPMessage> YHTTPMessage::emptyRequestMessage() {
    return YSmartPtr<YHTTPMessage>(new YHTTPMessage(kYHTTPMessageParsingRequest));
}

YSmartPtr<YHTTPMessage> YHTTPMessage::emptyResponseMessage() {
    return YSmartPtr<YHTTPMessage>(new YHTTPMessage(kYHTTPMessageParsingResponse));
}

YSmartPtr<YHTTPMessage> YHTTPMessage::requestMessage(YString* method, YString* target, YString* version) {
    YSmartPtr<YHTTPMessage> message(new YHTTPMessage(kYHTTPMessageRequest));
    message->m_method = method;
    message->m_target = target;
    message->m_version = version;
    return message;
}

YSmartPtr<YHTTPMessage> YHTTPMessage::responseMessage(int32_t statusCode, YString* reason, YString* version) {
    YSmartPtr<YHTTPMessage> message(new YHTTPMessage(kYHTTPMessageResponse));
    message->m_statusCode = statusCode;
    message->m_reason = reason;
    message->m_version = version;
    return message;
}

// The header object is replaced, not refilled: a pointer obtained from header() earlier still
// refers to the old one.
void YHTTPMessage::setHeader(YHTTPHeader* header) {
    m_header = header ? header->headerCopy() : YHTTPHeader::header();
}

// While a message is being parsed its body belongs to appendBytes; once complete it has a built
// kind, and its body can be replaced here.
void YHTTPMessage::setBody(YData* data) {
    if (!data || (m_kind != kYHTTPMessageRequest && m_kind != kYHTTPMessageResponse))
        return;
    m_body = YMutableData::dataWithBytes(data->bytes(), data->length());
}

// State and kind change together. After this appendBytes refuses further bytes, because it tests
// the kind; a message that already has a built kind keeps it.
void YHTTPMessage::markComplete() {
    m_parseState = kYHTTPParseComplete;
    if (m_kind == kYHTTPMessageParsingRequest)
        m_kind = kYHTTPMessageRequest;
    else if (m_kind == kYHTTPMessageParsingResponse)
        m_kind = kYHTTPMessageResponse;
}

// Example: with 60000 head bytes done, a line of 16385 bytes breaks the line limit at byte 76385
// but the head limit already at 65537, so the answer is kYResultFail. With no head bytes done, a
// line of 70000 bytes breaks the line limit first, at 16385, and the answer is
// kYResultHTTPLineTooLong.
YResult YHTTPMessage::checkLimits(uint64_t lineLength, bool complete) const {
    // Each limit is broken at one byte offset of the head; the earlier offset names the failure, so
    // that the code does not depend on how the peer's bytes were cut into calls.
    uint64_t lineViolation = kNoViolation;
    if (lineLength > kYHTTPMaxLineLength)
        lineViolation = m_headBytes + kYHTTPMaxLineLength + 1;
    uint64_t headViolation = kNoViolation;
    // The LF counts towards the head but not towards the line. With 65530 head bytes done, a
    // finished line of 5 bytes makes exactly 65536 and passes; one of 6 bytes does not.
    if (m_headBytes + lineLength + (complete ? 1 : 0) > kYHTTPMaxHeadLength)
        headViolation = kYHTTPMaxHeadLength + 1;
    if (lineViolation == kNoViolation && headViolation == kNoViolation)
        return kYResultOK;
    // On a tie, which needs exactly 49152 head bytes before the line, the line limit is the one
    // reported.
    return lineViolation <= headViolation ? YResult{kYResultHTTPLineTooLong} : YResult{kYResultFail};
}

YResult YHTTPMessage::appendBytes(const void* bytes, uint64_t length, uint64_t* outTaken, bool headOnly) {
    if (m_failure < 0) {
        if (outTaken)
            *outTaken = 0;
        return m_failure;
    }
    // This refusal is not stored in m_failure, and outTaken keeps whatever the caller put there,
    // so callers set it beforehand.
    if (m_kind == kYHTTPMessageRequest || m_kind == kYHTTPMessageResponse)
        return kYResultFail;
    const auto* input = static_cast<const uint8_t*>(bytes);
    // Null input counts as empty, which keeps memchr and the pointer arithmetic below away from
    // it.
    if (!input)
        length = 0;
    uint64_t position = 0;
    // The loop stops as soon as a line moves the state out of the head, so bytes after the blank
    // line are left for the body or for the caller.
    while ((m_parseState == kYHTTPParseStartLine || m_parseState == kYHTTPParseHeaderLines) &&
           position < length) {
        const void* found = memchr(input + position, '\n', length - position);
        if (!found) {
            // An unfinished line: the peer's bytes are held only while within the limits.
            uint64_t chunk = length - position;
            YResult limit = checkLimits(m_lineBuffer->length() + chunk, false);
            if (limit < 0) {
                m_failure = limit;
                if (outTaken)
                    *outTaken = length;
                return limit;
            }
            m_lineBuffer->appendBytes(input + position, chunk);
            position = length;
            break;
        }
        uint64_t lineFeed = static_cast<uint64_t>(static_cast<const uint8_t*>(found) - input);
        // Adds what earlier calls left in the buffer to what this call brings: "Hos" held and "t:
        // a" before the LF give 3 + 4 = 7. A CR is counted.
        uint64_t lineLength = m_lineBuffer->length() + (lineFeed - position);
        YResult limit = checkLimits(lineLength, true);
        if (limit < 0) {
            m_failure = limit;
            if (outTaken)
                *outTaken = position;
            return limit;
        }
        m_lineBuffer->appendBytes(input + position, lineFeed - position);
        YResult parsed = parseLine(headOnly);
        if (parsed < 0) {
            m_failure = parsed;
            if (outTaken)
                *outTaken = position;
            return parsed;
        }
        // Added only after the line is parsed, since checkLimits expects m_headBytes to exclude
        // the current line. "GET / HTTP/1.1" with CR LF has a lineLength of 15 and adds 16.
        m_headBytes += lineLength + 1;
        // parseLine reads the line from this buffer, so it is emptied after parsing; left filled,
        // it would be joined to the front of the next line.
        m_lineBuffer->setLength(0);
        position = lineFeed + 1;
    }
    // Not an else branch: the call that finishes the head goes on to the body with its remaining
    // bytes. With 5 bytes wanted and 8 available, 5 are stored and 3 stay with the caller.
    if (m_parseState == kYHTTPParseBody && !headOnly) {
        uint64_t available = length - position;
        uint64_t wanted = static_cast<uint64_t>(m_remaining);
        uint64_t take = available < wanted ? available : wanted;
        if (take > 0)
            m_body->appendBytes(input + position, take);
        position += take;
        m_remaining -= static_cast<int64_t>(take);
        // Also reached when nothing was left to read: a head-only parse of "Content-Length: 0"
        // stays in the body state, and the next call without headOnly completes it here, even with
        // no input.
        if (m_remaining == 0)
            markComplete();
    }
    if (outTaken)
        *outTaken = position;
    return kYResultOK;
}

// The line is decoded as a whole, so one invalid UTF-8 sequence fails the message. m_parseState
// decides what an empty line means: an error before the start line, the end of the head after it.
YResult YHTTPMessage::parseLine(bool headOnly) {
    const auto* bytes = static_cast<const uint8_t*>(m_lineBuffer->bytes());
    uint64_t length = m_lineBuffer->length();
    YSmartPtr<YString> line = YString::stringWithBytes(bytes, length, YStringEncodingUTF8);
    if (!line)
        return kYResultFail;
    // Both CR LF and bare LF endings; every CR and LF at the end goes.
    uint64_t units = line->length();
    const char16_t* characters = line->characters();
    uint64_t end = units;
    while (end > 0 && (characters[end - 1] == u'\r' || characters[end - 1] == u'\n'))
        end--;
    if (end != units)
        line = line->substringWithRange(0, end);
    if (m_parseState == kYHTTPParseStartLine) {
        if (line->length() == 0)
            return kYResultFail;
        return parseStartLine(line);
    }
    if (line->length() == 0)
        return finishHead(headOnly);
    return parseFieldLine(line);
}

// Only the first two spaces separate, and the rest of the line is the last part, spaces included.
// In "HTTP/1.1 404 Not Found" first is 8 and second is 12, which gives the code "404" (12 - 8 - 1
// = 3 units) and the reason "Not Found".
YResult YHTTPMessage::parseStartLine(YString* line) {
    const char16_t* units = line->characters();
    uint64_t length = line->length();
    uint64_t first = findSpace(units, length, 0);
    if (first == length)
        return kYResultFail;
    uint64_t second = findSpace(units, length, first + 1);
    if (second == length)
        return kYResultFail;
    if (m_kind == kYHTTPMessageParsingRequest) {
        m_method = line->substringWithRange(0, first);
        m_target = line->substringWithRange(first + 1, second - first - 1);
        m_version = line->substringFromIndex(second + 1);
    } else {
        m_version = line->substringWithRange(0, first);
        YSmartPtr<YString> code = line->substringWithRange(first + 1, second - first - 1);
        uint64_t magnitude = 0;
        bool negative = false;
        // Not a number, or none that fits a status code: 0.
        if (yHTTPParseDecimal(code, &magnitude, &negative) < 0 || magnitude > INT32_MAX)
            m_statusCode = 0;
        else
            m_statusCode = negative ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
        m_reason = line->substringFromIndex(second + 1);
    }
    m_parseState = kYHTTPParseHeaderLines;
    return kYResultOK;
}

YResult YHTTPMessage::parseFieldLine(YString* line) {
    // Tested before the line is added, so the 100th field line is accepted and the 101st fails.
    if (m_fieldLines >= kYHTTPMaxHeaderLines)
        return kYResultFail;
    const char16_t* units = line->characters();
    uint64_t length = line->length();
    uint64_t colon = 0;
    // The first colon separates, so a value may hold more of them: "Host: a:80" gives "Host" and
    // "a:80".
    while (colon < length && units[colon] != u':')
        colon++;
    if (colon == length)
        return kYResultFail;
    YSmartPtr<YString> name = line->substringWithRange(0, colon);
    YSmartPtr<YString> value = line->substringFromIndex(colon + 1)->stringByTrimmingWhitespace();
    // A repeated name is joined into one value, so two fields "Content-Length: 5" become "5, 5",
    // which finishHead then refuses as not a number.
    m_header->addValue(value, name);
    m_fieldLines++;
    return kYResultOK;
}

// Decides what follows the blank line. Without a "Content-Length" the message is complete at once,
// even with headOnly set; with one, the state moves to the body and m_remaining holds its size.
YResult YHTTPMessage::finishHead(bool headOnly) {
    static YString* const contentLengthName = YSTR("Content-Length").detach();
    // Framing must not depend on which of two spellings the dictionary happens to list first:
    // more than one "Content-Length" entry (names differing in case) is refused like a repeated
    // one, whose joined value is no number.
    uint64_t lengthFields = 0;
    YDictionaryIterator it(m_header->dictionary(), kYDictionaryIterateKeys);
    while (YSmartPtr<YObject> key = it.nextObject()) {
        YString* name = yQuery<YString>(key.get());
        if (name && name->compare(contentLengthName, YCaseInsensitiveSearch) == 0)
            lengthFields++;
    }
    if (lengthFields > 1)
        return kYResultFail;
    YSmartPtr<YString> text = m_header->valueForName(contentLengthName);
    if (!text) {
        markComplete();
        return kYResultOK;
    }
    uint64_t value = 0;
    bool negative = false;
    YResult parsed = yHTTPParseDecimal(text, &value, &negative);
    // A number too large for 64 bits is still a number, so it gets the same code as one over the
    // limit. "4294967296" and "-5" give kYResultHTTPBadContentLength, "abc" gives kYResultFail,
    // and "-0" passes as 0.
    if (parsed == kYResultOverflow)
        return kYResultHTTPBadContentLength;
    if (parsed < 0)
        return kYResultFail;
    if ((negative && value != 0) || value > kYHTTPMaxContentLength)
        return kYResultHTTPBadContentLength;
    m_remaining = static_cast<int64_t>(value);
    m_parseState = kYHTTPParseBody;
    // With headOnly an empty body does not complete the message yet; it stays in the body state
    // until appendBytes is called without headOnly.
    if (value == 0 && !headOnly)
        markComplete();
    return kYResultOK;
}

YResult YHTTPMessage::readHeadFromStream(YInputStream* stream) {
    if (!stream)
        return Y_FAIL(kYResultInvalidArguments);
    // Stops with the head, so when a body is announced the message is left in its body state and
    // readFromStream can carry on from there.
    while (!isHeadComplete()) {
        uint8_t byte = 0;
        uint64_t count = 0;
        Y_RETURN_IF_FAILED(stream->readFully(&byte, 1, &count));
        Y_RETURN_IF_FAILED(appendBytes(&byte, 1, nullptr, false));
    }
    return kYResultOK;
}

YResult YHTTPMessage::readFromStream(YInputStream* stream) {
    if (!stream)
        return Y_FAIL(kYResultInvalidArguments);
    // Continues from whatever has been parsed so far; a message that is already complete returns
    // without touching the stream.
    while (!isComplete()) {
        uint8_t byte = 0;
        uint64_t count = 0;
        Y_RETURN_IF_FAILED(stream->readFully(&byte, 1, &count));
        Y_RETURN_IF_FAILED(appendBytes(&byte, 1, nullptr, false));
    }
    return kYResultOK;
}

YSmartPtr<YMutableString> YHTTPMessage::headString() {
    // The kind has to be tested as well: a message built from its parts never leaves the start
    // line state, so isHeadComplete alone would deny it a head.
    if ((m_kind == kYHTTPMessageParsingRequest || m_kind == kYHTTPMessageParsingResponse) &&
        !isHeadComplete())
        return nullptr;
    YSmartPtr<YMutableString> head = YMutableString::string();
    if (isRequest()) {
        head->appendString(m_method);
        head->appendCharacter(u' ');
        head->appendString(m_target);
        head->appendCharacter(u' ');
        head->appendString(m_version);
    } else {
        head->appendString(m_version);
        head->appendUTF8Format(" %d ", m_statusCode);
        head->appendString(m_reason);
    }
    head->appendUTF8("\r\n");
    appendHeaderLines(head);
    head->appendUTF8("\r\n");
    return head;
}

void YHTTPMessage::appendHeaderLines(YMutableString* string) {
    if (!string)
        return;
    YDictionaryIterator it(m_header->dictionary(), kYDictionaryIterateKeys);
    YSmartPtr<YObject> value;
    while (YSmartPtr<YObject> key = it.nextKey(value)) {
        YString* name = yQuery<YString>(key.get());
        if (!name)
            continue;
        // Each entry with its own value: entries whose names differ only in case keep theirs.
        string->appendString(name);
        string->appendUTF8(": ");
        string->appendString(yQuery<YString>(value.get()));
        string->appendUTF8("\r\n");
    }
}

// A message still in its body state is written with the body bytes received so far.
YSmartPtr<YData> YHTTPMessage::serializedData() {
    YSmartPtr<YMutableString> head = headString();
    if (!head)
        return nullptr;
    YSmartPtr<YData> headBytes = head->dataUsingEncoding(YStringEncodingUTF8);
    if (!headBytes)
        return nullptr;
    if (!m_body || m_body->length() == 0)
        return headBytes;
    YSmartPtr<YMutableData> all = YMutableData::dataWithCapacity(headBytes->length() + m_body->length());
    all->appendData(headBytes);
    all->appendData(m_body);
    return all;
}

YSmartPtr<YString> YHTTPMessage::description() {
    YSmartPtr<YMutableString> head = headString();
    if (!head)
        return YSTR("YHTTPMessage");
    return head;
}
