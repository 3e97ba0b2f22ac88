/*
 * Reads "key=value" text into a flat dictionary of strings and writes a dictionary back as such
 * text. A read decodes the whole input as UTF-8, splits it into lines and stores one entry for
 * each line that is neither blank nor a comment; the first line without a usable key ends it with
 * no result. A write first settles the key order, then renders each key and value as text, leaves
 * out entries that don't fit on one line, and encodes the gathered text at the end. The file
 * variants wrap these two paths. Each read has its own reader object, so calls share no parsing
 * state.
 */
#include "foundation/YPropertyListINIReader.h"

#include <cstdarg>

#include "foundation/YArray.h"
#include "foundation/YConstantString.h"
#include "foundation/YData.h"
#include "foundation/YDate.h"
#include "foundation/YDictionary.h"
#include "foundation/YFileManager.h"
#include "foundation/YLogger.h"
#include "foundation/YMutableString.h"
#include "foundation/YNumber.h"
#include "foundation/YSet.h"
#include "foundation/YString.h"

namespace {

constexpr int32_t kPropertyListINIReaderLogDebug = 3;

// Log lines of this class, through the shared logger under the tag "YPropertyListINI".
void yPropertyListINILog(int32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logMessageWithArguments("YPropertyListINI", nullptr, level, format, args);
    va_end(args);
}

// The index counts UTF-16 units, the same units the substring calls in parse are given. Text
// without the character, the empty text included, gives kYNotFound, which parse has to test before
// it adds 1 to the index.
uint64_t findFirst(YString* text, char16_t c) {
    const char16_t* units = text->characters();
    const uint64_t length = text->length();
    for (uint64_t i = 0; i < length; ++i) {
        if (units[i] == c)
            return i;
    }
    return kYNotFound;
}

// Whether the text can stand on one line of the file: no line feed (it would start a line of its
// own when read back) and no unpaired surrogate (it has no UTF-8 form).
bool fitsOneLine(YString* text) {
    const char16_t* units = text->characters();
    const uint64_t length = text->length();
    for (uint64_t i = 0; i < length; ++i) {
        const char16_t c = units[i];
        if (c == '\n')
            return false;
        // A high surrogate passes when a low one follows directly: D83D DE00 is one character,
        // while D83D at the end of the text fails. The end is tested first, so units[i + 1] is not
        // read past the last unit.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == length || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return false;
            // Steps over the low half of the pair; otherwise the next round would take it for an
            // unpaired one and reject the text.
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

// The text of a value, or null when it has no form in the file. Arrays only when listsAllowed:
// their elements rendered without lists and joined by ",".
YSmartPtr<YString> renderValue(YObject* object, bool listsAllowed) {
    if (!object)
        return nullptr;
    if (YString* string = yQuery<YString>(object))
        return YSmartPtr<YString>(string);
    if (YNumber* number = yQuery<YNumber>(object))
        return number->description();
    if (YDate* date = yQuery<YDate>(object)) {
        int32_t day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
        // The fields are zero-padded to a fixed width, so 5 March 2024, 7:08:09 becomes
        // 2024-03-05T07:08:09. Anything finer than a second is not asked for and is lost.
        date->components(true, &day, &month, &year, &hour, &minute, &second, nullptr);
        return YString::stringWithUTF8Format("%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute,
                                             second);
    }
    YArray* array = yQuery<YArray>(object);
    if (!array || !listsAllowed)
        return nullptr;
    YSmartPtr<YMutableString> joined = YMutableString::string();
    const uint64_t count = array->count();
    for (uint64_t i = 0; i < count; ++i) {
        // Passing false stops the recursion after one level: an array within an array renders as
        // null. One element without a form drops the whole array rather than leaving a gap in the
        // list. The numbers 1 and 2 give "1,2", and an empty array gives empty text, written as
        // "key=".
        YSmartPtr<YString> element = renderValue(array->objectAtIndexNoRetain(i), false);
        if (!element)
            return nullptr;
        if (i != 0)
            joined->appendCharacter(u',');
        joined->appendString(element);
    }
    return joined;
}

// "; " and the comment, its CRs removed and each LF followed by ";", then the line end.
void appendComment(YMutableString* out, YString* comment, YString* eol) {
    YSmartPtr<YMutableString> text = YMutableString::stringWithString(comment);
    // The CRs go first. The line breaks put in below may be CRLF themselves, and removing CRs
    // after that would strip them too.
    text->replaceOccurrencesOfString(YSTR("\r"), YString::string(), 0);
    // With LF line ends, the comment "a", LF, "b" comes out as "; a" and then ";b". Each further
    // line gets the semicolon that keeps it a comment on reading, but no space of its own.
    YSmartPtr<YMutableString> commentBreak = YMutableString::stringWithString(eol);
    commentBreak->appendCharacter(u';');
    text->replaceOccurrencesOfString(YSTR("\n"), commentBreak, 0);
    out->appendUTF8("; ");
    out->appendString(text);
    out->appendString(eol);
}

}  // namespace

YSmartPtr<YMutableDictionary> YPropertyListINIReader::propertyListWithData(YData* data,
                                                                           YPropertyListINIError* error) {
    // Reset before anything can fail, so a record used for an earlier read doesn't keep that
    // read's line and text.
    if (error) {
        error->line = -1;
        error->message = nullptr;
    }
    YSmartPtr<YPropertyListINIReader> reader(new YPropertyListINIReader);
    reader->m_data = data;
    if (reader->parse(error) != kYResultOK)
        return nullptr;
    return reader->m_result;
}

YSmartPtr<YMutableDictionary> YPropertyListINIReader::propertyListWithContentsOfFile(
    YString* path,
    YPropertyListINIError* error) {
    YSmartPtr<YData> data = YData::dataWithContentsOfFile(path);
    if (!data)
        return nullptr;
    return propertyListWithData(data, error);
}

YResult YPropertyListINIReader::parse(YPropertyListINIError* error) {
    if (!m_result)
        m_result = YMutableDictionary::dictionary();
    m_result->removeAllObjects();
    if (!m_data) {
        if (error)
            error->line = -1;
        yPropertyListINILog(kPropertyListINIReaderLogDebug, "parsing failed due to empty data.");
        return kYResultFail;
    }
    YSmartPtr<YString> text = YString::stringWithData(m_data, YStringEncodingUTF8);
    if (!text) {
        yPropertyListINILog(kPropertyListINIReaderLogDebug, "parsing dailed due to bad data encoding.");
        if (error)
            error->line = -1;
        return kYResultFail;
    }
    // CRLF is folded into LF before the split, so both kinds of file give the same lines and the
    // same line numbers. A line feed at the end of the file yields one last empty line, which the
    // loop skips as blank.
    YSmartPtr<YArray> lines = text->stringByReplacingOccurrencesOfString(YSTR("\r\n"), YSTR("\n"))
                                  ->componentsSeparatedByString(YSTR("\n"));
    const uint64_t count = lines->count();
    for (uint64_t i = 0; i < count; ++i) {
        YSmartPtr<YString> line = lines->objectAtIndexAs<YString>(i);
        // The trimmed copy serves the blank and comment tests and the error message, so "  ; note"
        // counts as a comment. The split below works on the untrimmed line, and the index found
        // there is valid for that line only.
        YSmartPtr<YMutableString> trimmed = line->stringByTrimmingWhitespace();
        if (trimmed->length() == 0 || trimmed->characterAtIndex(0) == ';')
            continue;
        const uint64_t equals = findFirst(line, '=');
        YSmartPtr<YMutableString> key;
        if (equals != kYNotFound && equals != 0)
            key = line->substringToIndex(equals)->stringByTrimmingWhitespace();
        // Covers a line without "=", one that starts with it, and one with only blanks before it,
        // such as "  =x". An empty value is no error: "key=" stores the empty string.
        if (!key || key->length() == 0) {
            // The index runs over all lines, skipped ones too, so adding 1 gives the number an
            // editor shows.
            const int64_t number = static_cast<int64_t>(i) + 1;
            if (error) {
                error->line = number;
                error->message = trimmed;
            }
            yPropertyListINILog(kPropertyListINIReaderLogDebug, "parsing failed at line %d.",
                                static_cast<int32_t>(number));
            m_result->removeAllObjects();
            return kYResultFail;
        }
        // Everything after the first "=" belongs to the value: "a = b=c" gives the key "a" and the
        // value "b=c".
        YSmartPtr<YMutableString> value = line->substringFromIndex(equals + 1)->stringByTrimmingWhitespace();
        m_result->setObjectForKey(value, key);
    }
    return kYResultOK;
}

YSmartPtr<YData> YPropertyListINIReader::dataWithPropertyList(YObject* object,
                                                              YArray* keyOrder,
                                                              YString* headerComment,
                                                              YDictionary* comments,
                                                              bool crlf) {
    YDictionary* dictionary = yQuery<YDictionary>(object);
    if (!dictionary)
        return nullptr;
    YSmartPtr<YString> eol = crlf ? YSTR("\r\n") : YSTR("\n");

    // The keys in writing order: the listed ones the dictionary holds, each once, then the others.
    YSmartPtr<YMutableArray> keys = YMutableArray::array();
    YSmartPtr<YMutableSet> listed = YMutableSet::set();
    // The set holds just the keys already placed. A listed key that is null, repeated or absent
    // from the dictionary is passed over, and the second pass uses the set to add the remaining
    // keys without doubling one.
    if (keyOrder) {
        const uint64_t count = keyOrder->count();
        for (uint64_t i = 0; i < count; ++i) {
            YObject* key = keyOrder->objectAtIndexNoRetain(i);
            if (!key || listed->containsObject(key) || !dictionary->objectForKey(key))
                continue;
            listed->addObject(key);
            keys->addObject(key);
        }
    }
    {
        YDictionaryIterator it(dictionary, kYDictionaryIterateKeys);
        while (YSmartPtr<YObject> key = it.nextObject()) {
            if (!listed->containsObject(key))
                keys->addObject(key);
        }
    }

    YSmartPtr<YMutableString> out = YMutableString::string();
    if (headerComment)
        appendComment(out, headerComment, eol);
    bool first = true;
    bool previousHadComment = false;
    const uint64_t count = keys->count();
    for (uint64_t i = 0; i < count; ++i) {
        YObject* key = keys->objectAtIndexNoRetain(i);
        YSmartPtr<YString> keyText = renderValue(key, false);
        YSmartPtr<YString> valueText = renderValue(dictionary->objectForKey(key), true);
        // An entry is dropped before any of its output, so its comment is dropped with it and the
        // spacing flags still describe the last entry really written.
        if (!keyText || !valueText || !fitsOneLine(keyText) || !fitsOneLine(valueText))
            continue;
        YSmartPtr<YString> comment = comments ? comments->stringForKey(key) : nullptr;
        if (comment) {
            out->appendString(eol);
            // A commented entry has a blank line before its comment. A plain one has a blank line
            // only when it comes first or follows a commented entry, so runs of plain entries stay
            // together and a comment visibly covers just one key. The first entry gets its blank
            // line even without a header comment.
            appendComment(out, comment, eol);
        } else if (first || previousHadComment) {
            out->appendString(eol);
        }
        previousHadComment = comment != nullptr;
        first = false;
        out->appendString(keyText);
        out->appendCharacter(u'=');
        out->appendString(valueText);
        out->appendString(eol);
    }
    return out->dataUsingEncoding(YStringEncodingUTF8);
}

YResult YPropertyListINIReader::writePropertyListToFile(YObject* dictionary,
                                                        YArray* keyOrder,
                                                        YString* headerComment,
                                                        YDictionary* comments,
                                                        YString* path,
                                                        bool crlf) {
    // The whole text is built in memory before the file manager is asked to create anything, so an
    // object that is not a dictionary fails without touching the path.
    YSmartPtr<YData> data = dataWithPropertyList(dictionary, keyOrder, headerComment, comments, crlf);
    if (!data)
        return kYResultFail;
    YSmartPtr<YFileManager> manager = YFileManager::defaultManager();
    if (!manager)
        return kYResultFail;
    return manager->createFileAtPath(path, data, nullptr);
}
