#pragma once

#include "foundation/YSmartPtr.h"

class YData;
class YMutableData;
class YMutableString;
class YString;

// Base64 with the standard alphabet and '=' padding (RFC 4648, section 4); no line breaks are
// written or accepted. Any thread; no shared state.

// The text of the data's bytes: four characters per group of three bytes, the last group padded
// with "=" or "==". Empty or null data gives an empty string.
YSmartPtr<YMutableString> base64EncodeData(YData* data);

// Appends the same text as ASCII bytes to destination (which grows by four bytes for every started
// group of three).
void base64AppendToData(YData* source, YMutableData* destination);

// The decoded bytes, or null when a character outside the alphabet remains after the trailing '='
// characters are dropped. Unpadded text decodes as if padded; a single character left after the
// last group of four is ignored; bits left over in the last character are not checked. Empty text,
// text of only '=' characters and a null string give empty data.
YSmartPtr<YMutableData> base64DecodeString(YString* string);
