// GUIDs: byte order of the text forms (checked against Python's uuid module, whose bytes_le is
// this layout), parsing, equality and hashing, and random GUIDs.
#include "foundation/YGUID.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "foundation/YData.h"
#include "foundation/YString.h"
#include "tests/support/YTestChildProcess.h"

namespace {

std::string guidUtf8(YString* string) {
    const char* text = YString::UTF8String(string);
    // Building a std::string from a null pointer is undefined, so a null result becomes a visible
    // marker that makes the comparison fail.
    return text ? text : "<null>";
}

YSmartPtr<YString> guidStr(const std::string& text) {
    return YString::stringWithUTF8String(text.c_str());
}

// Writes the high nibble first and in lower case, as Python's hex() does, so the strings compare
// directly: 0xA5 gives "a5".
std::string guidHexOf(const uint8_t* bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// Output lines of a Python program; empty when python3 cannot run.
std::vector<std::string> guidRunPython(const std::string& program) {
    return ytest::outputLines(ytest::runProcess({"/usr/bin/python3", "-c", program}).out);
}

// The two 64-bit values a GUID is built from. The lowest byte of first is byte 0 of the GUID, and
// the lowest byte of second is byte 8.
struct Halves {
    uint64_t first;
    uint64_t second;
};

// Rows with distinct bytes expose swapped positions, and the all-zero and all-one rows cover the
// extremes. The last row has bytes 01 and 80 at the ends of its first half, so a reversed half
// shows up, and needs its leading zeros printed.
const Halves kSamples[] = {
    {0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull},  // byte i holds i
    {0, 0},
    {UINT64_MAX, UINT64_MAX},
    {0x1122334455667788ull, 0x99AABBCCDDEEFF00ull},
    {0x8000000000000001ull, 0x00000000000000A5ull},
};

TEST(YGUIDTest, TextFormsOfKnownBytes) {
    YSmartPtr<YGUID> guid = YGUID::guidWithHalves(0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(guid->bytes()[i], i);
    // The first three groups are little-endian numbers: bytes 00 01 02 03 print as 03020100, 04 05
    // as 0504 and 06 07 as 0706. Bytes 8 to 15 print in memory order.
    EXPECT_EQ(guidUtf8(guid->stringWithoutBraces()), "03020100-0504-0706-0809-0A0B0C0D0E0F");
    EXPECT_EQ(guidUtf8(guid->description()), "{03020100-0504-0706-0809-0A0B0C0D0E0F}");
    YSmartPtr<YData> data = guid->data();
    ASSERT_EQ(data->length(), 16u);
    EXPECT_EQ(std::memcmp(data->bytes(), guid->bytes(), 16), 0);
}

// Python's uuid.UUID(bytes_le=...) reads the first three fields little-endian, as the text form
// does: its str() is our text, and parsing that text gives back bytes_le.
TEST(YGUIDTest, TextFormsAgreeWithPythonsUUID) {
    std::string program = "import uuid\nfor h in [";
    std::vector<YSmartPtr<YGUID>> guids;
    for (const Halves& row : kSamples) {
        guids.push_back(YGUID::guidWithHalves(row.first, row.second));
        // Each GUID becomes a quoted hex string in the Python list; Python accepts the comma left
        // after the last one.
        program.append("\"").append(guidHexOf(guids.back()->bytes(), 16)).append("\",");
    }
    program +=
        "]:\n"
        "  u = uuid.UUID(bytes_le=bytes.fromhex(h))\n"
        "  print(str(u).upper(), \"{\" + str(u).upper() + \"}\", u.bytes.hex())\n";
    const std::vector<std::string> lines = guidRunPython(program);
    // Must stop the test here, because the loop indexes lines by GUID number and cuts each one at
    // fixed columns.
    ASSERT_EQ(lines.size(), guids.size()) << "python3 with uuid is needed";
    for (size_t i = 0; i < guids.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        // Columns of a printed line: 36 characters of plain text, a space at 36, 38 characters
        // with braces from 37, a space at 75, then the hex digits from 76.
        const std::string plain = lines[i].substr(0, 36);
        const std::string braced = lines[i].substr(37, 38);
        const std::string bigEndianBytes = lines[i].substr(76);
        EXPECT_EQ(guidUtf8(guids[i]->stringWithoutBraces()), plain);
        EXPECT_EQ(guidUtf8(guids[i]->description()), braced);
        // The other way: Python's text parses to our bytes, which are Python's bytes_le; the text's
        // digits in order are the big-endian bytes.
        YSmartPtr<YGUID> parsed = YGUID::guidWithString(guidStr(plain));
        ASSERT_TRUE(parsed);
        EXPECT_TRUE(parsed->isEqual(guids[i]));
        // Dropping the dashes and lowering A to F gives the form bytes.hex() prints. Decimal
        // digits sort below 'A' in ASCII, so they pass through unchanged.
        std::string digits;
        for (char c : plain)
            if (c != '-')
                digits += static_cast<char>(c >= 'A' ? c - 'A' + 'a' : c);
        EXPECT_EQ(digits, bigEndianBytes);
    }
}

TEST(YGUIDTest, ParsesPythonsRandomUUIDs) {
    const std::vector<std::string> lines = guidRunPython(
        "import uuid\nfor i in range(8):\n  u = uuid.uuid4()\n  print(str(u), u.bytes_le.hex())\n");
    ASSERT_EQ(lines.size(), 8u) << "python3 with uuid is needed";
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        // Python writes lower case; either case parses.
        YSmartPtr<YGUID> guid = YGUID::guidWithString(guidStr(line.substr(0, 36)));
        ASSERT_TRUE(guid);
        // The 36 characters of text and one space put the bytes_le digits at column 37.
        EXPECT_EQ(guidHexOf(guid->bytes(), 16), line.substr(37));
        // Our text form is upper case, so Python's lower-case text is raised before the round trip
        // is compared.
        std::string upper = line.substr(0, 36);
        for (char& c : upper)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(guidUtf8(guid->stringWithoutBraces()), upper);
    }
}

TEST(YGUIDTest, ParsingRefusesWhatIsNotThePlainForm) {
    struct Row {
        const char* name;
        const char* text;
        bool parses;
    };
    // The braced row means that description() output does not parse back; only the form of
    // stringWithoutBraces() does. The trailing-text row shows that characters after the 36th do
    // not cause a refusal.
    const Row rows[] = {
        {"plain", "03020100-0504-0706-0809-0A0B0C0D0E0F", true},
        {"lower case", "03020100-0504-0706-0809-0a0b0c0d0e0f", true},
        {"trailing text ignored", "03020100-0504-0706-0809-0A0B0C0D0E0Fxyz", true},
        {"braced", "{03020100-0504-0706-0809-0A0B0C0D0E0F}", false},
        {"last two digits missing", "03020100-0504-0706-0809-0A0B0C0D0E", false},
        {"no dashes", "030201000504070608090A0B0C0D0E0F", false},
        {"non-hex digit", "0302010G-0504-0706-0809-0A0B0C0D0E0F", false},
        {"empty", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YGUID> guid = YGUID::guidWithString(guidStr(row.text));
        EXPECT_EQ(static_cast<bool>(guid), row.parses);
        if (guid) {
            // Every accepted row spells the same GUID, so one expected value serves them all, and
            // a parse that succeeds with wrong bytes still fails here.
            EXPECT_TRUE(guid->isEqual(YGUID::guidWithHalves(0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull)));
        }
    }
    // A null string gives a null GUID, just as malformed text does.
    EXPECT_FALSE(YGUID::guidWithString(nullptr));
}

TEST(YGUIDTest, EqualityHashAndCopy) {
    YSmartPtr<YGUID> a = YGUID::guidWithHalves(0x1122334455667788ull, 0x99AABBCCDDEEFF00ull);
    YSmartPtr<YGUID> b = YGUID::guidWithHalves(0x1122334455667788ull, 0x99AABBCCDDEEFF00ull);
    // Differs from a only in the lowest bit of the second half, which is byte 8, so an equality
    // that compared just the first half would fail the test.
    YSmartPtr<YGUID> other = YGUID::guidWithHalves(0x1122334455667788ull, 0x99AABBCCDDEEFF01ull);
    EXPECT_TRUE(a->isEqual(b));
    // Equal GUIDs must hash alike. For this value the words of each half XOR to 0x444444CC, so the
    // two halves cancel and the hash expected below is 0.
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(other));
    EXPECT_FALSE(a->isEqual(nullptr));
    // Never equal to a string holding its text.
    EXPECT_FALSE(a->isEqual(a->description()));
    EXPECT_FALSE(a->isEqual(a->stringWithoutBraces()));
    // XOR of the four machine-order words.
    EXPECT_EQ(a->hash(), uint64_t{0x55667788u ^ 0x11223344u ^ 0xDDEEFF00u ^ 0x99AABBCCu});

    YSmartPtr<YObject> copy = a->copy();
    ASSERT_TRUE(copy);
    // The copy is a separate object, so the equality that follows has to come from the contents
    // and not from a shared pointer.
    EXPECT_NE(copy.get(), static_cast<YObject*>(a.get()));
    EXPECT_TRUE(a->isEqual(copy));
    // A GUID has no mutable form, and asking for one yields null.
    EXPECT_FALSE(a->mutableCopy());
    EXPECT_STREQ(a->className(), "YGUID");
}

TEST(YGUIDTest, RandomGUIDsDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        YSmartPtr<YGUID> guid = YGUID::randomGUID();
        ASSERT_TRUE(guid);
        const std::string text = guidUtf8(guid->stringWithoutBraces());
        // 32 hex digits and 4 dashes, without braces.
        EXPECT_EQ(text.size(), 36u);
        seen.insert(text);
    }
    // The set drops duplicates, so a size of 100 means that no two texts matched. As the text
    // spells out all 16 bytes, the GUIDs differ too.
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
