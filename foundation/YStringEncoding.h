#pragma once

#include <cstdint>

// Encoding codes of strings: how bytes are read into a string, and which 8-bit or data form a string
// is asked for. A signed 32-bit value; the UTF-16/32 codes are negative as such.
using YStringEncoding = int32_t;

constexpr YStringEncoding YStringEncodingASCII = 1;  // read as UTF-8; written only when all units < 128
constexpr YStringEncoding YStringEncodingUTF8 = 4;
constexpr YStringEncoding YStringEncodingUnicode = 10;  // UTF-16 in host order
constexpr YStringEncoding YStringEncodingUTF16BE = static_cast<YStringEncoding>(0x90000100u);
constexpr YStringEncoding YStringEncodingUTF16LE = static_cast<YStringEncoding>(0x94000100u);
// 32-bit values each cut to their low 16 bits: no surrogate pairs are formed.
constexpr YStringEncoding YStringEncodingUTF32LE = static_cast<YStringEncoding>(0x9c000100u);

// Search and comparison options, a bit set. Other bits have no effect.
using YStringCompareOptions = uint64_t;

constexpr YStringCompareOptions YCaseInsensitiveSearch = 1;  // both units mapped with towlower
constexpr YStringCompareOptions YBackwardsSearch = 4;        // try positions from the end of the range
