// Feeds the input to the HTTP head parser. The first byte chooses a request or a response parse
// (bit 0), the piece size the rest is cut into (bits 1-3: 1, 2, 3, 7, 64, 1000, 16385 bytes or
// all at once) and the head-only flag (bit 4). The outcome must not depend on the cuts. A parsed
// head is written again and parsed again; that parse must give the same start line and fields,
// unless the written head outgrew a limit (it has CR LF line ends where the input may have had
// bare LFs).
#include <cstdint>
#include <cstdlib>

#include "foundation/YDictionary.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"
#include "modules/HTTPProto/YHTTPHeader.h"
#include "modules/HTTPProto/YHTTPMessage.h"

namespace {

void check(bool condition) {
    if (!condition)
        abort();
}

struct Fed {
    YSmartPtr<YHTTPMessage> message;
    YResult result = 0;
    uint64_t taken = 0;
};

Fed feed(bool request, const uint8_t* data, size_t size, size_t piece, bool headOnly) {
    Fed fed;
    fed.message = request ? YHTTPMessage::emptyRequestMessage() : YHTTPMessage::emptyResponseMessage();
    size_t position = 0;
    do {
        if (fed.message->isComplete() || (headOnly && fed.message->isHeadComplete()))
            break;
        size_t n = size - position < piece ? size - position : piece;
        uint64_t taken = 0;
        fed.result = fed.message->appendBytes(data + position, n, &taken, headOnly);
        check(taken <= n);
        if (fed.result < 0)
            return fed;
        fed.taken += taken;
        position += n;
        if (taken < n)
            break;  // the rest belongs to whatever follows the message
    } while (position < size);
    return fed;
}

bool sameHead(YHTTPMessage* a, YHTTPMessage* b) {
    return a->kind() == b->kind() && a->parseState() == b->parseState() &&
           YString::isEqualStrings(a->method(), b->method()) &&
           YString::isEqualStrings(a->target(), b->target()) &&
           YString::isEqualStrings(a->version(), b->version()) &&
           YString::isEqualStrings(a->reason(), b->reason()) && a->statusCode() == b->statusCode() &&
           a->header()->dictionary()->isEqual(b->header()->dictionary());
}

// Same names; each value of b is the value of a as a parse of a written line gives it back: trimmed
// (joining an empty repeated field leaves a trailing ", " that the parse of the line trims).
bool sameFieldsWritten(YHTTPHeader* a, YHTTPHeader* b) {
    if (a->dictionary()->count() != b->dictionary()->count())
        return false;
    YDictionaryIterator it(a->dictionary(), kYDictionaryIterateKeys);
    YSmartPtr<YObject> value;
    while (YSmartPtr<YObject> key = it.nextKey(value)) {
        YSmartPtr<YString> other = b->dictionary()->stringForKey(key);
        YString* mine = yQuery<YString>(value.get());
        if (!other || !mine || !mine->stringByTrimmingWhitespace()->isEqual(other))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    static const size_t kPieces[] = {1, 2, 3, 7, 64, 1000, 16385, SIZE_MAX};
    const bool request = data[0] & 1;
    const size_t piece = kPieces[(data[0] >> 1) & 7];
    const bool headOnly = (data[0] >> 4) & 1;
    data++;
    size--;

    Fed whole = feed(request, data, size, SIZE_MAX, headOnly);
    Fed cut = feed(request, data, size, piece, headOnly);
    check(whole.result == cut.result);
    check(sameHead(whole.message, cut.message));
    if (whole.result == 0) {
        check(whole.taken == cut.taken);
        check(whole.message->body()->isEqual(cut.message->body()));
    }
    if (whole.result < 0 || !whole.message->isHeadComplete())
        return 0;

    YSmartPtr<YMutableString> head = whole.message->headString();
    check(head);
    YSmartPtr<YData> written = head->dataUsingEncoding(YStringEncodingUTF8);
    check(written);
    Fed again =
        feed(request, static_cast<const uint8_t*>(written->bytes()), written->length(), SIZE_MAX, true);
    if (again.result < 0) {
        // Only a limit may refuse the written head, and only because it grew.
        check(again.result == kYResultHTTPLineTooLong || again.result == kYResultFail);
        check(written->length() > whole.taken - whole.message->body()->length());
        return 0;
    }
    check(again.taken == written->length());
    check(again.message->isHeadComplete());
    YHTTPMessage* a = whole.message;
    YHTTPMessage* b = again.message;
    check(YString::isEqualStrings(a->method(), b->method()) &&
          YString::isEqualStrings(a->target(), b->target()) &&
          YString::isEqualStrings(a->version(), b->version()) &&
          YString::isEqualStrings(a->reason(), b->reason()) && a->statusCode() == b->statusCode() &&
          sameFieldsWritten(a->header(), b->header()));
    return 0;
}
