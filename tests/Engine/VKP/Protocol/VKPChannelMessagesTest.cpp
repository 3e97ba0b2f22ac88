/*
 * Checks that channel messages turn into fixed bytes and back, and that bad bytes are refused with
 * a known result code. A table of messages drives the round trips, and hand-written records supply
 * forms and faults sent by a peer. The table rows and the fault rows run twice: once through the
 * public encode and decode functions on the binary coders, and once through forwarding coders that
 * a message can reach just by the coder interface. Both runs have to agree, so a field changed on
 * one path and not on the other shows up as different bytes or a different code.
 */
#include "Engine/VKP/Protocol/VKPChannelMessages.h"

#include <gtest/gtest.h>

#include <string>

#include "VKPChannelMessageTable.h"
#include "modules/BinaryCoder/YBinaryDecoder.h"
#include "modules/BinaryCoder/YBinaryEncoder.h"

namespace {

// Gives lowercase digits, high half of the byte first, with no separators: 0xAB has 10 in its high
// four bits and 11 in its low four, so it becomes "ab". The tests compare this text with the
// table's hex as plain strings, so case and spacing matter. A length of 0 gives an empty string
// and reads nothing from bytes.
std::string hexOf(const void* bytes, uint64_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint64_t i = 0; i < length; ++i) {
        const uint8_t b = static_cast<const uint8_t*>(bytes)[i];
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string hexOf(YData* data) {
    return hexOf(data->bytes(), data->length());
}

// Inverse of hexOf: reads two digits a byte, so "0a10" gives 10 and 16. The bound i + 1 < size()
// drops a lone last digit and holds for an empty string, where size() - 1 would wrap around.
// std::stoi throws on a pair it cannot read as a number, such as "zz".
std::vector<uint8_t> vkpChannelMessagesBytesOf(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Encodes by the public function. Since it returns a value it has to use EXPECT, as ASSERT needs a
// void function; the test therefore goes on after a failed encode, and a missing buffer becomes an
// empty string instead of a null pointer being read.
std::string encodeHex(MDataCoding* message) {
    YSmartPtr<YMutableData> data;
    EXPECT_EQ(vkpEncodeChannelMessage(message, &data), kYResultOK);
    return data ? hexOf(data) : std::string();
}

// Decodes by the public function and narrows the result to T. A negative expected code returns
// null at once, since there is no message to look at. With a message of another class yQuery gives
// null, which is recorded as a failure and returned, so callers test the pointer with ASSERT_TRUE
// before they read fields. The returned pointer is made while message still holds the object.
template <class T>
YSmartPtr<T> decodeAs(VKPChannelKind channel, YMutableData* bytes, YResult expected = kYResultOK) {
    YSmartPtr<MDataCoding> message;
    EXPECT_EQ(vkpDecodeChannelMessage(channel, bytes->bytes(), bytes->length(), &message), expected);
    if (expected < 0)
        return nullptr;
    T* typed = yQuery<T>(message.get());
    EXPECT_NE(typed, nullptr);
    return YSmartPtr<T>(typed);
}

// A record written field by field, for rows a peer may send but our writer never does.
struct Record {
    // Created with the Record, so a fresh Record starts empty and collects the fields of one
    // message or of one nested part.
    YSmartPtr<YBinaryEncoder> encoder = YBinaryEncoder::encoder();
    // The writers take the key first, while the encoder takes it last. They return the Record so
    // that fields chain in the order they are sent. Nothing here checks keys: a key may be
    // skipped, or written twice to make two occurrences of it, as the capability and clipboard
    // records below do.
    Record& u8(int32_t key, uint8_t v) { return check(encoder->encodeUInt8(v, key)); }
    Record& u32(int32_t key, uint32_t v) { return check(encoder->encodeUInt32(v, key)); }
    Record& i32(int32_t key, int32_t v) { return check(encoder->encodeInt32(v, key)); }
    Record& i64(int32_t key, int64_t v) { return check(encoder->encodeInt64(v, key)); }
    Record& f32(int32_t key, float v) { return check(encoder->encodeFloat(v, key)); }
    Record& f64(int32_t key, double v) { return check(encoder->encodeDouble(v, key)); }
    Record& str(int32_t key, const char* v) { return check(encoder->encodeString(vkpString(v), key)); }
    Record& bytes(int32_t key, const void* v, uint64_t n) { return check(encoder->encodeBytes(v, n, key)); }
    // Writes the key with a null object as its value, so the key is present but holds nothing.
    // This is a different fault from leaving the key out.
    Record& null(int32_t key) { return check(encoder->encodeObject(nullptr, key)); }
    // Puts a whole record under one key. The uses here fill the inner record before nesting it;
    // keep that order, since a field added to it later is not sure to reach the outer one.
    Record& nested(int32_t key, Record& inner) { return check(encoder->encodeEncoder(inner.encoder, key)); }
    // Records a failed write and lets the chain go on, so one bad field does not stop the test by
    // itself. The failure is reported at this line, not at the chain that caused it.
    Record& check(YResult r) {
        EXPECT_EQ(r, kYResultOK);
        return *this;
    }
    // Hands out a raw pointer and passes on no ownership. The tests keep the Record in a local
    // variable for as long as they use its bytes.
    YMutableData* data() { return encoder->data(); }
};

// Passes every operation to a binary encoder but answers no query for it, so that a message
// writing itself to it takes the path of the interface, one call a field, instead of the binary
// encoder's own.
Y_STATICS(VKPForwardingEncoder);
class VKPForwardingEncoder final
    : public YInheritsImplements1<YObject, MDataEncoder, VKPForwardingEncoder_statics::typeNameVal> {
public:
    explicit VKPForwardingEncoder(YBinaryEncoder* target) : m_target(target) {}
    YResult encodeUInt8(uint8_t v, int32_t key) override { return count(m_target->encodeUInt8(v, key)); }
    YResult encodeUInt16(uint16_t v, int32_t key) override { return count(m_target->encodeUInt16(v, key)); }
    YResult encodeUInt32(uint32_t v, int32_t key) override { return count(m_target->encodeUInt32(v, key)); }
    YResult encodeUInt64(uint64_t v, int32_t key) override { return count(m_target->encodeUInt64(v, key)); }
    YResult encodeInt8(int8_t v, int32_t key) override { return count(m_target->encodeInt8(v, key)); }
    YResult encodeInt16(int16_t v, int32_t key) override { return count(m_target->encodeInt16(v, key)); }
    YResult encodeInt32(int32_t v, int32_t key) override { return count(m_target->encodeInt32(v, key)); }
    YResult encodeInt64(int64_t v, int32_t key) override { return count(m_target->encodeInt64(v, key)); }
    YResult encodeInteger(int64_t v, int32_t key) override { return count(m_target->encodeInteger(v, key)); }
    YResult encodeFloat(float v, int32_t key) override { return count(m_target->encodeFloat(v, key)); }
    YResult encodeDouble(double v, int32_t key) override { return count(m_target->encodeDouble(v, key)); }
    YResult encodeBytes(const void* bytes, uint64_t length, int32_t key) override {
        return count(m_target->encodeBytes(bytes, length, key));
    }
    YResult encodeNumber(YNumber* v, int32_t key) override { return count(m_target->encodeNumber(v, key)); }
    YResult encodeString(YString* v, int32_t key) override { return count(m_target->encodeString(v, key)); }
    YResult encodeObject(YObject* v, int32_t key) override { return count(m_target->encodeObject(v, key)); }
    // Returns the encoder made by the target and not another forwarding one, so encodeEncoder
    // later hands the target a child of its own making. Fields written to that child bypass this
    // class and do not add to calls; the nested part counts once, when it is attached.
    YSmartPtr<MDataEncoder> newEncoder() override { return m_target->newEncoder(); }
    YResult encodeEncoder(MDataEncoder* child, int32_t key) override {
        return count(m_target->encodeEncoder(child, key));
    }
    // Number of encode calls that came in through the interface, failed ones included. A message
    // that found the binary encoder behind this object would leave it at 0, which is how the round
    // trip proves which path was taken.
    uint64_t calls = 0;

private:
    // The target has already run when this is entered, because its call is the argument. The
    // result goes back unchanged, so a message sees the same errors as it would on the target
    // itself.
    YResult count(YResult result) {
        ++calls;
        return result;
    }
    // Not owned. The target has to outlive this object; the test declares it first, so it is
    // destroyed last.
    YBinaryEncoder* m_target;
};

// The same for reading: every read passes to a parsed binary decoder.
Y_STATICS(VKPForwardingDecoder);
class VKPForwardingDecoder final
    : public YInheritsImplements1<YObject, MDataDecoder, VKPForwardingDecoder_statics::typeNameVal> {
public:
    explicit VKPForwardingDecoder(YBinaryDecoder* target) : m_target(target) {}
    YResult decodeUInt8(uint8_t* out, int32_t key, uint32_t i) override {
        return count(m_target->decodeUInt8(out, key, i));
    }
    YResult decodeUInt16(uint16_t* out, int32_t key, uint32_t i) override {
        return count(m_target->decodeUInt16(out, key, i));
    }
    YResult decodeUInt32(uint32_t* out, int32_t key, uint32_t i) override {
        return count(m_target->decodeUInt32(out, key, i));
    }
    YResult decodeUInt64(uint64_t* out, int32_t key, uint32_t i) override {
        return count(m_target->decodeUInt64(out, key, i));
    }
    YResult decodeInt8(int8_t* out, int32_t key, uint32_t i) override {
        return count(m_target->decodeInt8(out, key, i));
    }
    YResult decodeInt16(int16_t* out, int32_t key, uint32_t i) override {
        return count(m_target->decodeInt16(out, key, i));
    }
    YResult decodeInt32(int32_t* out, int32_t key, uint32_t i) override {
        return count(m_target->decodeInt32(out, key, i));
    }
    YResult decodeInt64(int64_t* out, int32_t key, uint32_t i) override {
        return count(m_target->decodeInt64(out, key, i));
    }
    YResult decodeInteger(int64_t* out, int32_t key, uint32_t i) override {
        return count(m_target->decodeInteger(out, key, i));
    }
    YResult decodeFloat(float* out, int32_t key, uint32_t i) override {
        return count(m_target->decodeFloat(out, key, i));
    }
    YResult decodeDouble(double* out, int32_t key, uint32_t i) override {
        return count(m_target->decodeDouble(out, key, i));
    }
    YResult decodeString(YSmartPtr<YString>* out, int32_t key, uint32_t i) override {
        return count(m_target->decodeString(out, key, i));
    }
    YResult decodeBytes(void* destination, uint64_t length, int32_t key, uint32_t i) override {
        return count(m_target->decodeBytes(destination, length, key, i));
    }
    YResult decodeData(YSmartPtr<YData>* out, int32_t key, uint32_t i) override {
        return count(m_target->decodeData(out, key, i));
    }
    YResult decodeObject(YSmartPtr<YObject>* out, int32_t key, uint32_t i) override {
        return count(m_target->decodeObject(out, key, i));
    }
    // These three questions about the record's shape are forwarded but not counted. A message that
    // merely looks for optional keys and finds none thus keeps calls at 0, and calls stands for
    // attempts to read a value.
    uint64_t fieldCount() override { return m_target->fieldCount(); }
    int64_t keyAtIndex(uint64_t field) override { return m_target->keyAtIndex(field); }
    uint64_t occurrenceCount(int32_t key) override { return m_target->occurrenceCount(key); }
    // The nested decoder comes straight from the target, so reads made on it are not counted;
    // opening it counts as one call.
    YResult decodeCoder(YSmartPtr<MDataDecoder>* out, int32_t key, uint32_t i) override {
        return count(m_target->decodeCoder(out, key, i));
    }
    // Number of decode calls, whatever their result. The round trip compares it with the size of
    // the message to show that the fields were read through the interface.
    uint64_t calls = 0;

private:
    YResult count(YResult result) {
        ++calls;
        return result;
    }
    // Not owned; the binary decoder has to live longer than the reader wrapped around it.
    YBinaryDecoder* m_target;
};

// What vkpDecodeChannelMessage does, with the message reading itself through the interface.
YResult decodeThroughInterface(VKPChannelKind channel,
                               const void* bytes,
                               uint64_t length,
                               YSmartPtr<MDataCoding>* out,
                               uint64_t* calls = nullptr) {
    // Declared before the reader, which keeps just a raw pointer to it, so it is destroyed after
    // the reader. Parsing comes first: a result below 0 ends the decode before a message is
    // created.
    YSmartPtr<YBinaryDecoder> decoder = YBinaryDecoder::decoder();
    YResult result = decoder->parse(bytes, length);
    if (result < 0)
        return result;
    // Key 0 carries the message type, and the type has to be known before there is an object to
    // read the rest. It is read from the binary decoder directly, so it does not add to the count
    // of the reader. A record without key 0 ends here, and its row expects -9.
    uint8_t type = 0;
    result = decoder->decodeUInt8(&type, 0, 0);
    if (result < 0)
        return result;
    // The type number is looked up within its channel, so the same number can stand for different
    // messages: 2 is ClientInfo on video and a mouse message on input. An unknown pair gives null,
    // which the fault rows expect as -1.
    YSmartPtr<MDataCoding> message = vkpNewChannelMessage(channel, type);
    if (!message)
        return kYResultFail;
    YSmartPtr<VKPForwardingDecoder> reader(new VKPForwardingDecoder(decoder));
    result = message->initWithCoder(reader);
    // Written even when the message failed to read itself, but left as the caller set it when the
    // decode ended earlier.
    if (calls)
        *calls = reader->calls;
    // The message is handed over after this check alone, so out stays untouched on failure. The
    // fault test relies on that when it expects a null message.
    if (result < 0)
        return result;
    *out = message;
    return kYResultOK;
}

// Builds a bitmap as a peer would send it: width, height, format and pixels under keys 0 to 3.
// pixelBytes is given apart from the size, so the two can disagree on purpose; a 2 by 2 bitmap of
// 4 bytes a pixel needs 16, and 15 makes it one byte short.
Record bitmapRecord(int32_t width, int32_t height, int32_t format, uint64_t pixelBytes) {
    Record r;
    std::vector<uint8_t> pixels(pixelBytes, 0xAB);
    r.i32(0, width).i32(1, height).i32(2, format).bytes(3, pixels.data(), pixels.size());
    return r;
}

}  // namespace

// Every row encodes to its bytes, and its bytes decode to a message that encodes to them again.
TEST(VKPChannelMessagesTest, RoundTripTable) {
    for (const VKPChannelMessageRow& row : vkpChannelMessageRows()) {
        SCOPED_TRACE(row.name);
        YSmartPtr<MDataCoding> built = row.build();
        // Needs ASSERT, since the message is dereferenced next. A null here ends the whole test,
        // so the rows after it are not run.
        ASSERT_NE(built.get(), nullptr);
        const std::string hex = encodeHex(built);
        EXPECT_EQ(hex, row.hex);
        // Decodes what was just encoded, not the row's text. If the two differ, the check above
        // reports it and the decode below still tests whether the coder can read its own output.
        const std::vector<uint8_t> bytes = vkpChannelMessagesBytesOf(hex);
        YSmartPtr<MDataCoding> decoded;
        ASSERT_EQ(vkpDecodeChannelMessage(row.channel, bytes.data(), bytes.size(), &decoded), kYResultOK);
        // Equal class names show that channel and type number led back to the class that wrote
        // them. The fields are then compared by encoding again, so the messages need no equality
        // of their own.
        EXPECT_STREQ(decoded->className(), built->className());
        EXPECT_EQ(encodeHex(decoded), hex);
    }
}

// The messages write and read themselves on the binary coders through their concrete classes;
// through the interface, one call a field, every row gives the same bytes and the same message.
TEST(VKPChannelMessagesTest, RoundTripTableThroughTheInterface) {
    for (const VKPChannelMessageRow& row : vkpChannelMessageRows()) {
        SCOPED_TRACE(row.name);
        YSmartPtr<MDataCoding> built = row.build();
        ASSERT_NE(built.get(), nullptr);
        YSmartPtr<YBinaryEncoder> target = YBinaryEncoder::encoder();
        YSmartPtr<VKPForwardingEncoder> writer(new VKPForwardingEncoder(target));
        ASSERT_EQ(built->encodeWithCoder(writer), kYResultOK);
        // Without this check the test could pass on the direct path and prove nothing about the
        // interface.
        EXPECT_GT(writer->calls, 0u);
        EXPECT_EQ(hexOf(target->data()), row.hex);

        const std::vector<uint8_t> bytes = vkpChannelMessagesBytesOf(row.hex);
        YSmartPtr<MDataCoding> decoded;
        uint64_t calls = 0;
        ASSERT_EQ(decodeThroughInterface(row.channel, bytes.data(), bytes.size(), &decoded, &calls),
                  kYResultOK);
        // Key 0 alone leaves nothing to read.
        EXPECT_EQ(calls > 0, bytes.size() > 2);
        EXPECT_STREQ(decoded->className(), built->className());
        // Crosses the two paths: the message was read through the interface and is written here by
        // the public function, so both have to agree on what a field means.
        EXPECT_EQ(encodeHex(decoded), row.hex);
    }
}

TEST(VKPChannelMessagesTest, DecodeFailures) {
    const uint8_t junk[] = {0x0e};  // a tag of kind 7
    // Type 10 on video and type 6 on input name no message, so these two fail before a field is
    // read. The next record has a field but no type at all.
    Record unknownVideo;
    unknownVideo.u8(0, 10);
    Record unknownInput;
    unknownInput.u8(0, 6);
    Record noType;
    noType.i64(1, 3);
    Record clientInfoWithoutCache;
    clientInfoWithoutCache.u8(0, 2).i32(2, 0).i32(3, 0).i32(4, 0).i32(5, 0);
    // Names go under key 1 and values under key 2, paired by occurrence. Two names with one value
    // leave a name without a partner, and the message is refused with -1.
    Record unequalCaps;
    unequalCaps.u8(0, 0).str(1, "files").str(1, "autoSyncAvailable").i64(2, 1);
    // One name and one null value: the counts match, so this gets past the count rule and fails on
    // the value itself with -9.
    Record nullCap;
    nullCap.u8(0, 0).str(1, "files").null(2);
    // Two clipboard types but one data run, so the second type has no data occurrence. The error
    // arises in the nested record and has to come out as the result of the whole message.
    Record itemsMissingData;
    itemsMissingData.str(0, "public.utf8-plain-text").str(0, "public.png").bytes(1, "x", 1);
    Record promisesMissingData;
    promisesMissingData.u8(0, 2).u32(1, 1).nested(2, itemsMissingData);
    // 2 x 2 pixels of 4 bytes need 16 bytes and 15 are sent.
    Record shortBitmap = bitmapRecord(2, 2, YBitmapFormatBGRA32, 15);
    Record cursorShort;
    cursorShort.u8(0, 16).nested(1, shortBitmap).i32(2, 0).i32(3, 0);
    // The 16-bit format takes 2 bytes a pixel, so 3 x 2 pixels need 12 bytes and 11 are sent. With
    // the 12-byte bitmap accepted in PeerFormsAndDefaults it fixes the limit from both sides.
    Record short16 = bitmapRecord(3, 2, YBitmapFormatRGB565, 11);
    Record cursorShort16;
    cursorShort16.u8(0, 16).nested(1, short16).i32(2, 0).i32(3, 0);
    Record negativeBitmap = bitmapRecord(-1, 2, YBitmapFormatBGRA32, 0);
    Record cursorNegative;
    cursorNegative.u8(0, 16).nested(1, negativeBitmap).i32(2, 0).i32(3, 0);
    // A size whose pixels could never be sent: refused by the length check, nothing allocated.
    Record hugeBitmap = bitmapRecord(INT32_MAX, INT32_MAX, YBitmapFormatBGRA32, 16);
    // 2147483647 squared times 4 is 2^64 - 2^34 + 4. That is beyond a signed 64-bit value, so the
    // arithmetic of the length check matters here as much as the comparison with the 16 bytes
    // sent.
    Record cursorHuge;
    cursorHuge.u8(0, 16).nested(1, hugeBitmap).i32(2, 0).i32(3, 0);
    // A token announced with 4 bytes of which 3 arrived.
    Record cutToken;
    cutToken.u8(0, 22).bytes(1, "abcd", 4);
    // Copies the record without its last byte, the "d" of the token. The announced length stays 4,
    // so the field runs past the end of the message.
    YSmartPtr<YMutableData> cutTokenBytes =
        YMutableData::dataWithBytes(cutToken.data()->bytes(), cutToken.data()->length() - 1);
    Record mouseWithoutY;
    mouseWithoutY.u8(0, 2).f64(1, 0).f32(2, 1);

    // In these rows -9 stands for a key or occurrence that is missing or null, and -1 for content
    // that is there but refused. The byte pointers are raw; the records and cutTokenBytes above
    // own the data and live until the test ends.
    const struct {
        const char* name;
        VKPChannelKind channel;
        YMutableData* bytes;
        YResult expected;
    } rows[] = {
        {"unknown video type", kVKPChannelVideo, unknownVideo.data(), -1},
        {"input type 6 is not used", kVKPChannelInput, unknownInput.data(), -1},
        {"no key 0", kVKPChannelVideo, noType.data(), -9},
        {"ClientInfo without key 7", kVKPChannelVideo, clientInfoWithoutCache.data(), -9},
        {"capability counts differ", kVKPChannelClipboard, unequalCaps.data(), -1},
        {"null capability value", kVKPChannelClipboard, nullCap.data(), -9},
        {"clipboard type without data occurrence", kVKPChannelClipboard, promisesMissingData.data(), -9},
        {"32-bit bitmap one byte short", kVKPChannelVideo, cursorShort.data(), -1},
        {"16-bit bitmap one byte short", kVKPChannelVideo, cursorShort16.data(), -1},
        {"negative bitmap width", kVKPChannelVideo, cursorNegative.data(), -1},
        {"absurd bitmap size", kVKPChannelVideo, cursorHuge.data(), -1},
        {"mouse without y", kVKPChannelInput, mouseWithoutY.data(), -9},
        {"reconnect token cut off by the end", kVKPChannelVideo, cutTokenBytes.get(), -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<MDataCoding> message;
        EXPECT_EQ(vkpDecodeChannelMessage(row.channel, row.bytes->bytes(), row.bytes->length(), &message),
                  row.expected);
        EXPECT_EQ(message.get(), nullptr);
        // The same bytes on the other path must give the same code. message can be used again
        // because the first decode left it null, as was just checked.
        EXPECT_EQ(decodeThroughInterface(row.channel, row.bytes->bytes(), row.bytes->length(), &message),
                  row.expected);
        EXPECT_EQ(message.get(), nullptr);
    }
    YSmartPtr<MDataCoding> message;
    EXPECT_EQ(vkpDecodeChannelMessage(kVKPChannelVideo, junk, sizeof junk, &message), -1);
}

// Fields a peer may write differently from us, and the defaults of absent optional keys.
TEST(VKPChannelMessagesTest, PeerFormsAndDefaults) {
    // The peer picks its own number widths here: key 2 comes as a double, key 4 as a u32 and key 5
    // as a u8. 0.1 has no exact binary form, so its float and double differ and the narrowing can
    // be seen; 0.5 would pass either way.
    Record mouse;
    mouse.u8(0, 2).f64(1, 1).f64(2, 0.1).f32(3, 2).u32(4, 1).u8(5, 0).f32(6, 0).f32(7, 0);
    auto m = decodeAs<VKPInputMessageMouse>(kVKPChannelInput, mouse.data());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->x, static_cast<double>(0.1f));  // f32 sent as f64, narrowed

    // -10137 sent as a u32 is 4294957159 on the wire and has to read back as the negative code.
    // The record holds no text, so text stays null and does not become an empty string.
    Record error;
    error.u8(0, 9).u32(1, static_cast<uint32_t>(-10137));
    auto e = decodeAs<VKPVideoMessageError>(kVKPChannelVideo, error.data());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, -10137);
    EXPECT_EQ(e->text.get(), nullptr);

    Record bitmap = bitmapRecord(2, 1, YBitmapFormatBGRA32, 8);
    Record cursor;
    // Stops after key 3, so the cache id and the scale take their defaults, -1 and 1.0. The row
    // length is worked out from the format: 2 pixels of 4 bytes give 8.
    cursor.u8(0, 16).nested(1, bitmap).i32(2, 1).i32(3, 1);
    auto c = decodeAs<VKPVideoMessageNewCursorImage>(kVKPChannelVideo, cursor.data());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->cacheId, -1);
    EXPECT_EQ(c->scale, 1.0);
    EXPECT_EQ(c->image->size().width, 2);
    EXPECT_EQ(c->image->bytesPerRow(), 8);

