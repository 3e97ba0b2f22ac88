/*
 * Stores header fields by name and remembers the separate values of fields that were added more
 * than once. m_dictionary holds the text of each field, with repeated values joined by ", ", while
 * m_separateValues holds the list behind that text. addValue writes both and setValue drops the
 * list. Before a list is used, it is joined again and compared with the text, so a list that no
 * longer fits is ignored. Numeric fields go through yHTTPParseDecimal, which accepts a sign and
 * surrounding whitespace.
 */
#include "modules/HTTPProto/YHTTPHeader.h"

#include "foundation/YArray.h"
#include "foundation/YConstantString.h"
#include "foundation/YDictionary.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"

namespace {

bool isHeaderWhitespace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

YString* contentTypeName() {
    // Made on the first call and detached from its smart pointer, so it stays for the life of the
    // process.
    static YString* const name = YSTR("Content-Type").detach();
    return name;
}

YString* contentLengthName() {
    static YString* const name = YSTR("Content-Length").detach();
    return name;
}

}  // namespace

// Reads " +42\r\n" as 42 and "-7" as magnitude 7 with negative set. Both outputs may be null and
// are written only on success, so a caller's defaults survive a failure.
YResult yHTTPParseDecimal(YString* text, uint64_t* value, bool* negative) {
    if (!text)
        return kYResultFail;
    const char16_t* units = text->characters();
    uint64_t length = text->length();
    uint64_t start = 0;
    uint64_t end = length;
    while (start < end && isHeaderWhitespace(units[start]))
        start++;
    while (end > start && isHeaderWhitespace(units[end - 1]))
        end--;
    bool minus = false;
    if (start < end && (units[start] == u'+' || units[start] == u'-')) {
        minus = units[start] == u'-';
        start++;
    }
    // Covers empty text, nothing but whitespace, and a sign with no digits after it.
    if (start == end)
        return kYResultFail;
    uint64_t result = 0;
    // Overflow is remembered instead of returned at once, so that a bad character further on still
    // makes the result a failure: twenty nines followed by "x" fail, twenty nines alone overflow.
    bool overflow = false;
    for (uint64_t i = start; i < end; i++) {
        char16_t c = units[i];
        if (c < u'0' || c > u'9')
            return kYResultFail;
        uint64_t digit = static_cast<uint64_t>(c - u'0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With result
        // 1844674407370955161 the digit 5 still fits and gives UINT64_MAX; for the digit 6 the
        // limit drops to 1844674407370955160 and overflow is set.
        if (result > (UINT64_MAX - digit) / 10)
            overflow = true;
        else
            result = result * 10 + digit;
    }
    if (overflow)
        return kYResultOverflow;
    if (value)
        *value = result;
    if (negative)
        *negative = minus;
    return kYResultOK;
}

YHTTPHeader::YHTTPHeader(YDictionary* dictionary) {
    // Works on its own dictionary, so later changes here do not reach the caller's. Null gives an
    // empty header.
    m_dictionary = YSmartPtr<YMutableDictionary>(new YMutableDictionary(dictionary));
    m_separateValues = YMutableDictionary::dictionary();
}

YSmartPtr<YHTTPHeader> YHTTPHeader::header() {
    return YSmartPtr<YHTTPHeader>(new YHTTPHeader(nullptr));
}

YSmartPtr<YHTTPHeader> YHTTPHeader::headerWithDictionary(YDictionary* dictionary) {
    return YSmartPtr<YHTTPHeader>(new YHTTPHeader(dictionary));
}

YSmartPtr<YString> YHTTPHeader::valueForName(YString* name) {
    if (!name)
        return nullptr;
    // Scans all keys because they are stored as spelled, while the name has to match in any case.
    // If two keys differ only in case, the first one the iterator reaches is answered.
    YDictionaryIterator it(m_dictionary, kYDictionaryIterateKeys);
    YSmartPtr<YObject> value;
    while (YSmartPtr<YObject> key = it.nextKey(value)) {
        YString* keyString = yQuery<YString>(key.get());
        if (!keyString || keyString->compare(name, YCaseInsensitiveSearch) != 0)
            continue;
        return YSmartPtr<YString>(yQuery<YString>(value.get()));
    }
    return nullptr;
}

YSmartPtr<YString> YHTTPHeader::valueForName(const char* name) {
    if (!name)
        return nullptr;
    return valueForName(YString::stringWithUTF8String(name));
}

void YHTTPHeader::setValue(YString* value, YString* name) {
    if (!name)
        return;
    m_dictionary->setObjectForKey(value, name);
    // The list described the text just replaced, so it goes with it.
    m_separateValues->removeObjectForKey(name);
}

void YHTTPHeader::addValue(YString* value, YString* name) {
    if (!name)
        return;
    YSmartPtr<YString> existing = m_dictionary->stringForKey(name);
    if (!existing || !value) {
        // Must come before the list is recorded, because setValue removes any list for the name.
        setValue(value, name);
        if (value)
            m_separateValues->setObjectForKey(YArray::arrayWithObject(value), name);
        return;
    }
    // Adding "a=1" and then "b=2" gives the text "a=1, b=2" and the list "a=1", "b=2". The joined
    // text is a new string, so a holder of the existing one sees no change.
    YSmartPtr<YMutableString> joined = YMutableString::stringWithString(existing);
    joined->appendUTF8(", ");
    joined->appendString(value);
    m_dictionary->setObjectForKey(joined, name);
    // A new array is filled instead of extending the recorded one, since headerCopy passes
    // recorded arrays on to the copy.
    YSmartPtr<YMutableArray> values = YMutableArray::array();
    YSmartPtr<YObject> recorded = m_separateValues->objectForKey(name);
    YArray* recordedArray = yQuery<YArray>(recorded.get());
    // Text from setValue or the constructor's dictionary has no list and counts as one value, even
    // with commas in it: "x, y" set and then "z" added gives "x, y" and "z".
    if (recordedArray && recordedArray->componentsJoinedByString(YSTR(", "))->isEqual(existing))
        values->addObjectsFromArray(recordedArray);
    else
        values->addObject(existing);
    values->addObject(value);
    m_separateValues->setObjectForKey(values, name);
}

YSmartPtr<YMutableArray> YHTTPHeader::valuesForName(YString* name) {
    YSmartPtr<YMutableArray> values = YMutableArray::array();
    if (!name)
        return values;
    YDictionaryIterator it(m_dictionary, kYDictionaryIterateKeys);
    YSmartPtr<YObject> value;
    // Does not stop at the first match: keys that differ only in case all contribute their values.
    while (YSmartPtr<YObject> key = it.nextKey(value)) {
        YString* keyString = yQuery<YString>(key.get());
        YString* valueString = yQuery<YString>(value.get());
        if (!keyString || !valueString || keyString->compare(name, YCaseInsensitiveSearch) != 0)
            continue;
        YSmartPtr<YObject> recorded = m_separateValues->objectForKey(keyString);
        YArray* recordedArray = yQuery<YArray>(recorded.get());
        // The list matters because joined text cannot be split reliably: the Expires date in a
        // "Set-Cookie" value has a comma of its own.
        if (recordedArray && recordedArray->componentsJoinedByString(YSTR(", "))->isEqual(valueString))
            values->addObjectsFromArray(recordedArray);
        else
            values->addObject(valueString);
    }
    return values;
}

YSmartPtr<YString> YHTTPHeader::contentType() {
    // Goes straight to the key as spelled here, without the case-insensitive scan of valueForName.
    return m_dictionary->stringForKey(contentTypeName());
}

void YHTTPHeader::setContentType(YString* value) {
    setValue(value, contentTypeName());
}

int64_t YHTTPHeader::contentLength() {
    YSmartPtr<YString> text = m_dictionary->stringForKey(contentLengthName());
    if (!text)
        return -1;
    uint64_t magnitude = 0;
    bool negative = false;
    // Text that is not a number is treated like an absent field. A field that really says "-1"
    // gives the same answer, so callers cannot tell these apart.
    if (yHTTPParseDecimal(text, &magnitude, &negative) < 0)
        return -1;
    if (negative) {
        // Down to INT64_MIN, whose magnitude is one more than INT64_MAX.
        if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1)
            return -1;
        // Negated while still unsigned, where wrapping is well defined: 5 becomes 2^64 - 5, which
        // converts to -5. Negating as int64_t would overflow for the magnitude of INT64_MIN.
        return static_cast<int64_t>(0 - magnitude);
    }
    // 9223372036854775807 is the largest length answered; one more gives -1.
    if (magnitude > static_cast<uint64_t>(INT64_MAX))
        return -1;
    return static_cast<int64_t>(magnitude);
}

void YHTTPHeader::setContentLength(int64_t length) {
    // A negative length is written as it is, so -1 is stored as "-1" and read back as -1.
    setValue(YString::stringWithUTF8Format("%lld", static_cast<long long>(length)), contentLengthName());
}

YSmartPtr<YString> YHTTPHeader::description() {
    return m_dictionary->description();
}

YSmartPtr<YObject> YHTTPHeader::copy() {
    return nullptr;
}

YSmartPtr<YObject> YHTTPHeader::mutableCopy() {
    return headerCopy();
}

YSmartPtr<YHTTPHeader> YHTTPHeader::headerCopy() {
    YSmartPtr<YHTTPHeader> copy(new YHTTPHeader(m_dictionary));
    // The constructor copies only the joined text. Without this line valuesForName on the copy
    // would answer "a=1, b=2" as a single value.
    copy->m_separateValues->addEntriesFromDictionary(m_separateValues);
    return copy;
}
