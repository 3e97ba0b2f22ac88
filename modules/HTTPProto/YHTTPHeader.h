#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

#include "foundation/YArray.h"
#include "foundation/YDictionary.h"
#include "foundation/YString.h"

// The header fields of one HTTP message: one mutable dictionary from field name to field value,
// both YString. Names keep the case they were given with; names that differ only in case are
// separate entries. valueForName is the one lookup that ignores case; the named accessors
// (contentType, contentLength) read their exact names.
//
// The iteration order of the dictionary is the order in which a message writes its fields, and the
// order in which valueForName walks the entries.
//
// Threads: none of its own; a header belongs to whoever owns the message or request holding it.
// A header is never shared between messages: owners store a mutable copy of one handed in.
Y_STATICS(YHTTPHeader);

class YHTTPHeader : public YInherits<YObject, YHTTPHeader_statics::typeNameVal> {
public:
    // Over a mutable copy of dictionary, or over a new empty dictionary when it is null.
    explicit YHTTPHeader(YDictionary* dictionary);
    YHTTPHeader() : YHTTPHeader(nullptr) {}

    // New empty header.
    static YSmartPtr<YHTTPHeader> header();
    // New header over a mutable copy of dictionary (may be null).
    static YSmartPtr<YHTTPHeader> headerWithDictionary(YDictionary* dictionary);

    // The header's own dictionary, not a copy.
    YSmartPtr<YMutableDictionary> dictionary() const { return m_dictionary; }

    // The value of the first entry, in iteration order, whose name equals name ignoring case
    // (towlower on both sides); null when there is none or that entry's value is not a string.
    YSmartPtr<YString> valueForName(YString* name);
    YSmartPtr<YString> valueForName(const char* name);

    // Stores value under exactly this name, replacing only an entry of exactly the same name.
    void setValue(YString* value, YString* name);
    // An entry of exactly this name gets "old, value"; otherwise as setValue. The values added
    // one by one are also kept apart, for valuesForName.
    void addValue(YString* value, YString* name);
    // Every value of the entries whose name equals name ignoring case, in iteration order; an
    // entry built with addValue gives each of its values separately (so repeated "Set-Cookie"
    // fields, whose values may hold ", ", stay apart), any other entry its one value. Empty when
    // there is none.
    YSmartPtr<YMutableArray> valuesForName(YString* name);

    // The string under exactly "Content-Type", or null.
    YSmartPtr<YString> contentType();
    void setContentType(YString* value);

    // The value under exactly "Content-Length" as a base-10 integer (white space around it and one
    // sign allowed); -1 when absent, not a string, not a number or outside the signed 64-bit range.
    // A stored "-1" cannot be told from an absent field.
    int64_t contentLength();
    // Stores the decimal text of length under "Content-Length".
    void setContentLength(int64_t length);

    // The dictionary's description.
    YSmartPtr<YString> description() override;
    // Only the mutable copy exists: copy answers null.
    YSmartPtr<YObject> copy() override;
    // A new header over a mutable copy of the dictionary.
    YSmartPtr<YObject> mutableCopy() override;

    // A new header over a mutable copy of this one's dictionary, typed.
    YSmartPtr<YHTTPHeader> headerCopy();

private:
    YSmartPtr<YMutableDictionary> m_dictionary;
    // Exact name -> YArray of the values addValue joined under it. An array is replaced, never
    // changed, so copies of the header may share it. Used only while the joined text still is the
    // entry's value (the dictionary is public and may be changed behind the header's back).
    YSmartPtr<YMutableDictionary> m_separateValues;
};

// Strict base-10 parse of a header value as an integer: white space (space, tab, CR, LF) allowed
// around it, one optional sign, at least one digit, nothing else. 0 with the value; -1 when the
// text is no such number; -4 when the magnitude does not fit in 64 bits (never wraps).
// negative is set for a "-" sign (the magnitude is then in value, "-0" included).
[[nodiscard]] YResult yHTTPParseDecimal(YString* text, uint64_t* value, bool* negative);