    Record bitmap16 = bitmapRecord(3, 2, YBitmapFormatRGB565, 12);
    Record cursor16;
    cursor16.u8(0, 16).nested(1, bitmap16).i32(2, 0).i32(3, 0).i32(4, 2);
    auto c16 = decodeAs<VKPVideoMessageNewCursorImage>(kVKPChannelVideo, cursor16.data());
    ASSERT_TRUE(c16);
    EXPECT_EQ(c16->image->bytesPerRow(), 6);  // rows of the format's 2 bytes per pixel
    EXPECT_EQ(c16->cacheId, 2);

    Record rect;
    rect.i32(0, 0).i32(1, 0).i32(2, 100).i32(3, 50);
    Record size;
    size.i32(0, 100).i32(1, 50);
    Record start;
    // Ends after the two nested records. The fields not sent get defaults that are not all 0:
    // videoMode becomes -1, while the h264 limits are 0 and the format list is empty.
    start.u8(0, 4).u32(1, 0).nested(2, rect).nested(3, size);
    auto s = decodeAs<VKPVideoMessageStartVideo>(kVKPChannelVideo, start.data());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->videoMode, -1);
    EXPECT_EQ(s->h264Width, 0);
    EXPECT_EQ(s->h264MacroblockLimit, 0);
    EXPECT_TRUE(s->formats.empty());
    EXPECT_EQ(s->destinationSize.width, 100);
    EXPECT_EQ(s->sourceRect.height, 50);

    Record wheel;
    wheel.u8(0, 5).f64(1, 0).f32(2, 1).f32(3, 2).f32(4, 3).f32(5, 4);
    auto w = decodeAs<VKPInputMessageWheel>(kVKPChannelInput, wheel.data());
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->flag);

    // Key 9 is read although the mask lacks its bit.
    Record tablet;
    tablet.u8(0, 12).f32(1, 0).f32(2, 0).f64(3, 0).i64(4, 0).u32(5, 0).i64(6, 0).u8(7, 0).i64(8, 0).f64(9, 0.5);
    auto t = decodeAs<VKPInputMessageTabletPoint>(kVKPChannelInput, tablet.data());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->value9, 0.5);

    // Three promised types, each with an empty data run: three types without data.
    Record items;
    // An empty run still counts as an occurrence, so each of the three types has its partner under
    // key 1 and the record is accepted, unlike itemsMissingData above.
    for (const char* type : {"public.utf8-plain-text", "public.png", "public.html"})
        items.str(0, type).bytes(1, "", 0);
    Record promises;
    promises.u8(0, 2).u32(1, 4).nested(2, items);
    auto p = decodeAs<VKPClipboardMessagePromises>(kVKPChannelClipboard, promises.data());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->clipboard->types()->count(), 3u);
    // A type without data can be told from an unknown one: its data is null, yet the type is
    // counted and its item can be found.
    EXPECT_EQ(p->clipboard->dataForType(vkpString("public.png")).get(), nullptr);
    EXPECT_NE(p->clipboard->itemForType(vkpString("public.html")), nullptr);

    Record frame;
    Record sample;
    // The sample writes itself straight into the Record's encoder, which then nests like a
    // hand-written one. The frame ends after key 4, so the three has flags must read false.
    ASSERT_EQ(YMediaSample::sampleWithBytes(nullptr, "x", 1, 0, nullptr, 0)->encodeWithCoder(sample.encoder), 0);
    frame.u8(0, 7).u32(1, 1).u32(2, 0).nested(3, sample).u8(4, 0);
    auto f = decodeAs<VKPVideoMessageFrameData>(kVKPChannelVideo, frame.data());
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->hasStatistics);
    EXPECT_FALSE(f->hasQuality);
    EXPECT_FALSE(f->hasBitRate);
}

