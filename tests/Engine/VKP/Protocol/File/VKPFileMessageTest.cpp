/*
 * Checks the byte form of the file-transfer messages in both directions. A table pairs each
 * message, built from its fields, with the exact bytes it must become, and two tests walk that
 * table: one encodes, decodes and encodes again, the other cuts the bytes short at each place in
 * the body. The remaining tests feed hand-written bytes to the decoder for the cases no encoder
 * run gives: bad lengths, strings that count as absent, short headers and attribute blocks. Most
 * numbers travel as zigzag varints, so 3 is sent as 6 and -1 as 1, while handles, reply codes and
 * capability values take four bytes, lowest first.
 */
#include "Engine/VKP/Protocol/File/VKPFileMessage.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Returns a copy, because the writer that holds the bytes ends with this function. A failed
// encoding is reported with EXPECT, since ASSERT cannot be used in a function that returns a
// value.
Bytes encode(const VKPFileMessage& message) {
    YWriteByteBuffer writer;
    EXPECT_EQ(vkpFileEncodeMessage(message, &writer), kYResultOK);
    return Bytes(writer.bytes(), writer.bytes() + writer.length());
}

// Decodes a whole message (type, id, body) with the class of its type.
YResult decode(const Bytes& bytes, std::unique_ptr<VKPFileMessage>* out) {
    uint8_t type = 0;
    int64_t id = 0;
    // Starts empty; reading the header points it at what follows the type and id.
    YReadByteBuffer body(nullptr, 0);
    vkpFileReadHeader(bytes.data(), bytes.size(), &type, &id, &body);
    // The type byte alone picks the class. A type without a class gives kYResultNotFound and
    // leaves *out as it was, so a caller must not use *out before checking the result.
    std::unique_ptr<VKPFileMessage> message = vkpFileMessageForType(type);
    if (!message)
        return kYResultNotFound;
    // The id belongs to the header, not the body, so readFrom does not set it. Without this line
    // the second encoding would carry the wrong id.
    message->requestId = id;
    const YResult result = message->readFrom(&body);
    *out = std::move(message);
    // By now *out holds the message even when the body failed to read, possibly half filled; only
    // the result tells the two apart.
    return result;
}

// Returns a maker instead of a message: the table is filled from an initializer list, which copies
// its elements, and a unique_ptr cannot be copied while a std::function can. T has to be named by
// the caller, as it cannot be deduced from a lambda.
template <class T>
std::function<std::unique_ptr<VKPFileMessage>()> vkpFileMessageBuild(int64_t id,
                                                                     std::function<void(T&)> fill) {
    return [id, fill] {
        auto message = std::make_unique<T>();
        message->requestId = id;
        fill(*message);
        return std::unique_ptr<VKPFileMessage>(std::move(message));
    };
}

// Lives as long as the program, because the data messages are given its address and a separate
// length and are encoded after the fill function has returned.
const uint8_t kData[] = {'a', 'b', 'c'};

// One message in both forms: make builds a new one on each call, wire is what encoding it must
// give, starting with the type byte and the id.
struct Row {
    const char* name;
    std::function<std::unique_ptr<VKPFileMessage>()> make;
    Bytes wire;
};

