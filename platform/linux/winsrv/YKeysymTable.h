#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The characters that a legacy X keysym types, for back-ends that must name a keysym for a
// character (the Wayland connection). Generated from libX11 and keysymdef.h by
// scripts/gen-keysym-table.py and checked in; sorted by code point, one row per code point.
struct YKeysymTableRow {
    uint32_t codePoint;
    uint32_t keysym;
};

constexpr uint32_t kYNoKeysym = 0xFFFFFFFF;

std::span<const YKeysymTableRow> yKeysymTable();

// The keysym of the first character of a UTF-8 text (upper-cased with towupper when `shift` is
// set), or kYNoKeysym when the table has none or the text holds no whole character. Any thread.
uint32_t keysymForCharacter(const char* text, size_t length, bool shift);
