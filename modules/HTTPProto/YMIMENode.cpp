/*
 * Writes a list of parts as one multipart body and splits such a body back into parts. Writing
 * draws a boundary, redraws it while some part's data contains it, then appends text and bytes to
 * one buffer. Splitting checks the opening delimiter, then repeatedly finds the next delimiter and
 * the blank line, parses the head between them and stores the data. The header must be filled
 * before setData(), which derives the name and file name from it.
 */
#include "modules/HTTPProto/YMIMENode.h"

#include <cstring>

#include "foundation/YArray.h"
#include "foundation/YConstantString.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YMutableString.h"
#include "foundation/YRandom.h"
#include "foundation/YString.h"

namespace {

constexpr uint64_t kBoundaryLength = 8;

YString* contentTypeKey() {
    static YString* const key = YSTR("content-type").detach();
    return key;
}

YString* contentDispositionKey() {
    static YString* const key = YSTR("content-disposition").detach();
    return key;
}

// First occurrence of pattern in bytes[from, length), or length when none.
uint64_t findBytes(const uint8_t* bytes,
                   uint64_t length,
                   uint64_t from,
                   const void* pattern,
                   uint64_t patternLength) {
    // The order of the tests matters: from is compared with length first, so length - from cannot
    // wrap. An empty pattern counts as not found.
    if (patternLength == 0 || from > length || length - from < patternLength)
        return length;
    const auto* first = static_cast<const uint8_t*>(pattern);
    uint64_t last = length - patternLength;
    // last is the highest index at which the whole pattern still fits, so memcmp stays inside the
    // buffer. With length 10 and a pattern of 4, last is 6, and from i = 2 memchr looks at the 5
    // bytes 2 to 6.
    for (uint64_t i = from; i <= last; i++) {
        const void* hit = memchr(bytes + i, first[0], last - i + 1);
        if (!hit)
            return length;
        // Moves i to the hit, so after a mismatch the search resumes one byte later and
        // overlapping candidates are not missed: CR LF CR LF inside CR CR LF CR LF fails at 0 and
        // is found at 1.
        i = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - bytes);
        if (memcmp(bytes + i, first, patternLength) == 0)
            return i;
    }
    return length;
}

// Looks for the bare boundary letters, without the dashes or line break around them, in the data
// of the parts. Entries that are not parts or have no data are passed over; a null list contains
// nothing, so the first draw is accepted.
bool containsBoundary(YArray* parts, const char* boundary) {
    uint64_t count = parts ? parts->count() : 0;
    for (uint64_t i = 0; i < count; i++) {
        YMIMENode* part = yQuery<YMIMENode>(parts->objectAtIndexNoRetain(i));
        YSmartPtr<YData> data = part ? part->data() : nullptr;
        if (!data)
            continue;
        const auto* bytes = static_cast<const uint8_t*>(data->bytes());
        uint64_t length = data->length();
        if (findBytes(bytes, length, 0, boundary, kBoundaryLength) != length)
            return true;
    }
    return false;
}

void appendString(YMutableData* out, YString* string) {
    // A null string adds nothing, so a part without a name is written with an empty pair of
    // quotes.
    if (!string)
        return;
    YSmartPtr<YData> bytes = string->dataUsingEncoding(YStringEncodingUTF8);
    if (bytes)
        out->appendData(bytes);
}

void appendText(YMutableData* out, const char* text) {
    // The length comes from strlen, so text must end in a zero byte; the drawn boundary is
    // terminated for this reason.
    out->appendBytes(text, strlen(text));
}

}  // namespace

YMIMENode::YMIMENode() : m_header(YMutableDictionary::dictionary()) {}

YSmartPtr<YMIMENode> YMIMENode::node() {
    return YSmartPtr<YMIMENode>(new YMIMENode());
}

YSmartPtr<YMIMENode> YMIMENode::textPart(YString* name, YString* text) {
    YSmartPtr<YMIMENode> part = node();
    YSmartPtr<YData> data =
        text ? text->dataUsingEncoding(YStringEncodingUTF8) : YData::dataWithBytes(nullptr, 0);
    part->setContentType(YSTR("text/plain; charset=utf-8"));
    part->setData(data);
    // Must follow setData(), which resets the name from the header; this part has no
    // "content-disposition", so an earlier name would become null.
    part->setName(name);
    return part;
}