// Each message as it travels; decoding the bytes and encoding them again gives the same bytes.
const std::vector<Row>& rows() {
    // Built on the first call and then shared by the tests, so they only read it.
    static const std::vector<Row> kRows = {
        {"client caps, id 0 is one zero byte",
         vkpFileMessageBuild<VKPFileMessageClientCaps>(0, [](auto& m) { m.value = 0x01020304; }),
         {1, 0x00, 4, 3, 2, 1}},
        {"server caps with separator",
         vkpFileMessageBuild<VKPFileMessageServerCaps>(-1,
                                                       [](auto& m) {
                                                           // The list starts with its count, 2 sent as 4. Type
                                                           // 10 becomes 20, and 64 becomes 128, which needs two
                                                           // varint bytes, 0x80 0x01. The last byte, 94, is the
                                                           // separator '/' (47) doubled by the zigzag form.
                                                           m.types = {10, 64};
                                                       }),
         {2, 0x01, 1, 0, 0, 0, 0x04, 20, 0x80, 0x01, 94}},
        {"status without text or path ends after its flags",
         vkpFileMessageBuild<VKPFileMessageStatus>(1, [](auto& m) { m.code = -14; }),
         {3, 0x02, 27, 0}},
        {"status with a path",
         vkpFileMessageBuild<VKPFileMessageStatus>(2,
                                                   [](auto& m) {
                                                       // Here the code is a varint, unlike in the open,
                                                       // read and write replies: -8 becomes 15. The byte
                                                       // after it tells which strings follow: 0 for none, 4
                                                       // for a path, 6 for text and path.
                                                       m.code = -8;
                                                       m.path = "/x";
                                                   }),
         {3, 0x04, 15, 4, 4, '/', 'x'}},
        {"status with text and path",
         vkpFileMessageBuild<VKPFileMessageStatus>(2,
                                                   [](auto& m) {
                                                       // With both strings present the text comes before
                                                       // the path, each with its own byte count in front.
                                                       m.code = 0;
                                                       m.text = "t";
                                                       m.path = "p";
                                                   }),
         {3, 0x04, 0, 6, 2, 't', 2, 'p'}},
        {"open",
         vkpFileMessageBuild<VKPFileMessageOpen>(3,
                                                 [](auto& m) {
                                                     // Mode and access are plain single bytes, not
                                                     // zigzag: 3 stays 3 and 2 stays 2. The path's count
                                                     // is zigzag, so two bytes are announced as 4.
                                                     m.creationMode = 3;
                                                     m.access = 2;
                                                     m.path = "/a";
                                                 }),
         {10, 0x06, 3, 2, 4, '/', 'a'}},
        {"open reply",
         vkpFileMessageBuild<VKPFileMessageOpenReply>(3,
                                                      [](auto& m) {
                                                          // Code and handle take four bytes each, then the
                                                          // size follows as a varint: 64 becomes 0x80 0x01.
                                                          m.code = 0;
                                                          m.handle = 1;
                                                          m.size = 64;
                                                      }),
         {11, 0x06, 0, 0, 0, 0, 1, 0, 0, 0, 0x80, 0x01}},
        {"read",
         vkpFileMessageBuild<VKPFileMessageRead>(4,
                                                 [](auto& m) {
                                                     // Only the handle has a fixed width; offset 1 and
                                                     // length 2 follow as the varints 2 and 4.
                                                     m.handle = 7;
                                                     m.offset = 1;
                                                     m.length = 2;
                                                 }),
         {12, 0x08, 7, 0, 0, 0, 2, 4}},
        {"read reply",
         vkpFileMessageBuild<VKPFileMessageReadReply>(4,
                                                      [](auto& m) {
                                                          // The code is not set here and still travels, as the
                                                          // four zero bytes before the length.
                                                          m.bytes = kData;
                                                          m.length = 3;
                                                      }),
         {13, 0x08, 0, 0, 0, 0, 6, 'a', 'b', 'c'}},
        {"write",
         vkpFileMessageBuild<VKPFileMessageWrite>(5,
                                                  [](auto& m) {
                                                      // Order on the wire is handle, offset, length, data;
                                                      // the length 3 is sent as 6 just before the bytes it
                                                      // counts.
                                                      m.handle = 1;
                                                      m.offset = 0;
                                                      m.bytes = kData;
                                                      m.length = 3;
                                                  }),
         {14, 0x0A, 1, 0, 0, 0, 0, 6, 'a', 'b', 'c'}},
        {"write reply",
         vkpFileMessageBuild<VKPFileMessageWriteReply>(5,
                                                       [](auto& m) {
                                                           // A four-byte code of -1 is 0xFF four times, where
                                                           // the varint form would be the single byte 1.
                                                           m.code = -1;
                                                           m.written = 3;
                                                       }),
         {15, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 6}},
        {"close",
         vkpFileMessageBuild<VKPFileMessageClose>(6, [](auto& m) { m.handle = 2; }),
         {18, 0x0C, 2, 0, 0, 0}},
        {"get icon",
         vkpFileMessageBuild<VKPFileMessageGetIcon>(6, [](auto& m) { m.path = "/i"; }),
         {19, 0x0C, 4, '/', 'i'}},
        {"open dir with an empty path writes count 0",
         vkpFileMessageBuild<VKPFileMessageOpenDir>(7, [](auto& m) { m.path = ""; }),
         {30, 0x0E, 0}},
        {"read dir",
         vkpFileMessageBuild<VKPFileMessageReadDir>(7,
                                                    [](auto& m) {
                                                        // 100 doubles to 200, which no longer fits seven
                                                        // bits: 0xC8 holds the low seven with the
                                                        // continuation bit, 0x01 the rest.
                                                        m.handle = 1;
                                                        m.count = 100;
                                                    }),
         {32, 0x0E, 1, 0, 0, 0, 0xC8, 0x01}},
        {"close dir",
         vkpFileMessageBuild<VKPFileMessageCloseDir>(7, [](auto& m) { m.handle = 1; }),
         {34, 0x0E, 1, 0, 0, 0}},
        {"create dir",
         vkpFileMessageBuild<VKPFileMessageCreateDir>(8,
                                                      [](auto& m) {
                                                          // The flag for intermediate folders is one plain
                                                          // byte after the path, so true is 1 and not 2.
                                                          m.path = "/d";
                                                          m.intermediates = true;
                                                      }),
         {36, 0x10, 4, '/', 'd', 1}},
        {"delete",
         vkpFileMessageBuild<VKPFileMessageDelete>(8, [](auto& m) { m.path = "/d"; }),
         {40, 0x10, 4, '/', 'd'}},
        {"move",
         vkpFileMessageBuild<VKPFileMessageMove>(9,
                                                 [](auto& m) {
                                                     m.source = "a";
                                                     m.destination = "b";
                                                 }),
         {42, 0x12, 2, 'a', 2, 'b'}},
        {"path stats",
         vkpFileMessageBuild<VKPFileMessagePathStats>(9, [](auto& m) { m.path = "/"; }),
         {43, 0x12, 2, '/'}},
        {"stats, final",
         vkpFileMessageBuild<VKPFileMessageStats>(10,
                                                  [](auto& m) {
                                                      // Five counters and then the final mark, all zigzag
                                                      // varints: 20, 2, 0, 1, 3 become 40, 4, 0, 2, 6, and
                                                      // final 1 becomes 2.
                                                      m.counts = {20, 2, 0, 1, 3};
                                                      m.final = 1;
                                                  }),
         {44, 0x14, 40, 4, 0, 2, 6, 2}},
        {"shares",
         vkpFileMessageBuild<VKPFileMessageShares>(11,
                                                   [](auto& m) {
                                                       // After the count (1, sent as 2) each share is a
                                                       // record with its own length in front. Here that is
                                                       // 13 bytes, sent as 26: name 2, path 3, the
                                                       // four-byte number 27, and the last path 4.
                                                       m.shares = {{"H", "/h", 27, "/h/"}};
                                                   }),
         {51, 0x16, 2, 26, 2, 'H', 4, '/', 'h', 27, 0, 0, 0, 6, '/', 'h', '/'}},
        {"start receive",
         vkpFileMessageBuild<VKPFileMessageStartReceive>(12, [](auto& m) { m.path = "/t"; }),
         {60, 0x18, 4, '/', 't'}},
        {"start send",
         vkpFileMessageBuild<VKPFileMessageStartSend>(12,
                                                      [](auto& m) {
                                                          // The first 4 is the number of paths, 2; the second
                                                          // is the byte count of "/a".
                                                          m.paths = {"/a", "/b"};
                                                      }),
         {61, 0x18, 4, 4, '/', 'a', 4, '/', 'b'}},
        {"session finished has no body",
         vkpFileMessageBuild<VKPFileMessageSessionFinished>(12, [](auto&) {}),
         {62, 0x18}},
        {"session stats",
         vkpFileMessageBuild<VKPFileMessageSessionStats>(12,
                                                         [](auto& m) {
                                                             // The same five counters as in the stats message,
                                                             // but nothing after them.
                                                             m.counts = {1, 1, 0, 0, 0};
                                                         }),
         {65, 0x18, 2, 2, 0, 0, 0}},
        {"create item, file, one second after the reference date",
         vkpFileMessageBuild<VKPFileMessageCreateItem>(12,
                                                       [](auto& m) {
                                                           // The kind decides which fields follow the name: a
                                                           // file has a size, a link a target, a folder
                                                           // neither. The attribute block comes last in all
                                                           // three.
                                                           m.kind = kVKPFileItemFile;
                                                           m.name = "f";
                                                           m.size = 10;
                                                           // The date counts milliseconds: 1000 becomes 2000,
                                                           // sent as 0xD0 0x0F. Permissions 0644 are 420,
                                                           // doubled to 840, sent as 0xC8 0x06. With one byte
                                                           // of flags in front the block is 5 bytes long, so
                                                           // its length is sent as 10.
                                                           m.attributes.setDate(1, 1000);
                                                           m.attributes.setPermissions(0644);
                                                       }),
         {66, 0x18, 0, 2, 'f', 20, 10, 0x44, 0xD0, 0x0F, 0xC8, 0x06}},
        {"create item, link: a target and no size",
         vkpFileMessageBuild<VKPFileMessageCreateItem>(12,
                                                       [](auto& m) {
                                                           // With no attributes set the block is still sent:
                                                           // length 1 (as 2) and a flags byte of 0.
                                                           m.kind = kVKPFileItemLink;
                                                           m.name = "l";
                                                           m.linkTarget = "t";
                                                       }),
         {66, 0x18, 1, 2, 'l', 2, 't', 2, 0}},
        {"create item, folder: neither size nor target",
         vkpFileMessageBuild<VKPFileMessageCreateItem>(12,
                                                       [](auto& m) {
                                                           m.kind = kVKPFileItemFolder;
                                                           m.name = "d";
                                                       }),
         {66, 0x18, 2, 2, 'd', 2, 0}},
        {"file data",
         vkpFileMessageBuild<VKPFileMessageFileData>(12,
                                                     [](auto& m) {
                                                         // Only a length and the data: the id in the header
                                                         // is all that ties the bytes to their session.
                                                         m.bytes = kData;
                                                         m.length = 3;
                                                     }),
         {67, 0x18, 6, 'a', 'b', 'c'}},
        {"level up", vkpFileMessageBuild<VKPFileMessageLevelUp>(12, [](auto&) {}), {68, 0x18}},
        {"get shares", vkpFileMessageBuild<VKPFileMessageGetShares>(13, [](auto&) {}), {50, 0x1A}},
        {"cancel session", vkpFileMessageBuild<VKPFileMessageCancelSession>(13, [](auto&) {}), {64, 0x1A}},
    };
    return kRows;
}

}  // namespace

