// The text operations of strings: integer parsing, search, comparison, replacement, trimming and
// percent escapes. Path operations are in YStringPaths.cpp.
#include <cstdio>
#include <cstring>
#include <cwctype>

#include "foundation/YCharacter.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YMutableStringPosix.h"
#include "foundation/YUnicode.h"

namespace {

constexpr YRange kStringOperationsNotFoundRange = {kYNotFound, 0};

inline char16_t lowerUnit(char16_t u) {
    // Each unit is mapped on its own, so a character beyond the basic plane arrives as two
    // separate surrogates. towlower follows the C locale in force.
    return static_cast<char16_t>(towlower(u));
}

bool stringOperationsUnitsEqual(const char16_t* a, const char16_t* b, uint64_t count, bool caseInsensitive) {
    // Only equality matters here, so a byte comparison is enough; memcmp's sign would not give the
    // order of the units on a little-endian host.
    if (!caseInsensitive)
        return memcmp(a, b, count * sizeof(char16_t)) == 0;
    for (uint64_t i = 0; i < count; ++i) {
        // The plain comparison comes first, so that towlower is called only for units that differ.
        if (a[i] != b[i] && lowerUnit(a[i]) != lowerUnit(b[i]))
            return false;
    }
    return true;
}

// Backwards over the text: whitespace, digits of the base, an optional sign, whitespace.
YResult parseInteger(const char16_t* units, uint64_t length, int32_t base, bool isSigned, uint64_t* value) {
    // Reading from the right lets each digit be weighted as it is met, without knowing how many
    // there are. For " -12 " the last space is skipped, 2 * 1 and 1 * 10 add up to 12, the sign
    // turns it into -12 and the first space is accepted.
    uint64_t i = length;
    while (i > 0 && isWhitespaceCharacter(units[i - 1]))
        --i;
    if (i == 0)
        return kYResultFail;
    uint64_t result = 0;
    uint64_t place = 1;
    // Remembers where the digits should end, so that a text without any, such as "abc" or "+", can
    // be told from one whose value is 0.
    const uint64_t end = i;
    while (i > 0 && isDigitInBase(units[i - 1], base)) {
        result += static_cast<uint64_t>(digitValue(units[i - 1])) * place;
        place *= static_cast<uint64_t>(base);
        --i;
    }
    if (i == end)
        return kYResultFail;
    if (i > 0) {
        // At most one sign is taken, and only directly before the digits. In "- 5" the unit before
        // the digit is a space, so the minus is met by the whitespace loop below and the parse
        // fails.
        const char16_t sign = units[i - 1];
        if (sign == '+') {
            --i;
        } else if (isSigned && sign == '-') {
            // Negating in unsigned arithmetic is well defined for every value: 5 becomes 2^64 - 5,
            // which the signed getter casts back to -5.
            result = 0 - result;
            --i;
        }
    }
    while (i > 0) {
        // Anything but whitespace before the number rejects the whole text. This also catches a
        // minus sign in an unsigned parse, which the sign step leaves unread, and a second number
        // as in "1 2".
        if (!isWhitespaceCharacter(units[i - 1]))
            return kYResultFail;
        --i;
    }
    *value = result;
    return kYResultOK;
}

// Characters that percent escaping leaves as they are, besides letters and digits.
bool isUnreservedMark(char16_t u) {
    // '+' and '%' are not in this list because the escaped text gives them a meaning of their own.
    // A literal '+' becomes "%2B", which keeps it apart from the '+' that stands for a space.
    switch (u) {
        case '!':
        case '\'':
        case '(':
        case ')':
        case '*':
        case ',':
        case '-':
        case '.':
        case '_':
        case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

// One hexadecimal digit of an escape; values above 15 (only from units above 255) run on past 'F'.
char16_t escapeDigit(uint32_t value) {
    return static_cast<char16_t>(value < 10 ? '0' + value : 'A' + value - 10);
}

// "%" and the two digits of value.
void appendEscape(YMutableStringPosix* out, uint32_t value) {
    // The high digit comes first: 0xE2 splits into 14 and 2 and is written as "%E2".
    const char16_t escape[3] = {'%', escapeDigit(value >> 4), escapeDigit(value & 0x0F)};
    out->appendCharacters(escape, 3);
}

bool isEscapeAt(const char16_t* units, uint64_t length, uint64_t i) {
    // The length test must come first, since it keeps the two digit reads inside the text. It
    // needs i to be no greater than length, or the unsigned difference would wrap.
    return length - i >= 3 && units[i] == '%' && isHexDigitCharacter(units[i + 1]) &&
           isHexDigitCharacter(units[i + 2]);
}

// Pairwise over the shorter length (units through towlower with YCaseInsensitiveSearch): the first
// difference (a - b), else aLength - bLength.
int64_t compareUnits(const char16_t* a,
                     uint64_t aLength,
                     const char16_t* b,
                     uint64_t bLength,
                     YStringCompareOptions options) {
    const bool caseInsensitive = (options & YCaseInsensitiveSearch) != 0;
    const uint64_t n = aLength < bLength ? aLength : bLength;
    // With a length of 0 on either side the loop does not run, so that side's pointer is not read
    // and may be null.
    for (uint64_t i = 0; i < n; ++i) {
        char16_t ua = a[i];
        char16_t ub = b[i];
        if (ua == ub)
            continue;
        if (caseInsensitive) {
            ua = lowerUnit(ua);
            ub = lowerUnit(ub);
            if (ua == ub)
                continue;
        }
        // The units are widened before subtracting, so the sign is right for all 16-bit values.
        // With YCaseInsensitiveSearch the difference is that of the mapped units: "B" against "a"
        // gives 1, not -31.
        return static_cast<int64_t>(ua) - static_cast<int64_t>(ub);
    }
    return static_cast<int64_t>(aLength) - static_cast<int64_t>(bLength);
}

// The first (YBackwardsSearch: last) start in [location, location + length - needleLength] where the
// needle matches; an empty needle is found at location.
YRange searchUnits(const char16_t* haystack,
                   const char16_t* needle,
                   uint64_t needleLength,
                   YStringCompareOptions options,
                   uint64_t location,
                   uint64_t length) {
    // Must come before last is computed: a needle longer than the range would make the unsigned
    // subtraction wrap or put last before location.
    if (needleLength > length)
        return kStringOperationsNotFoundRange;
    // Decided ahead of both loops, so the answer is location in either direction and needle[0] is
    // not read for an empty needle.
    if (needleLength == 0)
        return YRange{location, 0};
    const bool caseInsensitive = (options & YCaseInsensitiveSearch) != 0;
    // The last start that still leaves room for the needle. With location 2, length 5 and a needle
    // of 2 units, last is 5, and a match there covers units 5 and 6.
    const uint64_t last = location + length - needleLength;
    if (options & YBackwardsSearch) {
        // The test compares before it decrements, so the body sees last down to location and the
        // loop also ends when location is 0. A condition of i >= location could not become false
        // there with an unsigned i.
        for (uint64_t i = last + 1; i-- > location;) {
            if (stringOperationsUnitsEqual(haystack + i, needle, needleLength, caseInsensitive))
                return YRange{i, needleLength};
        }
        return kStringOperationsNotFoundRange;
    }
    const char16_t first = needle[0];
    for (uint64_t i = location; i <= last; ++i) {
        // A cheap test on the first unit that avoids most full comparisons. It must be skipped
        // when case is ignored, since the first units may then differ and still match.
        if (!caseInsensitive && haystack[i] != first)
            continue;
        if (stringOperationsUnitsEqual(haystack + i, needle, needleLength, caseInsensitive))
            return YRange{i, needleLength};
    }
    return kStringOperationsNotFoundRange;
}

}  // namespace

// Value parsing

YResult YMutableStringPosix::getIntValue(int32_t* value, int32_t base) {
    int64_t wide = 0;
    const YResult result = getLongLongValue(&wide, base);
    if (result != kYResultOK)
        return result;
    // The number is parsed in 64 bits first, so that one outside the 32-bit range is reported and
    // not cut: "2147483648" gives kYResultOverflow and leaves the out-parameter as it was.
    if (wide < INT32_MIN || wide > INT32_MAX)
        return kYResultOverflow;
    if (value)
        *value = static_cast<int32_t>(wide);
    return kYResultOK;
}

YResult YMutableStringPosix::getLongValue(int64_t* value, int32_t base) {
    return getLongLongValue(value, base);
}

YResult YMutableStringPosix::getLongLongValue(int64_t* value, int32_t base) {
    uint64_t result = 0;
    // The parser works on a local value, so a failure leaves the caller's variable untouched.
    if (parseInteger(characters(), m_length, base, true, &result) != kYResultOK)
        return kYResultFail;
    if (value)
        *value = static_cast<int64_t>(result);
    return kYResultOK;
}

YResult YMutableStringPosix::getUnsignedLongLongValue(uint64_t* value, int32_t base) {
    uint64_t result = 0;
    if (parseInteger(characters(), m_length, base, false, &result) != kYResultOK)
        return kYResultFail;
    if (value)
        *value = result;
    return kYResultOK;
}

YResult YMutableStringPosix::getDoubleValue(double* value) {
    const char* text = UTF8String();
    if (!text)
        return kYResultFail;
    double result = 0.0;
    // sscanf answers 0 when the text starts with no number and EOF when it is empty or blank; both
    // differ from 1 and count as failure.
    if (sscanf(text, "%lf", &result) != 1)
        return kYResultFail;
    if (value)
        *value = result;
    return kYResultOK;
}

// Search and comparison

YRange YMutableStringPosix::rangeOfString(YString* needle,
                                          YStringCompareOptions options,
                                          uint64_t location,
                                          uint64_t length) {
    if (!needle)
        return kStringOperationsNotFoundRange;
    // The range is passed on unchecked, so location and length must already lie inside this
    // string.
    return searchUnits(characters(), needle->characters(), needle->length(), options, location, length);
}

bool YMutableStringPosix::hasPrefix(YString* prefix) {
    if (!prefix)
        return false;
    const uint64_t n = prefix->length();
    // The length test comes before memcmp, so no unit past the end is read. The comparison is
    // exact, with no case mapping.
    return n != 0 && n <= m_length && memcmp(m_buffer, prefix->characters(), n * sizeof(char16_t)) == 0;
}

bool YMutableStringPosix::hasSuffix(YString* suffix) {
    if (!suffix)
        return false;
    const uint64_t n = suffix->length();
    // The suffix is compared with the last n units; n <= m_length must be known first, or the
    // start would fall before the buffer.
    return n != 0 && n <= m_length &&
           memcmp(m_buffer + m_length - n, suffix->characters(), n * sizeof(char16_t)) == 0;
}

int64_t YMutableStringPosix::compare(YString* other,
                                     YStringCompareOptions options,
                                     uint64_t location,
                                     uint64_t length) {
    // Cuts the range to what the string holds. With 5 units, location 3 and length 10, two units
    // are available; a location at or past the end leaves none.
    const uint64_t available = location < m_length ? m_length - location : 0;
    const uint64_t count = length < available ? length : available;
    const char16_t* otherUnits = other ? other->characters() : nullptr;
    const uint64_t otherLength = other ? other->length() : 0;
    // When nothing is left to compare, the location is dropped, so no pointer beyond the buffer is
    // formed. A null other is compared as an empty text.
    return compareUnits(characters() + (count ? location : 0), count, otherUnits, otherLength, options);
}

// Replacing and trimming

YSmartPtr<YMutableString> YMutableStringPosix::stringByReplacingOccurrencesOfString(
    YString* target,
    YString* replacement,
    YStringCompareOptions options,
    uint64_t location,
    uint64_t length) {
    // The edit is made on a copy with the growth flag set, so the receiver keeps its text. The
    // location and length apply to the copy unchanged, because both texts start out equal.
    YSmartPtr<YMutableStringPosix> result = createWithCharacters(m_buffer, m_length, true);
    (void)result->replaceOccurrencesOfString(target, replacement, options, location, length);
    return result;
}

YSmartPtr<YMutableString> YMutableStringPosix::stringByReplacingCharactersInRange(uint64_t location,
                                                                                  uint64_t length,
                                                                                  YString* replacement) {
    YSmartPtr<YMutableStringPosix> result = createWithCharacters(m_buffer, m_length, true);
    result->replaceCharactersInRange(location, length, replacement);
    return result;
}

uint64_t YMutableStringPosix::replaceOccurrencesOfString(YString* target,
                                                         YString* replacement,
                                                         YStringCompareOptions options,
                                                         uint64_t location,
                                                         uint64_t length) {
    // An empty target would be found at every position without consuming anything: nothing to do.
    if (length == 0 || !target || target->length() == 0)
        return 0;
    // Arguments that are this very string are read from copies, since the text changes under them.
    YSmartPtr<YString> targetCopy =
        target == this ? substringWithRange(0, m_length) : YSmartPtr<YString>(target);
    YSmartPtr<YString> replacementCopy =
        replacement == this ? substringWithRange(0, m_length) : YSmartPtr<YString>(replacement);
    // These pointers are fetched once and stay usable through the loop, because the edits change
    // this string only, and a target or replacement that is this string has been copied above.
    const char16_t* targetUnits = targetCopy->characters();
    const uint64_t targetLength = targetCopy->length();
    // A null replacement is treated as zero units, so a found occurrence is replaced by nothing.
    const char16_t* replacementUnits = replacementCopy ? replacementCopy->characters() : nullptr;
    const uint64_t replacementLength = replacementCopy ? replacementCopy->length() : 0;

    uint64_t count = 0;
    while (true) {
        // characters() is asked again on each pass, since a replacement changes the text and ends
        // the validity of the earlier pointer.
        const YRange found = searchUnits(characters(), targetUnits, targetLength, options, location, length);
        if (found.location == kYNotFound)
            return count;
        replaceUnits(found.location, found.length, replacementUnits, replacementLength);
        ++count;
        // Must be computed before location moves. Replacing "aa" with "b" in "aaaa" finds 0 and
        // leaves 0 + 4 - 0 - 2 = 2 units; the search goes on at 1 in "baa", finds 1, leaves 0 and
        // the count is 2.
        const uint64_t remaining = location + length - found.location - targetLength;
        // Continuing after the inserted text keeps it from being searched again, so replacing "a"
        // with "aa" comes to an end.
        location = found.location + replacementLength;
        length = remaining;
        if (length == 0)
            return count;
    }
}

void YMutableStringPosix::trimWhitespace() {
    uint64_t leading = 0;
    while (leading < m_length && isWhitespaceCharacter(m_buffer[leading]))
        ++leading;
    deleteCharactersInRange(0, leading);
    // Taken after the leading part is gone, since m_length and the positions have changed. "  ab "
    // first becomes "ab ", then end is 2 and one unit is deleted. A text of whitespace only is
    // already empty here, and the second deletion covers nothing.
    uint64_t end = m_length;
    while (end > 0 && isWhitespaceCharacter(m_buffer[end - 1]))
        --end;
    deleteCharactersInRange(end, m_length - end);
}

// Percent escapes

YSmartPtr<YMutableString> YMutableStringPosix::stringByAddingPercentEscapes(YStringEncoding encoding) {
    YSmartPtr<YMutableStringPosix> result = createWithCharacters(m_buffer, m_length, true);
    (void)result->addPercentEscapes(encoding);
    return result;
}

YSmartPtr<YMutableString> YMutableStringPosix::stringByRemovingPercentEscapes(YStringEncoding encoding) {
    YSmartPtr<YMutableStringPosix> result = createWithCharacters(m_buffer, m_length, true);
    // A failed removal drops the copy, so the caller gets null and not a half-decoded text.
    if (result->removePercentEscapes(encoding) != kYResultOK)
        return nullptr;
    return result;
}

YResult YMutableStringPosix::addPercentEscapes(YStringEncoding encoding) {
    if (encoding != YStringEncodingASCII && encoding != YStringEncodingUTF8) {
        if (consoleLogLevel >= 3)
            debugPrint("unsupported encoding %d", encoding);
        return kYResultFail;
    }
    const char16_t* units = characters();
    // The result is built in a second string, because escapes lengthen the text while units still
    // points into this one. Nothing in this string changes before the final replaceUnits.
    YSmartPtr<YMutableStringPosix> out = create(true);
    YResult result = kYResultOK;
    uint64_t i = 0;
    while (i < m_length) {
        const char16_t u = units[i];
        if (isAlphanumericCharacter(u) || isUnreservedMark(u)) {
            out->appendCharacter(u);
            ++i;
        } else if (u == ' ') {
            out->appendCharacter(u'+');
            ++i;
        } else if (u < 128 || encoding == YStringEncodingASCII) {
            appendEscape(out, u);
            ++i;
        } else {
            // A high surrogate is converted together with the unit after it, since the two make
            // one character: D83D DE00 becomes the bytes F0 9F 98 80 and four escapes. Other
            // units, and a high surrogate at the end of the text, are passed alone.
            const uint64_t count = (u >= 0xD800 && u <= 0xDBFF && i + 1 < m_length) ? 2 : 1;
            char bytes[12];
            uint64_t written = 0;
            if (!utf16ToUTF8(bytes, units + i, count, nullptr, &written, true)) {
                if (consoleLogLevel >= 3)
                    debugPrint("invalid UTF16 sequence");
                result = kYResultFail;
                // Leaves i on the failing unit, so the copy of the remaining text below starts
                // with it and no unit is lost.
                break;
            }
            // The cast keeps bytes above 127 from turning negative where char is signed. The
            // single unit U+20AC gives E2 82 AC and is written as "%E2%82%AC".
            for (uint64_t k = 0; k < written; ++k)
                appendEscape(out, static_cast<uint8_t>(bytes[k]));
            i += count;
        }
    }
    // On failure the rest of the text stays as it was, after the part already escaped.
    out->appendCharacters(units + i, m_length - i);
    // Runs after a failed conversion too, so the text may change even when the result is
    // kYResultFail. Only an unsupported encoding leaves it untouched.
    replaceUnits(0, m_length, out->m_buffer, out->m_length);
    return result;
}

YResult YMutableStringPosix::removePercentEscapes(YStringEncoding encoding) {
    if (encoding != YStringEncodingASCII && encoding != YStringEncodingUTF8) {
        if (consoleLogLevel >= 3)
            debugPrint("Unsupported string encoding %d", encoding);
        return kYResultFail;
    }
    const char16_t* units = characters();
    // The decoded text is collected apart and put in place only at the end, so each failure return
    // below leaves this string as it was.
    YSmartPtr<YMutableStringPosix> out = create(true);
    uint64_t i = 0;
    while (i < m_length) {
        const char16_t u = units[i];
        if (u == '+') {
            out->appendCharacter(u' ');
            ++i;
            continue;
        }
        if (u != '%') {
            out->appendCharacter(u);
            ++i;
            continue;
        }
        if (!isEscapeAt(units, m_length, i))
            return kYResultFail;
        const uint8_t lead = hexByteFromDigits(units[i + 1], units[i + 2]);
        if (encoding == YStringEncodingASCII) {
            // With this code each escape yields one unit with the value of its byte, and no
            // sequences are put together: "%41" gives 'A'.
            out->appendCharacter(lead);
            i += 3;
            continue;
        }
        const int32_t n = utf8SequenceLength(lead);
        // The whole sequence must fit before its bytes are gathered, at three units for each
        // escape. The lead of "%E2%82%AC" announces 3 bytes, so 9 units are needed from i on. This
        // also keeps the position given to isEscapeAt below within the text.
        if (n < 0 || m_length - i < 3 * static_cast<uint64_t>(n))
            return kYResultFail;
        uint8_t bytes[6];
        bytes[0] = lead;
        for (int32_t k = 1; k < n; ++k) {
            const uint64_t at = i + 3 * static_cast<uint64_t>(k);
            // Every further byte of the sequence must be an escape as well; a lead escape followed
            // by plain text fails.
            if (!isEscapeAt(units, m_length, at))
                return kYResultFail;
            bytes[k] = hexByteFromDigits(units[at + 1], units[at + 2]);
        }
        char16_t decoded[6];
        uint64_t decodedCount = 0;
        // The loop above only gathers bytes, so a sequence that does not decode is noticed here
        // and fails the whole call.
        if (!utf8ToUTF16(decoded, bytes, n, &decodedCount))
            return kYResultFail;
        out->appendCharacters(decoded, decodedCount);
        // Steps over all the escapes of the character at once, 9 units for a sequence of 3 bytes.
        i += 3 * static_cast<uint64_t>(n);
    }
    replaceUnits(0, m_length, out->m_buffer, out->m_length);
    return kYResultOK;
}