void YMIMENode::setHeaderValue(YString* value, YString* name) {
    if (!name)
        return;
    m_header->setObjectForKey(value, name);
}

YSmartPtr<YString> YMIMENode::contentType() {
    return m_header->stringForKey(contentTypeKey());
}

void YMIMENode::setContentType(YString* value) {
    setHeaderValue(value, contentTypeKey());
}

// A "content-disposition" stored after this call does not change the name or file name until
// setData() is called again.
void YMIMENode::setData(YData* data) {
    m_data = data;
    m_name = dispositionParameter(YSTR("name"));
    m_filename = dispositionParameter(YSTR("filename"));
}

YSmartPtr<YString> YMIMENode::dispositionParameter(YString* parameterName) {
    if (!parameterName)
        return nullptr;
    YSmartPtr<YString> disposition = m_header->stringForKey(contentDispositionKey());
    if (!disposition)
        return nullptr;
    uint64_t nameLength = parameterName->length();
    YSmartPtr<YMutableArray> elements = disposition->componentsSeparatedByString(YSTR(";"));
    uint64_t count = elements->count();
    for (uint64_t i = 0; i < count; i++) {
        YString* raw = yQuery<YString>(elements->objectAtIndexNoRetain(i));
        if (!raw)
            continue;
        YSmartPtr<YString> element = raw->stringByTrimmingWhitespace();
        // name, "=", and at least the two characters cut off around the value.
        if (element->length() < nameLength + 3 || !element->hasPrefix(parameterName))
            continue;
        // For name="a" the element has 8 characters and nameLength is 4, so the value starts at 6
        // and has 8 - 4 - 3 = 1 character. The length test above keeps this subtraction from
        // wrapping; name="" has exactly 7 and gives a length of 0.
        return element->substringWithRange(nameLength + 2, element->length() - nameLength - 3);
    }
    return nullptr;
}

YSmartPtr<YMutableData> YMIMENode::multipartDataWithParts(YArray* parts, YSmartPtr<YString>* outBoundary) {
    char boundary[kBoundaryLength + 1];
    do {
        for (uint64_t i = 0; i < kBoundaryLength; i++)
            boundary[i] = static_cast<char>('a' + YRandom::random() % 25);
        boundary[kBoundaryLength] = 0;
    } while (containsBoundary(parts, boundary));

    YSmartPtr<YMutableData> body = YMutableData::data();
    uint64_t count = parts ? parts->count() : 0;
    for (uint64_t i = 0; i < count; i++) {
        YMIMENode* part = yQuery<YMIMENode>(parts->objectAtIndexNoRetain(i));
        if (!part)
            continue;
        // This line break belongs to the delimiter, not to the previous part's data:
        // partsFromMultipartData() searches for it together with the dashes. The first delimiter
        // has none, because the splitter expects it at offset 0.
        if (i > 0)
            appendText(body, "\r\n");
        appendText(body, "--");
        appendText(body, boundary);
        appendText(body, "\r\nContent-Disposition: form-data; name=\"");
        appendString(body, part->m_name);
        appendText(body, "\"");
        if (part->m_filename) {
            appendText(body, "; filename=\"");
            appendString(body, part->m_filename);
            appendText(body, "\"");
        }
        appendText(body, "\r\nContent-Type: ");
        appendString(body, part->contentType());
        appendText(body, "\r\n\r\n");
        if (part->m_data)
            body->appendData(part->m_data);
    }
    appendText(body, "\r\n--");
    appendText(body, boundary);
    appendText(body, "--\r\n\r\n");
    if (outBoundary)
        *outBoundary = YString::stringWithUTF8String(boundary);
    return body;
}