// Comparing the second encoding with the same bytes checks the decoded fields without naming them
// for each class; a field lost in reading would change the bytes.
TEST(VKPFileMessageTest, EncodesAndDecodesEveryType) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<VKPFileMessage> message = row.make();
        EXPECT_EQ(encode(*message), row.wire);
        std::unique_ptr<VKPFileMessage> decoded;
        // Has to stop the test on failure, since decoded may still be null and is used next.
        ASSERT_EQ(decode(row.wire, &decoded), kYResultOK);
        EXPECT_EQ(decoded->requestId, message->requestId);
        EXPECT_EQ(encode(*decoded), row.wire);
    }
}

// Every row cut short anywhere inside its body fails with -10, never reads past the end.
TEST(VKPFileMessageTest, TruncatedBodiesAreInsufficientData) {
    for (const Row& row : rows()) {
        // Holds for ids from -64 to 63. A row with id 64 would have a two-byte id, and the first
        // cut would then fall inside the header, where a short id is read as 0 instead of failing.
        const size_t header = 2;  // type and a one-byte id in every row
        // Begins with an empty body and ends one byte short of the whole. Rows without a body are
        // two bytes long and give no cuts.
        for (size_t cut = header; cut < row.wire.size(); ++cut) {
            SCOPED_TRACE(std::string(row.name) + " cut at " + std::to_string(cut));
            Bytes prefix(row.wire.begin(), row.wire.begin() + cut);
            std::unique_ptr<VKPFileMessage> decoded;
            const YResult result = decode(prefix, &decoded);
            // A capabilities message may end after its list, and a status's absent strings are fine.
            if (row.wire[0] == kVKPFileServerCaps && cut == row.wire.size() - 1)
                EXPECT_EQ(result, kYResultOK);
            else
                EXPECT_EQ(result, kYResultInsufficientData);
        }
    }
}

