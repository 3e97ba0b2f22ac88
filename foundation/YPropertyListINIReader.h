#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YArray;
class YData;
class YDictionary;
class YMutableDictionary;
class YString;

// Where a read failed. A plain record owned by the caller.
struct YPropertyListINIError {
    // The offending line, counting every line from 1 (blank and comment lines included); -1 when
    // the failure concerns the whole input.
    int64_t line = -1;
    // The offending line, trimmed; null when the failure concerns the whole input.
    YSmartPtr<YString> message;
};

// A flat dictionary as line-oriented UTF-8 text, the form of the settings export and import files:
//
//     ; header comment
//     ; second header line
//
//     key=value
//
//     ; comment of the next key
//     other=value, with "=" and all
//
// Lines end in LF (CRLF reads the same). A line is key "=" value, split at its first "="; there are
// no sections, quoting, escapes or continuation lines. A line whose first non-blank character is
// ";" is a comment; blank lines may appear anywhere; space, tab, CR and LF around keys and values
// are dropped. Every value reads back as a string. Files written by one version are read by
// another: the form is fixed in both directions.
//
// Input is untrusted (an imported file): a read fails as a whole with the line that broke it,
// never an assert. Log tag "YPropertyListINI". No state outlives a call; any thread.
Y_STATICS(YPropertyListINIReader);

class YPropertyListINIReader final : public YInherits<YObject, YPropertyListINIReader_statics::typeNameVal> {
public:
    // A new dictionary of string keys and string values, or null. A given record is first reset
    // (line -1, no message) and describes the failure.
    static YSmartPtr<YMutableDictionary> propertyListWithData(YData* data, YPropertyListINIError* error);
    // The whole file read, then propertyListWithData; null without touching the record when the
    // file cannot be read.
    static YSmartPtr<YMutableDictionary> propertyListWithContentsOfFile(YString* path,
                                                                        YPropertyListINIError* error);

    // The text as UTF-8, or null when dictionary is not a YDictionary. Keys come in keyOrder first
    // (those present, each once), then the rest in the dictionary's order. Values are written as
    // numbers' descriptions, strings unchanged, arrays of those joined by ",", and dates as
    // "YYYY-MM-DDTHH:MM:SS" in UTC; an entry whose key or value is anything else, or holds a line
    // feed (it would read back as a line of its own), is left out. headerComment and the
    // comments (key to YString) may be null; crlf ends lines with CRLF instead of LF.
    static YSmartPtr<YData> dataWithPropertyList(YObject* dictionary,
                                                 YArray* keyOrder,
                                                 YString* headerComment,
                                                 YDictionary* comments,
                                                 bool crlf);
    // dataWithPropertyList written to the path by the shared file manager's createFileAtPath; its
    // code, or -1 when there is nothing to write.
    [[nodiscard]] static YResult writePropertyListToFile(YObject* dictionary,
                                                         YArray* keyOrder,
                                                         YString* headerComment,
                                                         YDictionary* comments,
                                                         YString* path,
                                                         bool crlf);

private:
    YPropertyListINIReader() = default;

    [[nodiscard]] YResult parse(YPropertyListINIError* error);

    YSmartPtr<YMutableDictionary> m_result;
    YSmartPtr<YData> m_data;
};