YSmartPtr<YMutableArray> YMIMENode::partsFromMultipartData(YData* body, YString* boundary) {
    if (!body || !boundary)
        return nullptr;
    YSmartPtr<YData> boundaryBytes = boundary->dataUsingEncoding(YStringEncodingUTF8);
    if (!boundaryBytes)
        return nullptr;
    // inner = CR LF "--" boundary; the delimiter is inner without its CR LF.
    YSmartPtr<YMutableData> inner = YMutableData::data();
    appendText(inner, "\r\n--");
    inner->appendData(boundaryBytes);
    // These pointers refer to the storage of inner, so inner must not be appended to from here on.
    // For the boundary "abcdefgh" inner has 12 bytes and the delimiter 10.
    const auto* innerBytes = static_cast<const uint8_t*>(inner->bytes());
    uint64_t innerLength = inner->length();
    const uint8_t* delimiter = innerBytes + 2;
    uint64_t delimiterLength = innerLength - 2;

    const auto* bytes = static_cast<const uint8_t*>(body->bytes());
    uint64_t length = body->length();
    // The body must open with the delimiter; text before it is not accepted. The length is tested
    // first so that memcmp cannot read past a short body.
    if (length < delimiterLength || memcmp(bytes, delimiter, delimiterLength) != 0)
        return nullptr;

    YSmartPtr<YMutableArray> parts = YMutableArray::array();
    // At the top of the loop, position is the first byte after a delimiter and at most length.
    uint64_t position = delimiterLength;
    for (;;) {
        uint64_t next = findBytes(bytes, length, position, innerBytes, innerLength);
        if (next == length)
            return nullptr;
        // Starts at position, not after the delimiter's line break, so that a part without header
        // lines is found too: that line break and the blank line then form the four bytes. As
        // blank is at least position, the head below has at least 2 bytes.
        uint64_t blank = findBytes(bytes, length, position, "\r\n\r\n", 4);
        if (blank == length)
            return nullptr;
        // The line break after the delimiter is skipped unseen; the head runs to its blank line,
        // which must come before the next delimiter.
        uint64_t headStart = position + 2;
        // Example: position 10 is followed by CR LF, "a:b", CR LF CR LF, "hi" and the next
        // delimiter. Then blank is 15, headStart 12, dataStart 19 and next 21, giving a head of 7
        // bytes and data of 2. If dataStart equals next, the part has empty data.
        uint64_t dataStart = blank + 4;
        if (dataStart > next)
            return nullptr;
        YSmartPtr<YString> head =
            YString::stringWithBytes(bytes + headStart, dataStart - headStart, YStringEncodingUTF8);
        if (!head)
            return nullptr;
        YSmartPtr<YMIMENode> part = node();
        // Must run before setData(), which reads the "content-disposition" stored here.
        parseHead(part, head);
        part->setData(YData::dataWithBytes(bytes + dataStart, next - dataStart));
        parts->addObject(part);
        // The match lies wholly inside the body, so after is at most length and length - after
        // cannot wrap. Dashes and a line break here end the body, and bytes behind them are
        // ignored; otherwise another part must follow.
        uint64_t after = next + innerLength;
        if (length - after >= 4 && memcmp(bytes + after, "--\r\n", 4) == 0)
            return parts;
        position = after;
    }
}

void YMIMENode::parseHead(YMIMENode* part, YString* head) {
    if (!part || !head)
        return;
    const char16_t* units = head->characters();
    uint64_t length = head->length();
    uint64_t position = 0;
    while (position < length) {
        // Finds the next CR LF pair. Testing end + 1 against length keeps the look at the second
        // unit inside the head.
        uint64_t end = position;
        while (end + 1 < length && !(units[end] == u'\r' && units[end + 1] == u'\n'))
            end++;
        if (end + 1 >= length)
            return;  // no further line break
        if (end == position)
            return;  // the blank line
        uint64_t colon = position;
        while (colon < end && units[colon] != u':')
            colon++;
        if (colon == end)
            return;
        // Lower case makes the names match the keys used for lookup. For "Content-Type:
        // text/plain" colon is 12 and end is 24, so the name takes 12 units and the value the 11
        // from 13, trimmed to "text/plain".
        YSmartPtr<YString> name = head->substringWithRange(position, colon - position)->lowercaseString();
        YSmartPtr<YString> value =
            head->substringWithRange(colon + 1, end - colon - 1)->stringByTrimmingWhitespace();
        part->m_header->setObjectForKey(value, name);
        position = end + 2;
    }
}

YSmartPtr<YObject> YMIMENode::copy() {
    return nullptr;
}

YSmartPtr<YObject> YMIMENode::mutableCopy() {
    return nullptr;
}
