/*
 * Converts between UTF-16 JSON text and framework objects. Reading is recursive descent: parse
 * makes a parser for one text, and parseValue picks a method by the first unit after whitespace,
 * with arrays and objects calling back into it one level deeper. The methods share m_position,
 * which on success stands just past what was consumed; on failure it is left wherever reading
 * stopped, and the whole parse is given up. Writing is a separate recursion, writeObject, that
 * appends to a single output string and needs no parser. Both directions carry a depth that is
 * checked on entering a container.
 */
#include "foundation/YJSON.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "foundation/YArray.h"
#include "foundation/YDictionary.h"
#include "foundation/YLogger.h"
#include "foundation/YMutableString.h"
#include "foundation/YNull.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"

namespace {

constexpr int32_t kJSONLogDebug = 3;

// Log lines of this class, through the shared logger under the tag "YJSON".
void yJSONLog(int32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logMessageWithArguments("YJSON", nullptr, level, format, args);
    va_end(args);
}

bool isWhitespace(char16_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Letters are included so that true, false, null and exponents such as 1e5 come out as one token.
// Any other unit, such as a comma, bracket or space, ends the token.
bool isTokenCharacter(char16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '+';
}

int32_t jsonHexDigitValue(char16_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Both sides must end together: "nul" stops at i = 3 with the literal's last letter left over, and
// "nullx" stops at i = 4 with a unit left over, so neither equals "null".
bool tokenEquals(const char16_t* units, int32_t length, const char* literal) {
    int32_t i = 0;
    for (; i < length && literal[i] != 0; ++i) {
        if (units[i] != static_cast<char16_t>(literal[i]))
            return false;
    }
    return i == length && literal[i] == 0;
}

enum class IntegerToken { NotInteger, Value, OutOfRange };

// A token of one optional sign and decimal digits only (the string's integer syntax), with its
// value when that fits in signed 64 bits.
IntegerToken parseIntegerToken(const char16_t* units, int32_t length, int64_t* value) {
    int32_t i = 0;
    bool negative = false;
    if (i < length && (units[i] == '+' || units[i] == '-'))
        negative = units[i++] == '-';
    // An empty token or a lone sign is not an integer.
    if (i == length)
        return IntegerToken::NotInteger;
    // The negative limit is one larger because two's complement reaches -2^63. That magnitude is
    // negated in unsigned arithmetic, where 0 - 2^63 wraps to 2^63 and converts to the smallest
    // int64_t.
    const uint64_t limit = negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
    uint64_t magnitude = 0;
    // Scanning goes on after an overflow, since a later unit may show that this is no integer:
    // 99999999999999999999 is OutOfRange, but 99999999999999999999.5 is NotInteger and gets read
    // as a double.
    bool overflow = false;
    for (; i < length; ++i) {
        if (units[i] < '0' || units[i] > '9')
            return IntegerToken::NotInteger;
        const uint64_t digit = units[i] - '0';
        // Tests magnitude * 10 + digit > limit without computing the product, which could wrap.
        // For 9223372036854775808 the last step has magnitude 922337203685477580 and digit 8: the
        // positive limit gives (limit - 8) / 10 = 922337203685477579, so it overflows, while the
        // negative limit gives ...580 and it fits.
        if (overflow || magnitude > (limit - digit) / 10)
            overflow = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    if (overflow)
        return IntegerToken::OutOfRange;
    *value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return IntegerToken::Value;
}

void appendHexEscape(YMutableString* out, char16_t unit) {
    static const char kDigits[] = "0123456789ABCDEF";
    const char16_t escape[6] = {u'\\',
                                u'u',
                                static_cast<char16_t>(kDigits[(unit >> 12) & 15]),
                                static_cast<char16_t>(kDigits[(unit >> 8) & 15]),
                                static_cast<char16_t>(kDigits[(unit >> 4) & 15]),
                                static_cast<char16_t>(kDigits[unit & 15])};
    out->appendCharacters(escape, 6);
}

// Copies stretches of plain units in one call and breaks them only at a unit that needs an escape.
// For the units a"b, i = 1 flushes "a", sets run to 2 and writes the escaped quote; the call after
// the loop then adds "b".
void jsonWriteString(YMutableString* out, YString* string) {
    const char16_t* units = string->characters();
    const uint64_t length = string->length();
    out->appendCharacter(u'"');
    uint64_t run = 0;  // start of the units not yet appended
    for (uint64_t i = 0; i < length; ++i) {
        const char16_t c = units[i];
        // Printable ASCII and 127 pass unchanged; quotes, backslashes, control units and
        // everything from 128 up go on to the switch.
        if (c >= 0x20 && c < 128 && c != '"' && c != '\\')
            continue;
        out->appendCharacters(units + run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
            case '\\': {
                const char16_t escape[2] = {u'\\', c};
                out->appendCharacters(escape, 2);
                break;
            }
            case '\t':
                out->appendUTF8("\\t");
                break;
            case '\n':
                out->appendUTF8("\\n");
                break;
            case '\r':
                out->appendUTF8("\\r");
                break;
            // Also reached by units of 128 and more, so the output is pure ASCII. A character
            // outside the basic plane is two units here and becomes two escapes.
            default:
                // Other control characters would make the text invalid JSON when written raw.
                appendHexEscape(out, c);
                break;
        }
    }
    out->appendCharacters(units + run, length - run);
    out->appendCharacter(u'"');
}

void writeNumber(YMutableString* out, YNumber* number) {
    switch (number->kind()) {
        case YNumberKindBool:
            out->appendUTF8(number->boolValue() ? "true" : "false");
            break;
        case YNumberKindInt32:
            out->appendUTF8Format("%d", number->intValue());
            break;
        case YNumberKindInt64:
            // The casts here and for the unsigned case make the argument match the format whatever
            // type int64_t is on the platform.
            out->appendUTF8Format("%lld", static_cast<long long>(number->int64Value()));
            break;
        case YNumberKindFloat:
        case YNumberKindDouble:
            // Fixed notation with six decimals: 0.5 is written as 0.500000, which parseToken reads
            // back as a double because of the point.
            out->appendUTF8Format("%f", number->doubleValue());
            break;
        case YNumberKindUInt32:
            out->appendUTF8Format("%u", number->unsignedIntValue());
            break;
        case YNumberKindUInt64:
            out->appendUTF8Format("%llu", static_cast<unsigned long long>(number->unsignedInt64Value()));
            break;
    }
}

// Appends the JSON of one object to out. On failure out keeps the part already written, so the
// caller must discard it, as stringWithObject does. The depth counts the containers around this
// object.
[[nodiscard]] YResult writeObject(YMutableString* out, YObject* object, int32_t depth) {
    if (!object || yQuery<YNull>(object)) {
        out->appendUTF8("null");
        return kYResultOK;
    }
    if (YString* string = yQuery<YString>(object)) {
        jsonWriteString(out, string);
        return kYResultOK;
    }
    if (YNumber* number = yQuery<YNumber>(object)) {
        writeNumber(out, number);
        return kYResultOK;
    }
    YArray* array = yQuery<YArray>(object);
    YDictionary* dictionary = array ? nullptr : yQuery<YDictionary>(object);
    // Scalars were handled above and are not limited: the outermost container has depth 0, so 512
    // nested arrays are written, with numbers inside the innermost at depth 512, and a 513th
    // fails.
    if ((array || dictionary) && depth >= YJSON::kMaxDepth) {
        // Also what ends a container that holds itself.
        yJSONLog(kJSONLogDebug, "nesting deeper than %d levels", YJSON::kMaxDepth);
        return kYResultFail;
    }
    if (array) {
        out->appendCharacter(u'[');
        const uint64_t count = array->count();
        for (uint64_t i = 0; i < count; ++i) {
            if (i != 0)
                out->appendCharacter(u',');
            if (writeObject(out, array->objectAtIndexNoRetain(i), depth + 1) != kYResultOK)
                return kYResultFail;
        }
        out->appendCharacter(u']');
        return kYResultOK;
    }
    if (dictionary) {
        out->appendCharacter(u'{');
        YDictionaryIterator it(dictionary, kYDictionaryIterateKeys);
        YSmartPtr<YObject> value;
        bool first = true;
        // nextKey returns the key and stores its value in the argument; a null key ends the loop.
        while (YSmartPtr<YObject> key = it.nextKey(value)) {
            if (!first)
                out->appendCharacter(u',');
            first = false;
            // Keys go through the same function, so a key that is not a string is written in its
            // own form, for example a number without quotes.
            if (writeObject(out, key, depth + 1) != kYResultOK)
                return kYResultFail;
            out->appendCharacter(u':');
            if (writeObject(out, value, depth + 1) != kYResultOK)
                return kYResultFail;
        }
        out->appendCharacter(u'}');
        return kYResultOK;
    }
    yJSONLog(kJSONLogDebug, "don't know how to jsonize %N", object);
    return kYResultFail;
}

}  // namespace

YJSON::YJSON(YString* text) : m_text(text) {
    // m_units points into the text's own storage; m_text holds the text so that the pointer stays
    // valid while parsing.
    m_units = text->characters();
    // The cast relies on parse having refused lengths above INT32_MAX.
    m_length = static_cast<int32_t>(text->length());
}

YResult YJSON::parse(YString* text, YSmartPtr<YObject>* object) {
    // Positions are signed 32-bit: longer texts are refused rather than misread.
    if (!text || text->length() > static_cast<uint64_t>(INT32_MAX))
        return kYResultFail;
    YSmartPtr<YJSON> parser(new YJSON(text));
    YSmartPtr<YObject> value;
    if (parser->parseValue(&value, 0) != kYResultOK)
        return kYResultFail;
    // A null object pointer is allowed and makes the call a mere check of the text.
    if (object)
        *object = value;
    return kYResultOK;
}

YSmartPtr<YObject> YJSON::objectWithString(YString* text) {
    YSmartPtr<YObject> object;
    // A JSON null comes back as a YNull object, so a null pointer means that parsing failed.
    if (parse(text, &object) != kYResultOK)
        return nullptr;
    return object;
}

YSmartPtr<YMutableString> YJSON::stringWithObject(YObject* object) {
    YSmartPtr<YMutableString> out = YMutableString::string();
    if (writeObject(out, object, 0) != kYResultOK)
        return nullptr;
    return out;
}

void YJSON::skipWhitespace() {
    while (m_position < m_length && isWhitespace(m_units[m_position]))
        ++m_position;
}

// Every nested value passes through here, so whitespace before a value is skipped in this one
// place. The callers skip what follows a value before they look for a separator.
YResult YJSON::parseValue(YSmartPtr<YObject>* value, int32_t depth) {
    skipWhitespace();
    if (m_position >= m_length)
        return kYResultFail;
    switch (m_units[m_position]) {
        case '[':
            return parseArray(value, depth);
        case '{':
            return parseObject(value, depth);
        case '"':
            return parseString(value);
        // Also takes units that cannot start a value, such as ']' or ',': parseToken finds an
        // empty token there and fails.
        default:
            return parseToken(value);
    }
}

// Called with the position on '['. The result is stored after the closing bracket is found, so a
// failure leaves *value untouched.
YResult YJSON::parseArray(YSmartPtr<YObject>* value, int32_t depth) {
    if (depth >= kMaxDepth)
        return kYResultFail;
    YSmartPtr<YMutableArray> array = YMutableArray::array();
    ++m_position;
    skipWhitespace();
    if (m_position >= m_length)
        return kYResultFail;
    if (m_units[m_position] != ']') {
        while (true) {
            YSmartPtr<YObject> element;
            // Runs right after a comma as well, so "[1,]" fails: the value expected there is ']',
            // which makes an empty token.
            if (parseValue(&element, depth + 1) != kYResultOK)
                return kYResultFail;
            array->addObject(element);
            skipWhitespace();
            if (m_position >= m_length)
                return kYResultFail;
            if (m_units[m_position] == ']')
                break;
            if (m_units[m_position] != ',')
                return kYResultFail;
            ++m_position;
        }
    }
    ++m_position;
    *value = array;
    return kYResultOK;
}

// Works like parseArray, with a key, a colon and a member in each round. The key is parsed as a
// full value one level deeper, so a container used as a key counts toward the depth limit too.
YResult YJSON::parseObject(YSmartPtr<YObject>* value, int32_t depth) {
    if (depth >= kMaxDepth)
        return kYResultFail;
    YSmartPtr<YMutableDictionary> dictionary = YMutableDictionary::dictionary();
    ++m_position;
    skipWhitespace();
    if (m_position >= m_length)
        return kYResultFail;
    if (m_units[m_position] != '}') {
        while (true) {
            YSmartPtr<YObject> key;
            if (parseValue(&key, depth + 1) != kYResultOK)
                return kYResultFail;
            skipWhitespace();
            if (m_position >= m_length || m_units[m_position] != ':')
                return kYResultFail;
            // Past the colon; parseValue skips any whitespace before the member.
            ++m_position;
            YSmartPtr<YObject> member;
            if (parseValue(&member, depth + 1) != kYResultOK)
                return kYResultFail;
            dictionary->setObjectForKey(member, key);
            skipWhitespace();
            if (m_position >= m_length)
                return kYResultFail;
            if (m_units[m_position] == '}')
                break;
            if (m_units[m_position] != ',')
                return kYResultFail;
            ++m_position;
        }
    }
    ++m_position;
    *value = dictionary;
    return kYResultOK;
}

YResult YJSON::parseHexUnit(char16_t* unit) {
    // Written as a subtraction, so that no sum of positions can overflow near INT32_MAX.
    if (m_length - m_position < 4)
        return kYResultFail;
    uint32_t result = 0;
    for (int32_t i = 0; i < 4; ++i) {
        const int32_t digit = jsonHexDigitValue(m_units[m_position + i]);
        if (digit < 0)
            return kYResultFail;
        // Each digit shifts the earlier ones up by four bits: 004A gives 0, 0, 4 and then 0x4A,
        // which is 'J'.
        result = (result << 4) | static_cast<uint32_t>(digit);
    }
    // The position moves once all four digits have proved valid.
    m_position += 4;
    *unit = static_cast<char16_t>(result);
    return kYResultOK;
}

// Called with the position on the opening quote. A first scan looks for the closing quote; if it
// meets a backslash or the end of the text, m_position has not moved, and the loop below starts
// again from the first unit of the string.
YResult YJSON::parseString(YSmartPtr<YObject>* value) {
    ++m_position;
    // Most strings hold no escape: they are made in one piece with an exact capacity.
    int32_t end = m_position;
    while (end < m_length && m_units[end] != '"' && m_units[end] != '\\')
        ++end;
    if (end < m_length && m_units[end] == '"') {
        const uint64_t count = static_cast<uint64_t>(end - m_position);
        // The length is passed in bytes, two for each UTF-16 unit.
        YSmartPtr<YString> plain =
            YString::stringWithBytes(m_units + m_position, count * sizeof(char16_t), YStringEncodingUnicode);
        if (!plain)
            return kYResultFail;
        m_position = end + 1;
        *value = plain;
        return kYResultOK;
    }
    YSmartPtr<YMutableString> string = YMutableString::string();
    while (true) {
        const int32_t run = m_position;
        while (m_position < m_length && m_units[m_position] != '"' && m_units[m_position] != '\\')
            ++m_position;
        // Adds the units between escapes in one piece; the run is empty when two escapes follow
        // each other.
        string->appendCharacters(m_units + run, static_cast<uint64_t>(m_position - run));
        // The text ended without a closing quote.
        if (m_position >= m_length)
            return kYResultFail;
        if (m_units[m_position] == '"')
            break;
        // A backslash and the unit after it.
        ++m_position;
        if (m_position >= m_length)
            return kYResultFail;
        // Steps past the escape letter too, so for 'u' the position is on the first hexadecimal
        // digit, where parseHexUnit expects it.
        const char16_t escaped = m_units[m_position++];
        switch (escaped) {
            case 'n':
                string->appendCharacter(u'\n');
                break;
            case 't':
                string->appendCharacter(u'\t');
                break;
            case 'r':
                string->appendCharacter(u'\r');
                break;
            case 'b':
                string->appendCharacter(u'\b');
                break;
            case 'f':
                string->appendCharacter(u'\f');
                break;
            case 'u': {
                // One UTF-16 unit per escape: a pair written as two escapes gives its two units,
                // and a lone half stays the one unit it names.
                char16_t unit = 0;
                if (parseHexUnit(&unit) != kYResultOK)
                    return kYResultFail;
                string->appendCharacter(unit);
                break;
            }
            // Covers the quote, the backslash and the slash, which stand for themselves, as well
            // as letters without a meaning of their own.
            default:
                string->appendCharacter(escaped);
                break;
        }
    }
    ++m_position;
    *value = string;
    return kYResultOK;
}

YResult YJSON::parseToken(YSmartPtr<YObject>* value) {
    const int32_t start = m_position;
    while (m_position < m_length && isTokenCharacter(m_units[m_position]))
        ++m_position;
    const int32_t length = m_position - start;
    const char16_t* token = m_units + start;
    // No token unit at the position, as with a stray comma or bracket. Failing here also keeps a
    // loop in the callers from going on without progress.
    if (length == 0)
        return kYResultFail;
    if (tokenEquals(token, length, "false")) {
        *value = YNumber::falseNumber();
        return kYResultOK;
    }
    if (tokenEquals(token, length, "true")) {
        *value = YNumber::trueNumber();
        return kYResultOK;
    }
    if (tokenEquals(token, length, "null")) {
        YSmartPtr<YNull> null = YNull::null();
        if (!null)
            return kYResultFail;
        *value = null;
        return kYResultOK;
    }
    int64_t integer = 0;
    switch (parseIntegerToken(token, length, &integer)) {
        case IntegerToken::Value:
            // Picks the narrower kind when the value fits: 2147483647 becomes an int32 number and
            // 2147483648 an int64 one.
            if (integer >= INT32_MIN && integer <= INT32_MAX)
                *value = YNumber::numberWithInt(static_cast<int32_t>(integer));
            else
                *value = YNumber::numberWithInt64(integer);
            return kYResultOK;
        case IntegerToken::OutOfRange:
            // A double would silently lose digits of it.
            return kYResultFail;
        // Fractions, exponents and words other than the three literals go on to sscanf.
        case IntegerToken::NotInteger:
            break;
    }
    // Token units are ASCII.
    std::string bytes(static_cast<size_t>(length), '\0');
    for (int32_t i = 0; i < length; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>(token[i]);
    double number = 0.0;
    // sscanf needs a terminated char string, hence the copy. A token that does not begin as a
    // number, such as "-" or "abc", converts nothing and fails.
    if (sscanf(bytes.c_str(), "%lf", &number) != 1)
        return kYResultFail;
    *value = YNumber::numberWithDouble(number);
    return kYResultOK;
}