// Tells the two failures apart: a count that is valid but promises more than the message holds is
// insufficient data, while a number that is negative or too large for its field is an overflow.
// For example, length byte 10 means 5 and only 3 bytes follow, but length byte 1 means -1. The
// count in the read dir row decodes to 2^32, just past 32 bits, and the start send row announces
// 2147483647 paths with none behind it.
TEST(VKPFileMessageTest, FieldRules) {
    const struct {
        const char* name;
        Bytes wire;
        YResult expected;
    } kCases[] = {
        {"write of 5 with 3 bytes", {14, 0, 1, 0, 0, 0, 0, 10, 'a', 'b', 'c'}, kYResultInsufficientData},
        {"file data with a negative length", {67, 0, 0x01}, kYResultOverflow},
        {"read with a negative offset", {12, 0, 1, 0, 0, 0, 0x01, 0}, kYResultOverflow},
        {"read dir count beyond 32 bits", {32, 0, 1, 0, 0, 0, 0x80, 0x80, 0x80, 0x80, 0x20}, kYResultOverflow},
        {"stats with a negative counter", {44, 0, 0, 0x03, 0, 0, 0, 0}, kYResultOverflow},
        {"create item with a block longer than the message", {66, 0, 2, 2, 'd', 10, 0}, kYResultInsufficientData},
        {"create item with a negative block length", {66, 0, 2, 2, 'd', 1}, kYResultOverflow},
        {"attribute block ends inside a date", {66, 0, 2, 2, 'd', 2, 2, 0x80}, kYResultInsufficientData},
        {"a varint of eleven bytes", {12, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0},
         kYResultOverflow},
        {"share record longer than the message", {51, 0, 2, 20, 0}, kYResultInsufficientData},
        {"start send announcing many paths", {61, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x0F}, kYResultInsufficientData},
    };
    for (const auto& row : kCases) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<VKPFileMessage> decoded;
        EXPECT_EQ(decode(row.wire, &decoded), row.expected);
    }
}

