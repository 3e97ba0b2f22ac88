/*
 * Checks the table that maps characters to X11 keysyms, both through the lookup by UTF-8 text and
 * by walking its rows. The first test looks up chosen characters, including shifted, truncated and
 * empty text. The second checks the order and value ranges of the rows and looks up the code
 * points that have no row. The last compares the rows with outside definitions: the installed X11
 * header for the Korean set and libX11's own conversion for the other sets outside ASCII and
 * Latin-1.
 */
#include "platform/linux/winsrv/YKeysymTable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

// libX11 exports its keysym-to-character table without declaring it in a public header.
extern "C" unsigned int KeySymToUcs4(unsigned long keysym);

namespace {

// The length comes from strlen, so text ends at its first zero byte and "" is passed with length
// 0.
uint32_t lookUp(const char* text, bool shift = false) {
    return keysymForCharacter(text, std::strlen(text), shift);
}

TEST(YKeysymTableTest, TellingRowsAndShift) {
    // The texts are UTF-8 bytes: "\xE2\x82\xAC" is U+20AC. The row cut inside the character has
    // two of its three bytes and must find nothing rather than a partial match.
    const struct {
        const char* name;
        const char* text;
        bool shift;
        uint32_t keysym;
    } rows[] = {
        {"space", " ", false, 0x20},
        {"A", "A", false, 0x41},
        {"a shifted", "a", true, 0x41},
        {"a", "a", false, 0x61},
        {"tilde, last ASCII", "~", false, 0x7E},
        {"no-break space", "\xC2\xA0", false, 0xA0},
        {"section sign", "\xC2\xA7", false, 0x14FF},
        {"left guillemet", "\xC2\xAB", false, 0x14A7},
        {"macron", "\xC2\xAF", false, 0xBC0},
        {"right guillemet", "\xC2\xBB", false, 0x14A6},
        {"y diaeresis, last Latin-1", "\xC3\xBF", false, 0xFF},
        {"A macron", "\xC4\x80", false, 0x3C0},
        {"OE", "\xC5\x92", false, 0x13BC},
        {"Alpha", "\xCE\x91", false, 0x7C1},
        {"pi", "\xCF\x80", false, 0x7F0},
        {"Cyrillic A", "\xD0\x90", false, 0x6E1},
        {"alef", "\xD7\x90", false, 0xCE0},
        {"Arabic comma", "\xD8\x8C", false, 0x5AC},
        {"ko kai", "\xE0\xB8\x81", false, 0xDA1},
        {"left single quote", "\xE2\x80\x98", false, 0xAD0},
        {"euro", "\xE2\x82\xAC", false, 0x20AC},
        {"katakana A", "\xE3\x82\xA2", false, 0x4B1},
        {"Hangul kiyeok", "\xE3\x84\xB1", false, 0xEA1},
        {"Hangul araeae, last row", "\xE3\x86\x8E", false, 0xEF7},
        {"ideographic space", "\xE3\x80\x80", false, kYNoKeysym},
        {"below the first row", "\x1F", false, kYNoKeysym},
        {"above the last row", "\xE4\xB8\x80", false, kYNoKeysym},
        {"only the first character counts", "ab", false, 0x61},
        {"cut inside the character", "\xE2\x82", false, kYNoKeysym},
        {"empty", "", false, kYNoKeysym},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(lookUp(row.text, row.shift), row.keysym);
    }
}

// Every code point between two rows, below the first and above the last is not found.
TEST(YKeysymTableTest, SortedFromTheAllowedSetsAndNothingBetween) {
    const auto table = yKeysymTable();
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table.front().codePoint, 0x20u);
    EXPECT_EQ(table.back().codePoint, 0x318Eu);
    // The allowed high bytes of a keysym: 0x14FF belongs to set 0x14, 0x7C1 to set 0x07.
    const std::set<uint32_t> sets = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                                     0x0C, 0x0D, 0x0E, 0x12, 0x13, 0x14, 0x15, 0x16, 0x1E, 0x20, 0xFE};
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(i);
        if (i > 0) {
            // Strictly ascending, so two rows for the same code point fail as well.
            ASSERT_LT(table[i - 1].codePoint, table[i].codePoint);
        }
        EXPECT_LT(table[i].keysym, 0x10000u);
        EXPECT_TRUE(sets.count(table[i].keysym >> 8)) << std::hex << table[i].keysym;
    }
    std::set<uint32_t> present;
    for (const auto& row : table)
        present.insert(row.codePoint);
    // Zero is left out because lookUp() would take it for empty text. The end, 0x3200, lies beyond
    // the last row at 0x318E, so the gap above the table is tried too.
    for (uint32_t codePoint = 0x01; codePoint <= 0x3200; ++codePoint) {
        if (present.count(codePoint) || codePoint == 0x20)
            continue;
        // Zero-filled, so the one to three bytes written below are always followed by the
        // terminator that strlen needs.
        char text[8] = {};
        // Three bytes at most in this range.
        if (codePoint < 0x80) {
            text[0] = static_cast<char>(codePoint);
        } else if (codePoint < 0x800) {
            text[0] = static_cast<char>(0xC0 | codePoint >> 6);
            text[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
        } else {
            // U+318E would become E3 86 8E: 0x318E >> 12 is 3, the middle six bits are 0x06 and
            // the low six are 0x0E.
            text[0] = static_cast<char>(0xE0 | codePoint >> 12);
            text[1] = static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
            text[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
        }
        ASSERT_EQ(lookUp(text), kYNoKeysym) << std::hex << codePoint;
    }
}

// Each row is a character and a keysym that types it: libX11's table says so, or for the Korean set
// keysymdef.h; the printable ASCII and Latin-1 rows are the characters themselves but for four.
TEST(YKeysymTableTest, EveryRowAgreesWithTheKeysymDefinitions) {
    std::map<uint32_t, uint32_t> korean;  // keysym -> code point
    std::ifstream header("/usr/include/X11/keysymdef.h");
    ASSERT_TRUE(header) << "x11proto-dev";
    // Takes only definitions in set 0x0e whose trailing comment names a code point. A line pairing
    // 0x0ea1 with U+3131 becomes korean[0xEA1] = 0x3131; the captures leave out the prefixes, so
    // both are parsed as base 16.
    const std::regex definition(R"(^#define XK_\w+\s+0x(0e[0-9a-f]{2})\s+/\*\s*U\+([0-9A-Fa-f]{4,6})\s)");
    std::string line;
    while (std::getline(header, line)) {
        std::smatch match;
        if (std::regex_search(line, match, definition))
            korean[std::stoul(match[1].str(), nullptr, 16)] = std::stoul(match[2].str(), nullptr, 16);
    }
    // Had the header's layout stopped matching the expression, this tells so directly instead of
    // through a mismatch on each Korean row.
    ASSERT_FALSE(korean.empty());
    const std::map<uint32_t, uint32_t> exceptions = {
        {0xA7, 0x14FF}, {0xAB, 0x14A7}, {0xAF, 0xBC0}, {0xBB, 0x14A6}};
    for (const auto& row : yKeysymTable()) {
        SCOPED_TRACE(testing::Message() << std::hex << "U+" << row.codePoint << " keysym " << row.keysym);
        // Looked up first, because all four exceptions lie in the Latin-1 range, where the next
        // branch expects the keysym to equal the code point.
        if (auto it = exceptions.find(row.codePoint); it != exceptions.end()) {
            EXPECT_EQ(row.keysym, it->second);
        } else if ((row.codePoint >= 0x20 && row.codePoint < 0x7F) ||
                   (row.codePoint >= 0xA0 && row.codePoint < 0x100)) {
            EXPECT_EQ(row.keysym, row.codePoint);
        } else if (row.keysym >> 8 == 0x0E) {
            // A keysym that the header does not define yields 0 from operator[], which matches no
            // row, so a missing definition fails here.
            EXPECT_EQ(korean[row.keysym], row.codePoint);
        } else {
            EXPECT_EQ(KeySymToUcs4(row.keysym), row.codePoint);
        }
    }
}

}  // namespace
