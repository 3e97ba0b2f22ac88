/*
 * Encodes sound channel messages key by key, decodes them with vkpDecodeChannelMessage and checks
 * the outcome. A test hands decodeBuilt a function that writes the message type under key 0 and
 * that type's fields under keys 1 and 2. The result code and the decoded message come back
 * together, and yQuery then gives access to the concrete message class. A negative result means
 * the bytes were refused, 0 that they were accepted.
 */
#include "Engine/VKP/Protocol/Sound/VKPSound.h"

#include <gtest/gtest.h>

#include "Engine/VKP/Protocol/VKPChannelMessages.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "modules/BinaryCoder/YBinaryEncoder.h"

namespace {

using Build = void (*)(MDataEncoder*);

// The message is returned and the result code goes out through the pointer, which is overwritten
// on every call, so callers may reuse one variable.
YSmartPtr<MDataCoding> decodeBuilt(Build build, YResult* result) {
    YSmartPtr<YBinaryEncoder> encoder = YBinaryEncoder::encoder();
    build(encoder);
    YSmartPtr<MDataCoding> message;
    *result = vkpDecodeChannelMessage(kVKPChannelSound, encoder->data()->bytes(), encoder->data()->length(), &message);
    return message;
}

// Appends one record under key 2. Calling it again repeats the key, and the decoder gathers the
// repeats into one list in the order written.
void addFormat(MDataEncoder* encoder, int32_t rate) {
    YSmartPtr<YMediaType> type = YMediaType::pcmType(2, rate, 16);
    (void)encoder->encodeObject(type, 2);
}

// A media-type record without its major type.
void addBrokenFormat(MDataEncoder* encoder) {
    // Goes under key 2 like the good records, so the decoder meets it as one more element of the
    // same list.
    YSmartPtr<MDataEncoder> nested = encoder->newEncoder();
    (void)nested->encodeUInt32(1000, 1);
    (void)encoder->encodeEncoder(nested, 2);
}

// The element is used without a null check, so callers assert the count before they ask for an
// index.
int32_t rateAt(YArray* formats, uint64_t i) {
    return yQuery<YMediaType>(formats->objectAtIndexNoRetain(i))->intAttribute(kYMediaTypeSampleRate);
}

TEST(VKPSoundTest, FormatListsSkipBrokenRecords) {
    YResult result = 0;
    YSmartPtr<MDataCoding> m = decodeBuilt(
        [](MDataEncoder* e) {
            (void)e->encodeUInt8(2, 0);
            (void)e->encodeUInt32(9, 1);
            // Three records go in, the broken one between two good ones. The list must close up
            // over the gap: index 0 is 44100 and index 1 is 48000.
            addFormat(e, 44100);
            addBrokenFormat(e);
            addFormat(e, 48000);
        },
        &result);
    ASSERT_EQ(result, 0);
    auto* formats = yQuery<VKPSoundMessageClientFormats>(m.get());
    ASSERT_TRUE(formats);
    EXPECT_EQ(formats->value1, 9u);
    ASSERT_EQ(formats->formats->count(), 2u);
    EXPECT_EQ(rateAt(formats->formats, 0), 44100);
    EXPECT_EQ(rateAt(formats->formats, 1), 48000);

    // A broken last record fails the message.
    decodeBuilt(
        [](MDataEncoder* e) {
            (void)e->encodeUInt8(1, 0);
            (void)e->encodeInt64(2, 1);
            // The same good and broken records as above, now with nothing valid after them, so the
            // position of the broken record decides between skipping and failing.
            addFormat(e, 44100);
            addBrokenFormat(e);
        },
        &result);
    EXPECT_LT(result, 0);
}

// Key 1 may be absent as long as at least one format is there. With neither, decoding fails for
// the client list (type 2) and the server list (type 1) alike.
TEST(VKPSoundTest, MissingVersionOfFormatLists) {
    struct Row {
        const char* name;
        Build build;
        bool decodes;
    };
    const Row rows[] = {
        {"client formats without key 1 but with formats",
         [](MDataEncoder* e) {
             (void)e->encodeUInt8(2, 0);
             addFormat(e, 48000);
         },
         true},
        {"client formats with neither", [](MDataEncoder* e) { (void)e->encodeUInt8(2, 0); }, false},
        {"server formats without key 1 but with formats",
         [](MDataEncoder* e) {
             (void)e->encodeUInt8(1, 0);
             addFormat(e, 48000);
         },
         true},
        {"server formats with neither", [](MDataEncoder* e) { (void)e->encodeUInt8(1, 0); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YResult result = 0;
        YSmartPtr<MDataCoding> m = decodeBuilt(row.build, &result);
        EXPECT_EQ(result >= 0, row.decodes);
        // Client rows give another class, so yQuery is null and this check is passed over. For the
        // server list an absent key 1 must read as 0.
        if (auto* server = yQuery<VKPSoundMessageServerFormats>(m.get())) {
            EXPECT_EQ(server->version, 0);
        }
    }
}

TEST(VKPSoundTest, SampleOptionalKeysAndMandatoryFields) {
    YResult result = 0;
    YSmartPtr<MDataCoding> m = decodeBuilt(
        [](MDataEncoder* e) {
            (void)e->encodeUInt8(3, 0);
            (void)e->encodeInt64(2, 1);
            // Two bytes of payload with time 1.25; both values are looked for again after
            // decoding.
            YSmartPtr<YMediaSample> s = YMediaSample::sampleWithBytes(nullptr, "ab", 2, 0, nullptr, 1.25);
            (void)e->encodeObject(s, 2);
        },
        &result);
    ASSERT_EQ(result, 0);
    auto* sample = yQuery<VKPSoundMessageSample>(m.get());
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->formatIndex, 2);
    // Neither an encoding time nor a codec was encoded, so these fields show their defaults, 0 and
    // null.
    EXPECT_EQ(sample->encodingTime, 0);
    EXPECT_EQ(sample->codec, nullptr);
    EXPECT_DOUBLE_EQ(sample->sample->time(), 1.25);
    EXPECT_EQ(sample->sample->buffer()->length(), 2u);

    struct Row {
        const char* name;
        Build build;
    };
    // Every row carries a type under key 0 but lacks something needed to build a message, or, for
    // 9, names a type the decoder does not accept.
    const Row failing[] = {
        {"sample without its record",
         [](MDataEncoder* e) {
             (void)e->encodeUInt8(3, 0);
             (void)e->encodeInt64(0, 1);
         }},
        {"ack without the buffer",
         [](MDataEncoder* e) {
             (void)e->encodeUInt8(4, 0);
             (void)e->encodeDouble(0.5, 1);
         }},
        {"error without text",
         [](MDataEncoder* e) {
             (void)e->encodeUInt8(7, 0);
             (void)e->encodeInt64(-1, 1);
         }},
        {"hello without version", [](MDataEncoder* e) { (void)e->encodeUInt8(0, 0); }},
        {"unknown type 9", [](MDataEncoder* e) { (void)e->encodeUInt8(9, 0); }},
    };
    for (const Row& row : failing) {
        SCOPED_TRACE(row.name);
        decodeBuilt(row.build, &result);
        EXPECT_LT(result, 0);
    }
}

// The error code travels as i64 and is held as 32 bits.
TEST(VKPSoundTest, ErrorCodeIsHeldAs32Bits) {
    // The encoded value is 4294967296 - 4100 = 4294963196, or 0xFFFFEFFC. Its low 32 bits read as
    // a signed number are -4100, which is what the field must hold.
    YResult result = 0;
    YSmartPtr<MDataCoding> m = decodeBuilt(
        [](MDataEncoder* e) {
            (void)e->encodeUInt8(7, 0);
            (void)e->encodeInt64(int64_t(0x100000000LL) - 4100, 1);
            (void)e->encodeString(YString::stringWithUTF8String("Audio processing error"), 2);
        },
        &result);
    ASSERT_EQ(result, 0);
    auto* error = yQuery<VKPSoundMessageError>(m.get());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, -4100);
    EXPECT_STREQ(error->text->UTF8String(), "Audio processing error");
}

}  // namespace
