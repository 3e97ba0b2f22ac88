/*
 * Runs the decoder for the first character of a UTF-8 text through a table of inputs, checking its
 * success flag, the code point and the upper-casing that shift asks for.
 */
#include "platform/linux/winsrv/YWinSrvUTF8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(YWinSrvUTF8Test, FirstCharacter) {
    // For example, the bytes C3 A9 give (0x03 << 6) | 0x29 = 0xE9.
    struct Row {
        const char* name;
        std::string text;
        bool shift;
        bool decoded;
        uint32_t codePoint;
    } rows[] = {
        {"ASCII", "ab", false, true, 'a'},
        {"ASCII shifted", "a", true, true, 'A'},
        {"two bytes", "\xC3\xA9", false, true, 0xE9},
        {"three bytes", "\xE2\x82\xAC", false, true, 0x20AC},
        {"four bytes", "\xF0\x9F\x98\x80", false, true, 0x1F600},
        {"only the first character", "\xC3\xA9\xC3\xBC", false, true, 0xE9},
        {"a lead byte of no form decodes to 0", "\x80z", false, true, 0},
        // The decoder never reads past the text.
        {"cut inside", "\xE2\x82", false, false, 0},
        {"lead byte alone", "\xF0", false, false, 0},
        {"empty", "", false, false, 0},
        {"six-byte form at the end", "\xFC\x80\x80\x80\x80", false, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A start value that no row expects: it shows that a failed decode leaves the output
        // alone, while a decoded 0 is really written.
        uint32_t codePoint = 0xDEAD;
        EXPECT_EQ(YWinSrvUTF8::firstCharacter(row.text.data(), row.text.size(), row.shift, &codePoint), row.decoded);
        if (row.decoded)
            EXPECT_EQ(codePoint, row.codePoint);
        else
            EXPECT_EQ(codePoint, 0xDEADu);
    }
}

}  // namespace