TEST(VKPChannelMessagesTest, TypeQueriesAndDescriptions) {
    auto error = vkpMake<VKPInputMessageError>();
    error->text = vkpString("Observe mode");
    EXPECT_STREQ(error->description()->UTF8String(), "Observe mode");
    // Belonging to a channel does not imply answering its query: the input error is no
    // VKPInputMessage, and FrameData, which the video channel decodes, is no VKPVideoMessage. Code
    // that sorts messages by these queries has to handle both apart.
    EXPECT_EQ(yQuery<VKPInputMessage>(error.get()), nullptr);
    // The temporary message lives until the end of the full expression, so the queried pointer is
    // still valid when it is compared.
    EXPECT_NE(yQuery<VKPInputMessage>(vkpMake<VKPInputMessageMouse>().get()), nullptr);
    EXPECT_NE(yQuery<VKPClipboardMessage>(vkpMake<VKPClipboardMessageStatus>().get()), nullptr);
    EXPECT_NE(yQuery<VKPVideoMessage>(vkpMake<VKPVideoMessageNewCursorImage>().get()), nullptr);
    EXPECT_NE(yQuery<VKPVideoMessage>(vkpMake<VKPVideoRDPLogonError>().get()), nullptr);
    EXPECT_EQ(yQuery<VKPVideoMessage>(vkpMake<VKPVideoMessageFrameData>().get()), nullptr);
    EXPECT_STREQ(vkpMake<VKPVideoMessageFrameAck>()->description()->UTF8String(), "VKPVideoMessageFrameAck");
}
