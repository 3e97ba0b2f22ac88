#pragma once

#include <cstdint>

// Conversions between UTF-8, UTF-16 and UTF-32 on raw buffers; the caller provides the destination.
// Decoding failures print their reason on the debug console (a hex dump of the input when the
// console level is 3 or more, the message when it is 3 or more) and answer false.
//
// The UTF-8 decoders read only the count bytes given, and decode only the shortest form of a
// scalar value: a broken sequence, an over-long form, an encoded surrogate and a value above
// U+10FFFF all fail.

// UTF-8 to UTF-16 units in host order. The destination needs one unit per source byte. On success
// *unitCount (when given) receives the units written; a count of 0 or less gives 0 units.
bool utf8ToUTF16(char16_t* destination, const void* source, int64_t count, uint64_t* unitCount);

// UTF-8 to one 32-bit value per sequence, failing where utf8ToUTF16 fails.
bool utf8ToUTF32(uint32_t* destination, const void* source, int64_t count, uint64_t* valueCount);

// UTF-16 units to UTF-8. The destination needs 6 bytes per unit, or the count utf16ToUTF8Length
// gives for the same units (no terminator is written). Without
// allowNonASCII the first unit of 128 or more fails. Unpaired surrogates fail. *unitsConsumed and
// *bytesWritten (when given) receive the progress up to the end or up to the failure.
bool utf16ToUTF8(char* destination,
                 const char16_t* source,
                 uint64_t count,
                 uint64_t* unitsConsumed,
                 uint64_t* bytesWritten,
                 bool allowNonASCII);

// The bytes utf16ToUTF8 writes for the units when it converts them all: one, two or three per unit
// by its value, four per surrogate pair, three for a lone surrogate. A destination of this size is
// enough for utf16ToUTF8 whether or not the conversion succeeds.
uint64_t utf16ToUTF8Length(const char16_t* source, uint64_t count);

// Each of count UTF-16 units with its two bytes exchanged, from host order to big-endian or back.
// Either buffer may be unaligned; they must not overlap.
void utf16SwapBytes(void* destination, const void* source, uint64_t count);

// The sequence length announced by a UTF-8 lead byte: 1 to 6, or -1 for a continuation byte or
// 0xFE/0xFF.
int32_t utf8SequenceLength(uint8_t lead);

// Outcome of a structural walk over UTF-8 (continuation bytes only; no value tests).
enum class YUTF8Check {
    kValid,
    kBadTwoByte,    // a 110xxxxx lead without its continuation byte
    kBadMultiByte,  // a 1110xxxx or 11110xxx lead without its continuation bytes
    kBadLead,       // a continuation byte or 11111xxx where a lead was due
};
YUTF8Check utf8CheckSequences(const void* source, uint64_t count);