// A string that is empty, has a negative count or is not valid UTF-8 does not fail the message;
// the field is simply left without a value, and the code using it has to check. The invalid ones
// are a lead byte without its continuation (0xC3 0x28), the surrogate U+D800, and '/' spelled in
// two bytes.
TEST(VKPFileMessageTest, StringsThatAreNotThere) {
    const struct {
        const char* name;
        Bytes wire;
    } kCases[] = {
        {"count 0", {30, 0, 0}},
        {"negative count", {30, 0, 0x03}},
        {"not UTF-8", {30, 0, 4, 0xC3, 0x28}},
        {"a surrogate", {30, 0, 6, 0xED, 0xA0, 0x80}},
        {"overlong slash", {30, 0, 4, 0xC0, 0xAF}},
    };
    for (const auto& row : kCases) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<VKPFileMessage> decoded;
        ASSERT_EQ(decode(row.wire, &decoded), kYResultOK);
        EXPECT_FALSE(static_cast<VKPFileMessageOpenDir*>(decoded.get())->path.has_value());
    }
    // An inner U+0000 is valid UTF-8 and kept: the module refuses such paths itself.
    std::unique_ptr<VKPFileMessage> decoded;
    // The expected string needs its length given, as a plain literal would end at the zero byte.
    ASSERT_EQ(decode({30, 0, 6, 'x', 0, 'y'}, &decoded), kYResultOK);
    EXPECT_EQ(static_cast<VKPFileMessageOpenDir*>(decoded.get())->path, std::string("x\0y", 3));
}

