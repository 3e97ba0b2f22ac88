/*
 * Checks the wire form of the VKP records: the exact bytes they encode to, whether decoding brings
 * them back, and the result code for a bad payload or a record that cannot be sent. The larger
 * tests are tables whose rows build a record when the loop reaches them and pass it to two
 * helpers: encoded() writes it to a fresh buffer, and decodeAll() reads a payload and demands that
 * nothing is left over. Fixed-size integers go low byte first. Other numbers are zigzag varints, n
 * as 2n and a negative n as -2n - 1, so 3 is 06 and -1 is 01; strings and lists start with such a
 * count.
 */
#include "Engine/VKP/Protocol/VKP.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YNumber.h"
#include "foundation/YPropertyList.h"
#include "foundation/YString.h"

namespace {

using VKPBytes = std::vector<uint8_t>;

// Turns "56 4B" into the bytes 0x56 and 0x4B. Spaces may stand between bytes but not inside one,
// and the digits have to come in whole pairs, because two characters are taken at a time.
VKPBytes hex(const char* text) {
    VKPBytes out;
    for (const char* p = text; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

// Copies the bytes out, so the result does not depend on the writer, which goes away on return. A
// failed encode is recorded and whatever had been written by then is returned.
VKPBytes encoded(VKPCmd* record) {
    YSmartPtr<YWriteByteBuffer> writer = YWriteByteBuffer::writeByteBuffer();
    EXPECT_EQ(record->encode(writer), kYResultOK);
    return VKPBytes(writer->bytes(), writer->bytes() + writer->length());
}

// Decodes the whole payload: the result, and -100 when bytes were left over.
YResult decodeAll(VKPCmd* record, const VKPBytes& payload) {
    YReadByteBuffer reader(payload.data(), payload.size());
    const YResult result = record->decode(&reader);
    // The rest is looked at just after a success, so a decoder's own error code is passed on as it
    // is. A decoder that stops too early would otherwise look correct, since its fields may all be
    // right.
    if (result == kYResultOK && reader.remaining() != 0)
        return -100;
    return result;
}

YSmartPtr<YData> vkpData(const VKPBytes& bytes) {
    return YData::dataWithBytes(bytes.data(), bytes.size());
}

YSmartPtr<YString> vkpStr(const char* text) {
    return YString::stringWithUTF8String(text);
}

// A null string becomes "<absent>", so a failed comparison shows whether the string was missing or
// merely empty.
std::string vkpUtf8(YString* string) {
    return string ? std::string(string->UTF8String()) : std::string("<absent>");
}

// Null and empty data both give an empty vector. A test that has to tell them apart must look at
// the pointer itself.
VKPBytes vkpBytesOf(YData* value) {
    if (!value)
        return {};
    const uint8_t* p = static_cast<const uint8_t*>(value->bytes());
    return VKPBytes(p, p + value->length());
}

VKPBytes concat(std::initializer_list<VKPBytes> parts) {
    VKPBytes out;
    for (const VKPBytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// --- exact bytes --------------------------------------------------------------------------------

struct VectorRow {
    const char* name;
    // Called when the loop reaches the row, so each row works on a record of its own. Returning
    // the base pointer lets one table hold records of different types.
    std::function<YSmartPtr<VKPCmd>()> make;
    VKPBytes expected;
};

TEST(VKP, RecordsEncodeToExactBytes) {
    const VKPBytes text23 = VKPBytes({'A', 'u', 't', 'h', 'e', 'n', 't', 'i', 'c', 'a', 't', 'i',
                                      'o', 'n', ' ', 'r', 'e', 'q', 'u', 'i', 'r', 'e', 'd'});
    const VectorRow rows[] = {
        {"hello 1.4.0", [] { return YSmartPtr<VKPCmd>(new VKPCmdHello(1, 4, 0)); },
         hex("56 4B 50 30 30 31 2E 30 30 34 2E 30 30 30 00")},
        {"start relay",
         [] {
             // One byte each for the encryption type and the flag, then the port in two bytes, low
             // byte first: 0x1234 becomes 34 12.
             YSmartPtr<VKPCmdStartRelay> r(new VKPCmdStartRelay);
             r->encryptionType = 1;
             r->inPlace = true;
             r->port = 0x1234;
             return YSmartPtr<VKPCmd>(r);
         },
         hex("01 01 34 12")},
        {"relay answer -1 encrypted",
         [] {
             // The result is a fixed 32-bit integer here, so -1 is four bytes of FF and not the
             // single 01 of a varint. The flag follows as one byte.
             YSmartPtr<VKPCmdRelayAnswer> r(new VKPCmdRelayAnswer);
             r->result = -1;
             r->encrypted = true;
             return YSmartPtr<VKPCmd>(r);
         },
         hex("FF FF FF FF 01")},
        {"encryption answer", [] { return YSmartPtr<VKPCmd>(new VKPCmdEncryptionAnswer); },
         hex("00 00 00 00 00")},
        {"auth result with token, no text",
         [] {
             // A flag byte precedes each optional part: 01 and the 64 token bytes, then 00 for no
             // text. The token carries no count, since its length is fixed.
             YSmartPtr<VKPCmdAuthResult> r(new VKPCmdAuthResult);
             r->token = vkpData(VKPBytes(64, 0xAB));
             return YSmartPtr<VKPCmd>(r);
         },
         concat({hex("00 00 00 00 01"), VKPBytes(64, 0xAB), hex("00")})},
        {"auth result -8 with text no",
         [] {
             // -8 is F8 FF FF FF, then 00 for the missing token and 01 for the text. The text has
             // a count after its flag: 2 bytes are written as 04, followed by "no".
             YSmartPtr<VKPCmdAuthResult> r(new VKPCmdAuthResult);
             r->result = -8;
             r->text = vkpStr("no");
             return YSmartPtr<VKPCmd>(r);
         },
         hex("F8 FF FF FF 00 01 04 6E 6F")},
        {"error -10102",
         [] {
             // This code is a varint, unlike the result in the records above. -10102 maps to
             // 20203, which splits into groups of 7 bits, lowest first: 107, 29 and 1. With the
             // continuation bit on the first two that gives EB 9D 01. The 23 bytes of text are
             // counted as 2E.
             YSmartPtr<VKPCmdError> r(new VKPCmdError);
             r->code = -10102;
             r->text = vkpStr("Authentication required");
             return YSmartPtr<VKPCmd>(r);
         },
         concat({hex("EB 9D 01 2E"), text23})},
        {"open channel 3, no parameters",
         [] {
             // Channel 3 is written as 06. Parameters that were not set go out as a count of 0 and
             // not as nothing, because the decoder needs that count.
             YSmartPtr<VKPCmdOpenChannel> r(new VKPCmdOpenChannel);
             r->channel = 3;
             return YSmartPtr<VKPCmd>(r);
         },
         hex("06 00")},
        {"DH challenge pads the public value",
         [] {
             // Generator and length take two bytes each, and the one length covers both the prime
             // and the public value. The shorter public value 01 02 is therefore filled with zeros
             // in front to the 4 bytes of the prime; zeros behind it would change the number.
             YSmartPtr<VKPCmdDHChallenge> r(new VKPCmdDHChallenge);
             r->generator = 2;
             r->prime = vkpData(hex("FF EE DD CC"));
             r->publicValue = vkpData(hex("01 02"));
             return YSmartPtr<VKPCmd>(r);
         },
         hex("02 00 04 00 FF EE DD CC 00 00 01 02")},
        {"network info",
         [] {
             // A fixed 32-bit 1, then the time as a varint: 300 maps to 600, whose low 7 bits are
             // 88 and whose rest is 4, which gives D8 04.
             YSmartPtr<VKPCmdNetworkInfo> r(new VKPCmdNetworkInfo);
             r->available = 1;
             r->roundTripTime = 300;
             return YSmartPtr<VKPCmd>(r);
         },
         hex("01 00 00 00 D8 04")},
        {"server info of the agent",
         [] {
             // Two counted strings, an option count of 0, then 6 commands as 0C. The list elements
             // are varints too, so 50 is written as 64 hex and 62 as 7C.
             YSmartPtr<VKPCmdServerInfo> r(new VKPCmdServerInfo);
             r->platform = vkpStr("linux");
             r->version = vkpStr("1");
             r->commands = {50, 52, 42, 44, 53, 62};
             return YSmartPtr<VKPCmd>(r);
         },
         hex("0A 6C 69 6E 75 78 02 31 00 0C 64 68 54 58 6A 7C")},
        {"absent string is count 0", [] { return YSmartPtr<VKPCmd>(new VKPCmdSelectSession); }, hex("00")},
    };
    for (const VectorRow& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<VKPCmd> record = row.make();
        EXPECT_EQ(encoded(record), row.expected);
    }
}

TEST(VKP, HelloDecodesOnlyFifteenBytes) {
    // The text "VKP001.004.000" and a zero byte, 15 bytes together. The parts are decimal with
    // leading zeros, so 004 reads as 4.
    const VKPBytes hello = hex("56 4B 50 30 30 31 2E 30 30 34 2E 30 30 30 00");
    VKPCmdHello record;
    ASSERT_EQ(decodeAll(&record, hello), kYResultOK);
    EXPECT_EQ(record.major, 1);
    EXPECT_EQ(record.minor, 4);
    EXPECT_EQ(record.patch, 0);

    // A part has three digits, so 999 is the largest that fits and 1000 is refused. The empty
    // writer shows that the check comes before the first byte is written.
    VKPCmdHello wide(1000, 0, 0);
    YSmartPtr<YWriteByteBuffer> writer = YWriteByteBuffer::writeByteBuffer();
    EXPECT_EQ(wide.encode(writer), kYResultInvalidArguments);
    EXPECT_EQ(writer->length(), 0u);
}

TEST(VKP, AuthResultWithTokenIsSeventyBytesAndDecodesWithoutText) {
    // 4 bytes of result, 1 flag, 64 bytes of token and 1 text flag make 70.
    VKPBytes payload = concat({hex("00 00 00 00 01"), VKPBytes(64, 7), hex("00")});
    ASSERT_EQ(payload.size(), 70u);
    VKPCmdAuthResult record;
    ASSERT_EQ(decodeAll(&record, payload), kYResultOK);
    EXPECT_EQ(vkpBytesOf(record.token), VKPBytes(64, 7));
    EXPECT_EQ(record.text.get(), nullptr);

    // Ending right after the token: no text flag at all.
    payload.pop_back();
    ASSERT_EQ(decodeAll(&record, payload), kYResultOK);
    EXPECT_EQ(record.text.get(), nullptr);
}

TEST(VKP, ClientInfoStopsAfterAnyField) {
    // Counts 2 and 1 with the strings "io" and "1". The payload ends there, and the fields that
    // would follow stay empty while the decode succeeds.
    const VKPBytes twoStrings = hex("04 69 6F 02 31");
    VKPCmdClientInfo record;
    ASSERT_EQ(decodeAll(&record, twoStrings), kYResultOK);
    EXPECT_EQ(vkpUtf8(record.platform), "io");
    EXPECT_EQ(vkpUtf8(record.version), "1");
    EXPECT_TRUE(record.options.empty());
    EXPECT_TRUE(record.commands.empty());

    // Options, the uninterpreted string, commands.
    const VKPBytes full = concat({twoStrings, hex("02 00"), hex("02 78"), hex("04 7C 7A")});
    ASSERT_EQ(decodeAll(&record, full), kYResultOK);
    EXPECT_EQ(record.options, std::vector<int64_t>({0}));
    EXPECT_EQ(vkpUtf8(record.detail), "x");
    EXPECT_EQ(record.commands, std::vector<int64_t>({62, 61}));

    // The server record has no string between options and commands, so the two info records cannot
    // share a payload that goes beyond the options.
    VKPCmdServerInfo server;
    ASSERT_EQ(decodeAll(&server, concat({twoStrings, hex("02 00")})), kYResultOK);
    EXPECT_EQ(server.options, std::vector<int64_t>({0}));
    EXPECT_TRUE(server.commands.empty());
}

TEST(VKP, SessionListCarriesAnEmptyArrayAndSurvivesBadPropertyLists) {
    // Its session array was not set. The encoder still writes an empty array under "sessions", so
    // a reader can rely on finding the key.
    VKPCmdSessionList empty;
    const VKPBytes payload = encoded(&empty);
    YReadByteBuffer reader(payload.data(), payload.size());
    int64_t count = 0;
    ASSERT_EQ(reader.readVarint(&count), kYResultOK);
    // The payload is a count and then a property list of that length. Equality shows that the list
    // fills the rest exactly, with nothing behind it.
    ASSERT_EQ(static_cast<uint64_t>(count), reader.remaining());
    YSmartPtr<YObject> root = YPropertyList::propertyListWithBytes(reader.currentBytes(), reader.remaining());
    YDictionary* dictionary = yQuery<YDictionary>(root.get());
    ASSERT_NE(dictionary, nullptr);
    YSmartPtr<YObject> sessions = dictionary->objectForKey(YString::constantString("sessions"));
    ASSERT_NE(yQuery<YArray>(sessions.get()), nullptr);
    EXPECT_EQ(yQuery<YArray>(sessions.get())->count(), 0u);

    VKPCmdSessionList decoded;
    ASSERT_EQ(decodeAll(&decoded, payload), kYResultOK);
    ASSERT_NE(decoded.sessions.get(), nullptr);
    EXPECT_EQ(decoded.sessions->count(), 0u);

    // Bytes that are no property list: no array, and still a success.
    ASSERT_EQ(decodeAll(&decoded, hex("06 01 02 03")), kYResultOK);
    EXPECT_EQ(decoded.sessions.get(), nullptr);
}

// --- round trips --------------------------------------------------------------------------------

struct RoundTripRow {
    const char* name;
    std::function<YSmartPtr<VKPCmd>()> make;   // a filled record
    std::function<YSmartPtr<VKPCmd>()> blank;  // an empty one of the same type
};

// Fits the blank and make columns by its name alone, as in blank<VKPCmdHello>. T has to be
// constructible without arguments, and its defaults must not hide a field that the decoder failed
// to read.
template <class T>
YSmartPtr<VKPCmd> blank() {
    return YSmartPtr<VKPCmd>(new T);
}

// Encodes, decodes into a blank record of the same type and encodes again. Comparing the bytes
// works for records with no equality of their own, but it cannot notice two fields swapped alike
// by both directions; the exact bytes above and the field checks below are there for that.
TEST(VKP, EveryRecordRoundTrips) {
    const RoundTripRow rows[] = {
        {"hello", [] { return YSmartPtr<VKPCmd>(new VKPCmdHello(12, 345, 999)); }, blank<VKPCmdHello>},
        {"start relay",
         [] {
             YSmartPtr<VKPCmdStartRelay> r(new VKPCmdStartRelay);
             r->encryptionType = 2;
             // The largest port that two bytes hold.
             r->port = 65535;
             return YSmartPtr<VKPCmd>(r);
         },
         blank<VKPCmdStartRelay>},
        {"relay answer",
         [] {
             YSmartPtr<VKPCmdRelayAnswer> r(new VKPCmdRelayAnswer);
             // The smallest 32-bit value, for which a decoder that negates or widens wrongly would
             // give other bytes.
             r->result = INT32_MIN;
             return YSmartPtr<VKPCmd>(r);
         },
         blank<VKPCmdRelayAnswer>},
        {"start encryption",
         [] {
             YSmartPtr<VKPCmdStartEncryption> r(new VKPCmdStartEncryption);
             r->encryptionType = 1;
             return YSmartPtr<VKPCmd>(r);
         },
         blank<VKPCmdStartEncryption>},
        {"dispatcher answer", [] { return YSmartPtr<VKPCmd>(new VKPCmdDispatcherAnswer); },
         blank<VKPCmdDispatcherAnswer>},
        {"intent",
         [] {
             YSmartPtr<VKPCmdIntent> r(new VKPCmdIntent);
             r->intent = vkpData({101});
             return YSmartPtr<VKPCmd>(r);
         },
         blank<VKPCmdIntent>},
        {"auth methods",
         [] {
             YSmartPtr<VKPCmdAuthMethods> r(new VKPCmdAuthMethods);
             r->methods = vkpData({2, 5, 9, 255});
             return YSmartPtr<VKPCmd>(r);
         },
         blank<VKPCmdAuthMethods>},
        {"auth choice",
         [] {
             YSmartPtr<VKPCmdAuthChoice> r(new VKPCmdAuthChoice);
             r->method = 9;
             return YSmartPtr<VKPCmd>(r);
         },
         blank<VKPCmdAuthChoice>},
        {"DH challenge",
         [] {
             YSmartPtr<VKPCmdDHChallenge> r(new VKPCmdDHChallenge);
             // Prime and public value have the same length here, so nothing is padded. A shorter
             // public value would come back with its leading zeros, as the decoder sees one length
             // for both.
             r->generator = 5;
             r->prime = vkpData(VKPBytes(128, 0xC7));
             r->publicValue = vkpData(VKPBytes(128, 0x11));
             return YSmartPtr<VKPCmd>(r);
         },
         blank<VKPCmdDHChallenge>},
        {"DH response",
         [] {
             YSmartPtr<VKPCmdDHResponse> r(new VKPCmdDHResponse);
             // The fixed array is filled with its own index, cut to a byte, so neighbouring bytes
             // differ and a shift by one place changes the output.
             for (size_t i = 0; i < VKPCmdDHResponse::kLength; ++i)
                 r->bytes[i] = static_cast<uint8_t>(i);
             return YSmartPtr<VKPCmd>(r);
         },
         blank<VKPCmdDHResponse>},
        {"auth result with token and text",
         [] {
             YSmartPtr<VKPCmdAuthResult> r(new VKPCmdAuthResult);
             r->result = -10107;
             r->token = vkpData(VKPBytes(64, 0x42));
             // The last character takes two bytes in UTF-8. The count before the text is in bytes,
             // so it is one more than the number of characters.
             r->text = vkpStr("Wrong method \xC3\xA9");
             return YSmartPtr<VKPCmd>(r);
         },
         blank<VKPCmdAuthResult>},
        {"DH response 2 at its maximum",
         [] {
             YSmartPtr<VKPCmdDHResponse2> r(new VKPCmdDHResponse2);
             // The limit is inclusive: a body of exactly this length has to pass both ways, while
             // 65536 bytes are refused in the failure tests.
             r->body = vkpData(VKPBytes(VKPCmdDHResponse2::kMaxLength, 0x5A));
             return YSmartPtr<VKPCmd>(r);
         },
         blank<VKPCmdDHResponse2>},
        {"client info",
         [] {
             YSmartPtr<VKPCmdClientInfo> r(new VKPCmdClientInfo);
             r->platform = vkpStr("mac");
             r->version = vkpStr("9.1");
             // Covers a positive, a negative and an extreme value. 1 and -2 map to 2 and 3 and
             // take one byte each; INT64_MAX maps to 2^64 - 2 and needs the full ten bytes of a
             // varint.
             r->options = {1, -2, INT64_MAX};
             r->detail = vkpStr("viewer");
             r->commands = {50, 52, 42, 44, 53, 62};
             return YSmartPtr<VKPCmd>(r);
         },
         blank<VKPCmdClientInfo>},
        {"server info",
         [] {
             YSmartPtr<VKPCmdServerInfo> r(new VKPCmdServerInfo);
             r->platform = vkpStr("linux");
             r->version = vkpStr("6.1.0");
             r->options = {0};
             r->commands = {50, 52, 42, 44, 53, 62};
             return YSmartPtr<VKPCmd>(r);
         },
         blank<VKPCmdServerInfo>},
        {"session list",
         [] {
             YSmartPtr<VKPCmdSessionList> r(new VKPCmdSessionList);
             // The dictionary has two keys, so the test also needs the property list to write them
             // in the same order both times; otherwise equal sessions would give different bytes.
             YSmartPtr<YMutableDictionary> session = YMutableDictionary::dictionary();
             session->setObjectForKey(vkpStr("c2"), YString::constantString("sessionID"));
             session->setObjectForKey(YNumber::numberWithInt(1), YString::constantString("isConsole"));
             r->sessions = YMutableArray::arrayWithObject(session);
             return YSmartPtr<VKPCmd>(r);
         },
         blank<VKPCmdSessionList>},
        {"select session",
         [] {
             YSmartPtr<VKPCmdSelectSession> r(new VKPCmdSelectSession);
             r->sessionID = vkpStr("c2");
             return YSmartPtr<VKPCmd>(r);
         },
         blank<VKPCmdSelectSession>},
        {"select answer",
         [] {
             YSmartPtr<VKPCmdSelectAnswer> r(new VKPCmdSelectAnswer);
             r->result = -10131;
             return YSmartPtr<VKPCmd>(r);
         },
         blank<VKPCmdSelectAnswer>},
        {"open channel",
         [] {
             YSmartPtr<VKPCmdOpenChannel> r(new VKPCmdOpenChannel);
             r->channel = 1234567;
             // Holds a zero byte on purpose: parameters are counted bytes, not a string that a
             // zero would end.
             r->parameters = vkpData({'V', 'I', 'D', 0});
             return YSmartPtr<VKPCmd>(r);
         },
         blank<VKPCmdOpenChannel>},
        {"open answer",
         [] {
             YSmartPtr<VKPCmdOpenAnswer> r(new VKPCmdOpenAnswer);
             r->channel = 4;
             r->result = -1;
             return YSmartPtr<VKPCmd>(r);
         },
         blank<VKPCmdOpenAnswer>},
        {"close channel",
         [] {
             YSmartPtr<VKPCmdCloseChannel> r(new VKPCmdCloseChannel);
             r->channel = 4;
             return YSmartPtr<VKPCmd>(r);
         },
         blank<VKPCmdCloseChannel>},
        {"disconnect",
         [] {
             YSmartPtr<VKPCmdDisconnect> r(new VKPCmdDisconnect);
             r->reason = -10135;
             return YSmartPtr<VKPCmd>(r);
         },
         blank<VKPCmdDisconnect>},
        {"network info",
         [] {
             YSmartPtr<VKPCmdNetworkInfo> r(new VKPCmdNetworkInfo);
             r->available = 1;
             // Maps to 2^64 - 1, the largest zigzag value, which takes ten varint bytes.
             r->roundTripTime = INT64_MIN;
             return YSmartPtr<VKPCmd>(r);
         },
         blank<VKPCmdNetworkInfo>},
        {"error",
         [] {
             YSmartPtr<VKPCmdError> r(new VKPCmdError);
             r->code = -10128;
             r->text = vkpStr("Session finished");
             return YSmartPtr<VKPCmd>(r);
         },
         blank<VKPCmdError>},
    };
    for (const RoundTripRow& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<VKPCmd> original = row.make();
        const VKPBytes first = encoded(original);
        YSmartPtr<VKPCmd> copy = row.blank();
        // Stops the test when a record cannot be read back or leaves bytes over, as the second
        // encoding would then say nothing.
        ASSERT_EQ(decodeAll(copy, first), kYResultOK);
        EXPECT_EQ(encoded(copy), first);
    }
}

// Looks at the decoded fields themselves, which the byte comparison of the round trips does not
// do, for a record with optional parts and for one with a property list.
TEST(VKP, DecodedFieldsMatchTheOriginal) {
    VKPCmdAuthResult result;
    result.result = -10107;
    result.token = vkpData(VKPBytes(64, 3));
    result.text = vkpStr("h\xC3\xA9");
    VKPCmdAuthResult back;
    ASSERT_EQ(decodeAll(&back, encoded(&result)), kYResultOK);
    EXPECT_EQ(back.result, -10107);
    EXPECT_EQ(vkpBytesOf(back.token), VKPBytes(64, 3));
    EXPECT_EQ(vkpUtf8(back.text), "h\xC3\xA9");

    VKPCmdSessionList list;
    YSmartPtr<YMutableDictionary> session = YMutableDictionary::dictionary();
    session->setObjectForKey(vkpStr("c2"), YString::constantString("sessionID"));
    list.sessions = YMutableArray::arrayWithObject(session);
    VKPCmdSessionList listBack;
    ASSERT_EQ(decodeAll(&listBack, encoded(&list)), kYResultOK);
    ASSERT_NE(listBack.sessions.get(), nullptr);
    ASSERT_EQ(listBack.sessions->count(), 1u);
    // isEqual compares by content. The decoded dictionary is built anew from the bytes, so
    // comparing the pointers would fail.
    EXPECT_TRUE(listBack.sessions->objectAtIndex(0)->isEqual(session));
}

// --- failures -----------------------------------------------------------------------------------

struct FailureRow {
    const char* name;
    std::function<YSmartPtr<VKPCmd>()> make;
    VKPBytes payload;
    YResult expected;
};

// The result codes keep three cases apart. A payload that ends too soon gives
// kYResultInsufficientData, a count or varint that is negative or too large gives
// kYResultOverflow, and a hello of the wrong form gives kYResultFail. The base class, which has no
// wire form, answers kYResultNotImplemented.
TEST(VKP, DecodersFailOnBadPayloads) {
    // Source of the hello rows. The decoder insists on its 15 bytes, so both 14 and 16 fail; the
    // longer one is refused by the decoder itself and not by the left-over check, which would give
    // -100.
    const VKPBytes hello = hex("56 4B 50 30 30 31 2E 30 30 34 2E 30 30 30 00");
    // The counts in these rows are zigzag varints. 01 is -1 and 03 is -2, both refused as
    // negative. 80 80 08 is 131072, so 65536 bytes, one over the limit. C0 84 3D is 1000000, so
    // 500000 elements with one byte behind them: an element takes at least a byte, so such a count
    // can be refused before room is made for it. In 04 02 80 two elements are announced, the first
    // is 1 and the second breaks off.
    const FailureRow rows[] = {
        {"hello without its zero byte", blank<VKPCmdHello>, VKPBytes(hello.begin(), hello.end() - 1),
         kYResultFail},
        {"hello of 16 bytes", blank<VKPCmdHello>, concat({hello, hex("00")}), kYResultFail},
        {"hello without VKP", blank<VKPCmdHello>, hex("56 4B 51 30 30 31 2E 30 30 34 2E 30 30 30 00"),
         kYResultFail},
        {"hello with two numbers", blank<VKPCmdHello>, hex("56 4B 50 30 30 31 2E 30 30 34 00 00 00 00 00"),
         kYResultFail},
        {"hello with text after the numbers", blank<VKPCmdHello>,
         hex("56 4B 50 31 2E 34 2E 30 78 00 00 00 00 00 00"), kYResultFail},
        {"u16 past the end", blank<VKPCmdStartRelay>, hex("01 00 34"), kYResultInsufficientData},
        {"i32 past the end", blank<VKPCmdRelayAnswer>, hex("00 00 00"), kYResultInsufficientData},
        {"empty u8", blank<VKPCmdAuthChoice>, VKPBytes(), kYResultInsufficientData},
        {"token past the end", blank<VKPCmdAuthResult>, concat({hex("00 00 00 00 01"), VKPBytes(63, 0)}),
         kYResultInsufficientData},
        {"text past the end", blank<VKPCmdAuthResult>, hex("00 00 00 00 00 01 08 61"),
         kYResultInsufficientData},
        {"negative bytes count", blank<VKPCmdIntent>, hex("01"), kYResultOverflow},
        {"bytes count past the end", blank<VKPCmdAuthMethods>, hex("08 01 02"), kYResultInsufficientData},
        {"DH response 2 over 65535 bytes", blank<VKPCmdDHResponse2>,
         concat({hex("80 80 08"), VKPBytes(65536, 0)}), kYResultOverflow},
        // The cap is checked before what arrived: a short body over it is still refused as too long.
        {"DH response 2 announcing 65536 bytes, 10 sent", blank<VKPCmdDHResponse2>,
         concat({hex("80 80 08"), VKPBytes(10, 0)}), kYResultOverflow},
        {"DH challenge values past the end", blank<VKPCmdDHChallenge>,
         hex("02 00 04 00 01 02 03 04 05 06 07"), kYResultInsufficientData},
        {"DH response of 255 bytes", blank<VKPCmdDHResponse>, VKPBytes(255, 0), kYResultInsufficientData},
        {"negative list count", blank<VKPCmdServerInfo>, hex("00 00 03"), kYResultOverflow},
        {"list count beyond the bytes", blank<VKPCmdServerInfo>, hex("00 00 C0 84 3D 00"),
         kYResultInsufficientData},
        {"list element cut", blank<VKPCmdClientInfo>, hex("00 00 04 02 80"), kYResultInsufficientData},
        {"varint cut", blank<VKPCmdNetworkInfo>, hex("01 00 00 00 80"), kYResultInsufficientData},
        {"varint of 11 bytes", blank<VKPCmdError>, hex("80 80 80 80 80 80 80 80 80 80 01 00"),
         kYResultOverflow},
        {"open channel without parameters", blank<VKPCmdOpenChannel>, hex("06"), kYResultInsufficientData},
        {"the base decodes nothing", [] { return YSmartPtr<VKPCmd>(new VKPCmd); }, VKPBytes(),
         kYResultNotImplemented},
    };
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<VKPCmd> record = row.make();
        // None of the expected codes is -100, so a decoder that accepts the start of a bad payload
        // and ignores the rest fails its row too.
        EXPECT_EQ(decodeAll(record, row.payload), row.expected);
    }
}

TEST(VKP, StringsWithoutAPositiveCountOrValidUTF8ReadAbsent) {
    // Strings are more lenient than byte runs and lists: a negative count means no string here,
    // where those two report an overflow.
    VKPCmdError record;
    // Code 1, then a negative count: absent, and nothing more is consumed.
    ASSERT_EQ(decodeAll(&record, hex("02 01")), kYResultOK);
    EXPECT_EQ(record.text.get(), nullptr);
    // Code 1 and a count of 2. C3 opens a two-byte UTF-8 character, but 28 is no continuation
    // byte, so the text is dropped. Both bytes are still consumed, or decodeAll would return -100.
    ASSERT_EQ(decodeAll(&record, hex("02 04 C3 28")), kYResultOK);
    EXPECT_EQ(record.text.get(), nullptr);
}

TEST(VKP, EncodersRefuseWhatNoDecoderTakes) {
    // One writer serves the four refusals. Its length is checked once at the end, so a record that
    // wrote even a part before failing would be noticed.
    YSmartPtr<YWriteByteBuffer> writer = YWriteByteBuffer::writeByteBuffer();
    VKPCmdDHResponse2 tooLong;
    tooLong.body = vkpData(VKPBytes(65536, 0));
    EXPECT_EQ(tooLong.encode(writer), kYResultOverflow);
    VKPCmdAuthResult shortToken;
    // A token has exactly 64 bytes and travels without a count, so 63 would make the reader take
    // the text flag as its last byte.
    shortToken.token = vkpData(VKPBytes(63, 0));
    EXPECT_EQ(shortToken.encode(writer), kYResultInvalidArguments);
    VKPCmdDHChallenge longPublic;
    longPublic.prime = vkpData(hex("01 02"));
    // Three bytes against a prime of two. Padding can lengthen the public value but not shorten
    // it, and the record has no second length to announce it with.
    longPublic.publicValue = vkpData(hex("01 02 03"));
    EXPECT_EQ(longPublic.encode(writer), kYResultInvalidArguments);
    VKPCmd base;
    EXPECT_EQ(base.encode(writer), kYResultNotImplemented);
    EXPECT_EQ(writer->length(), 0u);
}

}  // namespace