// The message ends right after its list of one type (count 2 means 1, 20 means 10), so the
// separator keeps the value it had before reading.
TEST(VKPFileMessageTest, ServerCapsWithoutSeparatorKeepsSlash) {
    std::unique_ptr<VKPFileMessage> decoded;
    ASSERT_EQ(decode({2, 0, 1, 0, 0, 0, 2, 20}, &decoded), kYResultOK);
    auto* caps = static_cast<VKPFileMessageServerCaps*>(decoded.get());
    EXPECT_EQ(caps->types, Bytes{10});
    EXPECT_EQ(caps->separator, '/');
}

// Reading a header has no failure result: a missing type or a missing or unfinished id comes out
// as 0.
TEST(VKPFileMessageTest, Header) {
    const struct {
        const char* name;
        Bytes wire;
        uint8_t type;
        int64_t id;
    } kCases[] = {
        {"empty message is type 0", {}, 0, 0},
        {"type only", {18}, 18, 0},
        {"id cut short", {18, 0x80}, 18, 0},
        {"id -1", {18, 0x01}, 18, -1},
        {"id 64", {18, 0x80, 0x01}, 18, 64},
    };
    for (const auto& row : kCases) {
        SCOPED_TRACE(row.name);
        // Neither start value is expected by a row, so an output that was left unwritten shows up.
        uint8_t type = 0xEE;
        int64_t id = 99;
        YReadByteBuffer body(nullptr, 0);
        vkpFileReadHeader(row.wire.data(), row.wire.size(), &type, &id, &body);
        EXPECT_EQ(type, row.type);
        EXPECT_EQ(id, row.id);
    }
}

TEST(VKPFileMessageTest, AttributeBlocks) {
    // Flags 0: nothing present.
    {
        const uint8_t block[] = {0};
        YReadByteBuffer reader(block, sizeof block);
        VKPFileAttributes attributes;
        // Set beforehand to show that decoding replaces what was there: a block with flags 0 must
        // clear this again.
        attributes.setPermissions(0755);
        ASSERT_EQ(VKPFileProto::decodeAttributes(&reader, &attributes), kYResultOK);
        EXPECT_EQ(attributes.flags, 0u);
    }
    // Permissions of 0 are not sent.
    {
        VKPFileAttributes attributes;
        // Encodes to a single flags byte of 0, so a receiver cannot tell permissions of 0 from
        // permissions that were not set.
        attributes.setPermissions(0);
        YWriteByteBuffer writer;
        ASSERT_EQ(VKPFileProto::encodeAttributes(attributes, &writer), kYResultOK);
        EXPECT_EQ(Bytes(writer.bytes(), writer.bytes() + writer.length()), Bytes{0});
    }
    // All five dates in bit order, then the permissions; a failure keeps the previous value.
    {
        VKPFileAttributes all;
        // Gives each date its own negative value, -1000 to -5000, so that two swapped dates or a
        // lost sign would make the comparison fail.
        for (int index = 0; index < VKPFileAttributes::kDateCount; ++index)
            all.setDate(index, -1000 * (index + 1));
        // Includes the set-user-ID bit, so more than the usual nine permission bits must survive.
        all.setPermissions(04755);
        YWriteByteBuffer writer;
        ASSERT_EQ(VKPFileProto::encodeAttributes(all, &writer), kYResultOK);
        Bytes bytes(writer.bytes(), writer.bytes() + writer.length());
        VKPFileAttributes back;
        YReadByteBuffer reader(bytes.data(), bytes.size());
        ASSERT_EQ(VKPFileProto::decodeAttributes(&reader, &back), kYResultOK);
        EXPECT_EQ(back, all);
        VKPFileAttributes kept;
        kept.setPermissions(0600);
        // The permissions come last and take two bytes (04755 is 2541, doubled to 5082), so one
        // byte less leaves them unfinished after all five dates have been read.
        YReadByteBuffer cut(bytes.data(), bytes.size() - 1);
        EXPECT_EQ(VKPFileProto::decodeAttributes(&cut, &kept), kYResultInsufficientData);
        // No date flag may appear here: the dates read before the failure must not reach the
        // caller's attributes.
        EXPECT_EQ(kept.flags, uint32_t{VKPFileAttributes::kPermissions});
        EXPECT_EQ(kept.permissions, 0600u);
    }
}
